// The Console window task: shows the trace ring with a clock in its frame, and keeps the
// watchdog retriggered.
#include <cstring>

#include "desktop/desktop.h"
#include "desktop/desktop_internal.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "util/time.h"

namespace velmora {

namespace {

// Across the full width from column 30 of the top line down to a third of the screen.
void console_layout(window_t* w, int cols, int rows) {
  w->left = 30;
  w->top = 0;
  w->right = cols - 1;
  w->bottom = rows / 3;
}

void show_clock(window_t* w, vtime_t& shown) {
  vtime_t now = clock_now();
  if (now == shown || virtual_screen().off || window_at(w->number) != w || w->width < 20) return;
  shown = now;
  bool focused = w->owner == focus_tid();
  char text[16];
  snprintf(text, sizeof text, "%.8s", format_time(now, 4));
  // Left of the window number, which stays readable in the frame.
  screen_puts(w->number, w->right - 12, w->top, text, colour(focused ? kColFrameFocus : kColFrame));
}

}  // namespace

void console_task(char*) {
  lastfunc("console");
  window_t* w = cur_win();
  // Headless, trace lines already went to standard error; the ring is only drained.
  bool show = !desktop_headless() && w;
  if (w) {
    w->layout = console_layout;
    preparewin(wredraw, "Console", 30 * virtual_screen().rows);
  }
  // A trace line wakes the task; otherwise it sleeps, on a screen for the clock's second.
  trace_ring_reader(t_tid());
  vtime_t shown = 0;
  while (!stopstate().stopped) {
    int c = trace_ring_get();
    if (c >= 0) {
      if (show) putc(c);
      continue;
    }
    wdelay(show ? 1000 : kSleepMaxMs);
    watchdog(1);
    if (show) show_clock(cur_win(), shown);
  }
  trace_ring_reader(-1);
}

}  // namespace velmora
