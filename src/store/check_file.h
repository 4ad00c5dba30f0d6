// The check-list files as records: check.vel holds a copy of the index record of every
// bulletin in arrival order, checknum.vel the mail's number in its board (16-bit,
// little-endian) at the same position. The board index finds and renumbers its mails' entries
// here; the CHECK command and the rebuilds are in the session layer's check_list.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velmora {

constexpr const char* kCheckFile = "check.vel";
constexpr const char* kCheckNumFile = "checknum.vel";

// The byte offset of the record of mail `name` of board `board` (its short name) in the open
// check list, newest first; -1 when there is none. Mail names are unique only within their
// board, so a record is known by both.
[[nodiscard]] long check_find(FILE* check, const char* name, const char* board);
// Sets the numbers of board `board`'s records to their mails' places in `names` (the board's
// index in order, upper case), after a rebuild moved them (may wait).
void check_renumber(const char* board, const std::vector<std::string>& names);

}  // namespace velmora
