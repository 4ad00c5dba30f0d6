// Board name completion: prefixes of short names, compared without case.
#include "store/board_complete.h"

#include <cstring>

#include "config/calls.h"
#include "config/messages.h"
#include "kernel/output.h"
#include "kernel/task.h"

namespace velmora {

namespace {

// Expands a typed board name against the short names in the board table, ignoring the case of the
// letters a to z. boardcomplete leaves one-letter names and calls alone, then looks in one pass
// for an equal name and in a second for longer names that begin with it. The first pass must
// finish before the second starts, so that TECH stays TECH even when a board TECHNIK is listed
// before it.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The part of a board path after its first '/', or the whole path at top level.
const char* short_name(const char* path) {
  const char* slash = std::strchr(path, '/');
  return slash ? slash + 1 : path;
}

bool begins_nocase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++)
    if (!*text || upper(*text) != upper(*prefix)) return false;
  return true;
}

}  // namespace

board_completion boardcomplete(char* name, size_t size, const board_list_t& boards,
                               void (*ambiguous)(const char* name)) {
  lastfunc("boardcomplete");
  const size_t n = std::strlen(name);
  if (n <= 1) return board_completion::kKept;
  if (n <= static_cast<size_t>(kCallLen)) {
    char copy[kCallLen + 1];
    std::memcpy(copy, name, n + 1);
    if (callok(copy)) return board_completion::kKept;
  }
  if (!boards.path) return board_completion::kKept;
  // Equal without case: a name typed in lower case is still that board.
  for (int i = 0; i < boards.count; i++) {
    const char* path = boards.path(boards.ctx, i);
    if (!path) continue;
    const char* s = short_name(path);
    if (std::strlen(s) == n && begins_nocase(s, name)) return board_completion::kKept;
  }
  const char* found = nullptr;
  for (int i = 0; i < boards.count; i++) {
    const char* path = boards.path(boards.ctx, i);
    if (!path) continue;
    const char* s = short_name(path);
    if (std::strlen(s) > n && begins_nocase(s, name)) {
      // A second match stops the search at once. The callback runs before the name is cleared, so
      // it can still read what was typed.
      if (found) {
        if (ambiguous) ambiguous(name);
        name[0] = 0;
        return board_completion::kAmbiguous;
      }
      // Only a pointer into the table's path is kept, so strings from boards.path must stay valid
      // until the copy below.
      found = s;
    }
  }
  if (!found) return board_completion::kKept;
  const size_t fl = std::strlen(found);
  // A name too long for the buffer is left as typed; LINUX needs a size of at least 6.
  if (fl + 1 > size) return board_completion::kKept;
  std::memcpy(name, found, fl + 1);
  return board_completion::kReplaced;
}

bool boardcomplete_table(char* name, size_t size) {
  auto several = [](const char*) { putv(msgf(169)); };
  return boardcomplete(name, size, board_table_view(), several) != board_completion::kAmbiguous;
}

}  // namespace velmora
