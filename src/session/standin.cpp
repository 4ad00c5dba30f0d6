// Temporary stand-ins (see standin.h); removed when the owning subsystems land.
#include "session/standin.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/task.h"
#include "platform/fs.h"

namespace velmora {

namespace {

// Supplies message texts, call sign checks, option and macro parsing and small file helpers to the
// session code. Texts reach callers through ms, which refreshes the table held in tx before
// looking up a number, and standin::format fills in the arguments. Destinations are sorted by the
// same call sign rule that logins use. Several helpers keep static state or rewrite the text they
// are given, so callers must pass writable buffers to callok and getoptions and copy results they
// want to keep.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct texts_t {
  std::string cwd;
  int64_t mtime = -1;
  std::vector<std::string> msgs;
  msg_current_fn current = nullptr;
};
texts_t& tx() {
  static texts_t s;
  return s;
}

// The cache is keyed by directory as well as file time because the path is relative: the same name
// can mean another file after a change of directory.
void load_texts() {
  auto& t = tx();
  std::string cwd = platform::current_dir();
  int64_t mt = platform::file_mtime("msg/messages.gb");
  if (cwd == t.cwd && mt == t.mtime) return;
  // The key is stored before the file is opened, so a missing file leaves an empty table and is
  // not tried again until the directory or time changes.
  t.cwd = cwd;
  t.mtime = mt;
  t.msgs.clear();
  FILE* f = platform::open_stream("msg/messages.gb", "rt");
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    // Only lines that begin with a quote count, so a message's number is its zero-based position
    // among those lines, whatever stands between them.
    if (line[0] != '"') continue;
    std::string out;
    for (const char* p = line + 1; *p && *p != '\n'; ++p) {
      if (*p == '"') break;
      // An escaped quote is taken here, through the default case, and so does not end the message
      // as a bare quote does.
      if (*p == '\\' && p[1]) {
        ++p;
        switch (*p) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 'a': out += '\a'; break;
          default: out += *p; break;
        }
        continue;
      }
      out += *p;
    }
    t.msgs.push_back(out);
  }
  fclose(f);
}

}  // namespace

// Returns 1 for three to six letters and digits with one or two digits and a letter at the end.
// The text is put in upper case in place, even when it is then refused.
int callok(char* t) {
  size_t n = strlen(t);
  if (n < 3 || n > 6) return 0;
  int digits = 0;
  for (size_t i = 0; i < n; ++i) {
    t[i] = char(toupper(static_cast<unsigned char>(t[i])));
    if (is_digit(t[i])) digits++;
    else if (!is_letter(t[i])) return 0;
  }
  if (digits < 1 || digits > 2) return 0;
  // A leading digit needs a letter after it: 1A2B passes, 12AB does not.
  if (is_digit(t[0]) && (n < 2 || is_digit(t[1]))) return 0;
  return is_letter(t[n - 1]) ? 1 : 0;
}

// Only the part before the first dot is judged, on a copy, so callok cannot alter the address.
// Nothing before the dot gives kDestBad.
int destkind(const char* address) {
  char c[10] = {};
  size_t i = 0;
  while (address[i] && address[i] != '.' && i < 9) {
    c[i] = address[i];
    ++i;
  }
  if (!i) return kDestBad;
  return callok(c) ? kDestCall : kDestBoard;
}

// A 16-bit CRC taken high bit first from a start value of 0, so an empty text hashes to 0.
uint16_t strhash(const char* text) {
  uint16_t h = 0;
  for (; *text; ++text) {
    h ^= uint16_t(static_cast<unsigned char>(*text) << 8);
    for (int b = 0; b < 8; ++b) h = (h & 0x8000) ? uint16_t((h << 1) ^ 0xA097) : uint16_t(h << 1);
  }
  return h;
}

// Six base-36 digits of the time in steps of four seconds, then one counter digit that separates
// up to 36 successive names within a step. The view points into a static buffer that the next call
// overwrites.
std::string_view time2fname(vtime_t t) {
  static char buf[8];
  static unsigned counter = 0;
  if (!t) t = clock_now();
  const char* d = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned v = unsigned(t / 4);
  for (int i = 5; i >= 0; --i) {
    buf[i] = d[v % 36];
    v /= 36;
  }
  buf[6] = d[counter++ % 36];
  buf[7] = 0;
  return buf;
}

// Options are overwritten with blanks, so the arguments behind them stay where they were. With
// "-a-b+ x", a goes to off and b to on, giving on = 2 and keep = ~1.
void getoptions(char* args, optmasks_t& masks) {
  uint32_t on = 0, off = 0;
  char* p = args;
  for (;;) {
    while (*p == ' ' || *p == ',') p++;
    if (*p != '-' || !is_letter(p[1])) break;
    *p++ = ' ';
    while (is_letter(*p)) {
      uint32_t bit = 1u << (toupper(static_cast<unsigned char>(*p)) - 'A');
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
  // Even groups are followed by their personal-box twin, so a personal box moves one up.
  if (group % 2 == 0 && personal_box) group++;
  // Letters switched on are added last and win over the same letter switched off. User options 5
  // with A off and B on give (5 & ~1) | 2 = 6.
  uint32_t eff = (user_opts[group] & masks.keep) | masks.on;
  if (!continuous && (eff & (1u << ('C' - 'A')))) continuous = true;
  return eff;
}

size_t chartomakro(char letter, const macro_values_t& v, char* out, size_t cap) {
  switch (letter) {
    case '%': snprintf(out, cap, "%%"); break;
    case 'b': snprintf(out, cap, "%s", v.board); break;
    case 'c': snprintf(out, cap, "%s", v.call); break;
    case 'h': snprintf(out, cap, "%d", v.helplevel); break;
    case 'n': snprintf(out, cap, "%s", v.mybbs); break;
    case 't': snprintf(out, cap, "%s", format_time(clock_now(), 3)); break;
    case 'd': snprintf(out, cap, "%s", format_time(clock_now(), 2)); break;
    default: out[0] = 0; break;
  }
  // Measured from the buffer, since snprintf would report the untruncated length.
  return strlen(out);
}

// Needs 80 bytes in out: at most 79 characters and the end mark. A lone percent sign at the end is
// copied as it is.
void expandmacros(const char* text, char* out, const macro_values_t& values) {
  size_t n = 0;
  for (const char* p = text; *p && n < 79; ++p) {
    if (*p == '%' && p[1]) {
      char m[100];
      size_t l = chartomakro(*++p, values, m, sizeof m);
      // A value that does not fit is dropped whole, never cut: with 75 characters written, a call
      // of five is left out.
      if (n + l <= 79) {
        memcpy(out + n, m, l);
        n += l;
      }
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
}

int xrename(const char* a, const char* b) { return platform::rename_file(a, b); }
int xunlink(const char* a) { return platform::remove_file(a); }
vtime_t regfiletime(const char* name) {
  if (platform::is_dir(name)) return 0;
  return vtime_t(platform::file_mtime(name));
}
int lowdisk(uint32_t) { return 0; }
int autosysop(const char*, const char*, const char*) { return 0; }
const char* stristr(const char* text, const char* pattern) {
  size_t n = strlen(pattern);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, pattern, n) == 0) return p;
  // An empty pattern matches at the start, even in an empty text.
  return n ? nullptr : text;
}

void msg_set_current(msg_current_fn fn) { tx().current = fn; }
std::string speechof(std::string_view) { return "GB"; }
bool langexists(std::string_view code) { return code == "GB" || code == "gb"; }
uint32_t msg_generation() { return 1; }
// An unknown number gives an empty text. The view points into the table, so it must not be kept
// across a later call that may reload it.
std::string_view ms(int n) {
  if (n == kMsgSuffix) return "gb";
  load_texts();
  auto& t = tx();
  if (n < 0 || n >= int(t.msgs.size())) return "";
  return t.msgs[size_t(n)];
}

namespace standin {
std::string format(std::string_view fmt, const arg_t* args, size_t n) {
  std::string out;
  size_t ai = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() && strchr("-+ #0123456789.l", fmt[j])) spec += fmt[j++];
    // A conversion cut off by the end of the text is dropped.
    if (j >= fmt.size()) break;
    char conv = fmt[j];
    i = j;
    if (conv == '%') {
      out += '%';
      continue;
    }
    char buf[600];
    std::string s2;
    // Integers are held as long long, so the caller's own l is removed and ll put in: "%-5ld"
    // becomes "%-5lld".
    for (char c : spec)
      if (c != 'l') s2 += c;
    // Missing or mismatched arguments show up as a marker in the text instead of being read as the
    // wrong type.
    if (ai >= n) {
      out += "<%?>";
      continue;
    }
    const arg_t& a = args[ai++];
    if (conv == 's') {
      std::string t(a.is_text ? a.s : std::string_view("<%s?>"));
      snprintf(buf, sizeof buf, (s2 + "s").c_str(), t.c_str());
    } else if (strchr("diuxXoc", conv) && !a.is_text) {
      snprintf(buf, sizeof buf, (s2 + "ll" + conv).c_str(), a.i);
      if (conv == 'c') snprintf(buf, sizeof buf, (s2 + "c").c_str(), int(a.i));
    } else {
      snprintf(buf, sizeof buf, "<%%%c?>", conv);
    }
    out += buf;
  }
  return out;
}
}  // namespace standin

}  // namespace velmora
