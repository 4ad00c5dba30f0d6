// Call-sign shapes for amateur and CB stations and call parts.
#include "util/callsign.h"

#include <cstring>

#include "kernel/task.h"

namespace velmora {

namespace {

struct callsign_state_t {
  char callpart_buf[kCallPartLen + 1] = {};
};
callsign_state_t g_call;

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// One CB shape: L letter, D digit, any other character itself. The text must hold at least
// as many characters as the shape; what follows is not judged.
bool shape_matches(const char* text, const char* shape) {
  for (; *shape; shape++, text++) {
    const char c = *text;
    if (!c) return false;
    if (*shape == 'L') {
      if (!is_letter(c)) return false;
    } else if (*shape == 'D') {
      if (!is_digit(c)) return false;
    } else if (c != *shape) {
      return false;
    }
  }
  return true;
}

constexpr const char* kCbShapes[] = {
    "LLLDDD", "LLDDDD", "LLLLDD", "LLLLLD", "LLDDLL", "LLLDDL", "LLLLDL", "LLLDLL",
    "LLDLLL", "LLLDL",  "LLDLL",  "LLDDL",  "DDLLDD", "DDDLLD", "SFDD",   "LLLLD",
};

}  // namespace

int hamcallok(const char* t) {
  const size_t n = std::strlen(t);
  int d = 0;
  for (size_t i = 0; i < n; i++) d += is_digit(t[i]);
  if (d == 1 && is_digit(t[0])) return 0;
  if (d == 2 && is_digit(t[0]) && is_digit(t[1])) return 0;
  if (n == 4 && t[1] == 'O' && is_letter(t[0]) && is_digit(t[2]) && is_digit(t[3])) return 1;
  if (n < 4 || !is_letter(t[3])) return 0;
  if (n >= 5 && !is_letter(t[4])) return 0;
  if (n == 6 && !is_letter(t[5])) return 0;
  if (!is_alnum(t[0]) || !is_alnum(t[1]) || !is_alnum(t[2])) return 0;
  return (d >= 1 && d <= 2) ? 1 : 0;
}

int cbcallok(const char* text) {
  for (const char* shape : kCbShapes)
    if (shape_matches(text, shape)) return 1;
  return 0;
}

int callok_format(char* text, int callformat) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > kCallLen) return 0;
  for (size_t i = 0; i < n; i++) text[i] = upper(text[i]);
  // This prefix has two digits among its first four characters and fails the amateur shape.
  if (std::strncmp(text, "3DA", 3) == 0) return 1;
  switch (callformat) {
    case kCallFormatHam:
      return hamcallok(text);
    case kCallFormatCb:
      return cbcallok(text);
    case kCallFormatBoth:
      return (hamcallok(text) || cbcallok(text)) ? 1 : 0;
    default:
      return 0;
  }
}

std::string_view callpart(const char* address) {
  char* out = g_call.callpart_buf;
  size_t i = 0;
  for (; i < kCallPartLen && address[i] && address[i] != '.'; i++) out[i] = address[i];
  out[i] = 0;
  return std::string_view(out, i);
}

}  // namespace velmora
