// Pattern compiler, matcher and file scan. Matching remembers the (code, position) pairs that
// already failed, so that patterns with many repetitions stay linear in the text and a user's
// search pattern can never stall the task kernel.
#include "util/pattern.h"

#include <cstring>
#include <string>

#include "kernel/files.h"
#include "kernel/task.h"

namespace velmora {

namespace {

// Compiles search patterns, tests texts against them and prints the selected lines of a file.
// grepfile compiles once, then re_scan hands each line to re_test, which copies it into the shared
// g_pat buffer; there either strstr or match_seq with match_one looks for the pattern. A test must
// finish before another begins, as all of them use g_pat; re_scan therefore waits only between
// tests. The options must be in the pattern before re_compile, which reads them for literal text,
// case and the code printout.
constexpr int kBufLen = kPatternText + 2;  // marker, text, terminator

struct pattern_state_t {
  char buf[kBufLen + 1] = {};  // search buffer: marker, text copy, terminator
  int len = 0;                 // index of the terminator in buf
  // Number of the current test. Raising it makes all older entries of the failed table stale
  // without clearing the table.
  uint32_t gen = 0;
  uint32_t failed[kPatternCode][kBufLen + 1] = {};  // == gen: match_seq(i, pos) failed
};
pattern_state_t g_pat;

inline uint8_t upper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

void put(const grep_sink_t* out, const char* text) {
  if (out && out->put) out->put(out->ctx, text);
}

// Bytes the element at i takes up. A repetition counts its own code, the inner element and the
// closing kReStop, so "a*", stored as 7 1 'a' 14, gives 2 + 2 = 4.
size_t elem_len(const uint8_t* code, size_t i) {
  switch (code[i]) {
    case kReLiteral:
      return 2;
    case kReClass:
    case kReNotClass:
      // The count byte includes itself, so only the class code has to be added.
      return 1 + code[i + 1];
    case kReStar:
    case kRePlus:
      return 2 + elem_len(code, i + 1);
    default:
      return 1;
  }
}

bool in_class(const uint8_t* code, size_t i, uint8_t c) {
  const size_t n = code[i + 1] - 1u;
  const uint8_t* p = code + i + 2;
  for (size_t k = 0; k < n; k++) {
    if (p[k] == kReRange && k + 2 < n) {
      if (c >= p[k + 1] && c <= p[k + 2]) return true;
      // Together with the loop step this passes the range code and both of its bounds.
      k += 2;
    } else if (p[k] == c) {
      return true;
    }
  }
  return false;
}

// One element at `pos`: the position after it, or -1. Repetitions inside a repetition are
// matched greedily as a unit.
int match_one(const uint8_t* code, size_t i, int pos) {
  const char* buf = g_pat.buf;
  const int len = g_pat.len;
  const uint8_t c = static_cast<uint8_t>(buf[pos]);
  switch (code[i]) {
    case kReLiteral:
      return (pos < len && c == code[i + 1]) ? pos + 1 : -1;
    case kReStart:
      // Position 0 holds the marker, so the text begins at 1.
      return pos == 1 ? pos : -1;
    case kReEnd:
      return c == '\n' ? pos : -1;
    case kReAny:
      return (pos < len && c != '\n') ? pos + 1 : -1;
    case kReClass:
      return (pos < len && in_class(code, i, c)) ? pos + 1 : -1;
    case kReNotClass:
      // Without the length test a negated class would accept the terminator and run past the end
      // of the text.
      return (pos < len && !in_class(code, i, c)) ? pos + 1 : -1;
    case kReStar:
    case kRePlus: {
      int p = pos;
      if (code[i] == kRePlus) {
        p = match_one(code, i + 1, pos);
        if (p < 0) return -1;
      }
      for (;;) {
        const int q = match_one(code, i + 1, p);
        // Stops when the element fails (-1) and also when it matches without moving on, which
        // would otherwise loop forever.
        if (q <= p) return p;
        p = q;
      }
    }
    default:
      return -1;
  }
}

// True when the code from i on matches at pos. Single elements are walked in the loop; a
// repetition takes as much as it can, then tries the rest of the code by recursion from each
// shorter end.
bool match_seq(const uint8_t* code, size_t i, int pos) {
  for (;;) {
    const uint8_t op = code[i];
    if (op == kReStop) return true;
    if (op != kReStar && op != kRePlus) {
      pos = match_one(code, i, pos);
      if (pos < 0) return false;
      i += elem_len(code, i);
      continue;
    }
    // This repetition has already failed at this position in the current test, and the outcome
    // depends on nothing else.
    if (g_pat.failed[i][pos] == g_pat.gen) return false;
    const size_t after = i + elem_len(code, i);
    int start = pos;
    // A plus needs one match first; the position after it is the shortest end that may be tried.
    if (op == kRePlus) {
      start = match_one(code, i + 1, pos);
      if (start < 0) {
        g_pat.failed[i][pos] = g_pat.gen;
        return false;
      }
    }
    int far = start;
    for (;;) {
      const int q = match_one(code, i + 1, far);
      if (q <= far) break;
      far = q;
    }
    // For "a*ab" on "aaab" the star first takes all three letters, the rest fails there, and one
    // step back lets "ab" match.
    for (int t = far; t >= start; t--)
      if (match_seq(code, after, t)) return true;
    g_pat.failed[i][pos] = g_pat.gen;
    return false;
  }
}

// Compiles the expression part of `text` into `code`; false for a bad pattern. `end` receives
// the end of the pattern text (the closing quote of a quoted pattern).
bool compile_expr(const char* s, bool quoted, bool fold, std::basic_string<uint8_t>& code,
                  const char*& end, bool& backslash) {
  // Index in code of the latest element, which a following '*' or '+' wraps; -1 while there is
  // none.
  long last = -1;
  auto lit = [&](char c) {
    return fold ? upper(static_cast<uint8_t>(c)) : static_cast<uint8_t>(c);
  };
  while (*s && !(quoted && *s == '"')) {
    const char c = *s;
    if (c == '*' || c == '+') {
      // A repetition needs an element before it, and an anchor cannot be repeated.
      if (last < 0 || code[last] == kReStart || code[last] == kReEnd) return false;
      // The repetition code goes in front of the finished element and kReStop behind it. As last
      // stays where it is, "a+*" wraps the whole plus again.
      code.insert(code.begin() + last, c == '*' ? kReStar : kRePlus);
      code.push_back(kReStop);
      s++;
      continue;
    }
    last = static_cast<long>(code.size());
    if (c == '^') {
      code.push_back(kReStart);
    } else if (c == '$') {
      code.push_back(kReEnd);
    } else if (c == '.') {
      code.push_back(kReAny);
    } else if (c == '\\') {
      backslash = true;
      code.push_back(kReLiteral);
      // A backslash at the very end of the pattern stands for itself.
      if (s[1]) {
        code.push_back(lit(s[1]));
        s++;
      } else {
        code.push_back('\\');
      }
    } else if (c == '[') {
      s++;
      code.push_back(*s == '^' ? kReNotClass : kReClass);
      if (*s == '^') s++;
      const size_t count_at = code.size();
      code.push_back(0);
      size_t n = 0;
      bool have_prev = false;  // a class character that may start a range
      for (;;) {
        if (!*s) return false;
        if (*s == ']') break;
        if (*s == '\\') {
          backslash = true;
          if (!s[1]) return false;
          code.push_back(lit(s[1]));
          s += 2;
          n++;
          have_prev = true;
        } else if (*s == '-' && have_prev && s[1] && s[1] != ']') {
          // The low bound is already stored as a plain character. Its byte becomes the range code
          // and both bounds follow, so "a-z" grows from one byte to three and n rises by 2.
          const uint8_t low = code.back();
          code.back() = kReRange;
          code.push_back(low);
          code.push_back(lit(s[1]));
          s += 2;
          n += 2;
          have_prev = false;  // a range right after a range is not supported
        } else {
          code.push_back(lit(*s));
          s++;
          n++;
          have_prev = true;
        }
      }
      // The count is a single byte that includes itself, which limits a class to 254 bytes.
      if (n + 1 > 255) return false;
      code[count_at] = static_cast<uint8_t>(n + 1);
    } else {
      code.push_back(kReLiteral);
      code.push_back(lit(c));
    }
    s++;
  }
  end = s;
  return true;
}

// Prints the mode and case bytes, then the code up to its first zero byte. Bytes up to 32 appear
// as decimal numbers, so '.' shows as "(4)".
void print_code(const pattern_t& p, const grep_sink_t* out) {
  std::string line = "RegEx: \"";
  char num[8];
  auto add = [&](uint8_t b) {
    if (b > 32) {
      line += static_cast<char>(b);
    } else {
      std::snprintf(num, sizeof num, "(%d)", b);
      line += num;
    }
  };
  add(p.mode);
  add(p.casemode);
  for (int i = 0; i < kPatternCode && p.code[i]; i++) add(p.code[i]);
  line += "\"\n";
  put(out, line.c_str());
}

}  // namespace

void re_init(pattern_t& p) { p = pattern_t{}; }

int re_compile(pattern_t& p, const char* text, const grep_sink_t* out) {
  lastfunc("re_compile");
  p.mode = kPatPlain;
  p.casemode = kCaseExact;
  const bool literal = p.options & optbit('Q');
  const bool fold = p.options & optbit('I');
  if (!literal && (std::strstr(text, "**") || std::strstr(text, "*+"))) return 0;
  const bool quoted = text[0] == '"';
  const char* start = quoted ? text + 1 : text;
  const char* end = start;
  if (quoted) {
    const char* q = std::strchr(start, '"');
    end = q ? q : start + std::strlen(start);
  } else {
    end = start + std::strlen(start);
  }
  std::basic_string<uint8_t> code;
  bool backslash = false;
  bool expr = false;
  if (!literal) {
    const char* cend = nullptr;
    if (!compile_expr(start, quoted, fold, code, cend, backslash)) return 0;
    code.push_back(kReStop);
    // Ordinary characters compile to kReLiteral pairs, so a byte from 2 to 13 marks an operator
    // and rules out the substring search.
    for (uint8_t b : code)
      if (b >= 2 && b <= 13) expr = true;
    // Plain mode stores the pattern as typed, backslashes included; only the byte code has the
    // escapes resolved.
    if (backslash) expr = true;
  }
  if (expr) {
    // The extra byte keeps a zero after the code, where print_code stops.
    if (code.size() + 1 > static_cast<size_t>(kPatternCode)) return 0;
    p.mode = kPatExpr;
    std::memset(p.code, 0, sizeof p.code);
    std::memcpy(p.code, code.data(), code.size());
  } else {
    const size_t n = static_cast<size_t>(end - start);
    // One byte is left for the terminator that strstr relies on.
    if (n + 1 > static_cast<size_t>(kPatternCode)) return 0;
    p.mode = kPatPlain;
    std::memset(p.code, 0, sizeof p.code);
    for (size_t i = 0; i < n; i++) {
      const uint8_t c = static_cast<uint8_t>(start[i]);
      p.code[i] = fold ? upper(c) : c;
    }
  }
  if (fold) p.casemode = kCaseIgnore;
  if (p.options & optbit('R')) print_code(p, out);
  return 1;
}

int re_test(const pattern_t& p, const char* text) {
  char* buf = g_pat.buf;
  buf[0] = 1;  // marker: an ordinary character for '.', negated classes and repetitions
  int n = 0;
  const bool fold = p.casemode == kCaseIgnore;
  for (; n < kPatternText && text[n]; n++) {
    const uint8_t c = static_cast<uint8_t>(text[n]);
    buf[n + 1] = static_cast<char>(fold ? upper(c) : c);
  }
  buf[n + 1] = 0;
  g_pat.len = n + 1;
  if (p.mode == kPatPlain)
    return std::strstr(buf + 1, reinterpret_cast<const char*>(p.code)) ? 1 : 0;
  // When the counter wraps to 0 it would equal untouched table entries, and every repetition would
  // seem to have failed; so the table is cleared and counting restarts at 1.
  if (++g_pat.gen == 0) {
    std::memset(g_pat.failed, 0, sizeof g_pat.failed);
    g_pat.gen = 1;
  }
  for (int start = 0; start <= n; start++)
    if (match_seq(p.code, 0, start)) return 1;
  return 0;
}

int re_match(pattern_t& p, const char* pattern, const char* text) {
  if (!re_compile(p, pattern)) return 0;
  return re_test(p, text);
}

int re_scan(const pattern_t& p, FILE* f, const grep_sink_t& out) {
  lastfunc("re_scan");
  char line[kPatternText] = {};  // 257 characters and the terminator
  char num[16];
  const bool invert = p.options & optbit('V');
  const bool count_only = p.options & optbit('C');
  int lines = 0, count = 0;
  while (std::fgets(line, sizeof line, f)) {
    lines++;
    const bool hit = re_test(p, line) != 0;
    // With option V the lines without a hit are the selected ones.
    if (hit != invert) {
      count++;
      if (!count_only) {
        if (p.options & optbit('N')) {
          std::snprintf(num, sizeof num, "%d:", lines);
          put(&out, num);
        }
        put(&out, line);
      }
    }
    // Every 50 lines the scan gives way to other tasks and asks for a break. Nothing in g_pat has
    // to survive the wait, since re_test fills it anew for each line.
    if (lines % 50 == 0) {
      waitfor(kEventSlice);
      if (out.stop && out.stop(out.ctx)) break;
    }
  }
  if (count_only && !(p.options & optbit('X'))) {
    char end[40];
    std::snprintf(end, sizeof end, "%d matching lines\n", count);
    put(&out, end);
  }
  return count;
}

int grepfile(const char* name, const char* pattern, uint32_t options, const grep_sink_t& out) {
  lastfunc("grepfile");
  pattern_t p;
  p.options = options;
  if (!name || !name[0]) return 0;
  if (!re_compile(p, pattern, &out)) {
    put(&out, "bad regular expression.\n");
    return 0;
  }
  guarded_file f(name, "srt");
  if (!f) {
    if (out.cannot_open) out.cannot_open(out.ctx, name);
    return 0;
  }
  // The buffer has to be set before the first read from the stream.
  std::setvbuf(f.get(), nullptr, _IOFBF, 4096);
  return re_scan(p, f.get(), out);
}

}  // namespace velmora
