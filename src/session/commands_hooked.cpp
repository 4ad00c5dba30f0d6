// Handlers of the other session parts that are built: the user settings (ALTER, NAME, MYBBS,
// QUOTA), the user display of USERS <call>, the reading, listing and mail-changing commands
// of the store, and the sysop commands whose subsystems exist.
#include "session/alter.h"
#include "session/command_internal.h"
#include "session/runutil.h"
#include "session/session_task.h"
#include "session/sysop_commands.h"
#include "session/talk.h"
#include "session/tell.h"
#include "store/reading_commands.h"

namespace velmora {

namespace {

void show_user_short(const char* call) { showuser(call, false); }

}  // namespace

void register_part_commands() {
  for (const char* k : {"ALTER", "NAME", "MYBBS", "NH", "QUOTA"})
    register_command_handler(k, alter_command);
  reading_commands_install();
  sysop_commands_install();
  talk_install();
  tell_install();
  runutil_install();
  if (!session_hooks().show_user) session_hooks().show_user = show_user_short;
}

}  // namespace velmora
