// Time-based mail file names: seven base-36 characters, six for the time to 4 seconds and a
// counter that keeps names unique within those 4 seconds; their decoding, their order and the
// search of a board index by name.
#pragma once

#include <cstdio>
#include <string_view>

#include "util/time.h"

namespace velmora {

constexpr int kMailNameLen = 7;
constexpr int kIndexRecord = 128;  // a board index record; its first 7 bytes are the name
constexpr int kNamesPerSlot = 36;  // names per 4-second slot
constexpr int kYearWindow = 36;    // years that the one year character can tell apart

// The name for `t`, or for now with a fresh counter when `t` is 0. Shared buffer, valid
// until the next call. With `t` = 0 it sleeps when 36 names were made in this slot (may wait).
std::string_view time2fname(vtime_t t);  // may wait
// Decodes a name (at most 8 characters are read): minute precision plus the counter as
// seconds. The year is taken within the 36 years ending at the current year plus one.
[[nodiscard]] vtime_t f2time(const char* name);
// As f2time with the window ending at `last_year` (full year, e.g. 2027).
[[nodiscard]] vtime_t f2time_window(const char* name, int last_year);
// Orders two mail names (first 7 characters, case ignored) by the time they encode; names of
// the same time are ordered by their bytes. Every sort and search of mail names uses it.
[[nodiscard]] int mailname_compare(const char* a, const char* b);
// For std::sort and friends.
struct mailname_less {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Searches a board index for the record named `name`; reads into `record` (128 bytes), which
// holds the found record after a hit, and leaves the file at its start. Returns f2time of
// the last record's name. Binary search first; with `fallback` a linear search after a miss.
vtime_t seek_fname(FILE* f, const char* name, int& found, bool fallback, char* record);
// Linear search from the last record backwards.
vtime_t seek_fname_all(FILE* f, const char* name, int& found, char* record);

// Test hooks: the clock and the sleep that time2fname uses (nullptr: clock_now, wdelay), and
// forgetting the slot and counter.
struct mailname_clock_t {
  vtime_t (*now)() = nullptr;
  int (*sleep)(unsigned ms) = nullptr;
};
void mailname_set_clock(const mailname_clock_t& clock);
void mailname_reset();

}  // namespace velmora
