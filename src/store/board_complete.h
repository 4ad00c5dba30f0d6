// Completes an abbreviated board name from the board table.
#pragma once

#include <cstddef>

namespace velmora {

// The board table as boardcomplete sees it: `count` boards, each by its path ("TECH" at top
// level, "SOFT/LINUX" below). The board table fills this in (board_table_view()).
struct board_list_t {
  int count = 0;
  const char* (*path)(void* ctx, int index) = nullptr;
  void* ctx = nullptr;
};

// Supplied by the board table (store/); declared here so that helpers need not include it.
board_list_t board_table_view();

enum class board_completion { kKept, kReplaced, kAmbiguous };

// A one-character name or a call sign stays; a board whose short name equals the name keeps
// it; otherwise exactly one board whose short name begins with the name replaces it, two or
// more empty it (the caller then writes message 169 through `ambiguous`, when given).
board_completion boardcomplete(char* name, size_t size, const board_list_t& boards,
                               void (*ambiguous)(const char* name) = nullptr);

// A board name as a user typed it, completed from the station's board table: false, with
// message 169 written and the name emptied, when it fits several boards. SEND, CD, DIR,
// LIST and READ complete through it.
[[nodiscard]] bool boardcomplete_table(char* name, size_t size);

}  // namespace velmora
