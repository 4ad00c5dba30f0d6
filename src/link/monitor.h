// The Monitor window task: prints every frame the link layer reports; without a link layer it
// also makes the final stop.
#pragma once

namespace velmora {

void monitor_task(char* arg);
// Whether the task's window is on a screen: only there are frames shown (headless they would
// mix with the console session on standard output). Off until the desktop says so.
void monitor_on_screen(bool on);

}  // namespace velmora
