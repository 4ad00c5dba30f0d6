// Automatic sysop links, 7plus lines, the automatic-notice test, special uplinks and board
// name completion.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/kernel_harness.h"
#include "util/autoreply.h"
#include "util/board_complete.h"
#include "util/sevenplus.h"
#include "util/sysoplink.h"

namespace velmora {
namespace {

// Gives each test its own directory and a known box call, which autosysop compares with the call
// being connected to.
class SysopLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the box call is changed, so that TearDown puts back the configuration exactly
    // as it was.
    saved_ = cfg();
    std::snprintf(cfg().boxcall, sizeof cfg().boxcall, "QX0BOX");
  }
  void TearDown() override { cfg() = saved_; }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before autosysop reads it, and binary mode keeps the mixed line ends as written.
  void write(const std::string& text) { std::ofstream("asysop.vel", std::ios::binary) << text; }
  testing::temp_home home_;
  config_t saved_;
};

TEST_F(SysopLinkTest, Lines) {
  // Fields are the caller, the call connected to and a third call. With "none none" the link must
  // go to the box call itself with no third call, so QX0BOX-7 is refused for QX0ABC. DL1ABC needs
  // all three to match. The DL3ABC line lacks its last field and grants nothing.
  write("QX0ABC none none\r\nDL1ABC QX0BOX-7 DB0XYZ\r\nDL2ABC\n\nDL3ABC none\n");
  struct Case {
    const char* call;
    const char* to;
    const char* third;
    int expect;
  };
  const Case cases[] = {
      {"QX0ABC", "QX0BOX", "", 1},
      {"qx0abc", "qx0box", "", 1},
      {"QX0ABC", "QX0BOX-7", "", 0},
      {"QX0ABC", "QX0BOX", "DB0XYZ", 0},
      {"DL1ABC", "QX0BOX-7", "DB0XYZ", 1},
      {"DL1ABC", "QX0BOX-7", "", 0},
      {"DL1ABC", "QX0BOX", "DB0XYZ", 0},
      {"DL2ABC", "", "", 0},  // an incomplete line grants nothing
      {"DL3ABC", "QX0BOX", "", 0},
      {"DL9ZZZ", "QX0BOX", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(autosysop(c.call, c.to, c.third), c.expect);
  }
}

TEST_F(SysopLinkTest, MissingFileAndLongLines) {
  EXPECT_EQ(autosysop("QX0ABC", "QX0BOX", ""), 0);
  // The first line is far longer than any valid entry; it must neither match nor swallow the entry
  // that follows.
  write(std::string(400, 'x') + "\nQX0ABC none none");  // last line without a line end
  EXPECT_EQ(autosysop("QX0ABC", "QX0BOX", ""), 1);
}

// Bit-by-bit form of the 7plus line CRC.
uint16_t slow_crc(const std::string& s) {
  uint16_t v = 0;
  for (unsigned char c : s)
    for (int b = 7; b >= 0; b--) {
      // The top bit is read before the shift because the 16-bit value loses it. Message bits enter
      // at the low end, so the result is the bare remainder with no zero bits appended.
      const bool top = v & 0x8000;
      v = static_cast<uint16_t>((v << 1) | ((c >> b) & 1));
      if (top) v ^= 0x1021;
    }
  return v;
}

// Inverts sevenplus_value by trying each byte from 33 to 252, so the test needs no code table of
// its own. A value without a code gives 0, which would end the text early.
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
  // Byte 42 is skipped, so 41 stands for 8 and 43 for 9. Code that subtracts 33 would be wrong
  // from here on.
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
  // 37 shares no factor with 216, so the 64 data characters all differ and spread over the code
  // range.
  for (int i = 0; i < 64; i++) data += code_char((i * 37) % 216);
  const std::string good = code_line(data, 5);
  ASSERT_EQ(good.size(), 67u);
  EXPECT_EQ(sevenplusline(good.c_str()), 1);
  EXPECT_EQ(sevenplusline((good + "\xB0\xB0\xB0").c_str()), 1);  // up to 71 characters
  std::string bad = good;
  // Picks whichever of the two characters is not there already, so the line is certain to change
  // and its check value to fail.
  bad[10] = bad[10] == '!' ? '"' : '!';
  EXPECT_EQ(sevenplusline(bad.c_str()), 0);
  // Shorter than the check value: never read past the text.
  EXPECT_EQ(sevenplusline(good.substr(0, 66).c_str()), 0);
  EXPECT_EQ(sevenplusline(good.substr(0, 64).c_str()), 0);
  EXPECT_EQ(sevenplusline((good + "abcde").c_str()), 0);  // 72 characters
  // 62 filler characters and three marker bytes make 65. The line is too short to hold a check
  // value, yet is recognised by its markers and reported as 2 rather than 1.
  std::string header(62, 'x');
  header += "\xB0\xB1\xB2";
  EXPECT_EQ(sevenplusline(header.c_str()), 2);
  EXPECT_EQ(sevenplusline("short"), 0);
}

// A non-zero time marks the call as a known mailbox; here that is DB0XYZ alone.
vtime_t mailbox_time(const char* call) { return std::strcmp(call, "DB0XYZ") == 0 ? 1000 : 0; }

TEST(AutoReply, Cases) {
  autoreply_mail_t base;
  base.title = "Hello";
  base.from = "dl1abc";
  base.to = "DL2ABC";
  base.type = 'P';
  base.usermail = true;
  base.hadr_time = mailbox_time;
  // The base mail must pass first. Each refused case below changes one field of it, so a 0 can
  // only come from that field.
  EXPECT_EQ(autoreplyok(base), 1);
  struct Case {
    const char* what;
    autoreply_mail_t mail;
  };
  std::vector<Case> cases;
  for (const char* t : {"UNKNOWN x", "HOLD: y", "CP DL1ABC", "New call"}) {
    autoreply_mail_t m = base;
    m.title = t;
    cases.push_back({t, m});
  }
  autoreply_mail_t m = base;
  m.from = "ALL";
  cases.push_back({"sender no call", m});
  m = base;
  // The sender is "dl1abc" in lower case, so this also shows that the two calls are compared
  // without regard to case.
  m.to = "DL1ABC";
  cases.push_back({"to oneself", m});
  m = base;
  m.usermail = false;
  cases.push_back({"not in a personal box", m});
  m = base;
  m.type = 'B';
  cases.push_back({"bulletin", m});
  m = base;
  m.from = "DB0XYZ";
  cases.push_back({"sender is a mailbox", m});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(autoreplyok(c.mail), 0);
  }
  m = base;
  m.title = "hold me";  // case-sensitive
  EXPECT_EQ(autoreplyok(m), 1);
}

TEST(PlainUplink, Cases) {
  for (const char* u : {"Import", "TCP/IP", "HTTP", "POP3", "SMTP", "NNTP"})
    EXPECT_EQ(plainuplink(u), 0) << u;
  // Names are matched whole and by case: "import" and "TCP" are ordinary uplinks although "Import"
  // and "TCP/IP" are special.
  for (const char* u : {"", "DB0XYZ", "import", "TCP"}) EXPECT_EQ(plainuplink(u), 1) << u;
}

const char* const kBoards[] = {"TECH", "TEST", "SOFT/LINUX", "SOFT/LINKS", "ALL", "HAM/DX"};
const char* board_path(void*, int i) { return kBoards[i]; }
// The count must match kBoards, since board_path indexes the array without a check.
board_list_t boards() { return {6, board_path, nullptr}; }
int g_ambiguous = 0;
void note_ambiguous(const char*) { g_ambiguous++; }

TEST(BoardComplete, Cases) {
  struct Case {
    const char* name;
    const char* result;
    board_completion how;
  };
  // Only the part after the last '/' is compared and returned: LINU becomes LINUX, not SOFT/LINUX.
  // LIN fits both LINUX and LINKS, so the name is emptied and the callback told. TEST is already
  // complete and stays.
  const Case cases[] = {
      {"TE", "", board_completion::kAmbiguous},
      {"TEC", "TECH", board_completion::kReplaced},
      {"TEST", "TEST", board_completion::kKept},
      {"tec", "TECH", board_completion::kReplaced},
      {"LINU", "LINUX", board_completion::kReplaced},
      {"LIN", "", board_completion::kAmbiguous},
      {"D", "D", board_completion::kKept},            // one character
      {"DL1ABC", "DL1ABC", board_completion::kKept},  // a call sign
      {"XYZ", "XYZ", board_completion::kKept},        // no candidate
      {"DX", "DX", board_completion::kKept},          // short name below HAM
      {"HAM", "HAM", board_completion::kKept},        // the part before '/' is not a short name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char name[20];
    std::snprintf(name, sizeof name, "%s", c.name);
    // Cleared for each case, because the check below expects exactly one call for an ambiguous
    // name and none otherwise.
    g_ambiguous = 0;
    EXPECT_EQ(boardcomplete(name, sizeof name, boards(), note_ambiguous), c.how);
    EXPECT_STREQ(name, c.result);
    EXPECT_EQ(g_ambiguous, c.how == board_completion::kAmbiguous ? 1 : 0);
  }
  // A completion that does not fit the caller's buffer leaves the name alone.
  char small[5] = "LINU";
  EXPECT_EQ(boardcomplete(small, sizeof small, boards(), nullptr), board_completion::kKept);
  EXPECT_STREQ(small, "LINU");
}

}  // namespace
}  // namespace velmora
