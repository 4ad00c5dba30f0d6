// The program's wiring: which layer's services, back ends and commands are installed into
// which seam below it, and when. Every install of the running program happens here.
#pragma once

namespace velmora {

// Before the kernel runs: the services every task creation needs (session records) and the
// link layer's session entry.
void install_task_services();
// At the mailbox start, once the configuration and the board tree are read: the store's
// commands and its links to the sessions.
void install_mailbox_services();

}  // namespace velmora
