// Reading and building SID lines and the session-free pieces of the forward passwords.
#include "forward/sid.h"

#include <cctype>
#include <cstdio>

#include "util/time.h"

namespace velmora {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The cast to unsigned char is needed because toupper is undefined for the negative values a plain
// char can hold.
std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = char(toupper(static_cast<unsigned char>(c)));
  return u;
}

// Bits of the letters between the SID's last '-' and its ']'.
uint32_t letters_of(std::string_view sid) {
  size_t close = sid.find(']');
  // Cutting at the ']' first keeps a '-' in the password text from counting as the last one;
  // without a ']' the whole line is searched.
  std::string_view head = sid.substr(0, close);
  size_t dash = head.rfind('-');
  if (dash == std::string_view::npos) return 0;
  std::string tail = upper(head.substr(dash + 1));
  uint32_t bits = 0;
  for (char c : tail)
    if (c >= 'A' && c <= 'Z') bits |= 1u << (c - 'A');
  // These bits come on top of the letter bits: "B1" sets both the bit of B and kSidBinary1.
  for (char d = '1'; d <= '4'; ++d) {
    if (tail.find(std::string("B") + d) != std::string::npos) bits |= kSidBinary1;
    if (tail.find(std::string("D") + d) != std::string::npos) bits |= kSidDigitD;
  }
  return bits;
}

// Reads fixed places after the first '-', so "-1.06b53" gives 1 and 0, that is 10. A character
// that is absent or no digit adds 0.
uint8_t version_of(std::string_view sid) {
  size_t dash = sid.find('-');
  if (dash == std::string_view::npos) return 0;
  int v = 0;
  if (dash + 1 < sid.size() && digit(sid[dash + 1])) v += 10 * (sid[dash + 1] - '0');
  if (dash + 3 < sid.size() && digit(sid[dash + 3])) v += sid[dash + 3] - '0';
  return uint8_t(v);
}

}  // namespace

// The first hit decides, so the order of the tests matters: a SID holding both "THEBOX" and "FBB"
// is kSidTheBox.
uint8_t sid_family(std::string_view sid) {
  std::string u = upper(sid);
  auto has = [&](const char* s) { return u.find(s) != std::string::npos; };
  if (has("VELTRA") || has("VELMORA")) return kSidVelmora;
  if (has("THEBOX")) return kSidTheBox;
  if (has("DP")) return kSidDp;
  if (has("FBB")) return kSidFbb;
  if (has("RLI")) return kSidRli;
  if (has("WINGT") || has("WINBOX")) return kSidWingt;
  return kSidOther;
}

bool sid_decode(std::string_view line, sid_info_t& out) {
  while (!line.empty() && line.front() == '>') line.remove_prefix(1);
  if (line.empty() || line.front() != '[' || line.find('$') == std::string_view::npos) return false;
  sid_info_t s;
  size_t close = line.find(']');
  // A line ending in "] " still sets has_text, with an empty text.
  if (close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == ' ') {
    s.has_text = true;
    s.text = std::string(line.substr(close + 2));
  }
  s.options = letters_of(line);
  s.family = sid_family(line);
  s.version = version_of(line);
  out = std::move(s);
  return true;
}

// When answering, H is added whatever the partner sent. A partner with "AB1FHM" gets "AB1FHM" with
// batch and "AHM" without.
std::string sid_letters(bool answering, uint32_t partner, bool batch) {
  if (!answering) return batch ? "AB1D1FHMRW" : "AD1HMRW";
  std::string l;
  if (sid_has(partner, 'A')) l += 'A';
  if (batch && sid_has(partner, 'B')) l += (partner & kSidBinary1) ? "B1" : "B";
  if (sid_has(partner, 'D')) l += (partner & kSidDigitD) ? "D1" : "D";
  if (batch && sid_has(partner, 'F')) l += 'F';
  l += 'H';
  for (char c : {'M', 'R', 'W'})
    if (sid_has(partner, c)) l += c;
  return l;
}

// The '$' is what sid_decode looks for, and the '-' before the letters is where letters_of starts.
std::string sid_line(std::string_view letters) {
  return "[Velmora-1.06b53-" + std::string(letters) + "$]";
}

int sid_challenge_decode(std::string_view text, int pwlen, int pos[5]) {
  int got[5] = {};
  size_t i = 0;
  for (int n = 0; n < 5; ++n) {
    while (i < text.size() && !digit(text[i])) {
      if (text[i] != ' ') return -1;
      ++i;
    }
    if (i >= text.size()) return -1;
    long v = 0;
    while (i < text.size() && digit(text[i])) {
      // Further digits are dropped once v reaches 100000, so it stays below 1000000 and fits an
      // int however long the number is.
      if (v < 100000) v = v * 10 + (text[i] - '0');
      ++i;
    }
    got[n] = int(v);
  }
  // The range is checked after all five are read, so with pwlen 10 "1 2 3 4 11" gives 0 but "1 2 3
  // 11" gives -1. pos is written only on success.
  for (int n = 0; n < 5; ++n)
    if (got[n] < 1 || got[n] > pwlen) return 0;
  for (int n = 0; n < 5; ++n) pos[n] = got[n];
  return 1;
}

std::string sid_answer_groups(std::string_view answer, std::string_view password, int group,
                              int (*rnd)()) {
  std::string out;
  // An empty password would make the modulo below divide by zero.
  if (password.empty()) return out;
  for (int g = 1; g <= 6; ++g) {
    out += ' ';
    for (int k = 0; k < 5; ++k)
      out += g == group && size_t(k) < answer.size() ? answer[size_t(k)]
                                                     : password[size_t(rnd()) % password.size()];
  }
  return out;
}

std::string sid_logintime(vtime_t utc) {
  caltime_t c{};
  if (!breakdown(utc, c)) return "";
  char b[16];
  snprintf(b, sizeof b, "%02d%02d%02d%02d%02d", c.mday % 100, (c.mon + 1) % 100, c.year % 100,
           c.hour % 100, c.min % 100);
  return b;
}

bool sid_read_logintime(std::string_view text, int& mday, int& hour, int& minute) {
  size_t i = 0;
  while (i < text.size() && !digit(text[i])) ++i;
  // i never passes the size, so this subtraction cannot wrap.
  if (text.size() - i < 10) return false;
  for (size_t k = i; k < i + 10; ++k)
    if (!digit(text[k])) return false;
  auto two = [&](size_t at) { return (text[i + at] - '0') * 10 + (text[i + at + 1] - '0'); };
  // The year at offset 4 is skipped: "0503241230" gives day 5, month 3, 12:30. The month is
  // checked but not handed out.
  int d = two(0), m = two(2), h = two(6), mi = two(8);
  if (d < 1 || d > 31 || m < 1 || m > 12 || h > 23 || mi > 59) return false;
  mday = d;
  hour = h;
  minute = mi;
  return true;
}

// Steps of 27 leave room for the 24 hours, so day 5 at 12:30 gives 35 * 27 + 12 = 957; the highest
// offset is 59 * 27 + 23 = 1616.
long sid_pad_offset(int mday, int hour, int minute) {
  return long((minute + mday) % 60) * 27 + hour;
}

bool sid_pad_printable(std::string_view bytes) {
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 127) return false;
  }
  return !bytes.empty();
}

}  // namespace velmora
