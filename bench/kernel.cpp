// Kernel figures: the cost of a task switch (resume plus wait), of starting and ending a task,
// 80 tasks taking turns, and the processor time and wake-ups per second of an idle mailbox.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/kernel_internal.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "kernel/watchdog.h"

using namespace velmora;

namespace {

using clk = std::chrono::steady_clock;
long g_switches = 0;
long g_target = 0;
int g_running = 0;
bool g_done = false;

void switcher(char*) {
  while (!g_done) {
    waitfor(kEventSlice);
    if (++g_switches >= g_target) g_done = true;
  }
  g_running--;
}

void run_switch_bench(int tasks, long switches, const char* label) {
  g_switches = 0;
  g_target = switches;
  g_done = false;
  g_running = 0;
  static int ntasks;
  ntasks = tasks;
  auto first = [](char*) {
    for (int i = 0; i < ntasks; ++i) {
      g_running++;
      t_fork(0, 0, switcher, "sw");
    }
    while (g_running > 0) waitfor(kEventSlice);
    stopstate().stopped = true;
  };
  kernel_internal::reset_for_tests();
  kernel_settings().timeslot = 0;  // every wait gives up the processor
  auto t0 = clk::now();
  maintask(first, "bench");
  double s = std::chrono::duration<double>(clk::now() - t0).count();
  watchdog(0);
  printf("%-34s %10.0f switches/s  (%.0f ns per resume+wait, %ld switches)\n", label,
         double(g_switches) / s, s * 1e9 / double(g_switches), g_switches);
}

long g_forks = 0;
void child(char*) {}

void run_fork_bench(long n) {
  static long target;
  target = n;
  g_forks = 0;
  auto first = [](char*) {
    for (long i = 0; i < target; ++i) {
      t_fork(0, 0, child, "c");
      ++g_forks;
      // Let the main loop end the child before the next start.
      wdelay(0);
    }
    stopstate().stopped = true;
  };
  kernel_internal::reset_for_tests();
  kernel_settings().timeslot = 0;
  auto t0 = clk::now();
  maintask(first, "bench");
  double s = std::chrono::duration<double>(clk::now() - t0).count();
  watchdog(0);
  (void)s;
}

// t_fork plus the end of the task, without the tick wait: the child ends, the parent yields
// slices until the slot is free again.
long g_live = 0;
void child2(char*) { g_live--; }
void run_fork_end_bench(long n) {
  static long target;
  target = n;
  auto first = [](char*) {
    for (long i = 0; i < target; ++i) {
      g_live++;
      t_fork(0, 0, child2, "c");
      while (g_live > 0 || t_task(1)) waitfor(kEventSlice);
    }
    stopstate().stopped = true;
  };
  kernel_internal::reset_for_tests();
  kernel_settings().timeslot = 0;
  auto t0 = clk::now();
  maintask(first, "bench");
  double s = std::chrono::duration<double>(clk::now() - t0).count();
  watchdog(0);
  printf("%-34s %10.0f tasks/s    (%.1f us per t_fork + end)\n", "t_fork + end of task",
         double(n) / s, s * 1e6 / double(n));
}

double cpu_seconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of a running process, from /proc.
double proc_cpu(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  if (!p) return 0;
  unsigned long ut = 0, st = 0;
  // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2) return 0;
  return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

struct station_t {
  pid_t pid = -1;
  int input = -1;  // write end of its standard input: the console stays open
  std::string home;
};

// Starts the real program headless on a temporary home; `demo` takes TCP users as well.
station_t start_station(const char* binary, bool demo) {
  station_t st;
  char tmpl[] = "/tmp/velmora-idle-XXXXXX";
  char* home = mkdtemp(tmpl);
  if (!home) return st;
  st.home = home;
  int in[2];
  if (pipe(in) != 0) return st;
  st.pid = fork();
  if (st.pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(in[0], 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    close(in[1]);
    if (demo) {
      execl(binary, binary, "--home", home, "--demo", "/N", static_cast<char*>(nullptr));
    } else {
      execl(binary, binary, "--home", home, "/N", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(in[0]);
  st.input = in[1];
  // Skip the start (it measures the processor speed in a busy loop).
  sleep(3);
  return st;
}

int stop_station(station_t& st, rusage& ru) {
  kill(st.pid, SIGTERM);
  int status = 0;
  wait4(st.pid, &status, 0, &ru);
  close(st.input);
  std::string cmd = "rm -rf " + st.home;
  if (system(cmd.c_str()) != 0) perror("rm");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lets the program idle and reads its processor time.
void idle_cpu(const char* binary, int seconds) {
  station_t st = start_station(binary, false);
  if (st.pid < 0) return;
  double before = proc_cpu(st.pid);
  sleep(unsigned(seconds));
  double after = proc_cpu(st.pid);
  rusage ru{};
  int rc = stop_station(st, ru);
  double cpu = after - before;
  printf("%-34s %10.2f %% CPU   (%.3f s processor time in %d s idle, %.3f s in all, exit %d)\n",
         "idle mailbox", 100.0 * cpu / seconds, cpu, seconds, cpu_seconds(ru), rc);
}

// Counts the system calls of an idle program with strace -c -f. Every wake-up of a thread
// returns from one waiting call (poll, a sleep, a futex), so their sum is the wake-up count.
void idle_wakeups(const char* binary, bool demo, int seconds) {
  const char* label = demo ? "idle wake-ups, demo station (TCP)" : "idle wake-ups, mailbox";
  if (system("strace -V >/dev/null 2>&1") != 0) {
    printf("%-34s skipped: strace is not installed (apt-get install strace)\n", label);
    return;
  }
  station_t st = start_station(binary, demo);
  if (st.pid < 0) return;
  std::string out = st.home + ".strace";
  pid_t tracer = fork();
  if (tracer == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string p = std::to_string(st.pid);
    execlp("strace", "strace", "-c", "-f", "-o", out.c_str(), "-p", p.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  sleep(unsigned(seconds));
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  rusage ru{};
  stop_station(st, ru);
  FILE* f = fopen(out.c_str(), "r");
  if (!f) {
    printf("%-34s skipped: strace could not attach (ptrace not permitted here?)\n", label);
    return;
  }
  static const char* const kWaits[] = {"poll",   "ppoll",          "epoll_wait", "epoll_pwait",
                                       "select", "pselect6",       "nanosleep",  "clock_nanosleep",
                                       "futex",  "restart_syscall"};
  long calls_total = 0, waits = 0;
  std::string detail;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    double pct = 0, secs = 0;
    long usecs = 0, calls = 0;
    char name[64] = {};
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    int n = sscanf(line, "%lf %lf %ld %ld %*s %63s", &pct, &secs, &usecs, &calls, name);
    if (n < 4) continue;
    if (n < 5 || !name[0]) {
      char* last = strrchr(line, ' ');
      if (!last) continue;
      snprintf(name, sizeof name, "%s", last + 1);
      name[strcspn(name, "\n")] = 0;
    }
    if (strcmp(name, "total") == 0) {
      calls_total = calls;
      continue;
    }
    for (const char* w : kWaits) {
      if (strcmp(name, w) == 0) {
        waits += calls;
        detail += " " + std::string(name) + " " + std::to_string(calls);
      }
    }
  }
  fclose(f);
  unlink(out.c_str());
  printf("%-34s %10.1f /s       (%ld waiting calls in %d s:%s; %ld system calls in all)\n", label,
         double(waits) / seconds, waits, seconds, detail.empty() ? " none" : detail.c_str(),
         calls_total);
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? atol(argv[1]) : 5000000;
  run_switch_bench(1, n, "1 task, resume + wait");
  run_switch_bench(2, n, "2 tasks alternating");
  run_switch_bench(80 - 2, n, "78 tasks alternating (80 slots)");
  run_fork_end_bench(200000);
  run_fork_bench(0);
  std::string self = argv[0];
  std::string bin = self.substr(0, self.rfind('/') + 1) + "../velmora";
  if (const char* b = getenv("VELMORA_BIN")) bin = b;
  int secs = getenv("IDLE_SECONDS") ? atoi(getenv("IDLE_SECONDS")) : 10;
  if (access(bin.c_str(), X_OK) == 0 && secs > 0) {
    idle_cpu(bin.c_str(), secs);
    idle_wakeups(bin.c_str(), false, secs);
    idle_wakeups(bin.c_str(), true, secs);
  }
  return 0;
}
