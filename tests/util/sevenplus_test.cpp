// 7plus lines.
#include "util/sevenplus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora {
namespace {

// Bit-by-bit form of the 7plus line CRC.
uint16_t slow_crc(const std::string& s) {
  uint16_t v = 0;
  for (unsigned char c : s)
    for (int b = 7; b >= 0; b--) {
      // The top bit must be saved before the shift, which pushes it out of the 16 bits.
      const bool top = v & 0x8000;
      v = static_cast<uint16_t>((v << 1) | ((c >> b) & 1));
      if (top) v ^= 0x1021;
    }
  return v;
}

// Inverse of sevenplus_value, found by searching the code range. It returns 0 for a value outside
// 0 to 215.
char code_char(int value) {
  for (int c = 33; c <= 252; c++)
    if (sevenplus_value(static_cast<unsigned char>(c)) == value) return static_cast<char>(c);
  return 0;
}

std::string code_line(const std::string& data, int line_number) {
  const uint32_t v = (slow_crc(data) & 0x3FFF) | (static_cast<uint32_t>(line_number) << 14);
  std::string s = data;
  s += code_char(v % 216);
  s += code_char((v / 216) % 216);
  s += code_char(v / 46656);
  return s;
}

TEST(SevenPlus, CodeValues) {
  EXPECT_EQ(sevenplus_value(33), 0);
  EXPECT_EQ(sevenplus_value(42), -1);
  // The value is 9, not 10, because character 42 is left out of the code.
  EXPECT_EQ(sevenplus_value(43), 9);
  EXPECT_EQ(sevenplus_value(127), -1);
  EXPECT_EQ(sevenplus_value(252), 215);
  EXPECT_EQ(sevenplus_value(253), -1);
  int count = 0;
  for (int c = 0; c < 256; c++) count += sevenplus_value(static_cast<unsigned char>(c)) >= 0;
  EXPECT_EQ(count, 216);
}

TEST(SevenPlus, Lines) {
  std::string data;
  // 37 and 216 have no common factor, so the 64 values all differ.
  for (int i = 0; i < 64; i++) data += code_char((i * 37) % 216);
  const std::string good = code_line(data, 5);
  ASSERT_EQ(good.size(), 67u);
  EXPECT_EQ(sevenplusline(good.c_str()), 1);
  EXPECT_EQ(sevenplusline((good + "\xB0\xB0\xB0").c_str()), 1);  // up to 71 characters
  std::string bad = good;
  // Picks a replacement that differs from whatever character stands there.
  bad[10] = bad[10] == '!' ? '"' : '!';
  EXPECT_EQ(sevenplusline(bad.c_str()), 0);
  // Shorter than the check value: never read past the text.
  EXPECT_EQ(sevenplusline(good.substr(0, 66).c_str()), 0);
  EXPECT_EQ(sevenplusline(good.substr(0, 64).c_str()), 0);
  EXPECT_EQ(sevenplusline((good + "abcde").c_str()), 0);  // 72 characters
  std::string header(62, 'x');
  header += "\xB0\xB1\xB2";
  EXPECT_EQ(sevenplusline(header.c_str()), 2);
  EXPECT_EQ(sevenplusline("short"), 0);
}

}  // namespace
}  // namespace velmora
