// The keyword matcher, the restriction lists, the masking of secrets and the challenge and
// PRIV checks.
#include "session/command.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "session/login.h"
#include "session/session.h"
#include "session_harness.h"

namespace velmora {
namespace {

// Each row gives the typed line, the number keyword() must return and what the pointer must show
// afterwards. A match moves the pointer past the word and the blanks behind it. Without a match
// the number is 0 and the pointer stays at the start.
TEST(Keyword, AbbreviationsSelectTheFirstKeywordThatStartsWithThem) {
  struct row {
    const char* input;
    int number;
    const char* rest;
  };
  // Where keywords share a beginning, table order decides: RE gives kCmdRead, and only REP reaches
  // kCmdReply. A word with letters too many, such as QUITX, matches nothing. An equals sign ends
  // the word but stays in the rest, so NAME=Otto leaves =Otto.
  const row rows[] = {
      {"S", kCmdSend, ""},
      {"SB", kCmdSb, ""},
      {"SBX", 0, "SBX"},
      {"sp qx1abc", kCmdSp, "qx1abc"},
      {"R 12", kCmdRead, "12"},
      {"REP", kCmdReply, ""},
      {"RE", kCmdRead, ""},
      {"BIN", 57, ""},
      {"BIN-T", 58, ""},
      {"F", kCmdForward, ""},
      {"F>", kCmdFwdMode, ""},
      {"ST CPU", kCmdStatus, "CPU"},
      {"STATUS   CPU", kCmdStatus, "CPU"},
      {"A", kCmdAlter, ""},
      {"QUIT", kCmdQuit, ""},
      {"Q", kCmdQuit, ""},
      {"QUITX", 0, "QUITX"},
      {"LOGO", kCmdLogout, ""},
      {"LO", kCmdLog, ""},
      {"CONVERT", 70, ""},
      {"CONV", kCmdConvers, ""},
      {"CONVA", 68, ""},
      {"?", kCmdQuestion, ""},
      {"(", 59, ""},
      {"(W", 66, ""},
      {"<", 65, ""},
      {"#", 56, ""},
      {"CHECKC", kCmdCheckcount, ""},
      {"CHECK", kCmdCheck, ""},
      {"C", kCmdCheck, ""},
      {"CP", kCmdCp, ""},
      {"WH", kCmdWhoami, ""},
      {"W", kCmdWrite, ""},
      {"NAME=Otto", kCmdName, "=Otto"},
      {"", 0, ""},
      {"XYZ", 0, "XYZ"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.input);
    const char* p = r.input;
    EXPECT_EQ(keyword(user_keywords(), p, 0), r.number);
    EXPECT_STREQ(p, r.rest);
  }
}

// The result is the table index plus one, which keeps 0 free for no match. A keyword must stand
// before longer ones that begin with it: if BIN-T came ahead of BIN, the full word BIN would
// select BIN-T as its abbreviation.
TEST(Keyword, EveryKeywordMatchesItselfAndTheTableHas97Entries) {
  const char* const* k = user_keywords();
  int n = 0;
  // The table ends with an empty string, not a null pointer, so the first character is tested.
  for (; k[n][0]; ++n) {
    SCOPED_TRACE(k[n]);
    const char* p = k[n];
    EXPECT_EQ(keyword(k, p, 0), n + 1);
  }
  EXPECT_EQ(n, kUserCommands);
}

// The third argument is the least number of letters. With 2, D is refused although DELETE starts
// with it, while DI is long enough and gives 2 for DIR.
TEST(Keyword, MinimumLengthRefusesShortAbbreviations) {
  const char* table[] = {"DELETE", "DIR", ""};
  const char* p = "D";
  EXPECT_EQ(keyword(table, p, 2), 0);
  p = "DI";
  EXPECT_EQ(keyword(table, p, 2), 2);
}

// Only the secret is replaced, by three stars whatever its length. The text before it stays byte
// for byte, including case, tabs and the blanks around an equals sign.
TEST(MaskSecrets, PasswordsNeverReachTheLogs) {
  struct row {
    const char* line;
    const char* masked;
  };
  // PW alone does not trigger the mask: DIR PW passes unchanged, and PWLINE counts as a different
  // word. The commands and TTYPW are also recognised in short forms, such as A T.
  const row rows[] = {
      {"ALTER PW geheim", "ALTER PW ***"},
      {"a pw geheim", "a pw ***"},
      {"ALTER TTYPW abc", "ALTER TTYPW ***"},
      {"SETUSER QX1ABC PW geheim", "SETUSER QX1ABC PW ***"},
      {"PRIV abcd", "PRIV ***"},
      {"pr abcd", "pr ***"},
      {"ALTER NAME Otto", "ALTER NAME Otto"},
      {"DIR PW", "DIR PW"},
      // Every form the ALTER parser takes as a password change, and blanks that are tabs.
      {"ALTER PW=secret", "ALTER PW=***"},
      {"ALTER PW = secret", "ALTER PW = ***"},
      {"ALTER \tPW secret", "ALTER \tPW ***"},
      {"ALTER\tPW secret", "ALTER\tPW ***"},
      {"ALTER PW\tsecret", "ALTER PW\t***"},
      {"A T secret", "A T ***"},
      {"a ttyp=abc", "a ttyp=***"},
      {"ALTER PWLINE 1", "ALTER PWLINE 1"},
      {"SETU QX1ABC PW=geheim", "SETU QX1ABC PW=***"},
      {"SETUSER QX1ABC T abc", "SETUSER QX1ABC T ***"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    char out[140];
    mask_secrets(r.line, out, sizeof out);
    EXPECT_STREQ(out, r.masked);
  }
}

TEST(Challenge, PositionsAreDistinctAboveFourCharacters) {
  // The plus turns the lambda into a plain function pointer, so its counter has to be static. It
  // serves only the two-character password below, where positions have to repeat anyway.
  auto rnd = +[] {
    static int v = 0;
    return v++ % 3;  // draws that repeat often
  };
  for (const char* pw : {"abcdef", "abcdefghijk"}) {
    SCOPED_TRACE(pw);
    // The generator state is static and runs on from the first password to the second. The shift
    // skips the low bits, which repeat quickly in this kind of generator, and the mask keeps draws
    // between 0 and 32767.
    challenge_t c = make_challenge(
        pw, +[] {
          static unsigned v = 1;
          v = v * 1103515245u + 12345u;
          return int((v >> 16) & 0x7fff);
        });
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < i; ++j) EXPECT_NE(c.pos[i], c.pos[j]);
    // Positions count from 1, hence the subtraction: position 3 of abcdef expects c.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.expected[size_t(i)], pw[c.pos[i] - 1]);
  }
  // A password of two characters is still asked for five, each from position 1 or 2.
  challenge_t shortpw = make_challenge("ab", rnd);
  EXPECT_EQ(shortpw.expected.size(), 5u);
  for (int p : shortpw.pos) EXPECT_TRUE(p == 1 || p == 2);
  EXPECT_EQ(shortpw.prompt.substr(0, 1), " ");
}

// The expected text must appear in one piece and in the same case. Text around it is ignored, but
// a blank inside, as in cda eb, breaks it.
TEST(Challenge, AnswerMayBePaddedButNotReordered) {
  struct row {
    const char* line;
    bool ok;
  };
  const row rows[] = {{"cdaeb", true},  {"xx cdaeb yy", true}, {"CDAEB", false},
                      {"cdabe", false}, {"cda eb", false},     {"", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(challenge_answer_ok(r.line, "cdaeb"), r.ok);
  }
}

// The rows follow ((minute + day) % 60) * 27 + hour. Minute 30 on day 31 gives 61, wrapped to 1,
// so at hour 12 the position is 27 + 12 = 39. Minute 59 on day 1 wraps to 0 and leaves just the
// hour.
TEST(Priv, PositionFollowsMinuteDayAndHour) {
  struct row {
    int minute, mday, hour;
    long pos;
  };
  const row rows[] = {
      {0, 1, 0, 27}, {59, 1, 23, 23}, {30, 31, 12, 1 * 27 + 12}, {10, 20, 5, 30 * 27 + 5}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.pos);
    EXPECT_EQ(priv_offset(r.minute, r.mday, r.hour), r.pos);
  }
}

TEST(Downlink, AnswersTheFiveNumberChallengeWithTheRightGroup) {
  // A fixed series of draws makes the answer repeatable. The array is static so that the lambda
  // can read it without a capture, which a function pointer does not allow.
  static int seq[64];
  for (int i = 0; i < 64; ++i) seq[i] = i * 7 + 3;
  std::string a = downlink_answer(
      "QX0XYZ> 1 3 5 2 4", "abcdefgh", +[] {
        static int i = 0;
        return seq[i++ % 64];
      });
  // The answer is 30 characters and a newline. This check is fatal because back() must not be
  // called on an empty string.
  ASSERT_EQ(a.size(), 31u);
  EXPECT_EQ(a.back(), '\n');
  // Positions 1 3 5 2 4 of abcdefgh are a, c, e, b, d, and they must stand together within the
  // padding.
  EXPECT_NE(a.find("acebd"), std::string::npos) << a;
  // Not a challenge line: no answer.
  EXPECT_EQ(downlink_answer("Hello there", "abcdefgh"), "");
  // The numeric scheme: digits times password digits.
  EXPECT_EQ(downlink_answer("12) 12345", "11111"), "15\n");
}

class PasswdFile : public testing::session_test {};

// The file starts with a password that belongs to no call, followed by pairs of lines with a call
// and its password. The lookup ignores case and accepts a colon after the call.
TEST_F(PasswdFile, DownlinkUsesOnlyTheListedRemotesPassword) {
  testing::write_file("passwd.vel",
                      "localsecret\r\nQX0ABC\r\nabcsecret\r\nQX0DEF:\r\ndefsecret\r\n");
  std::string pw;
  EXPECT_TRUE(passwd_lookup("QX0ABC", pw));
  EXPECT_EQ(pw, "abcsecret");
  EXPECT_TRUE(passwd_lookup("qx0def", pw));
  EXPECT_EQ(pw, "defsecret");
  // The preset value shows that a failed lookup writes nothing, neither the first line of the file
  // nor a neighbour's password.
  pw = "unchanged";
  EXPECT_FALSE(passwd_lookup("QX0XYZ", pw));
  EXPECT_EQ(pw, "unchanged");
}

TEST(PasswordScheme, NamesAndValues) {
  struct row {
    const char* name;
    int value;
  };
  // An empty or unknown name gives 101, which stays distinct from 100 for a scheme switched off.
  // The way back is not symmetric: OFF and inactive both give 100, and 100 is always shown as
  // inactive.
  for (row r : {row{"VELTRA", 0}, row{"veltra", 0}, row{"OFF", 100}, row{"inactive", 100},
                row{"", 101}, row{"other", 101}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(pwtype_value(r.name), r.value);
  }
  EXPECT_STREQ(pwtype_name(0), "VELTRA");
  EXPECT_STREQ(pwtype_name(100), "inactive");
}

}  // namespace
}  // namespace velmora
