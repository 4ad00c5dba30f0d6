// Starting another program directly with an argument vector (never through a command
// interpreter) and collecting its exit code without blocking the mailbox.
#pragma once

namespace velmora::platform {

// Starts argv[0] (a path, not searched along PATH) with the given arguments; its standard
// input and output are the null device, its standard error stays the mailbox's. The process
// id, or -1 when it cannot be started.
long spawn_process(const char* const* argv);
// 1 when the process has ended (its exit code in `code`, -1 when a signal ended it), 0 while
// it runs, -1 when there is no such child.
int poll_process(long pid, int& code);
// Ends a process that overran its time and collects it.
void kill_process(long pid);

}  // namespace velmora::platform
