// Progress lines of long jobs. A job runs without a window, so its lines go to the trace and,
// through the link, to the session that started it while that session is still the same.
#include "sched/progress.h"

#include <cstdio>
#include <cstring>

#include "kernel/clock.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "util/time.h"

namespace velmora {

namespace {

// Hands the identity of a starting session to the job it forks, and turns that job's counts into
// throttled progress lines. The identity passes through one shared slot that a claim empties, so a
// later job cannot inherit an old starter. Reports go to the trace first and to the session's link
// port only if it still matches.
struct progress_state_t {
  progress_target_t offered;
};
progress_state_t g_progress;

void send_to(progress_target_t to, const char* text) {
  const task_t* t = to.tid >= 0 ? t_task(to.tid) : nullptr;
  // A later task may hold the same tid, so the serial must match too before anything is written to
  // its port.
  if (!t || t->serial != to.serial || t->outdev != kDevLink || !t->port) return;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') link_putc(t->port, '\r');
    link_putc(t->port, *p);
  }
  link_flush_port(t->port);
}

}  // namespace

void progress_offer_starter() {
  const current_t& c = current();
  g_progress.offered = {};
  if (c.task) g_progress.offered = {c.tid, c.task->serial};
}

progress_target_t progress_claim_starter() {
  progress_target_t t = g_progress.offered;
  g_progress.offered = {};
  return t;
}

void progress_text(char* out, size_t size, const char* who, uint64_t done, uint64_t total,
                   int64_t elapsed_ms, const char* what) {
  // Keeps total - done below from wrapping round, as both are unsigned.
  if (done > total) done = total;
  unsigned share = total ? unsigned(done * 100 / total) : 100;
  // Assumes an even pace: 40 of 100 after 8000 ms gives 8000 * 60 / 40 / 1000 = 12 seconds, shown
  // as 0:00:12. With nothing done there is no pace, and -1 prints as "?".
  int64_t left_s =
      done ? int64_t(double(elapsed_ms) * double(total - done) / double(done) / 1000) : -1;
  char left[24];
  if (left_s < 0)
    snprintf(left, sizeof left, "?");
  else
    snprintf(left, sizeof left, "%lld:%02lld:%02lld", (long long)(left_s / 3600),
             (long long)(left_s / 60 % 60), (long long)(left_s % 60));
  snprintf(out, size, "%s: %u%% done, %s left%s%s%s", who, share, left, what && *what ? " (" : "",
           what ? what : "", what && *what ? ")" : "");
}

void job_progress::step(uint64_t done, const char* what) {
  int64_t now = platform::monotonic_ms();
  // The first step only starts the clock, so a job shorter than the interval prints nothing.
  if (start_ms_ < 0) start_ms_ = last_ms_ = now;
  if (now - last_ms_ < kIntervalMs) return;
  last_ms_ = now;
  report(done, what);
}

void job_progress::report(uint64_t done, const char* what) {
  char line[120];
  progress_text(line, sizeof line, who_, done, total_, platform::monotonic_ms() - start_ms_, what);
  trace(kTraceNote, who_, "%s", line);
  char text[124];
  snprintf(text, sizeof text, "%s\n", line);
  send_to(to_, text);
}

}  // namespace velmora
