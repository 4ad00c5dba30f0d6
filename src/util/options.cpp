// Option letters and number ranges of the reading and listing commands.
#include "util/options.h"

#include <cstring>

#include "kernel/task.h"

namespace velmora {

namespace {

// Turns the start of a command's arguments into option masks and a number range. getoptions takes
// the leading option words, applyoptions merges the masks with the user's stored set, and getrange
// finds the first range word. Both readers edit the text in place, so a later parser sees only
// what they left. A word such as "-5" is no option, because a digit follows the minus, and stays
// for getrange.
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// A number beginning with 1-9 that fits 32 bits, read up to the first non-digit.
bool read_number(const char*& p, uint32_t& v) {
  if (*p < '1' || *p > '9') return false;
  uint64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > 0xFFFFFFFFull) return false;
    p++;
  }
  v = static_cast<uint32_t>(n);
  return true;
}

bool parse_range(const char* w, const char* e, uint32_t& first, uint32_t& last) {
  const char* p = w;
  first = 0;
  last = kRangeOpen;
  // With "-7" first stays 0, with "7-" last stays open, and "7" alone gives 7 to 7; "9-7" fails
  // the final order check.
  if (*p != '-') {
    if (!read_number(p, first)) return false;
    if (p == e) {
      last = first;
      return true;
    }
  }
  if (*p != '-') return false;
  p++;
  if (p != e && !read_number(p, last)) return false;
  return p == e && first <= last;
}

}  // namespace

void getoptions(char* args, optmasks_t& masks) {
  lastfunc("getoptions");
  uint32_t on = 0, off = 0;
  char* p = args;
  for (;;) {
    while (*p == ' ' || *p == ',') p++;
    if (*p != '-' || !is_letter(p[1])) break;
    *p++ = ' ';
    while (is_letter(*p)) {
      const uint32_t bit = 1u << (upper(*p) - 'A');
      *p++ = ' ';
      if (*p == '-') {
        off |= bit;
        *p++ = ' ';
      } else {
        on |= bit;
        if (*p == '+') *p++ = ' ';
      }
    }
  }
  masks.on = on;
  masks.keep = ~off;
}

uint32_t applyoptions(int group, const optmasks_t& masks, const uint32_t user_opts[kOptionGroups],
                      bool personal_box, bool& continuous) {
  if (group < 0 || group >= kOptionGroups) group = 0;
  if (group % 2 == 0 && personal_box) group++;
  // The on mask is applied last, so a letter switched both off and on, as in "-a-a", ends up on.
  const uint32_t eff = (user_opts[group] & masks.keep) | masks.on;
  if (!continuous && (eff & (1u << ('C' - 'A')))) continuous = true;
  return eff;
}

void getrange(char* text, range_t& range) {
  lastfunc("getrange");
  range = range_t{};
  char* p = text;
  for (;;) {
    while (*p == ' ') p++;
    if (!*p) return;
    char* w = p;
    char* e = w;
    while (*e && *e != ' ') e++;
    uint32_t first = 0, last = 0;
    if (parse_range(w, e, first, last)) {
      range.first = first;
      range.last = last;
      range.given = true;
      // Blanks keep the following words at their offsets; a word that ends the text is cut off
      // instead.
      if (*e)
        std::memset(w, ' ', static_cast<size_t>(e - w));
      else
        *w = 0;
      return;
    }
    p = e;
  }
}

}  // namespace velmora
