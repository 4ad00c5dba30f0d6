// Reads asysop.vel: one line per link, three words: call, connected-to call (or "none" for
// the box call itself), third connect word (or "none" for an empty one).
#include "session/sysoplink.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/words.h"

namespace velmora {

namespace {

constexpr size_t kLineMax = 255;
constexpr size_t kWordMax = 39;

bool same(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    const char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    const char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// One line of the file: up to 255 characters, ending at CR or LF; false at the end.
bool read_line(FILE* f, char* line) {
  size_t n = 0;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\r' || c == '\n') break;
    if (n < kLineMax) line[n++] = static_cast<char>(c);
  }
  line[n] = 0;
  return any;
}

bool line_matches(const char* line, const char* call, const char* connected_to,
                  const char* third_word) {
  char w1[kWordMax + 1], w2[kWordMax + 1], w3[kWordMax + 1];
  const char* p = line;
  while (*p == ' ') p++;
  p = getword_plain(p, w1, kWordMax);
  p = getword_plain(p, w2, kWordMax);
  getword_plain(p, w3, kWordMax);
  if (!w1[0] || !w2[0] || !w3[0]) return false;  // an incomplete line grants nothing
  if (!same(w1, call)) return false;
  const bool to_ok = same(w2, "none") ? same(connected_to, cfg().boxcall) : same(w2, connected_to);
  if (!to_ok) return false;
  return same(w3, "none") ? third_word[0] == 0 : same(w3, third_word);
}

}  // namespace

int autosysop(const char* call, const char* connected_to, const char* third_word) {
  lastfunc("autosysop");
  if (!call || !call[0]) return 0;
  if (!connected_to) connected_to = "";
  if (!third_word) third_word = "";
  guarded_file f("asysop.vel", "lrt");
  if (!f) return 0;
  char line[kLineMax + 1];
  bool matched = false;
  while (read_line(f.get(), line))
    if (line_matches(line, call, connected_to, third_word)) matched = true;
  if (!matched) return 0;
  trace(kTraceRoutine, "autosysop", "sysoplink for %s detected", call);
  return 1;
}

}  // namespace velmora
