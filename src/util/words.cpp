// Word readers and small in-place text operations used by every parser of the mailbox.
#include "util/words.h"

#include <cstring>

#include "kernel/trace.h"

namespace velmora {

namespace {

// Reads words and numbers from command texts and edits texts in place. Some readers copy a word
// out and return the position after it; skip and splitwords instead write terminators into the
// caller's text, so that text must be writable and outlive the words. The small editors such as
// cutat and rtrim serve the larger ones. defaultext returns a shared buffer that its next call
// overwrites.
struct words_state_t {
  char defaultext_buf[80] = {};
  char empty[1] = {};
};
words_state_t g_words;

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }
inline bool is_control(char c) { return uc(c) < ' '; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// Copies at most max characters plus a terminator, so out needs max + 1 bytes. The excess of a
// long word is skipped. An unquoted word stops at '@' and the result points at it, so the caller
// can see that an address follows; in quotes '@' and blanks are ordinary characters.
const char* getword(const char* pos, char* out, size_t max) {
  while (*pos == ' ') pos++;
  size_t n = 0;
  if (*pos == '"') {
    pos++;
    while (n < max && *pos && *pos != '"' && !is_control(*pos)) out[n++] = *pos++;
    // Skip to the closing quote and past it; without one, stop at the end of the text.
    while (*pos && *pos != '"') pos++;
    if (*pos == '"') pos++;
  } else {
    while (n < max && *pos && *pos != '@' && *pos != ' ' && !is_control(*pos)) out[n++] = *pos++;
    while (*pos && *pos != '@' && *pos != ' ') pos++;
  }
  while (*pos == ' ') pos++;
  out[n] = 0;
  return pos;
}

// Leading blanks are not skipped, so a text that starts with one gives an empty word. Of a word
// longer than max, the rest stays at the returned position.
const char* getword_plain(const char* pos, char* out, size_t max) {
  size_t n = 0;
  while (n < max && uc(*pos) > ' ') out[n++] = *pos++;
  out[n] = 0;
  while (*pos == ' ') pos++;
  return pos;
}

size_t skipblanks(const char* text) {
  size_t n = 0;
  while (text[n] == ' ' || text[n] == ',' || text[n] == '\r') n++;
  return n;
}

// The word ends at the next blank, or at the next comma when there is no blank; commas just
// before the ending blank belong to the separator, so "ab, cd" gives "ab".
char* skip(char* text) {
  if (!text) {
    trace(kTraceFatal, "skip", "NULL pointer");
    // The caller gets a valid empty text and can go on parsing.
    return g_words.empty;
  }
  while (*text == ' ' || *text == ',') text++;
  char* sep = std::strchr(text, ' ');
  if (!sep) sep = std::strchr(text, ',');
  if (!sep) return text + std::strlen(text);
  // Remembers the blank before sep moves back over the commas: in "ab, cd" the word is cut at the
  // comma while the search for the next one goes on behind the blank.
  char* next = sep;
  while (sep > text && sep[-1] == ',') sep--;
  *sep = 0;
  next++;
  while (*next == ' ' || *next == ',') next++;
  return next;
}

void cutat(char* text, char c, char d) {
  if (char* p = std::strchr(text, c)) *p = d;
}

void replaceall(char* text, char c, char d) {
  if (!c) return;
  for (; *text; text++)
    if (*text == c) *text = d;
}

void cutlineend(char* text) {
  cutat(text, '\n', 0);
  cutat(text, '\r', 0);
}

void rtrim(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && uc(text[n - 1]) <= ' ') n--;
  text[n] = 0;
}

long nextnumber(const char*& pos) {
  while (*pos && !(*pos >= '0' && *pos <= '9')) pos++;
  if (!*pos) return -1;
  long v = 0;
  while (*pos >= '0' && *pos <= '9') {
    // Once the value has nine digits the others are read but dropped, so it stays below 1000000000
    // and cannot overflow a 32-bit long.
    if (v < 100000000L) v = v * 10 + (*pos - '0');
    pos++;
  }
  while (*pos == ' ') pos++;
  return v;
}

const char* stristr(const char* text, const char* pattern) {
  const size_t m = std::strlen(pattern);
  for (; *text; text++) {
    // Bit 0x20 is ignored in the comparison, which makes letters equal in either case but also
    // pairs such as '[' and '{'.
    size_t i = 0;
    while (i < m && text[i] && ((uc(text[i]) ^ uc(pattern[i])) & ~0x20u) == 0) i++;
    if (i == m) return text;
  }
  // Reached with an empty pattern only when the text is empty too; otherwise the first position
  // has already matched.
  return m == 0 ? text : nullptr;
}

char* stristr(char* text, const char* pattern) {
  return const_cast<char*>(stristr(static_cast<const char*>(text), pattern));
}

long stristrpos(const char* text, const char* pattern) {
  const char* p = stristr(text, pattern);
  return p ? static_cast<long>(p - text) : -1;
}

// Writes zeros over the separators and stores the offset of each word, so text + starts[k] is a
// terminated word. A control character ends the whole text.
int splitwords(char* text, uint8_t starts[kMaxWords]) {
  int count = 0;
  size_t i = 0;
  for (;;) {
    while (text[i] == ' ' || text[i] == ',') text[i++] = 0;
    if (!text[i] || is_control(text[i])) {
      text[i] = 0;
      return count;
    }
    // Offsets are stored in one byte, so a word that begins beyond 255 cannot be recorded.
    if (count == kMaxWords || i > 255) return count;
    starts[count++] = static_cast<uint8_t>(i);
    while (text[i] && text[i] != ' ' && text[i] != ',' && !is_control(text[i])) i++;
  }
}

// Copies the first quoted part in capitals, cut to max characters, and blanks it in the text
// together with both quotes. Without a closing quote the text stays unchanged and the result is
// null.
char* takequoted(char* text, char* out, size_t max) {
  char* open = std::strchr(text, '"');
  if (!open) return nullptr;
  char* close = std::strchr(open + 1, '"');
  if (!close) return nullptr;
  size_t n = 0;
  for (char* p = open + 1; p < close && n < max; p++) out[n++] = upper(*p);
  out[n] = 0;
  std::memset(open, ' ', static_cast<size_t>(close - open) + 1);
  rtrim(text);
  return out;
}

void slashes(char* text) { replaceall(text, '\\', '/'); }

const char* defaultext(const char* name, const char* ext) {
  char* out = g_words.defaultext_buf;
  const size_t cap = sizeof(g_words.defaultext_buf) - 1;
  size_t n = 0;
  for (; name[n] && n < cap; n++) out[n] = lower(name[n]);
  out[n] = 0;
  // "README" with "TXT" gives "readme.txt"; a dot anywhere in the name, even in a directory part,
  // keeps the extension off.
  if (!std::strchr(out, '.')) {
    if (n < cap) out[n++] = '.';
    for (size_t i = 0; ext[i] && n < cap; i++) out[n++] = lower(ext[i]);
    out[n] = 0;
  }
  return out;
}

}  // namespace velmora
