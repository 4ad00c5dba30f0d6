// Pattern compiler, matcher and file scan.
#include "util/pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Checks the pattern compiler, the matcher and the file scan built on them. match sets the options
// before re_match, which compiles the pattern and tests the text in one call, giving 1 or 0;
// unless told otherwise it ignores case. Other tests call re_compile and look at the stored code,
// its mode and its size limit. The scan tests write a small temporary file, run grepfile on it and
// compare the text and names that its callbacks collect.
int match(const char* pattern, const char* text, uint32_t options = optbit('I')) {
  pattern_t p;
  p.options = options;
  return re_match(p, pattern, text);
}

TEST(Pattern, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int expect;
  };
  // '$' needs a real line feed, so "R:$" fails on a text that lacks one. Quotes around a pattern
  // delimit it and what follows them is dropped, while a quote further inside is an ordinary
  // character.
  const Case cases[] = {
      {"abc", "xxABCxx", 1},
      {"abc", "xxABxCx", 0},
      {"^R:", "R:240101/1200Z", 1},
      {"^R:", " R:240101", 0},
      {"R:$", "R:\n", 1},
      {"R:$", "R:", 0},
      {"[a-c]x", "bx", 1},
      {"[a-c]x", "dx", 0},
      {"[^a-c]x", "dx", 1},
      {"[^a-c]x", "x", 1},  // the marker before the text is not in the class
      {"[^a-c]x", "bx", 0},
      {".B", "Bcd", 1},
      {"a*b", "b", 1},
      {"a*b", "ab", 1},
      {"a*b", "aaab", 1},
      {"a+b", "b", 0},
      {"a+b", "xaab", 1},
      {"^a*$", "aaa\n", 1},
      {"^a*$", "aaba\n", 0},
      {"x.*y.*z", "x1y2z", 1},
      {"x.*y.*z", "x1z2y", 0},
      {".", "", 1},  // the marker alone
      {"\\.", "a.b", 1},
      {"\\.", "ab", 0},
      {"a\\*", "a*", 1},
      {"[\\]]", "]", 1},
      {"[a-c-e]", "-", 1},  // a range right after a range: the '-' is a class character
      {"[a-]", "-", 1},
      {"\"a b\" ignored", "xa b", 1},
      {"\"a*b\"", "aab", 1},
      {"a\"b", "a\"b", 1},
      {"a[^\n]", "a\n", 0},
      {"a[^b]", "a\n", 1},  // a negated class matches a line feed it does not list
      {"[0-9][0-9]*:", "at 12:30", 1},
      {"a+*b", "aab", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " / " << c.text);
    EXPECT_EQ(match(c.pattern, c.text), c.expect);
  }
}

TEST(Pattern, BadPatterns) {
  // These have a repetition with nothing to repeat, a second one after a '*', or a class that is
  // not closed.
  for (const char* bad : {"**x", "*x", "^*", "$+", "[abc", "a*+", "[a\\", "+"}) {
    SCOPED_TRACE(bad);
    pattern_t p;
    EXPECT_EQ(re_compile(p, bad), 0);
    // The text contains "**x" and "[abc" literally, so a 0 here also shows that a refused pattern
    // is not searched for as plain text.
    EXPECT_EQ(re_match(p, bad, "anything **x [abc"), 0);
  }
}

TEST(Pattern, CaseOptions) {
  EXPECT_EQ(match("abc", "xABCx", 0), 0);
  EXPECT_EQ(match("abc", "xabcx", 0), 1);
  EXPECT_EQ(match("a.c", "xABCx", optbit('I')), 1);
  EXPECT_EQ(match("[x-z]+", "QY", optbit('I')), 1);
  EXPECT_EQ(match("[x-z]+", "QY", 0), 0);
}

TEST(Pattern, IgnoreCaseLeavesClassCountsAlone) {
  // 96 class characters give the count byte 97, which is 'a': it must stay a count.
  std::string cls = "[";
  // Repeated characters are stored again, so two alternating ones are enough to fill the class
  // with 96 entries.
  for (int i = 0; i < 96; i++) cls += static_cast<char>('!' + (i % 2));
  cls += "]z";
  pattern_t p;
  ASSERT_EQ(re_compile(p, cls.c_str()), 1);
  // The count follows the class code and is one more than the 96 characters. Folded like a letter
  // it would turn into 65, and the matcher would take the wrong length for the class.
  EXPECT_EQ(p.code[1], 97);
  EXPECT_EQ(re_test(p, "!Z"), 1);
  EXPECT_EQ(re_test(p, "\"z"), 1);
  EXPECT_EQ(re_test(p, "az"), 0);
}

TEST(Pattern, LiteralOption) {
  EXPECT_EQ(match("a.c", "abc", optbit('Q')), 0);
  EXPECT_EQ(match("a.c", "xa.cx", optbit('Q')), 1);
  // With Q the bracket is plain text, so a pattern refused elsewhere as an open class is valid
  // here.
  EXPECT_EQ(match("[abc", "x[ABC", optbit('Q') | optbit('I')), 1);
}

TEST(Pattern, PlainAndExpressionModes) {
  pattern_t p;
  ASSERT_EQ(re_compile(p, "hello"), 1);
  EXPECT_EQ(p.mode, kPatPlain);
  EXPECT_EQ(p.casemode, kCaseIgnore);
  // Plain text is stored folded to upper case, because a fresh pattern_t ignores case.
  EXPECT_STREQ(reinterpret_cast<const char*>(p.code), "HELLO");
  ASSERT_EQ(re_compile(p, "h.llo"), 1);
  EXPECT_EQ(p.mode, kPatExpr);
  // A literal takes two bytes, its code and the folded character, while '.' takes one.
  const uint8_t expect[] = {kReLiteral, 'H',        kReAny, kReLiteral, 'L', kReLiteral,
                            'L',        kReLiteral, 'O',    kReStop,    0};
  EXPECT_EQ(std::vector<uint8_t>(p.code, p.code + sizeof expect),
            std::vector<uint8_t>(expect, expect + sizeof expect));
}

TEST(Pattern, RefusesCodeThatDoesNotFit) {
  // '.', 97 literals, the end code and the 0 fill the 198 bytes; one literal more cannot fit.
  pattern_t p;
  const std::string fits = "." + std::string(97, 'a');
  EXPECT_EQ(re_compile(p, fits.c_str()), 1);
  const std::string too_long = "." + std::string(98, 'a');
  EXPECT_EQ(re_compile(p, too_long.c_str()), 0);
  // A plain pattern is stored as text and may be longer, up to the area.
  EXPECT_EQ(re_compile(p, std::string(197, 'a').c_str()), 1);
  // The closing 0 needs a byte too: 197 characters and the 0 fill the 198 bytes, and 198
  // characters do not fit.
  EXPECT_EQ(re_compile(p, std::string(198, 'a').c_str()), 0);
}

TEST(Pattern, ManyRepetitionsStayFast) {
  // Backtracking without memory would take exponential time here.
  std::string pat;
  for (int i = 0; i < 20; i++) pat += "a*";
  pat += "b";
  // Without a b, no way of sharing the a's among the twenty repetitions can succeed, which is the
  // worst case for backtracking.
  const std::string text(250, 'a');
  EXPECT_EQ(match(pat.c_str(), text.c_str()), 0);
  EXPECT_EQ(match(pat.c_str(), (std::string(300, 'a') + "b").c_str()), 0);  // b lies past 258
  EXPECT_EQ(match(pat.c_str(), (std::string(100, 'a') + "b").c_str()), 1);
}

// Receives what grepfile reports through its callbacks and can ask it to stop.
struct Collected {
  std::string out;
  std::vector<std::string> unopened;
  // Number of polls to let pass before asking for a stop; a negative value lets the scan run to
  // its end.
  int stop_after = -1;
  int polls = 0;
};

// The sink keeps a pointer to c, so c must outlive the scan. The callbacks capture nothing and get
// c back through ctx.
grep_sink_t sink(Collected& c) {
  grep_sink_t s;
  s.ctx = &c;
  s.put = [](void* ctx, const char* text) { static_cast<Collected*>(ctx)->out += text; };
  s.cannot_open = [](void* ctx, const char* name) {
    static_cast<Collected*>(ctx)->unopened.push_back(name);
  };
  s.stop = [](void* ctx) {
    auto* c = static_cast<Collected*>(ctx);
    // With stop_after 1, the first poll compares 1 > 1 and goes on, the second compares 2 > 1 and
    // stops. A negative stop_after ends the test early, so polls is not counted then.
    return c->stop_after >= 0 && ++c->polls > c->stop_after;
  };
  return s;
}

class GrepTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not overwrite one
    // another's file.
    path_ = std::filesystem::temp_directory_path() /
            ("velmora_grep_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream f(path_, std::ios::binary);
    f << "R:240101 alpha\nbeta\nR:240102 gamma\n";
  }
  void TearDown() override { std::filesystem::remove(path_); }
  int grep(const char* pattern, uint32_t options, Collected& c) {
    return grepfile(path_.c_str(), pattern, options, sink(c));
  }
  std::filesystem::path path_;
};

TEST_F(GrepTest, PrintsSelectedLines) {
  Collected c;
  EXPECT_EQ(grep("^r:", optbit('I'), c), 2);
  EXPECT_EQ(c.out, "R:240101 alpha\nR:240102 gamma\n");
}

TEST_F(GrepTest, InvertedWithNumbers) {
  Collected c;
  EXPECT_EQ(grep("^R:", optbit('V') | optbit('N'), c), 1);
  // The number is the line's place in the file, not its place among the printed lines.
  EXPECT_EQ(c.out, "2:beta\n");
}

TEST_F(GrepTest, CountOnly) {
  Collected c;
  // Lines are counted, not hits: "alpha" holds two a's and counts once.
  EXPECT_EQ(grep("a", optbit('C'), c), 3);
  EXPECT_EQ(c.out, "3 matching lines\n");
  Collected quiet;
  // X drops the summary line but leaves the returned count as it was.
  EXPECT_EQ(grep("a", optbit('C') | optbit('X'), quiet), 3);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(GrepTest, ShowsTheCompiledForm) {
  Collected c;
  EXPECT_EQ(grep("^b.", optbit('R') | optbit('C') | optbit('X'), c), 1);
  // Codes appear as numbers in parentheses and the letter as itself. X does not suppress this
  // line.
  EXPECT_EQ(c.out, "RegEx: \"(10)(12)(2)(1)b(4)(14)\"\n");
}

TEST_F(GrepTest, BadPatternAndMissingFile) {
  Collected c;
  EXPECT_EQ(grep("[x", 0, c), 0);
  EXPECT_EQ(c.out, "bad regular expression.\n");
  Collected m;
  // The result is 0 for a missing file as well as for no match; only cannot_open tells them apart.
  EXPECT_EQ(grepfile("no/such/file.vel", "x", 0, sink(m)), 0);
  ASSERT_EQ(m.unopened.size(), 1u);
  EXPECT_EQ(m.unopened[0], "no/such/file.vel");
  EXPECT_EQ(grepfile("", "x", 0, sink(m)), 0);
}

TEST_F(GrepTest, BreakStopsAtTheNextFiftyLineStep) {
  {
    // Opening the stream replaces the text from SetUp, and the inner block closes it so that all
    // lines are on disk before the scan reads them.
    std::ofstream f(path_, std::ios::binary);
    for (int i = 0; i < 500; i++) f << "line " << i << "\n";
  }
  Collected c;
  c.stop_after = 1;  // the second poll asks to stop
  EXPECT_EQ(grep("line", optbit('C') | optbit('X'), c), 100);
}

TEST_F(GrepTest, LongLinesAreReadInPieces) {
  {
    std::ofstream f(path_, std::ios::binary);
    f << std::string(300, 'x') << "needle\n";
  }
  Collected c;
  // The needle starts at character 300, beyond the 258 the matcher looks at, so it is found only
  // because the line's remainder is tested as a piece of its own.
  EXPECT_EQ(grep("needle", optbit('C') | optbit('X'), c), 1);
}

}  // namespace
}  // namespace velmora
