// Stand-ins for the call-sign check and the file helpers until the common utilities land.
#include "config/util_standin.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora::standin {

namespace {

// Call signs are upper-cased in place, limited to six characters and matched position by position,
// with the call format choosing the amateur rules, the CB shapes or both. The file helpers go
// through the platform layer and report failure as -1. A rename that fails falls back on a copy,
// which builds a temporary file and ends in a rename of its own.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

int hamcallok(const char* t) {
  int n = int(strlen(t));
  int d = 0;
  for (const char* p = t; *p; ++p) d += is_digit(*p);
  if (d == 1 && is_digit(t[0])) return 0;
  if (d == 2 && is_digit(t[0]) && is_digit(t[1])) return 0;
  // Must precede the next test, which wants a letter in fourth place and would refuse a call such
  // as TO55.
  if (n == 4 && t[1] == 'O' && is_letter(t[0]) && is_digit(t[2]) && is_digit(t[3])) return 1;
  if (n < 4 || !is_letter(t[3])) return 0;
  if (n >= 5 && !is_letter(t[4])) return 0;
  if (n == 6 && !is_letter(t[5])) return 0;
  if (!is_alnum(t[0]) || !is_alnum(t[1]) || !is_alnum(t[2])) return 0;
  return d >= 1 && d <= 2;
}

int cbcallok(const char* t) {
  static const char* const kShapes[] = {"LLLDDD", "LLDDDD", "LLLLDD", "LLLLLD", "LLDDLL", "LLLDDL",
                                        "LLLLDL", "LLLDLL", "LLDLLL", "LLLDL",  "LLDLL",  "LLDDL",
                                        "DDLLDD", "DDDLLD", "SFDD",   "LLLLD"};
  size_t n = strlen(t);
  for (const char* shape : kShapes) {
    size_t k = strlen(shape);
    // Six-character shapes need the exact length; shorter ones match as a prefix, so ABC1D2 passes
    // through LLLDL.
    if (n < k || (k == 6 && n != 6)) continue;
    bool ok = true;
    for (size_t i = 0; i < k && ok; ++i) {
      char s = shape[i];
      // Shape characters other than L and D stand for themselves: SFDD wants a literal SF, then
      // two digits.
      ok = s == 'L' ? is_letter(t[i]) : s == 'D' ? is_digit(t[i]) : t[i] == s;
    }
    if (ok) return 1;
  }
  return 0;
}

}  // namespace

int callok_format(char* text, int callformat) {
  size_t n = strlen(text);
  if (n == 0 || n > 6) return 0;
  // Later comparisons expect capitals. A text refused below stays upper-cased, while one of the
  // wrong length is returned unchanged.
  for (char* p = text; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  if (strncmp(text, "3DA", 3) == 0) return 1;
  switch (callformat) {
    case 0:
      return hamcallok(text);
    case 1:
      return cbcallok(text);
    case 2:
      return hamcallok(text) || cbcallok(text);
    default:
      return 0;
  }
}

int callok(char* text) { return callok_format(text, cfg().callformat); }

bool path_inside_home(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\\') return false;
  }
  size_t start = 0;
  // Compares whole components, so "a/.." is refused but "a..b" passes; the last one ends at the
  // path's size, which pushes start past it and stops the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

int xmkdir(const char* path) {
  if (!path_inside_home(path)) return -1;
  std::string p(path);
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (platform::is_dir(part.c_str())) continue;
    // A failed make_dir is no error if the directory exists by now, for instance because another
    // process created it.
    if (platform::make_dir(part.c_str()) != 0 && !platform::is_dir(part.c_str())) {
      trace(kTraceError, "xmkdir", "mkdir %s: %s", part.c_str(),
            platform::error_text(platform::last_errno()));
      return -1;
    }
  }
  return 0;
}

int copyfile(const char* from, const char* to) {
  FILE* in = platform::open_stream(from, "rb");
  if (!in) return -1;
  std::string tmp = std::string(to) + ".$$$";
  FILE* out = platform::open_stream(tmp.c_str(), "wb");
  if (!out) {
    fclose(in);
    return -1;
  }
  char buf[8192];
  bool ok = true;
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
  // fread returns 0 at the end of the file and on a read error alike; only ferror tells a short
  // copy from a complete one.
  ok = ok && !ferror(in);
  fclose(in);
  // The call stands before "&& ok" so that sync and close run even after a failure; both must
  // succeed before the rename.
  ok = platform::stream_sync(out) == 0 && ok;
  ok = fclose(out) == 0 && ok;
  if (ok) ok = platform::rename_file(tmp.c_str(), to) == 0;
  if (!ok) platform::remove_file(tmp.c_str());
  return ok ? 0 : -1;
}

int xrename(const char* oldname, const char* newname) {
  if (platform::rename_file(oldname, newname) == 0) return 0;
  if (copyfile(oldname, newname) != 0) return -1;
  return platform::remove_file(oldname);
}

}  // namespace velmora::standin
