// Dates and durations over the station clock (kernel/clock.h): the duration texts, the
// reading of typed and six-digit dates, day comparison and DOS file times.
#pragma once

#include <cstdint>

#include "kernel/clock.h"

namespace velmora {

int same_day(vtime_t a, vtime_t b);
const char* format_duration(int32_t amount, int mode);  // shared buffer
vtime_t parse_date(char* text);
vtime_t parse_yymmdd(const char* six);
uint32_t dos_filetime(vtime_t t);
// The inverse of dos_filetime (two-second steps); 0 for a field out of range.
vtime_t dos_filetime_decode(uint32_t packed);

// parse_date reports an invalid date through this (the session prints its message).
void set_date_error_handler(void (*fn)());

}  // namespace velmora
