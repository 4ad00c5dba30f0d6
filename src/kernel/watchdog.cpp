// The watchdog thread and the load figures. The thread sleeps until the kernel's last sign of
// progress is a watchdog time old (or it is told to stop); it only reads atomics that the
// kernel writes. The report itself runs on the kernel's thread, interrupted by a signal, as
// the timer interrupt once interrupted whatever ran. Load figures are counted by the kernel
// from the time spent under each status letter, so no thread has to sample them.
#include "kernel/watchdog.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "kernel/current.h"
#include "kernel/kernel_internal.h"
#include "kernel/kernel_settings.h"
#include "kernel/output.h"
#include "kernel/trace.h"
#include "platform/clock.h"

namespace velmora {

namespace {

enum load_kind { kRunning, kScreen, kIdle, kOther };

// Time under each kind of status letter, in samples of 100 ticks. Kernel thread only.
struct load_t {
  uint8_t ring[3][8] = {};  // running, screen, idle: ticks of 100 per sample
  int index = 0;
  int64_t in_sample[3] = {};  // ms of the current sample per kind
  int64_t sample_ms = 0;      // ms of the current sample so far
  int64_t since = -1;         // when the current letter took over
  load_kind kind = kIdle;
};

struct wd_t {
  std::atomic<char> status{'I'};
  std::atomic<const char*> func{""};
  std::atomic<int64_t> progress_ms{0};  // real monotonic ms of the last retrigger
  std::atomic<int64_t> reload_ms{int64_t(kWatchdogNormal) * 55};
  std::atomic<bool> idle{false};  // the kernel sleeps for events: it is not stuck
  std::atomic<int> bits{6};
  std::atomic<bool> on{false};
  bool quit = false;  // guarded by mu
  std::mutex mu;
  std::condition_variable cv;
  unsigned max_stretch = 0;  // longest time in ticks without retrigger while a task ran
  const char* slowest = "";
  std::atomic<bool> fired{false};
  load_t load;
  unsigned normal = kWatchdogNormal;
  unsigned tick_ms = 55;
  std::thread thread;
  pthread_t kernel_thread{};
  bool exit_registered = false;
  char report_name[16] = "watchdog";
};

wd_t& w() {
  static wd_t s;
  return s;
}

// The watchdog counts real time even when tests run the kernel on a virtual clock.
int64_t real_ms() { return platform::system_clock_source().monotonic_ms(); }

load_kind kind_of(char c) {
  if (c == 'N' || c == 'R') return kRunning;
  if (c == 'M' || c == 'U') return kScreen;
  if (c == 'D' || c == 'I') return kIdle;
  return kOther;
}

// Adds `ms` of time under `kind` to the samples; every 100 ticks close one.
void load_add(load_t& l, load_kind kind, int64_t ms) {
  auto& s = w();
  int64_t sample = int64_t(s.tick_ms) * 100;
  // A long sleep fills the whole ring at most.
  if (ms > sample * 9) ms = sample * 9;
  while (ms > 0) {
    int64_t part = std::min(ms, sample - l.sample_ms);
    if (kind != kOther) l.in_sample[kind] += part;
    l.sample_ms += part;
    ms -= part;
    if (l.sample_ms < sample) break;
    for (int k = 0; k < 3; ++k) {
      l.ring[k][l.index] = uint8_t(l.in_sample[k] * 100 / sample);
      l.in_sample[k] = 0;
    }
    l.sample_ms = 0;
    l.index = (l.index + 1) % 8;
  }
}

// Brings the samples up to now under the letter in force.
void load_catch_up() {
  auto& l = w().load;
  int64_t now = platform::monotonic_ms();
  if (l.since >= 0 && now > l.since) load_add(l, l.kind, now - l.since);
  l.since = now;
}

void on_report_signal(int) {
  wdreport(w().report_name);
  abnormal_end("watchdog");
}

void fire() {
  auto& s = w();
  if (!(s.bits.load() & 2) || s.fired.exchange(true)) return;
  if (s.bits.load() & 4) {
    // The report runs on the kernel's thread; give it a little time, then end anyway.
    pthread_kill(s.kernel_thread, SIGUSR2);
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  abnormal_end("watchdog");
}

// Sleeps until the last progress is a watchdog time old; an idle kernel is never stuck.
void watchdog_thread() {
  auto& s = w();
  std::unique_lock<std::mutex> lk(s.mu);
  while (!s.quit) {
    int64_t reload = s.reload_ms.load();
    int64_t due = s.progress_ms.load() + reload;
    int64_t now = real_ms();
    if (s.on.load() && !s.idle.load() && now >= due) {
      lk.unlock();
      fire();
      lk.lock();
      continue;
    }
    int64_t wait = s.idle.load() || !s.on.load() ? reload : due - now;
    s.cv.wait_for(lk, std::chrono::milliseconds(wait < 1 ? 1 : wait), [&] { return s.quit; });
  }
}

void stop_at_exit() { watchdog(0); }

}  // namespace

void watchdog_set_status(char c) {
  auto& s = w();
  char was = s.status.exchange(c, std::memory_order_relaxed);
  load_kind k = kind_of(c), old = kind_of(was);
  auto& l = s.load;
  if (k == old && l.since >= 0) return;
  int64_t now = platform::monotonic_ms();
  if (l.since >= 0 && now > l.since) load_add(l, old, now - l.since);
  l.since = now;
  l.kind = k;
  if (old == kRunning) {
    // A task's turn ends and the main loop has control again: the kernel still switches.
    // How long had the watchdog gone without a retrigger?
    int64_t real = platform::clock_replaced() ? real_ms() : now;
    int64_t ticks = (real - s.progress_ms.load(std::memory_order_relaxed)) / s.tick_ms;
    if (ticks > int64_t(s.max_stretch) && s.on.load(std::memory_order_relaxed)) {
      s.max_stretch = unsigned(ticks);
      s.slowest = s.func.load(std::memory_order_relaxed);
    }
    s.progress_ms.store(real, std::memory_order_relaxed);
  }
}

char watchdog_status() { return w().status.load(std::memory_order_relaxed); }
void watchdog_note_function(const char* name) { w().func.store(name, std::memory_order_relaxed); }

void watchdog_idle(bool idle) {
  auto& s = w();
  // Waking from an idle sleep counts as progress: the time asleep is nobody's stretch.
  if (!idle) s.progress_ms.store(real_ms(), std::memory_order_relaxed);
  s.idle.store(idle, std::memory_order_relaxed);
}

void watchdog_set_timing_for_tests(unsigned normal_ticks, unsigned tick_ms) {
  w().normal = normal_ticks;
  w().tick_ms = tick_ms;
  w().load = load_t{};  // samples of the new length start empty
}

void watchdog(int mode) {
  auto& s = w();
  s.bits = kernel_settings().watchdog;
  if (mode == 0) {
    s.on = false;
    watchdog_stop_thread();
    return;
  }
  unsigned reload = mode == 2 ? s.normal * 6 : s.normal;
  if (mode == 2 && s.normal == kWatchdogNormal) reload = kWatchdogLong;
  s.reload_ms.store(int64_t(reload) * s.tick_ms, std::memory_order_relaxed);
  s.progress_ms.store(real_ms(), std::memory_order_relaxed);
  if (!s.on.exchange(true)) {
    s.kernel_thread = pthread_self();
    struct sigaction sa = {};
    sa.sa_handler = on_report_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
  }
  if (!s.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lk(s.mu);
      s.quit = false;
    }
    s.thread = std::thread(watchdog_thread);
  }
  if (!s.exit_registered) {
    s.exit_registered = true;
    atexit(stop_at_exit);
  }
}

void watchdog_stop_thread() {
  auto& s = w();
  if (s.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lk(s.mu);
      s.quit = true;
    }
    s.cv.notify_all();
    s.thread.join();
  }
}

int cpuload() {
  load_catch_up();
  auto& l = w().load;
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += l.ring[kRunning][i] + l.ring[kScreen][i];
  return sum / 8;
}

void cpustatus() {
  load_catch_up();
  auto& s = w();
  auto& l = s.load;
  putf("CPU load in 5sec-intervals:\n");
  putf("Sample:  now -5s -10s ...\n");
  const char* heads[3] = {"Running:", "Screen: ", "Idle:   "};
  int newest = (l.index + 7) % 8;
  for (int r = 0; r < 3; ++r) {
    putf("%s ", heads[r]);
    for (int i = 0; i < 8; ++i) putf("%3d ", int(l.ring[r][(newest - i + 8) % 8]));
    putf("%%\n");
  }
  putf("Max. tics: %u at \"%s\"\n", s.max_stretch, s.slowest);
}

void wdreport(const char* name) {
  char line[200];
  const current_t& c = current();
  snprintf(line, sizeof line, "#W %s state=%c tid=%d tjob=%d maxs=%d", name, watchdog_status(),
           c.tid, kernel_tjob(), stack_limit() - lowest_free_stack());
  syslog_line(line, kTraceError);
  std::string_view last = last_trace_line();
  if (!last.empty()) {
    snprintf(line, sizeof line, "%.*s", int(last.size()), last.data());
    if (line[0] == '#' && line[1]) line[1] = 'W';
    syslog_line(line, kTraceError);
  }
  if (task_t* t = c.task) {
    snprintf(line, sizeof line, "#W %s: stk=%d ev=%d dly=%u \"%s\" %s", t->name, stack_used(*t),
             t->event, unsigned(t->dly), t->funcname, t->command);
    syslog_line(line, kTraceError);
  }
}

}  // namespace velmora
