// 7plus line check: a CRC over the 64 code characters, 14 bits of which sit in the next three
// characters as a base-216 number.
#include "util/sevenplus.h"

#include <cstdint>
#include <cstring>

#include "util/crc.h"

namespace velmora {

namespace {

constexpr size_t kCodeChars = 64;
constexpr size_t kCheckEnd = 67;  // the check value takes characters 65-67

// The 7plus line CRC is the polynomial 0x1021 division without appended zero bits: the AutoBIN
// checksum.
uint16_t line_crc(const unsigned char* p, size_t n) {
  crcthp_t crc;
  crc.addbuf(p, n);
  return crc.value;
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
