// CRCfbb and CRCthp: one CRC-16 table (polynomial 0x1021) shared by both, plus folding tables
// so that long buffers run eight bytes per step while giving the same value as the byte step.
#include "util/crc.h"

#include <array>
#include <cstdio>

#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"

namespace velmora {
namespace {

constexpr size_t kFileBlock = 1024;  // crcfile reads and yields in blocks of this size

// fold[0] is the plain byte table; fold[k][i] is the CRC of byte i followed by k zero bytes,
// which lets eight independent lookups replace eight dependent ones.
struct crc_tables_t {
  std::array<std::array<uint16_t, 256>, 8> fold{};
};

constexpr crc_tables_t make_tables() {
  crc_tables_t t;
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    t.fold[0][i] = static_cast<uint16_t>(c);
  }
  for (int k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t v = t.fold[k - 1][i];
      t.fold[k][i] = static_cast<uint16_t>((v << 8) ^ t.fold[0][v >> 8]);
    }
  }
  return t;
}

constexpr crc_tables_t kTables = make_tables();
static_assert(kTables.fold[0][1] == 0x1021);
static_assert(kTables.fold[0][255] == 0x1EF0);

inline uint16_t fbb_step(uint16_t v, uint8_t b) {
  return static_cast<uint16_t>((v << 8) ^ kTables.fold[0][((v >> 8) ^ b) & 0xFF]);
}

inline uint16_t thp_step(uint16_t v, uint8_t b) {
  return static_cast<uint16_t>((((v << 8) & 0xFFFF) | b) ^ kTables.fold[0][v >> 8]);
}

}  // namespace

uint16_t crc16_table(uint8_t index) { return kTables.fold[0][index]; }

uint16_t crcfbb_update(uint16_t v, const uint8_t* p, size_t n) {
  const auto& f = kTables.fold;
  // Eight bytes per round: the register only meets the first two of them, the other six are
  // divided independently and shifted into place by the folding tables.
  while (n >= 8) {
    v = static_cast<uint16_t>(f[7][((v >> 8) ^ p[0]) & 0xFF] ^ f[6][(v ^ p[1]) & 0xFF] ^
                              f[5][p[2]] ^ f[4][p[3]] ^ f[3][p[4]] ^ f[2][p[5]] ^ f[1][p[6]] ^
                              f[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n--) v = fbb_step(v, *p++);
  return v;
}

uint16_t crcfbb_t::add(uint8_t b) { return value = fbb_step(value, b); }

void crcfbb_t::addbuf(const void* data, size_t length) {
  value = crcfbb_update(value, static_cast<const uint8_t*>(data), length);
}

uint16_t crcthp_t::add(uint8_t b) { return value = thp_step(value, b); }

// CRCthp is the remainder of the bare message, CRCfbb that of the message times x^16. Feeding
// two zero bytes turns the first into the second; the buffer without its last two bytes then
// runs through the fast CRCfbb loop, and those two bytes, being below x^16, add in directly.
void crcthp_t::addbuf(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (length < 16) {
    for (size_t i = 0; i < length; ++i) value = thp_step(value, p[i]);
    return;
  }
  static constexpr uint8_t kZeros[2] = {0, 0};
  uint16_t v = crcfbb_update(value, kZeros, 2);
  v = crcfbb_update(v, p, length - 2);
  value = static_cast<uint16_t>(v ^ (p[length - 2] << 8) ^ p[length - 1]);
}

void crcfile(crc_t& crc, const char* name, long offset) {
  lastfunc("crcfile");
  guarded_file f(name, "srb");
  if (!f) return;
  // Freed on every way out, the kill unwind included.
  struct block_t {
    uint8_t* p = static_cast<uint8_t*>(t_malloc(kFileBlock, "crcf"));
    ~block_t() {
      if (p) t_free(p);
    }
  } block;
  if (!block.p) return;
  if (offset > 0 && std::fseek(f.get(), offset, SEEK_SET) != 0) return;
  for (;;) {
    size_t got = std::fread(block.p, 1, kFileBlock, f.get());
    if (got == 0) break;
    crc.addbuf(block.p, got);
    waitfor(kEventSlice);
  }
}

}  // namespace velmora
