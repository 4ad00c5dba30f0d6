// The station clock: time values in UTC seconds, the station's zone and summer-time offsets,
// the calendar without a zone and the numbered time formats. Trace lines, task records and
// every layer above stamp their times with it.
#pragma once

#include <cstdint>

namespace velmora {

using vtime_t = int32_t;  // seconds since 1970-01-01 00:00:00 UTC; 0 = no time

vtime_t clock_raw();  // the station's PC clock (local civil time read as if UTC), smoothed
int32_t summer_offset();
int32_t zone_offset();
vtime_t clock_now();                             // current UTC time value
const char* format_time(vtime_t t, int format);  // shared buffer, valid until the next call

// Calendar fields without any zone.
struct caltime_t {
  int sec, min, hour, mday, mon, year, wday, yday;  // mon 0-11, year since 1900
};
bool breakdown(int64_t t, caltime_t& out);
int64_t compose(const caltime_t& c);  // normalises out-of-range days and months

void time_reset_for_tests();  // forget the smoothing state

}  // namespace velmora
