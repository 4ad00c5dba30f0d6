// Time and dates: the smoothed clock, the station's zone and summer-time offsets, the numbered
// time formats and duration texts, and the reading of typed dates.
#pragma once

#include <cstdint>

namespace velmora {

using vtime_t = int32_t;  // seconds since 1970-01-01 00:00:00 UTC; 0 = no time

vtime_t clock_raw();   // the station's PC clock (local civil time read as if UTC), smoothed
int32_t summer_offset();
int32_t zone_offset();
vtime_t clock_now();   // current UTC time value
const char* format_time(vtime_t t, int format);   // shared buffer, valid until the next call
int same_day(vtime_t a, vtime_t b);
const char* format_duration(int32_t amount, int mode);  // shared buffer
vtime_t parse_date(char* text);
vtime_t parse_yymmdd(const char* six);
uint32_t dos_filetime(vtime_t t);
// The inverse of dos_filetime (two-second steps); 0 for a field out of range.
vtime_t dos_filetime_decode(uint32_t packed);

// Calendar fields without any zone.
struct caltime_t {
  int sec, min, hour, mday, mon, year, wday, yday;  // mon 0-11, year since 1900
};
bool breakdown(int64_t t, caltime_t& out);
int64_t compose(const caltime_t& c);  // normalises out-of-range days and months

void time_reset_for_tests();  // forget the smoothing state

}  // namespace velmora

namespace velmora {
// parse_date reports an invalid date through this (the session prints its message).
void set_date_error_handler(void (*fn)());
}  // namespace velmora
