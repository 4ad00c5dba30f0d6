// The frame monitor task. While no link layer is present it also closes the mailbox when a
// stop is requested, as the login daemon does otherwise.
#include "link/monitor.h"

#include "kernel/task.h"
#include "kernel/trace.h"

namespace velmora {

void monitor_task(char*) {
  lastfunc("l2sim");
  while (!stopstate().stopreq) wdelay(250);
  trace(kTraceNote, "l2sim", "stop V1.06b53 DOS (%s)", stopstate().stopmsg);
  stopstate().stopped = true;
}

}  // namespace velmora
