// Starting another program directly with an argument vector (never through a command
// interpreter) and collecting its exit code without blocking the mailbox.
#pragma once

namespace velmora::platform {

// Starts argv[0] (a path, not searched along PATH) with the given arguments; its standard
// input and output are the null device, its standard error stays the mailbox's. The process
// id, or -1 when it cannot be started.
long spawn_process(const char* const* argv);
// As spawn_process, with standard output and standard error written to the given files
// (created or truncated, mode 0600; nullptr: the null device) and the working directory the
// mailbox's own. When `search` is set a program name without '/' is looked up along PATH.
// `extra_env` ("NAME=value", or nullptr) is added to the program's environment.
long spawn_process_to(const char* const* argv, const char* out_path, const char* err_path,
                      bool search, const char* extra_env = nullptr);
// Replaces the running program with a new start of itself with the same arguments; returns
// only when that fails.
void reexec_self(char* const* argv);
// 1 when the process has ended (its exit code in `code`, -1 when a signal ended it), 0 while
// it runs, -1 when there is no such child.
int poll_process(long pid, int& code);
// Ends a process that overran its time and collects it.
void kill_process(long pid);

// Test seam for crash tests: when the environment variable VELMORA_TEST_CRASH holds
// "NAME:N", the N-th pass through crash_point("NAME") ends the process with SIGKILL, as a
// power failure would at that step. Stations in service leave it unset.
void crash_point(const char* name);

}  // namespace velmora::platform
