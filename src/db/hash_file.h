// Chain-head files of the hashed databases (BIDs, users, H-addresses): sizing a head file with
// zeros and reading or writing one 32-bit little-endian head or link.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velmora {

constexpr uint32_t kHashHeads = 65536;  // chain heads of a 16-bit hash

// Sizes a hash file to 2 * n bytes of zeros: an empty file gets all of them, a shorter file
// is extended to exactly that size (its heads are kept), a file of the right size is left
// alone. 0, or -1 with a trace when the file is not open or a write fails.
[[nodiscard]] int hashinit(FILE* f, uint32_t n);

// Reads or writes the 32-bit little-endian value at byte offset `pos`. Reading returns false
// (and leaves `out` alone) on a short read.
[[nodiscard]] bool hash_get32(FILE* f, long pos, uint32_t& out);
[[nodiscard]] bool hash_put32(FILE* f, long pos, uint32_t value);

// Little-endian helpers for records held in memory.
inline uint32_t get_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_le32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t get_le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put_le16(unsigned char* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace velmora
