// In-place text helpers: word readers for command and header lines, trimming, cutting and the
// case-blind search. Texts are 8-bit strings with a terminating zero; a blank is a space.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr int kMaxWords = 39;  // splitwords keeps at most this many starts

// Reads one word into `out` (at most `max` characters plus the terminator). A word in double
// quotes may hold blanks; otherwise it ends at '@', a blank or a control character, and an
// '@' is left for the caller. Returns the position after the word and its following blanks;
// never beyond the end of the text, even for an unterminated quote.
const char* getword(const char* pos, char* out, size_t max);
// Copies characters above space (at most `max`), then skips blanks.
const char* getword_plain(const char* pos, char* out, size_t max);

// Leading blanks, commas and carriage returns.
[[nodiscard]] size_t skipblanks(const char* text);
// Ends the word at `text` and returns the start of the next one (see words.cpp).
char* skip(char* text);
void cutat(char* text, char c, char d);
void replaceall(char* text, char c, char d);
void cutlineend(char* text);
// Removes trailing characters up to and including space.
void rtrim(char* text);
// Reads the next decimal number at or after `pos` and moves past it and following blanks;
// -1 when no digit is left.
long nextnumber(const char*& pos);
// Case-blind search comparing characters with bit 5 ignored; nullptr when absent.
const char* stristr(const char* text, const char* pattern);
char* stristr(char* text, const char* pattern);
[[nodiscard]] long stristrpos(const char* text, const char* pattern);
// Splits at blanks and commas up to the first control character; stores word starts.
int splitwords(char* text, uint8_t starts[kMaxWords]);
// Copies the first double-quoted part (upper-cased, at most `max`) and blanks it in `text`;
// nullptr when there is no pair of quotes.
char* takequoted(char* text, char* out, size_t max);
void slashes(char* text);
// Lower-cased name with ".ext" added when it has no '.'; shared buffer.
const char* defaultext(const char* name, const char* ext);

}  // namespace velmora
