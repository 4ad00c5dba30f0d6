// CRCfbb and CRCthp against the published check values, against a bit-by-bit reference, and
// the fast buffer paths against the byte step for every length and split.
#include "util/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Bit-serial reference of the polynomial division, written without any table.
uint16_t ref_fbb(const std::vector<uint8_t>& d) {
  uint32_t c = 0;
  for (uint8_t b : d) {
    c ^= static_cast<uint32_t>(b) << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    c &= 0xFFFF;
  }
  return static_cast<uint16_t>(c);
}

// The bare message's remainder: shift every message bit in, reduce when x^16 appears.
uint16_t ref_thp(const std::vector<uint8_t>& d) {
  uint32_t c = 0;
  for (uint8_t b : d) {
    for (int i = 7; i >= 0; --i) {
      c = (c << 1) | ((b >> i) & 1);
      if (c & 0x10000) c ^= 0x11021;
    }
  }
  return static_cast<uint16_t>(c);
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Crc, KnownValues) {
  struct {
    std::vector<uint8_t> in;
    int fbb, thp;  // -1: no published value, only the reference applies
  } cases[] = {
      {bytes(""), 0x0000, 0x0000},
      {bytes("123456789"), 0x31C3, 0xBEEF},
      {bytes(std::string("123456789") + std::string(2, '\0')), -1, 0x31C3},
      {bytes("abc"), 0x9DD6, 0x1EE4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
    crcfbb_t f;
    crcthp_t t;
    f.addbuf(c.in.data(), c.in.size());
    t.addbuf(c.in.data(), c.in.size());
    if (c.fbb >= 0) {
      EXPECT_EQ(f.value, c.fbb);
    }
    if (c.thp >= 0) {
      EXPECT_EQ(t.value, c.thp);
    }
    EXPECT_EQ(f.value, ref_fbb(c.in));
    EXPECT_EQ(t.value, ref_thp(c.in));
  }
}

TEST(Crc, AddReturnsNewValue) {
  crcfbb_t f;
  crcthp_t t;
  uint16_t vf = 0, vt = 0;
  for (char ch : std::string("123456789")) {
    vf = f.add(static_cast<uint8_t>(ch));
    vt = t.add(static_cast<uint8_t>(ch));
  }
  EXPECT_EQ(vf, 0x31C3);
  EXPECT_EQ(vt, 0xBEEF);
  EXPECT_EQ(f.value, vf);
  EXPECT_EQ(t.value, vt);
}

TEST(Crc, ThpOfTextWithTwoZerosIsFbbOfText) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> d(n);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    crcfbb_t f;
    f.addbuf(d.data(), d.size());
    d.push_back(0);
    d.push_back(0);
    crcthp_t t;
    t.addbuf(d.data(), d.size());
    EXPECT_EQ(t.value, f.value);
  }
}

// The folded eight-byte loop and the thp shortcut must give what the byte step gives, from any
// starting value and for any length, fed whole or in two pieces.
TEST(Crc, BufferPathsMatchByteStepForEveryLengthAndSplit) {
  std::mt19937 rng(11);
  std::vector<uint8_t> d(80);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  for (size_t n = 0; n <= d.size(); ++n) {
    for (size_t cut = 0; cut <= n; cut += 7) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " cut=" << cut);
      crcfbb_t fb, fs;
      crcthp_t tb, ts;
      fb.add(0x5A);  // a non-zero start
      fs.add(0x5A);
      tb.add(0xA5);
      ts.add(0xA5);
      fb.addbuf(d.data(), cut);
      fb.addbuf(d.data() + cut, n - cut);
      tb.addbuf(d.data(), cut);
      tb.addbuf(d.data() + cut, n - cut);
      for (size_t i = 0; i < n; ++i) {
        fs.add(d[i]);
        ts.add(d[i]);
      }
      EXPECT_EQ(fb.value, fs.value);
      EXPECT_EQ(tb.value, ts.value);
    }
  }
}

TEST(Crc, UsableAsSink) {
  crcfbb_t f;
  byte_sink_t& sink = f;
  const char* s = "123456789";
  sink.sink_bytes(reinterpret_cast<const uint8_t*>(s), 4);
  sink.sink_bytes(reinterpret_cast<const uint8_t*>(s) + 4, 5);
  EXPECT_EQ(f.value, 0x31C3);
}

TEST(Crc, TableIsPolynomial1021MsbFirst) {
  EXPECT_EQ(crc16_table(0), 0x0000);
  EXPECT_EQ(crc16_table(1), 0x1021);
  EXPECT_EQ(crc16_table(0x80), 0x9188);
  EXPECT_EQ(crc16_table(0xFF), 0x1EF0);
}

}  // namespace
}  // namespace velmora
