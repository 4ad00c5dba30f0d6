// SID lines: families, versions, feature letters and the password text; the own SID as
// offered and as answered; the challenge numbers, the answer groups and the pad pieces.
#include "forward/sid.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Checks the SID functions with tables of input and expected result; each test works on local
// values only, so their order does not matter. Decoding turns a partner's line into option bits,
// family, version and text, and the same kind of bits then decides which letters the own answer
// may carry. The helper here builds such masks from capital letters with A as bit 0, so "BD" gives
// 2 + 8 = 10; the digit flags are ORed in separately.
uint32_t bits(const char* letters) {
  uint32_t b = 0;
  for (const char* p = letters; *p; ++p) b |= 1u << (*p - 'A');
  return b;
}

// The version is the first number times ten plus the first digit after the dot: 7.0.11 gives 70,
// 5.15 gives 51, a bare 2 gives 20 and no version 0. A digit after B or D sets a flag of its own
// beside the letter. Text counts only if a blank follows the bracket, and it keeps that blank.
TEST(Sid, DecodeCases) {
  struct tc {
    const char* line;
    bool ok;
    uint32_t options;
    uint8_t family;
    uint8_t version;
    bool has_text;
    const char* text;
  } cases[] = {
      {"[FBB-7.0.11-AB1FHMRX$]", true, bits("ABFHMRX") | kSidBinary1, kSidFbb, 70, false, ""},
      {">>[Velmora-1.06b53-AB1D1FHMRW$]  3 7 10 1 6", true,
       bits("ABDFHMRW") | kSidBinary1 | kSidDigitD, kSidVelmora, 10, true, " 3 7 10 1 6"},
      {"[XYZ-1.9-hm$]", true, bits("HM"), kSidOther, 19, false, ""},
      {"[THEBOX-1.9-$]", true, 0, kSidTheBox, 19, false, ""},
      {"[FBB-5.15-ADPHM$]", true, bits("ADHMP"), kSidDp, 51, false, ""},  // "DP" anywhere
      {"[RLI-1.0-B2H$]", true, bits("BH") | kSidBinary1, kSidRli, 10, false, ""},
      {"[WINGT-2-H$]", true, bits("H"), kSidWingt, 20, false, ""},
      {"[NOVERSION$]", true, 0, kSidOther, 0, false, ""},
      {"[XYZ-1.0-HM]", false, 0, 0, 0, false, ""},  // no '$'
      {"XYZ-1.0-HM$]", false, 0, 0, 0, false, ""},  // no '['
      {"", false, 0, 0, 0, false, ""},
      {"[X-1-H$]abc", true, bits("H"), kSidOther, 10, false, ""},  // no blank after ']'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sid_info_t s;
    // A marker no row expects, so a refused line that still wrote the version would show.
    s.version = 99;
    ASSERT_EQ(sid_decode(c.line, s), c.ok);
    if (!c.ok) {
      EXPECT_EQ(s.version, 99);  // untouched
      continue;
    }
    EXPECT_EQ(s.options, c.options);
    EXPECT_EQ(s.family, c.family);
    EXPECT_EQ(s.version, c.version);
    EXPECT_EQ(s.has_text, c.has_text);
    EXPECT_EQ(s.text, c.text);
  }
}

// An offer carries the full set; an answer keeps only letters the partner sent, which is why X and
// W are missing. H is the exception and appears even for a partner without letters. Without batch,
// B and F drop out.
TEST(Sid, OwnLetters) {
  struct tc {
    bool answering;
    uint32_t partner;
    bool batch;
    const char* letters;
  } cases[] = {
      {false, 0, true, "AB1D1FHMRW"},
      {false, 0, false, "AD1HMRW"},
      {true, bits("ABFHM") | kSidBinary1, true, "AB1FHM"},
      {true, bits("ABFHM") | kSidBinary1, false, "AHM"},  // ASCII only: no B, no F
      {true, bits("ABFHMRX") | kSidBinary1, true, "AB1FHMR"},
      {true, bits("BD"), true, "BDH"},
      {true, bits("D") | kSidDigitD, true, "D1H"},
      {true, 0, true, "H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(sid_letters(c.answering, c.partner, c.batch), c.letters);
  }
  EXPECT_EQ(sid_line("AHM"), "[Velmora-1.06b53-AHM$]");
}

// 1 means five positions within 1 to pwlen, 0 a number outside that range, -1 a text that does not
// hold five numbers.
TEST(Sid, ChallengeNumbers) {
  struct tc {
    const char* text;
    int pwlen;
    int result;
    int pos[5];
  } cases[] = {
      {" 3 7 10 1 6", 12, 1, {3, 7, 10, 1, 6}},
      {"1 1 1 1 1", 1, 1, {1, 1, 1, 1, 1}},
      {" 3 7 13 1 6", 12, 0, {}},  // beyond the password
      {" 0 7 10 1 6", 12, 0, {}},
      {" 3 7 10 1", 12, -1, {}},    // four numbers
      {" 3 x 10 1 6", 12, -1, {}},  // not numbers
      {"", 12, -1, {}},
      {" 99999999999 1 1 1 1", 12, 0, {}},  // no overflow into range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No valid row expects a 9, so the loop below can tell that pos is written only on result 1.
    int pos[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(sid_challenge_decode(c.text, c.pwlen, pos), c.result);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pos[i], c.result == 1 ? c.pos[i] : 9);
  }
}

TEST(Sid, AnswerGroupsHideTheAnswerInOneGroup) {
  auto rnd = +[]() { return 3; };
  // rnd gives 3 each time, so every filler character is the one at index 3. Six groups of a blank
  // and five characters make 36.
  std::string g = sid_answer_groups("abcde", "0123456789", 4, rnd);
  ASSERT_EQ(g.size(), 36u);
  EXPECT_EQ(g, " 33333 33333 33333 abcde 33333 33333");
  EXPECT_EQ(sid_answer_groups("abcde", "", 1, rnd), "");
}

TEST(Sid, LoginTimeAndPad) {
  // 2026-12-25 09:46 UTC.
  EXPECT_EQ(sid_logintime(1798191960), "2512260946");
  int d = 0, h = 0, m = 0;
  // Characters ahead of the digits are skipped.
  ASSERT_TRUE(sid_read_logintime(" x2512260946", d, h, m));
  EXPECT_EQ(d, 25);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(m, 46);
  EXPECT_FALSE(sid_read_logintime("251226094", d, h, m));
  EXPECT_FALSE(sid_read_logintime("no digits", d, h, m));
  EXPECT_FALSE(sid_read_logintime("3212269946", d, h, m));  // day 32
  // 46 + 25 = 71, modulo 60 leaves 11, and 11 * 27 + 9 = 306.
  EXPECT_EQ(sid_pad_offset(25, 9, 46), long((46 + 25) % 60) * 27 + 9);
  EXPECT_TRUE(sid_pad_printable("aZ9!"));
  EXPECT_FALSE(sid_pad_printable("ab c"));
  EXPECT_FALSE(sid_pad_printable(std::string("ab\rc")));
  // The length 4 keeps the zero byte inside the string. The literal is split because c is a hex
  // digit and would otherwise join the escape.
  EXPECT_FALSE(
      sid_pad_printable(std::string("ab\x00"
                                    "c",
                                    4)));
  EXPECT_FALSE(
      sid_pad_printable("ab\xff"
                        "c"));
}

}  // namespace
}  // namespace velmora
