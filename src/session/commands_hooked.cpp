// Handlers of the other session parts that are built: the user settings (ALTER, NAME, MYBBS,
// QUOTA), the user display of USERS <call>, BIDLIST, the reading, listing and mail-changing
// commands of the store, the sysop commands, talk, TELL and PING, and the external programs.
#include "session/alter.h"
#include "session/bidlist.h"
#include "session/command_internal.h"
#include "session/reading_commands.h"
#include "session/runutil.h"
#include "session/session_task.h"
#include "session/sysop_commands.h"
#include "session/talk.h"
#include "session/tell.h"

namespace velmora {

void register_part_commands() {
  for (const char* k : {"ALTER", "NAME", "MYBBS", "NH", "QUOTA"})
    register_command_handler(k, alter_command);
  register_command_handler("BIDLIST", cmd_bidlist);
  reading_commands_install();
  sysop_commands_install();
  talk_install();
  tell_install();
  runutil_install();
}

}  // namespace velmora
