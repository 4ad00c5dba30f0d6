// The Monitor window task: prints every frame the link layer reports; without a link layer it
// also makes the final stop.
#pragma once

namespace velmora {

void monitor_task(char* arg);

}  // namespace velmora
