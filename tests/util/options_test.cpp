// Option letters, number ranges and the last-records positioning.
#include "util/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Checks the parsers that take option letters and number ranges out of a command line in place,
// and the step that merges options with a user's stored ones. Letters become bits, 'A' being bit
// 0. getoptions fills an on mask and a keep mask, and applyoptions applies both to the stored
// group it picks. getrange fills a range and removes its text, so that what remains can be read as
// ordinary arguments.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

TEST(Getoptions, Cases) {
  struct Case {
    const char* args;
    uint32_t on, off;
    const char* left;
  };
  const Case cases[] = {
      {"-ab-c+ DL", bit('A') | bit('C'), bit('B'), "       DL"},
      {"-x", bit('X'), 0, "  "},
      {"-x-", 0, bit('X'), "   "},
      {"-1", 0, 0, "-1"},
      {"-abc -d- rest", bit('A') | bit('B') | bit('C'), bit('D'), "         rest"},
      {", -Q,-v", bit('Q') | bit('V'), 0, ",   ,  "},
      {"DL1ABC -a", 0, 0, "DL1ABC -a"},  // options only at the start
      {"-a-b", bit('B'), bit('A'), "    "},
      {"--a", 0, 0, "--a"},
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text = c.args;
    optmasks_t m;
    // A junk value shows that getoptions sets the mask itself, even when it finds no option.
    m.on = 12345;
    getoptions(text.data(), m);
    EXPECT_EQ(m.on, c.on);
    // keep has a 0 bit for a letter switched off. In "-a-b" the second '-' belongs to the a, so a
    // is off and b is on.
    EXPECT_EQ(m.keep, ~c.off);
    EXPECT_EQ(text, c.left);
  }
}

TEST(Applyoptions, GroupsAndContinuousOutput) {
  uint32_t user[kOptionGroups] = {};
  user[kOptIlist] = bit('A') | bit('B');
  user[kOptUlist] = bit('X');
  optmasks_t m;
  m.on = bit('D');
  m.keep = ~bit('B');
  bool cont = false;
  // The stored A and B lose B through keep and gain D through on, which leaves A and D.
  EXPECT_EQ(applyoptions(kOptIlist, m, user, false, cont), bit('A') | bit('D'));
  EXPECT_FALSE(cont);
  // A bulletin group on a personal box uses the personal group.
  EXPECT_EQ(applyoptions(kOptIlist, m, user, true, cont), bit('X') | bit('D'));
  EXPECT_EQ(applyoptions(kOptUlist, m, user, false, cont), bit('X') | bit('D'));
  m.on = bit('C');
  // No options are stored for this group, so the result is C alone, and C is also what turns cont
  // on.
  EXPECT_EQ(applyoptions(kOptCheck, m, user, false, cont), bit('C'));
  EXPECT_TRUE(cont);
}

TEST(Getrange, Cases) {
  struct Case {
    const char* text;
    bool given;
    uint32_t first, last;
    const char* left;
  };
  const Case cases[] = {
      {"5-", true, 5, kRangeOpen, ""},
      {"7-3", false, 1, kRangeOpen, "7-3"},
      {"0", false, 1, kRangeOpen, "0"},
      {"3 rest", true, 3, 3, "  rest"},
      {"2-9", true, 2, 9, ""},
      {"-4", true, 0, 4, ""},
      {"-", true, 0, kRangeOpen, ""},
      {"TECH 10-20 x", true, 10, 20, "TECH       x"},
      {"TECH 12", true, 12, 12, "TECH "},
      {"x1 1x 05", false, 1, kRangeOpen, "x1 1x 05"},
      {"99999999999", false, 1, kRangeOpen, "99999999999"},  // does not fit 32 bits
      {"4294967295", true, 4294967295u, 4294967295u, ""},
      {"1 2", true, 1, 1, "  2"},  // only the first range counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    range_t r;
    // Junk again: a text without a valid range must put first back to 1.
    r.first = 77;
    getrange(text.data(), r);
    EXPECT_EQ(r.given, c.given);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
    // A range at the end of the text is cut off with a 0 while the string keeps its old size, so
    // the comparison has to stop at that 0.
    EXPECT_EQ(std::string(text.c_str()), c.left);
  }
}

}  // namespace
}  // namespace velmora
