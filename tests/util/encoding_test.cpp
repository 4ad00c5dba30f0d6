// Base-128 numbers, base-36 digits, packed sizes and the string hash.
#include "util/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernel/trace.h"

namespace velmora {
namespace {

// Digits run most significant first, each stored as its value plus 33. 300 is 2 * 128 + 44, which
// gives 35 '#' and 77 'M'. Small values are padded on the left with '!', the digit zero, so the
// text has the requested width.
TEST(Dezasc, KnownValuesAndRoundTrip) {
  struct Case {
    int32_t value;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {300, 2, "#M"},  {0, 1, "!"},
      {0, 3, "!!!"},   {127, 1, std::string(1, static_cast<char>(160))},
      {128, 2, "\"!"}, {16383, 2, std::string("\xA0\xA0", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(std::string(dezasc(c.value, c.width)), c.text);
    EXPECT_EQ(ascdez(c.text.c_str(), c.width), c.value);
  }
}

TEST(Dezasc, RoundTripsPowersOfTwoAtEveryWidth) {
  for (int width = 1; width <= 4; width++) {
    // A width of w characters holds values below 128 to the power w, so limit - 1 is the largest
    // that fits: 127 for one character, 16383 for two.
    const int64_t limit = int64_t{1} << (7 * width);
    for (int64_t v : {int64_t{0}, int64_t{1}, limit / 2 - 1, limit / 2, limit - 1}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " value " << v);
      const std::string text(dezasc(static_cast<int32_t>(v), width));
      ASSERT_EQ(text.size(), static_cast<size_t>(width));
      // The cast matters where char is signed: digits from 95 up become bytes above 127 and would
      // compare as negative.
      for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 33);
      EXPECT_EQ(ascdez(text.c_str(), width), v);
    }
  }
  // A full 32-bit value fits five characters.
  const std::string big(dezasc(0x7FFFFFFF, 5));
  // Five digits carry 35 bits, so the leading one is only 7 here and the other four are 127.
  EXPECT_EQ(ascdez(big.c_str(), 5), 0x7FFFFFFF);
}

TEST(Dezasc, ValueTooLargeKeepsLowBits) {
  // 16384 needs three characters: two keep the low 14 bits (0) and a trace reports the rest.
  EXPECT_EQ(std::string(dezasc(16384, 2)), "!!");
  EXPECT_THAT(std::string(last_trace_line()), testing::HasSubstr("too short: 1/0"));
}

TEST(Ascdez, StopsAtWidthAndRefusesLowBytes) {
  EXPECT_EQ(ascdez("#M#M", 2), 300);
  EXPECT_EQ(ascdez("#", 2), 2);    // ends with the text
  // The valid '#' before the blank does not count: one bad character makes the whole result 0.
  // That is also the value of "!", so the result alone cannot tell a refusal from a real zero.
  EXPECT_EQ(ascdez("# M", 3), 0);  // a blank is out of range
  EXPECT_THAT(std::string(last_trace_line()), testing::HasSubstr("range  M"));
  EXPECT_EQ(ascdez("\x01", 1), 0);
  // Bytes above 127 are digits too (33 + 127 = 160).
  EXPECT_EQ(ascdez("\xA0", 1), 127);
}

TEST(Base36, DigitsAndValues) {
  for (int v = 0; v < 36; v++) {
    SCOPED_TRACE(v);
    EXPECT_EQ(b36value(b36digit(v)), v);
  }
  EXPECT_EQ(b36digit(0), '0');
  EXPECT_EQ(b36digit(9), '9');
  EXPECT_EQ(b36digit(10), 'A');
  EXPECT_EQ(b36digit(35), 'Z');
  EXPECT_EQ(b36digit(36), '[');  // past Z in character order
  // Lower-case letters and the neighbours of both ranges read as 0, the same as the digit '0'.
  // Callers must convert to upper case first.
  for (char c : {'a', 'z', '[', '@', ' ', '\0', '/'}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(b36value(c), 0);
  }
}

// Sizes up to 1048576 stay exact. A larger one becomes 1048576 plus its size in whole units of
// 1024, so 1048577 packs to 1048576 + 1024 and unpacks to 1048576: up to 1023 bytes are lost.
TEST(SizePack, KeepsSmallSizesAndPacksLargeOnes) {
  struct Case {
    uint32_t size, packed, unpacked;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1048576, 1048576, 1048576},
      {1048577, 1048576 + 1024, 1048576},
      {2097152, 1048576 + 2048, 2097152},
      {4294967295u, 1048576 + 4194303, 4194303u * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(sizepack(c.size), c.packed);
    EXPECT_EQ(sizeunpack(c.packed), c.unpacked);
  }
}

// Bit-by-bit form of the hash, as the record files define it.
uint16_t slow_hash(const std::string& s) {
  uint16_t r = 0;
  for (unsigned char c : s)
    for (int b = 7; b >= 0; b--) {
      // The data bit is compared with the bit about to be shifted out, and 0xA097 is applied when
      // they differ. From 0, a first bit of 1 therefore gives 0xA097. Both bits must be read
      // before the shift.
      const bool data = (c >> b) & 1;
      const bool top = r & 0x8000;
      r = static_cast<uint16_t>(r << 1);
      if (data != top) r ^= 0xA097;
    }
  return r;
}

TEST(Strhash, CatalogueValues) {
  EXPECT_EQ(strhash("123456789"), 0x0FB3);
  EXPECT_EQ(strhash("abc"), 0x8089);
  EXPECT_EQ(strhash(""), 0);
  EXPECT_EQ(strhash(std::string_view("abc")), 0x8089);
  // The entry with \xff and \x80 covers bytes above 127, where a signed char could spoil a
  // calculation.
  for (const char* s : {"QX0BOX", "W1AW", "DL1ABC-12345", "\xff\x80 x", "ALL"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(strhash(s), slow_hash(s));
  }
}

}  // namespace
}  // namespace velmora
