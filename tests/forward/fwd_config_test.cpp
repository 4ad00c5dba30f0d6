// fwd.vel: partner and continuation lines, options, destinations and their limits, the
// syntax errors that leave no routes, the time masks and the sample file.
#include "forward/fwd_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fwd_fixture.h"
#include "kernel/kernel_settings.h"

namespace velmora {
namespace {

using testing::FwdTest;
// Adds nothing to the base fixture. Tests of the syntax call fwd_parse and look at the table it
// returns, while tests of functions that consult the installed table go through config or
// initfwdlist first.
class FwdConfigTest : public FwdTest {};

// Flattens the destinations to "name:mask" in table order, with the mask in hex and bit i standing
// for partner i. EU under the first two partners gives "EU:3", and the call of the second partner
// alone gives "DB0BBB:2". The order of first appearance is therefore checked as well.
std::string dests(const fwd_table_t& t) {
  std::string s;
  for (int i = 0; i < t.dest_count(); ++i) {
    char m[16];
    snprintf(m, sizeof m, ":%x ", t.masks[size_t(i)]);
    s += t.dests[size_t(i)] + m;
  }
  return s;
}

TEST_F(FwdConfigTest, LineCases) {
  // Limits are tested from both sides. A path word may have 14 letters but not 15. Ten path words
  // of nine letters with a blank each make 100 characters and are refused; with one letter less
  // the path has 99 and is taken.
  struct {
    const char* name;
    std::string text;
    int partners;
    std::string dests;
    std::function<void(const fwd_table_t&)> check;
  } cases[] = {
      {"default mask and path", "DB0AAA - DB0AAA-8 NODE\n", 1, "DB0AAA:1 ",
       [](const fwd_table_t& t) {
         EXPECT_STREQ(t.partners[0].timemask, "APAAAAAAAAAAAAAAAAAAAAAA");
         EXPECT_STREQ(t.partners[0].path, "DB0AAA-8 NODE ");
         // The link counts as usable once a path is given; the next case has no path and expects
         // 0. The SSID is read from the path word "DB0AAA-8".
         EXPECT_EQ(t.partners[0].linkok, 1);
         EXPECT_EQ(t.partners[0].ssid, 8);
       }},
      {"any dash word is the default mask", "DB0AAA -XYZ\n", 1, "DB0AAA:1 ",
       [](const fwd_table_t& t) {
         EXPECT_STREQ(t.partners[0].timemask, kFwdDefaultMask);
         EXPECT_EQ(t.partners[0].linkok, 0);
       }},
      {"own mask, lower case", "db0aaa uuuuuuuuuuuuaaaaaaaaaaaa\n", 1, "DB0AAA:1 ",
       [](const fwd_table_t& t) {
         EXPECT_STREQ(t.partners[0].timemask, "UUUUUUUUUUUUAAAAAAAAAAAA");
       }},
      {"mask of 23 letters", "DB0AAA AAAAAAAAAAAAAAAAAAAAAAA\n", 0, "", nullptr},
      {"mask of 25 letters", "DB0AAA AAAAAAAAAAAAAAAAAAAAAAAAA\n", 0, "", nullptr},
      {"bad call", "DB0AAAA -\n", 0, "", nullptr},
      {"not a call", "HELLO -\n", 0, "", nullptr},
      {"continuation first", "  DB0XYZ\nDB0AAA -\n", 0, "", nullptr},
      {"path word of 15", "DB0AAA - ABCDEFGHIJKLMNO\n", 0, "", nullptr},
      {"path word of 14", "DB0AAA - ABCDEFGHIJKLMN\n", 1, "DB0AAA:1 ", nullptr},
      {"path of 100",
       "DB0AAA - " + std::string("AAAAAAAAA BBBBBBBBB CCCCCCCCC DDDDDDDDD EEEEEEEEE FFFFFFFFF "
                                 "GGGGGGGGG HHHHHHHHH IIIIIIIII JJJJJJJJJ\n"),
       0, "", nullptr},
      {"path of 99",
       "DB0AAA - " + std::string("AAAAAAAAA BBBBBBBBB CCCCCCCCC DDDDDDDDD EEEEEEEEE FFFFFFFFF "
                                 "GGGGGGGGG HHHHHHHHH IIIIIIIII JJJJJJJJ\n"),
       1, "DB0AAA:1 ", nullptr},
      {"option B with size and a destination", "DB0AAA -\n  -B2000 DB0XYZ\n", 1,
       "DB0AAA:1 DB0XYZ:1 ",
       [](const fwd_table_t& t) {
         EXPECT_TRUE(fwd_has_option(t.partners[0], 'B'));
         // The number is part of the option word, and the word after it on the same line is still
         // read as a destination.
         EXPECT_EQ(t.partners[0].maxsize, 2000);
       }},
      {"options by letter", "DB0AAA -\n -r -O -i\n", 1, "DB0AAA:1 ",
       [](const fwd_table_t& t) { EXPECT_EQ(t.partners[0].options, option_letters("IOR")); }},
      {"one destination, two partners", "DB0AAA -\n EU WW\nDB0BBB -\n EU\n", 2,
       "DB0AAA:1 EU:3 WW:1 DB0BBB:2 ", nullptr},
      {"comments and short lines", ";x\nDB0AAA - ; path\n ;\n  \n EU ; region\n", 1,
       "DB0AAA:1 EU:1 ", [](const fwd_table_t& t) { EXPECT_STREQ(t.partners[0].path, ""); }},
      {"addresses shortened against our own",
       "DB0AAA -\n DB0XYZ.#LOCAL.USA.NOAM #LOCAL.USA.NOAM DB0FAR.#OTHER.USA.NOAM\n", 1,
       "DB0AAA:1 DB0XYZ:1 #LOCAL:1 DB0FAR.#OTHER:1 ", nullptr},
      {"own call and DUMMY are no destinations", "N0CALL -\nDUMMY -\n USA\n", 2, "USA:2 ", nullptr},
      {"tabs separate words", "DB0AAA\t-\n\tEU\n", 1, "DB0AAA:1 EU:1 ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fwd_note_t> notes;
    fwd_table_t t = fwd_parse(c.text, &notes);
    EXPECT_EQ(t.partner_count, c.partners);
    EXPECT_EQ(dests(t), c.dests);
    // The checks read partners[0], so they are run only when the parse produced a partner.
    if (c.check && t.partner_count) c.check(t);
    // Every case here with no partners is a syntax error whose note comes last. A valid text
    // without partners, such as comments only, would fail these checks and does not belong in this
    // table.
    if (c.partners == 0) {
      ASSERT_FALSE(notes.empty());
      EXPECT_TRUE(notes.back().syntax);
      EXPECT_NE(notes.back().user.find("initfwdlist: line "), std::string::npos);
    }
  }
}

TEST_F(FwdConfigTest, SyntaxErrorNamesItsLine) {
  std::vector<fwd_note_t> notes;
  fwd_table_t t = fwd_parse("DB0AAA -\n EU\nDB0BBB AAAAAAAAAAAAAAAAAAAAAAA\n", &notes);
  EXPECT_EQ(t.partner_count, 0);
  EXPECT_EQ(t.dest_count(), 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].trace, "line 3 error");
  EXPECT_EQ(notes[0].level, 2);
  EXPECT_EQ(notes[0].user, "initfwdlist: line 3 error.\n");
}

TEST_F(FwdConfigTest, TwentyFourthPartnerIsNotInEffect) {
  std::string text;
  // The last letter runs from A to X, which keeps the 24 calls distinct: DB0AAA, DB1AAB and so on
  // to DB3AAX.
  for (int i = 0; i < 24; ++i)
    text += "DB" + std::to_string(i % 10) + "AA" + char('A' + i) + " -\n";
  std::vector<fwd_note_t> notes;
  fwd_table_t t = fwd_parse(text, &notes);
  EXPECT_EQ(t.partner_count, 23);
  // The slot behind the last partner in effect must stay empty.
  EXPECT_EQ(t.partners[23].call[0], 0);
  bool reported = false;
  for (const auto& n : notes) reported = reported || n.message == 187;
  EXPECT_TRUE(reported);
  // Bit 23 would belong to the partner that was turned away, so no destination may carry it.
  for (int d = 0; d < t.dest_count(); ++d) EXPECT_EQ(t.masks[size_t(d)] >> 23, 0u);
  // There is one destination more than there are partners, because the call of the refused partner
  // had already been entered as a name.
  EXPECT_EQ(notes.back().user, "initfwdlist: 23 partners, 24 destinations.\n");
}

TEST_F(FwdConfigTest, DestinationTableFullSkipsTheRestOfTheLine) {
  std::string text = "DB0AAA -\n";
  // The 13 lines offer 260 names. DB0AAA and the 240 names of the first twelve lines make 241
  // entries, so the last line gets D240 to D247 in and fails at D248.
  for (int line = 0; line < 13; ++line) {
    text += " ";
    for (int i = 0; i < 20; ++i) text += "D" + std::to_string(line * 20 + i) + " ";
    text += "\n";
  }
  text += "DB0BBB -\n EU\n";
  std::vector<fwd_note_t> notes;
  fwd_table_t t = fwd_parse(text, &notes);
  EXPECT_EQ(t.dest_count(), 249);
  EXPECT_EQ(t.partner_count, 1);  // a partner line that needs a new name ends the reading
  int reports = 0;
  for (const auto& n : notes) reports += n.message == 186;
  // One report is for D248, with the rest of that line skipped silently, and the other for DB0BBB.
  // Without the skipping, D249 to D259 would each be able to add one.
  EXPECT_EQ(reports, 2);
}

TEST_F(FwdConfigTest, LongLineIsReadOnAsTheNextLine) {
  // " EU" and 124 blanks are exactly 127 characters. One blank more would start the next piece
  // with a blank and make it a continuation line; one less would cut the D off the call.
  std::string text = "DB0AAA -\n EU" + std::string(124, ' ') + "DB0XYZ -\n";
  fwd_table_t t = fwd_parse(text, nullptr);
  // 127 characters make the first line; "DB0XYZ" starts the next, a partner line.
  EXPECT_EQ(t.partner_count, 2);
  EXPECT_STREQ(t.partners[1].call, "DB0XYZ");
}

TEST_F(FwdConfigTest, TimeMaskLetters) {
  // The mask repeats every four hours, so the letter in force is P, U, A or X for hour modulo 4
  // equal to 0, 1, 2 or 3. Hours 4 to 6 in the cases show that the pattern is really indexed by
  // hour.
  config(
      "DB0AAA PUAXPUAXPUAXPUAXPUAXPUAX NODE\nDB0BBB PUAXPUAXPUAXPUAXPUAXPUAX\nDUMMY "
      "AAAAAAAAAAAAAAAAAAAAAAAA\n");
  // Without an offset the hour used for the mask is the UTC hour set by at below.
  kernel_settings().stimeoffset = 0;
  struct {
    int hour;
    int kind;
    int want;
  } cases[] = {{0, 3, 2}, {0, 2, 2}, {1, 0, 2}, {1, 1, 0}, {2, 2, 2},
               {2, 3, 0}, {3, 0, 0}, {4, 3, 2}, {5, 0, 2}, {6, 1, 2}};
  for (const auto& c : cases) {
    // Hour and kind are packed into one number, so a failure marked 23 means hour 2, kind 3.
    SCOPED_TRACE(c.hour * 10 + c.kind);
    at(1766016000 + c.hour * 3600);  // 2025-12-18 00:00 UTC
    EXPECT_EQ(isforwardtime("DB0AAA", c.kind), c.want);
    EXPECT_EQ(isforwardtime("DB0BBB", c.kind), c.want ? 1 : 0);  // no path: link not known
  }
  EXPECT_EQ(isforwardtime("DB0CCC", 0), 0);
  // DUMMY has an open mask and passes the time check, yet it cannot be found as a partner, even
  // though it takes a place in the table.
  EXPECT_EQ(isforwardtime("DUMMY", 0), 1);
  EXPECT_EQ(fwdpartner_find("DUMMY"), -1);
  EXPECT_EQ(fwdpartner_find("DB0BBB"), 1);
}

TEST_F(FwdConfigTest, StripHadrCases) {
  // Trailing parts shared with the own address N0CALL.#LOCAL.USA.NOAM are dropped from the right,
  // up to the first difference. The first part always remains, so "USA.NOAM" becomes "USA" and not
  // an empty string.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"DB0XYZ.#LOCAL.USA.NOAM", "DB0XYZ"},
               {"#LOCAL.USA.NOAM", "#LOCAL"},
               {"DB0XYZ.#OTHER.USA.NOAM", "DB0XYZ.#OTHER"},
               {"DB0XYZ.#X.DEU.EU", "DB0XYZ.#X.DEU.EU"},
               {"USA.NOAM", "USA"},
               {"EU", "EU"},
               {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // strip_hadr shortens the string in place, so each literal is copied to a writable buffer
    // first.
    char w[40];
    snprintf(w, sizeof w, "%s", c.in);
    strip_hadr(w);
    EXPECT_STREQ(w, c.out);
  }
}

TEST_F(FwdConfigTest, MissingFileGetsTheSample) {
  initfwdlist();
  std::string s = slurp(kFwdFile);
  EXPECT_EQ(s.size(), 66u);
  EXPECT_EQ(s, kFwdSample);
  EXPECT_EQ(fwdtable().partner_count, 0);
  initfwdlist();  // the sample is all comments
  EXPECT_EQ(fwdtable().partner_count, 0);
}

TEST_F(FwdConfigTest, RereadingResetsRunTimeState) {
  spit(kFwdFile, "DB0AAA - NODE\r\n EU\r\n");
  initfwdlist();
  ASSERT_EQ(fwdtable().partner_count, 1);
  // The values are set to something a fresh read would not give, so that the second read has to
  // change each one. linkok returns to 1, not 0, because the partner has a path.
  fwdpartner(0)->failcount = 5;
  fwdpartner(0)->mailtx = 9;
  fwdpartner(0)->quality = 100;
  fwdpartner(0)->linkok = 0;
  initfwdlist();
  EXPECT_EQ(fwdpartner(0)->failcount, 0);
  EXPECT_EQ(fwdpartner(0)->mailtx, 0);
  EXPECT_EQ(fwdpartner(0)->quality, 0);
  EXPECT_EQ(fwdpartner(0)->linkok, 1);
  EXPECT_EQ(fwdpartner(1), nullptr);
}

}  // namespace
}  // namespace velmora
