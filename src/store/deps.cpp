// Helpers owned by other subsystems. Patterns and 7plus come from util; call signs, encodings,
// mail names, words and files are local copies while the session layer's temporary helpers
// still define the same names (linking both would clash); message texts are a local table.
#include "store/deps.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "platform/fs.h"
#include "util/pattern.h"
#include "util/sevenplus.h"

namespace velmora::store_deps {

namespace {

struct deps_state_t {
  char dezasc_buf[10] = {};
  char name[8] = {};
  vtime_t slot = 0;
  int counter = 0;
};
deps_state_t g;

inline char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

int hamcall(const char* t) {
  size_t n = strlen(t);
  int d = 0;
  for (size_t i = 0; i < n; ++i) d += digit(t[i]);
  if (d == 1 && digit(t[0])) return 0;
  if (d == 2 && digit(t[0]) && digit(t[1])) return 0;
  if (n == 4 && t[1] == 'O' && letter(t[0]) && digit(t[2]) && digit(t[3])) return 1;
  if (n < 4 || !letter(t[3])) return 0;
  if (n >= 5 && !letter(t[4])) return 0;
  if (n == 6 && !letter(t[5])) return 0;
  for (int i = 0; i < 3; ++i)
    if (!letter(t[i]) && !digit(t[i])) return 0;
  return (d >= 1 && d <= 2) ? 1 : 0;
}

int b36value(char c) {
  c = up(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

}  // namespace

int callok(char* text) {
  size_t n = strlen(text);
  if (n == 0 || n > 6) return 0;
  for (size_t i = 0; i < n; ++i) text[i] = up(text[i]);
  return hamcall(text);
}

int destkind(const char* address) {
  size_t n = strlen(address);
  if (n < 2 || n > 39) return 0;
  char buf[40];
  for (size_t i = 0; i <= n; ++i) buf[i] = up(address[i]);
  if (char* dot = strchr(buf, '.')) *dot = 0;
  if (cfg().boxcall[0] && strstr(buf, cfg().boxcall))
    if (char* dash = strchr(buf, '-')) *dash = 0;
  if (strlen(buf) > 6) return 0;
  return callok(buf) ? 1 : 2;
}

std::string_view dezasc(int32_t value, int width) {
  if (width < 1) width = 1;
  if (width > 9) width = 9;
  for (int i = width - 1; i >= 0; --i) {
    g.dezasc_buf[i] = char(33 + (value & 127));
    value >>= 7;
  }
  g.dezasc_buf[width] = 0;
  return std::string_view(g.dezasc_buf, size_t(width));
}

int32_t ascdez(const char* text, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 33) return 0;
    v = (v << 7) | (c - 33u);
  }
  return int32_t(v);
}

uint32_t sizepack(uint32_t s) { return s <= 1048576 ? s : 1048576 + s / 1024; }
uint32_t sizeunpack(uint32_t p) { return p <= 1048576 ? p : (p - 1048576) * 1024; }

uint16_t strhash(const char* text) {
  uint16_t h = 0;
  for (; *text; ++text) {
    h ^= uint16_t(static_cast<unsigned char>(*text) << 8);
    for (int b = 0; b < 8; ++b) h = (h & 0x8000) ? uint16_t((h << 1) ^ 0xA097) : uint16_t(h << 1);
  }
  return h;
}

char b36digit(int v) { return char(v <= 9 ? '0' + v : 'A' + v - 10); }

std::string_view time2fname(vtime_t t) {
  if (t == 0) {
    for (;;) {
      t = clock_now();
      if (g.counter >= 35 && t / 4 == g.slot) {
        wdelay(117);
        continue;
      }
      break;
    }
    if (t / 4 == g.slot) {
      g.counter++;
    } else {
      g.counter = 0;
      g.slot = t / 4;
    }
  }
  caltime_t c{};
  breakdown(t, c);
  int year = c.year + 1900;
  g.name[0] = b36digit(((year - 1990) % 36 + 36) % 36);
  g.name[1] = b36digit(c.mon + 1);
  g.name[2] = b36digit(c.mday);
  g.name[3] = b36digit(c.hour);
  g.name[4] = b36digit(c.min / 2);
  g.name[5] = b36digit((c.min % 2) * 15 + c.sec / 4);
  g.name[6] = b36digit(g.counter);
  g.name[7] = 0;
  return std::string_view(g.name, 7);
}

vtime_t f2time(const char* name) {
  caltime_t now{};
  breakdown(clock_now(), now);
  int last = now.year + 1900 + 1;
  int v = b36value(name[0]);
  int year = 1990 + v;
  while (year + 36 <= last) year += 36;
  while (year > last) year -= 36;
  caltime_t c{};
  c.year = year - 1900;
  c.mon = b36value(name[1]) - 1;
  c.mday = b36value(name[2]);
  c.hour = b36value(name[3]);
  c.min = b36value(name[4]) * 2 + b36value(name[5]) / 15;
  c.sec = b36value(name[6]);
  return vtime_t(compose(c));
}

int mailname_compare(const char* a, const char* b) {
  vtime_t ta = f2time(a), tb = f2time(b);
  if (ta != tb) return ta < tb ? -1 : 1;
  return strncasecmp(a, b, 7);
}

const char* getword(const char* pos, char* out, size_t max) {
  size_t n = 0;
  while (*pos == ' ') ++pos;
  if (*pos == '"') {
    ++pos;
    while (*pos && *pos != '"') {
      if (n < max) out[n++] = *pos;
      ++pos;
    }
    if (*pos == '"') ++pos;
  } else {
    while (static_cast<unsigned char>(*pos) > ' ' && *pos != '@') {
      if (n < max) out[n++] = *pos;
      ++pos;
    }
  }
  out[n] = 0;
  while (*pos == ' ') ++pos;
  return pos;
}

int xmkdir(const char* path) {
  std::string p;
  for (const char* s = path; *s; ++s) {
    if (*s == '/' && !p.empty()) platform::make_dir(p.c_str());
    p += *s;
  }
  if (!p.empty()) platform::make_dir(p.c_str());
  return platform::is_dir(path) ? 0 : -1;
}

int xunlink(const char* name) {
  while (filestate(name) && current().tid >= 0) wdelay(200);
  return platform::remove_file(name);
}

int xrename(const char* oldname, const char* newname) {
  while ((filestate(oldname) || filestate(newname)) && current().tid >= 0) wdelay(200);
  return platform::rename_file(oldname, newname);
}

int re_match(const char* pattern, const char* text) {
  pattern_t p;
  return velmora::re_match(p, pattern, text);
}

int sevenplusline(const char* line) { return velmora::sevenplusline(line); }

std::string msg(int n, ...) {
  static const char* const kTexts[] = {
      "",
      "Board %s is not open for users.\n",
      "This mail stays in this mailbox.\n",
      "No route is known; the mail stays in this mailbox.\n",
      "Title: ",
      "Mail to %s ",
      "%s\nEnter the text; end it with Ctrl-Z or /EX on a line of its own.\n",
      "%d lines to %s",
      "stored.\n",
      "",
      "Nothing stored.\n",
      "",
      "Route to %s: ",
      "",
      "via ",
  };
  const char* f = "";
  if (n >= 0 && n < int(sizeof kTexts / sizeof *kTexts)) f = kTexts[n];
  if (n == 35) f = "Board %s not found.\n";
  if (n == 63) f = "No entries found.\n";
  if (n == 64) f = "%ld entries.\n";
  if (n == 169) f = "That board name fits several boards; please give more letters.\n";
  if (n == 170) f = "File %s cannot be opened.\n";
  char buf[400];
  va_list ap;
  va_start(ap, n);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

}  // namespace velmora::store_deps
