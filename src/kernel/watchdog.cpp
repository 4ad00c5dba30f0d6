// The tick thread: load samples by the kernel's status letter and the software watchdog. It
// only reads atomics that the kernel writes; the report itself runs on the kernel's thread,
// interrupted by a signal, as the timer interrupt once interrupted whatever ran.
#include "kernel/watchdog.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/kernel_internal.h"
#include "kernel/trace.h"
#include "session/output.h"

namespace velmora {

namespace {

struct load_t {
  std::atomic<uint8_t> running[8], screen[8], idle[8];
  std::atomic<int> index{0};
};

struct wd_t {
  std::atomic<char> status{'I'};
  std::atomic<const char*> func{""};
  std::atomic<unsigned> progress{0};   // raised by every watchdog() call of the kernel
  std::atomic<unsigned> reload{kWatchdogNormal};
  std::atomic<int> bits{6};
  std::atomic<bool> on{false};
  std::atomic<bool> quit{false};
  std::atomic<unsigned> lowest{0};     // lowest counter seen while a task ran, 0 = none
  std::atomic<const char*> slowest{""};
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

void on_report_signal(int) {
  wdreport(w().report_name);
  abnormal_end("watchdog");
}

void tick_thread() {
  auto& s = w();
  unsigned last_progress = s.progress.load();
  unsigned counter = s.reload.load();
  int run = 0, scr = 0, idl = 0, total = 0;
  auto next = std::chrono::steady_clock::now();
  while (!s.quit.load()) {
    next += std::chrono::milliseconds(s.tick_ms);
    std::this_thread::sleep_until(next);
    char c = s.status.load(std::memory_order_relaxed);
    if (c == 'N' || c == 'R') run++;
    else if (c == 'M' || c == 'U') scr++;
    else if (c == 'D' || c == 'I') idl++;
    if (++total >= 100) {
      int i = s.load.index.load();
      s.load.running[i] = uint8_t(run);
      s.load.screen[i] = uint8_t(scr);
      s.load.idle[i] = uint8_t(idl);
      s.load.index = (i + 1) % 8;
      run = scr = idl = total = 0;
    }
    if (!s.on.load()) continue;
    unsigned p = s.progress.load();
    if (p != last_progress) {
      last_progress = p;
      counter = s.reload.load();
    }
    if (counter > 0) counter--;
    if (c == 'N' || c == 'R') {
      unsigned low = s.lowest.load();
      if (low == 0 || counter < low) {
        s.lowest = counter ? counter : 1;
        s.slowest = s.func.load();
      }
    }
    if (counter == 0 && (s.bits.load() & 2) && !s.fired.exchange(true)) {
      if (s.bits.load() & 4) {
        // The report runs on the kernel's thread; give it a little time, then end anyway.
        pthread_kill(s.kernel_thread, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::seconds(3));
      }
      abnormal_end("watchdog");
    }
  }
}

void stop_at_exit() { watchdog(0); }

}  // namespace

void watchdog_set_status(char c) { w().status.store(c, std::memory_order_relaxed); }
char watchdog_status() { return w().status.load(std::memory_order_relaxed); }
void watchdog_note_function(const char* name) { w().func.store(name, std::memory_order_relaxed); }

void watchdog_set_timing_for_tests(unsigned normal_ticks, unsigned tick_ms) {
  w().normal = normal_ticks;
  w().tick_ms = tick_ms;
}

void watchdog(int mode) {
  auto& s = w();
  s.bits = cfg().watchdog;
  if (mode == 0) {
    s.on = false;
    watchdog_stop_thread();
    return;
  }
  unsigned reload = mode == 2 ? s.normal * 6 : s.normal;
  if (mode == 2 && s.normal == kWatchdogNormal) reload = kWatchdogLong;
  s.reload = reload;
  s.progress.fetch_add(1);
  if (!s.on.exchange(true)) {
    s.kernel_thread = pthread_self();
    struct sigaction sa = {};
    sa.sa_handler = on_report_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
  }
  if (!s.thread.joinable()) {
    s.quit = false;
    s.thread = std::thread(tick_thread);
  }
  if (!s.exit_registered) {
    s.exit_registered = true;
    atexit(stop_at_exit);
  }
}

void watchdog_stop_thread() {
  auto& s = w();
  if (s.thread.joinable()) {
    s.quit = true;
    s.thread.join();
  }
}

int cpuload() {
  auto& l = w().load;
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += l.running[i] + l.screen[i];
  return sum / 8;
}

void cpustatus() {
  auto& s = w();
  auto& l = s.load;
  putf("CPU load in 5sec-intervals:\n");
  putf("Sample:  now -5s -10s ...\n");
  const char* heads[3] = {"Running:", "Screen: ", "Idle:   "};
  std::atomic<uint8_t>* rings[3] = {l.running, l.screen, l.idle};
  int newest = (l.index.load() + 7) % 8;
  for (int r = 0; r < 3; ++r) {
    putf("%s ", heads[r]);
    for (int i = 0; i < 8; ++i) putf("%3d ", int(rings[r][(newest - i + 8) % 8].load()));
    putf("%%\n");
  }
  unsigned low = s.lowest.load();
  putf("Max. tics: %u at \"%s\"\n", low ? s.normal - low : 0u, s.slowest.load());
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
