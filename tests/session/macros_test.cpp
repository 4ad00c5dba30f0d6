// Macro letters and their expansion.
#include "session/macros.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/config.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"
#include "util/time.h"

namespace velmora {
namespace {

// Checks the one-letter macros through chartomakro and whole strings through expandmacros, against
// a fixed set of session values. SetUp installs a manual clock and fills those values, so every
// expected text is a constant or comes from the same clock. macro() and expand() wrap the two
// calls. Tests may change v_ or the configuration freely, since v_ is built anew for each test and
// TearDown restores the configuration.
class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = 1766000000;
    platform::set_clock(&clock_);
    time_reset_for_tests();
    saved_ = cfg();
    std::snprintf(cfg().boxcall, sizeof cfg().boxcall, "QX0BOX");
    v_.avg_load = 17;
    v_.board = "TECH";
    v_.call = "DL1ABC";
    // Above 2147483647, the largest signed 32-bit value, so formatting it as signed would show up
    // as a negative number.
    v_.check_count = 4000000000u;
    v_.link_free_buffers = 100;
    v_.helplevel = 2;
    v_.logintime = 1765990000;
    v_.sysop = true;
    v_.lastlogin = 0;
    v_.mybbs = "QX0BOX.#NRW.DEU.EU";
    v_.logins = 3;
    v_.free_kb = 512;
    v_.bytes = 1234;
  }
  void TearDown() override {
    cfg() = saved_;
    // clock_ is a member and dies with the fixture, so the global pointer to it has to be dropped
    // here.
    platform::set_clock(nullptr);
    time_reset_for_tests();
  }
  std::string macro(char c) {
    char buf[kMacroOut + 1];
    const size_t n = chartomakro(c, v_, buf, sizeof buf);
    // The returned length must equal the text up to its terminating zero.
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
  }
  std::string expand(const std::string& text) {
    char out[kMacroOut + 1];
    expandmacros(text.c_str(), out, v_);
    return out;
  }
  platform::manual_clock clock_;
  testing::temp_home home_;
  config_t saved_;
  macro_values_t v_;
};

TEST_F(MacroTest, Letters) {
  struct Case {
    char letter;
    std::string text;
  };
  // 'k' gives 0 because no check.vel has been written yet, 'l' gives Never because lastlogin is 0,
  // and the unknown letters x and Z come back with their percent sign.
  const Case cases[] = {
      {'%', "%"},          {'a', "17"},    {'b', "TECH"},   {'c', "DL1ABC"},
      {'e', "4000000000"}, {'f', "33"},    {'h', "2"},      {'j', "#"},
      {'k', "0"},          {'l', "Never"}, {'m', "QX0BOX"}, {'n', "QX0BOX.#NRW.DEU.EU"},
      {'o', "3"},          {'r', "\n"},    {'s', "512"},    {'v', "1.06b53"},
      {'w', "1234 Bytes"}, {'x', "%x"},    {'Z', "%Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(macro(c.letter), c.text);
  }
  v_.sysop = false;
  EXPECT_EQ(macro('j'), ">");
}

TEST_F(MacroTest, TimesComeFromTheClockAndTheSession) {
  EXPECT_EQ(macro('d'), std::string(format_time(clock_now(), 2)));
  EXPECT_EQ(macro('t'), std::string(format_time(clock_now(), 4)));
  EXPECT_EQ(macro('i'), std::string(format_time(v_.logintime, 4)));
  v_.lastlogin = 1765000000;
  EXPECT_EQ(macro('l'), std::string(format_time(v_.lastlogin, 12)));
  EXPECT_EQ(macro('p'), std::string(format_duration(0, 3)));
}

TEST_F(MacroTest, CheckListSizeInRecords) {
  // 650 bytes hold five whole 128-byte records; the 10 bytes left over must not count as a sixth.
  std::ofstream("check.vel", std::ios::binary) << std::string(128 * 5 + 10, 'x');
  EXPECT_EQ(macro('k'), "5");
}

TEST_F(MacroTest, Expansion) {
  EXPECT_EQ(expand("%c de %m%j "), "DL1ABC de QX0BOX# ");
  EXPECT_EQ(expand("100%"), "100%");  // a trailing '%' is kept
  EXPECT_EQ(expand("%q%%"), "%q%");
  EXPECT_EQ(expand(std::string(100, 'x')), std::string(80, 'x'));
}

TEST_F(MacroTest, MacroThatDoesNotFitEndsTheExpansion) {
  // 70 plain characters, then an 18-character home mailbox: 88 > 79, so it stops before it.
  EXPECT_EQ(expand(std::string(70, 'x') + "%nyy"), std::string(70, 'x'));
  // 73 characters and the 6 of the call fill exactly 79.
  EXPECT_EQ(expand(std::string(73, 'x') + "%cyy"), std::string(73, 'x') + "DL1ABC" + "y");
  // 74 + 6 = 80 is one past the limit for a macro, so the call and the yy behind it are both
  // dropped, although plain text alone may reach 80.
  EXPECT_EQ(expand(std::string(74, 'x') + "%cyy"), std::string(74, 'x'));
}

}  // namespace
}  // namespace velmora
