// The Console window task: shows the trace ring and keeps the watchdog retriggered.
#include "desktop/desktop.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "kernel/startup.h"
#include "session/output.h"

namespace velmora {

void console_task(char*) {
  lastfunc("console");
  int recent = 0;
  // Headless, trace lines already went to standard error; the ring is only drained.
  bool show = !start_options().headless;
  while (!stopstate().stopped) {
    int c = trace_ring_get();
    if (c >= 0) {
      if (show) putc(c);
      recent = 2;
      continue;
    }
    if (recent > 0) {
      recent--;
      wdelay(22);
    } else {
      wdelay(251);
    }
    watchdog(1);
  }
}

}  // namespace velmora
