// The one small regular-expression matcher of the mailbox: a pattern is compiled into a short
// byte code and tried against texts; a pattern without operators is a plain substring search.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velmora {

constexpr int kPatternCode = 198;  // code area of a compiled pattern
constexpr int kPatternText = 258;  // characters of a text that take part in a test

constexpr uint32_t optbit(char letter) { return 1u << (letter - 'A'); }

enum : uint8_t { kPatExpr = 10, kPatPlain = 11, kCaseExact = 12, kCaseIgnore = 13 };
// Byte-code elements.
enum : uint8_t {
  kReLiteral = 1,   // followed by the character
  kReStart = 2,     // '^'
  kReEnd = 3,       // '$': a line feed here, not consumed
  kReAny = 4,       // '.'
  kReClass = 5,     // followed by a count n and n - 1 class bytes
  kReNotClass = 6,  // as kReClass
  kReStar = 7,      // followed by the element, then kReStop
  kRePlus = 8,      // as kReStar
  kReRange = 9,     // inside a class: low, high
  kReStop = 14,
};

struct pattern_t {
  uint8_t mode = kPatPlain;
  uint8_t casemode = kCaseExact;
  uint8_t code[kPatternCode] = {};  // byte code, or the pattern text in plain mode
  uint32_t options = optbit('I');   // option letters of the search
};

// Where a scan prints and how it learns that the user asked to stop. Each hook is optional.
struct grep_sink_t {
  void (*put)(void* ctx, const char* text) = nullptr;
  bool (*stop)(void* ctx) = nullptr;                           // the user's break request
  void (*cannot_open)(void* ctx, const char* name) = nullptr;  // message 172 with the name
  void* ctx = nullptr;
};

void re_init(pattern_t& p);
// 1, or 0 for a bad pattern (also one whose compiled form does not fit the code area).
[[nodiscard]] int re_compile(pattern_t& p, const char* text, const grep_sink_t* out = nullptr);
[[nodiscard]] int re_test(const pattern_t& p, const char* text);
// Compile, then test; a pattern that does not compile matches nothing.
[[nodiscard]] int re_match(pattern_t& p, const char* pattern, const char* text);
// Number of selected lines of an open text file, printed as it goes (may wait).
int re_scan(const pattern_t& p, FILE* f, const grep_sink_t& out);
// Searches a file with the given option letters; number of selected lines (may wait).
int grepfile(const char* name, const char* pattern, uint32_t options, const grep_sink_t& out);

}  // namespace velmora
