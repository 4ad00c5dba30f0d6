// The settings the kernel obeys: the trace level, the watchdog bits, the time slice and the
// station clock's zone. The configuration reader fills them from init.vel; they live here so
// that the kernel reads nothing above it.
#pragma once

#include <cstdint>

namespace velmora {

// The member initialisers are the defaults of the configuration file.
struct kernel_settings_t {
  uint16_t tracelevel = 1;  // TRACELEVEL: lines below this level are not logged
  int16_t watchdog = 6;     // WATCHDOG bits: 1 printer line, 2 restart, 4 report
  int16_t timeslot = 2;     // time slice in ticks; written on save, set by no key
  int16_t summertime = 1;   // SUMMERTIME: 1 the summer-time rule applies
  int16_t pcisutc = 0;      // PCISUTC: 1 the station's clock shows UTC, no zone offset
  int16_t stimeoffset = 1;  // STIMEOFFSET: standard time minus UTC, in hours
};

kernel_settings_t& kernel_settings();

}  // namespace velmora
