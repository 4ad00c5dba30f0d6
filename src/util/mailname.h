// Time-based mail file names: seven base-36 characters, six for the time to 4 seconds and a
// counter that keeps names unique within those 4 seconds; the sequences that hand them out,
// their decoding, their order and the search of a board index by name.
#pragma once

#include <cstdio>
#include <string_view>

#include "util/time.h"

namespace velmora {

constexpr int kMailNameLen = 7;
constexpr int kIndexRecord = 128;  // a board index record; its first 7 bytes are the name
constexpr int kNamesPerSlot = 36;  // names per 4-second slot
constexpr int kYearWindow = 36;    // years that the one year character can tell apart
// How far a sequence may run ahead of the clock. A burst of names runs ahead by one slot per
// 36 names and falls back as the clock catches up; a sequence further ahead than this follows
// a clock that was set back (or a name made under a wrong clock), and starts again at the clock.
constexpr vtime_t kNameLeadMax = 3600;

// A name maker: the 4-second slot (time / 4) and the counter of the last name it made.
struct mailname_seq_t {
  vtime_t slot = -1;  // -1: no name made yet
  int counter = 0;
};

// The name after `seq` at the clock time `now`, and `seq` advanced to it: the next counter of
// the clock's slot or of the last slot used when that lies ahead; a full slot takes the next
// slot's time. So a sequence's names follow each other in arrival order and never wait.
// Shared buffer, valid until the next call.
std::string_view mailname_next(mailname_seq_t& seq, vtime_t now);
// The slot and counter that a mail name (7 characters, any case) encodes; false, `seq`
// untouched, for a text that is not a mail name.
[[nodiscard]] bool mailname_decode(const char* name, mailname_seq_t& seq);
// True when `a` was made after `b`.
[[nodiscard]] bool mailname_seq_after(const mailname_seq_t& a, const mailname_seq_t& b);

// The name for `t` with the counter of the station-wide sequence as it stands, or for now
// with the next name of that sequence when `t` is 0. Shared buffer, valid until the next call.
std::string_view time2fname(vtime_t t);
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

// Test hooks: the clock that time2fname uses (nullptr: clock_now), and forgetting the slot and
// counter of the station-wide sequence.
struct mailname_clock_t {
  vtime_t (*now)() = nullptr;
};
void mailname_set_clock(const mailname_clock_t& clock);
void mailname_reset();

}  // namespace velmora
