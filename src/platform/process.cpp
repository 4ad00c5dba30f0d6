// Programs run by the mailbox (the mail filter): posix_spawn with an argument vector.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::platform {

// The process started must later be collected by poll_process or kill_process, or it stays a
// zombie once it ends.
long spawn_process(const char* const* argv) {
  if (!argv || !argv[0] || !argv[0][0]) return -1;
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? long(pid) : -1;
}

long spawn_process_to(const char* const* argv, const char* out_path, const char* err_path,
                      bool search, const char* extra_env) {
  if (!argv || !argv[0] || !argv[0][0]) return -1;
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path ? out_path : "/dev/null", flags, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path ? err_path : "/dev/null", flags, 0600);
  std::vector<char*> env;
  // Copies only the pointers; the strings stay with environ and the caller, and need to last just
  // until the spawn call returns.
  for (char** e = environ; e && *e; ++e) env.push_back(*e);
  if (extra_env) env.push_back(const_cast<char*>(extra_env));
  env.push_back(nullptr);
  pid_t pid = -1;
  char* const* args = const_cast<char* const*>(argv);
  int rc = search && !strchr(argv[0], '/')
               ? posix_spawnp(&pid, argv[0], &fa, nullptr, args, env.data())
               : posix_spawn(&pid, argv[0], &fa, nullptr, args, env.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? long(pid) : -1;
}

void reexec_self(char* const* argv) {
  // execv throws away unwritten stdio buffers, so they go out first. /proc/self/exe names the
  // running program whatever argv[0] says.
  fflush(nullptr);
  execv("/proc/self/exe", argv);
}

void crash_point(const char* name) {
  static const char* wanted = getenv("VELMORA_TEST_CRASH");
  static long passes = 0;
  if (!wanted || !*wanted) return;
  const char* colon = strrchr(wanted, ':');
  // With "save:3" only calls with the name "save" count; the first two return and the third kills
  // the process.
  if (!colon || std::string(wanted, size_t(colon - wanted)) != name) return;
  if (++passes >= atol(colon + 1)) raise(SIGKILL);
}

// A result of 1 also collects the child, so a further call with the same id gives -1. code is set
// only with that result.
int poll_process(long pid, int& code) {
  int status = 0;
  pid_t r = waitpid(pid_t(pid), &status, WNOHANG);
  if (r == 0) return 0;
  if (r < 0) return -1;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 1;
}

// pid must be a child from a spawn call, not the -1 of a failed one: kill takes -1 as every
// process it may signal. SIGKILL cannot be caught or ignored, so the blocking wait needs no help
// from the program.
void kill_process(long pid) {
  kill(pid_t(pid), SIGKILL);
  int status = 0;
  waitpid(pid_t(pid), &status, 0);
}

}  // namespace velmora::platform
