// The ring that a MONITOR command attaches to another task to see its traffic.
#pragma once

#include <cstdint>

namespace velmora {

constexpr int kMonitorRing = 2048;

struct monitor_ring_t {
  uint16_t owner = 0;      // id of the monitoring task
  uint32_t mask = 0;       // option letters of the MONITOR command
  uint16_t wr = 0, rd = 0; // write and read index
  uint16_t overflow = 0;   // set when data had to be discarded
  char ring[kMonitorRing] = {};
};

}  // namespace velmora
