// Base-128 and base-36 digits, packed sizes and the string hash. The hash decides the chain
// slot of every record in the BID, user and H-address files, so it must never change.
#include "util/encoding.h"

#include <array>

#include "kernel/task.h"
#include "kernel/trace.h"

namespace velmora {

namespace {

// Turns numbers into compact text and back, packs sizes and hashes strings. dezasc and ascdez are
// inverses: seven bits per character, highest digit first, offset by 33 so that no digit is a
// blank or control character. dezasc writes into one shared buffer, so its result must be used or
// copied before the next call. Both strhash forms run the same byte step over a table built at
// compile time.
struct encoding_state_t {
  char dezasc_buf[kDezascMax + 1] = {};
};
encoding_state_t g_enc;

// Entry i is byte i after eight shifts, highest bit first; entry 1 is 0xA097 itself.
constexpr std::array<uint16_t, 256> make_hash_table() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; b++)
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0xA097) : static_cast<uint16_t>(c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kHashTable = make_hash_table();

inline uint16_t hash_byte(uint16_t h, unsigned char c) {
  return static_cast<uint16_t>((h << 8) ^ kHashTable[((h >> 8) ^ c) & 0xFF]);
}

}  // namespace

// The width is forced into 1 to kDezascMax. For example, 300 in width 2 is 2 * 128 + 44, giving
// characters 35 and 77, "#M".
std::string_view dezasc(int32_t value, int width) {
  lastfunc("dezasc");
  if (width > kDezascMax) {
    trace(kTraceTaskEnd, "dezasc", "too long %d", width);
    width = kDezascMax;
  }
  if (width < 1) width = 1;
  char* out = g_enc.dezasc_buf;
  for (int i = width - 1; i >= 0; i--) {
    out[i] = static_cast<char>(33 + (value & 127));
    value >>= 7;  // arithmetic: a negative value never fits
  }
  // Bits left over mean the width was too small; the low digits are still returned.
  if (value != 0) trace(kTraceError, "dezasc", "too short: %d/%d", static_cast<int>(value), 0);
  out[width] = 0;
  return std::string_view(out, static_cast<size_t>(width));
}

// Reads "#M" back as 2 * 128 + 44 = 300. It stops early at the end of the text, and a character
// below 33 makes the whole result 0.
int32_t ascdez(const char* text, int width) {
  lastfunc("ascdez");
  if (width > kDezascMax) {
    trace(kTraceTaskEnd, "ascdez", "too long %d:%s", width, text);
    width = kDezascMax;
  }
  uint32_t value = 0;
  for (int i = 0; i < width && text[i]; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 33) {
      trace(kTraceError, "ascdez", "range %s", text + i);
      return 0;
    }
    value = (value << 7) | (c - 33u);
  }
  return static_cast<int32_t>(value);
}

char b36digit(int value) { return static_cast<char>(value <= 9 ? '0' + value : 'A' + value - 10); }

// Lower-case letters and other characters give 0, just like the digit '0'.
int b36value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

uint32_t sizepack(uint32_t size) {
  return size <= kSizePackLimit ? size : kSizePackLimit + size / 1024;
}

// Above the limit only whole units of 1024 survive: a packed 100000 comes back as 97 * 1024 =
// 99328.
uint32_t sizeunpack(uint32_t packed) {
  return packed <= kSizePackLimit ? packed : (packed - kSizePackLimit) * 1024;
}

uint16_t strhash(const char* text) {
  uint16_t h = 0;
  for (; *text; text++) h = hash_byte(h, static_cast<unsigned char>(*text));
  return h;
}

uint16_t strhash(std::string_view text) {
  uint16_t h = 0;
  for (char c : text) {
    // Stops at a zero byte, so a view over a padded field hashes like the C string in it.
    if (!c) break;
    h = hash_byte(h, static_cast<unsigned char>(c));
  }
  return h;
}

}  // namespace velmora
