// poll() set with a self-pipe; signal handlers only set a flag and write to the pipe.
#include "platform/events.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace velmora::platform {

namespace {

// One entry per descriptor: watch_fd overwrites an existing one, so unwatch_fd can stop at the
// first match.
struct watch_t {
  int fd;
  short events;
  fd_callback cb;
  void* arg;
};

struct state_t {
  std::vector<watch_t> watches;
  int pipe_r = -1, pipe_w = -1;
};
state_t& st() {
  static state_t s;
  return s;
}
std::atomic<int> g_stop_signal{0};
// A copy of pipe_w that a signal handler can read without entering st(), whose first call
// initialises a static.
std::atomic<int> g_pipe_w{-1};

void ensure_pipe() {
  auto& s = st();
  if (s.pipe_r >= 0) return;
  int p[2];
  // Non-blocking at both ends: the drain loop in wait_events ends once the pipe is empty, and a
  // wake into a full pipe fails instead of hanging a signal handler.
  if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return;
  s.pipe_r = p[0];
  s.pipe_w = p[1];
  g_pipe_w.store(p[1]);
}

void on_stop_signal(int sig) {
  int expected = 0;
  // The first signal is kept until it is taken: a SIGINT behind a pending SIGTERM changes nothing.
  g_stop_signal.compare_exchange_strong(expected, sig);
  wake_loop();
}

}  // namespace

void watch_fd(int fd, short events, fd_callback cb, void* arg) {
  for (auto& w : st().watches) {
    if (w.fd == fd) {
      w = {fd, events, cb, arg};
      return;
    }
  }
  st().watches.push_back({fd, events, cb, arg});
}

void watch_events(int fd, short events) {
  for (auto& w : st().watches)
    if (w.fd == fd) w.events = events;
}

void unwatch_fd(int fd) {
  auto& v = st().watches;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].fd == fd) {
      v.erase(v.begin() + long(i));
      return;
    }
  }
}

int wait_events(int timeout_ms) {
  ensure_pipe();
  auto& s = st();
  std::vector<pollfd> pfds;
  pfds.reserve(s.watches.size() + 1);
  // The pipe takes slot 0, so slot i belongs to watch i - 1. Without a pipe the descriptor is -1,
  // which poll skips.
  pfds.push_back({s.pipe_r, POLLIN, 0});
  for (const auto& w : s.watches) pfds.push_back({w.fd, w.events, 0});
  int n = ::poll(pfds.data(), pfds.size(), timeout_ms);
  // A stop signal that interrupts poll ends here too; its byte stays in the pipe and makes the
  // next call return at once.
  if (n <= 0) return 0;
  if (pfds[0].revents & POLLIN) {
    char buf[64];
    while (::read(s.pipe_r, buf, sizeof buf) > 0) {
    }
  }
  // Callbacks may change the watch list; dispatch from the copy of what was polled.
  std::vector<watch_t> snapshot(s.watches);
  int ran = 0;
  for (size_t i = 1; i < pfds.size(); ++i) {
    if (!pfds[i].revents) continue;
    const watch_t& w = snapshot[i - 1];
    bool still = false;
    // A descriptor closed in this round may already carry a new connection: only the same
    // watch (descriptor, callback and argument) still gets the event.
    for (const auto& cur : s.watches) still |= cur.fd == w.fd && cur.cb == w.cb && cur.arg == w.arg;
    if (!still) continue;
    w.cb(w.fd, pfds[i].revents, w.arg);
    ++ran;
  }
  return ran;
}

void wake_loop() {
  int fd = g_pipe_w.load();
  if (fd >= 0) {
    char c = 1;
    ssize_t r = ::write(fd, &c, 1);
    (void)r;
  }
}

void install_signals(bool sigint_stops) {
  // The pipe comes before the handlers, or a signal arriving in between would have nothing to
  // write to.
  ensure_pipe();
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  if (sigint_stops) {
    sigaction(SIGINT, &sa, nullptr);
  } else {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, nullptr);
  }
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);
}

// Reading and clearing are one atomic step, so a signal that lands here is either returned now or
// kept for the next call.
int take_stop_signal() { return g_stop_signal.exchange(0); }

}  // namespace velmora::platform

#include <cstdlib>

#include "platform/context.h"

namespace velmora::platform {

namespace {
void (*g_on_overflow)() = nullptr;

void on_segv(int sig, siginfo_t* info, void*) {
  if (g_on_overflow && in_guard_page(info->si_addr)) g_on_overflow();
  // With the default action back in force, the raised signal ends the process as an ordinary
  // segmentation fault, also when the overflow callback has returned.
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void install_stack_fault_handler(void (*on_overflow)()) {
  g_on_overflow = on_overflow;
  // A coroutine that has hit its guard page has no room left for a handler's frame. The buffer is
  // static because it must outlive this call.
  static char altstack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof altstack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = on_segv;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
}

}  // namespace velmora::platform
