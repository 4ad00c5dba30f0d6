// 7plus line check: a CRC over the 64 code characters, 14 bits of which sit in the next three
// characters as a base-216 number.
#include "util/sevenplus.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velmora {

namespace {

constexpr size_t kCodeChars = 64;
constexpr size_t kCheckEnd = 67;  // the check value takes characters 65-67

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; b++)
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kTable = make_table();

// The 7plus line CRC: the polynomial 0x1021 division without appended zero bits (the same
// step as the AutoBIN checksum).
uint16_t line_crc(const unsigned char* p, size_t n) {
  uint16_t v = 0;
  for (size_t i = 0; i < n; i++)
    v = static_cast<uint16_t>((((v << 8) & 0xFFFF) | p[i]) ^ kTable[v >> 8]);
  return v;
}

}  // namespace

int sevenplus_value(unsigned char c) {
  if (c < 33 || c > 252 || c == 42 || c == 127 || c == 145 || c == 147) return -1;
  int v = c - 33;
  if (c > 42) v--;
  if (c > 127) v--;
  if (c > 145) v--;
  if (c > 147) v--;
  return v;
}

int sevenplusline(const char* text) {
  const size_t n = std::strlen(text);
  if (n < kCodeChars || n > 71) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (n >= 65 && p[62] == 0xB0 && p[63] == 0xB1 && p[64] == 0xB2) return 2;
  // The check value needs all three of its characters.
  if (n < kCheckEnd) return 0;
  const int v0 = sevenplus_value(p[64]), v1 = sevenplus_value(p[65]), v2 = sevenplus_value(p[66]);
  if (v0 < 0 || v1 < 0 || v2 < 0) return 0;
  const uint32_t check = static_cast<uint32_t>(v0 + 216 * v1 + 46656 * v2) & 0x3FFF;
  return (line_crc(p, kCodeChars) & 0x3FFF) == check ? 1 : 0;
}

}  // namespace velmora
