// The program's wiring: the one place that installs each layer into the seams of the layers
// below it. No install happens as a side effect of loading or linking the program.
#include "app/wiring.h"

#include "forward/forward_install.h"
#include "link/l2.h"
#include "session/command.h"
#include "session/fbb_forward.h"
#include "session/forward_commands.h"
#include "session/fwd_session.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/store_install.h"
#include "session/wp.h"

namespace velmora {

void install_task_services() {
  // The Sysop window's task is forked with a session before the mailbox start runs.
  session_services_install();
  l2_set_session_entry(boxusertask);
}

void install_mailbox_services() {
  session_commands_install();
  store_install();
  forward_start();
  fwd_session_install();
  set_fwd_batch_protocol(fbb_forward);
  forward_commands_install();
  wp_install();
}

}  // namespace velmora
