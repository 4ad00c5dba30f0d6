// The Monitor window task: the frame monitor, and without a link layer the final stop.
#pragma once

namespace velmora {

void monitor_task(char* arg);

}  // namespace velmora
