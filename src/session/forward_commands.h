// The commands of forwarding in the session: PATH, FIND, FWDCHECK, STATUS FORWARD, SF and the
// DIR PATH and DIR DESTINATIONS listings, and the routing facts the user settings ask for.
#pragma once

namespace velmora {

// Installs the handlers and hooks; called once at the mailbox start, after forwarding.
void forward_commands_install();
// STATUS FORWARD: the forward queues of every partner, to the session's output.
void forward_status_listing();

}  // namespace velmora
