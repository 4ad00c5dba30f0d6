// The check list: check.vel holds a copy of the index record of every bulletin in arrival
// order, checknum.vel the mail's number in its board (16-bit, little-endian) at the same
// position. CHECK lists it newest first; makecheck rebuilds it from the board indexes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/listing.h"
#include "store/check_file.h"
#include "util/time.h"

namespace velmora {

// The text of one CHECK line with its line end, or "" when the entry is not printed (not a
// bulletin without S). The board number ends in column 21 of the text after the entry number.
std::string checkline_text(long entry, const index_t& r, const char* board, unsigned boardnum,
                           uint32_t options, int dirformat);
// The CHECK listing from the newest entry backwards, down to `since` (0: no limit).
void mbcheck(const char* pattern, vtime_t since);  // may wait
// Entries not older than the session's check time (at least 1 when the list is not empty).
long checkcount();  // may wait
// Rebuilds check.vel from every board index by pairwise merges, then checknum.vel.
void makecheck();  // may wait
// Merges two sorted record files (nullptr: empty) into `out`; false on a failure.
[[nodiscard]] bool checkmerge(FILE* a, FILE* b, const char* out);  // may wait
// Rebuilds checknum.vel from check.vel.
void checknumbers(const char* source);  // may wait
// Drops entries marked deleted.
void purgecheck();  // may wait
// CHECK, CHECKCOUNT.
void check_command(char* args, int number);

}  // namespace velmora
