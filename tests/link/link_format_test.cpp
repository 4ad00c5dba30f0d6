// Tables of cases for the texts the link layer makes: call fields, connect texts, monitor
// lines, the tnc answers and link.vel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/l2.h"
#include "link/link_config.h"

namespace velmora {
namespace {

l2callfield_t field(const char* call) {
  l2callfield_t f{};
  // EXPECT_TRUE is used because an ASSERT macro needs a function that returns nothing. After a
  // refused call the test goes on with whatever the field then holds, and the message names the
  // call.
  EXPECT_TRUE(l2_textfield(call, f)) << call;
  return f;
}

// The rows sit on both sides of each limit. Six characters pass and seven fail; SSID 15 passes and
// 16 fails. SSID 0 is accepted but dropped from the result, so N0CALL-0 gives N0CALL, while -007
// is refused although its value would be 7. Lower case comes back in capitals.
TEST(CallField, OnlyLettersDigitsAndSsidPass) {
  struct {
    const char* in;
    const char* out;  // "" = refused
  } cases[] = {
      {"DL1ABC", "DL1ABC"},
      {"dl1abc-7", "DL1ABC-7"},
      {"N0CALL-0", "N0CALL"},
      {"N0CALL-15", "N0CALL-15"},
      {"N0CALL-16", ""},
      {"N0CALL-", ""},
      {"DL1ABCD", ""},
      {"", ""},
      {"-1", ""},
      {"DL1 AB", ""},
      {"DL1AB\x01", ""},
      {"DL/ABC", ""},
      {"DL1ABC-1-2", ""},
      {"DL1ABC-007", ""},
      {"TCP", "TCP"},
      {"A", "A"},
      {"DL1\xc4", ""},
      {"SYSOP;X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(l2_cleancall(c.in), c.out);
  }
}

TEST(CallField, FieldTextShowsControlCharactersAndSkipsBlanks) {
  // Six characters are followed by the SSID byte. The value 1 is shown as ^A, the comma and the
  // blanks leave nothing in the text, and 0x67 & 0x0F gives the 7 after the dash.
  l2callfield_t f = {'D', 'L', 1, ',', ' ', ' ', 0x67};  // SSID 7 in the low bits
  EXPECT_EQ(l2_fieldtext(f), "DL^A-7");
  // 0x60 has zero in its low four bits, and SSID 0 is shown without a suffix.
  l2callfield_t g = {'N', '0', 'X', ' ', ' ', ' ', 0x60};
  EXPECT_EQ(l2_fieldtext(g), "N0X");
}

TEST(CallField, AddressSkipsViaAndRefusesBadDigipeaters) {
  l2frame_t b;
  // The word "via" must not count as a digipeater, and a comma separates calls just as a blank
  // does, so two digipeaters remain.
  ASSERT_TRUE(l2_address(b, "N0BOX-8", "db0abc via db0dig,DB0XY-2"));
  EXPECT_EQ(l2_fieldtext(b.to), "DB0ABC");
  EXPECT_EQ(l2_fieldtext(b.from), "N0BOX-8");
  // An ASSERT, because the next two lines are meaningful only when both entries were filled.
  ASSERT_EQ(b.ndigi, 2);
  EXPECT_EQ(l2_fieldtext(b.digi[0]), "DB0DIG");
  EXPECT_EQ(l2_fieldtext(b.digi[1]), "DB0XY-2");
  l2frame_t untouched;
  // The destination is valid here and just the digipeater is bad, yet the whole address is
  // refused. The count checked below must still be 0, so a caller finds no half-made path.
  EXPECT_FALSE(l2_address(untouched, "N0BOX", "DB0ABC BAD*DIGI"));
  EXPECT_FALSE(l2_address(untouched, "N0BOX", "  "));
  EXPECT_EQ(untouched.ndigi, 0);
}

// With digipeaters the text names the last one and then the first. A single one therefore appears
// twice, and of AAA, BBB, CCC the middle one is left out. Without digipeaters the uplink name
// follows the call, if there is one.
TEST(ConnectText, DigipeatersGiveLastThenFirst) {
  struct {
    const char* remote;
    std::vector<const char*> digis;
    const char* uplink;
    const char* text;
  } cases[] = {
      {"DL1ABC-7", {}, "", "DL1ABC-7"},
      {"DL1ABC", {"DB0AAA"}, "", "DL1ABC DB0AAA DB0AAA"},
      {"DL1ABC", {"DB0AAA", "DB0BBB-3"}, "", "DL1ABC DB0BBB-3 DB0AAA"},
      {"DL1ABC", {"DB0AAA", "DB0BBB", "DB0CCC"}, "", "DL1ABC DB0CCC DB0AAA"},
      {"DL1ABC", {}, "TCP", "DL1ABC TCP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    l2desc_t d;
    d.remote = field(c.remote);
    // The count must agree with the entries filled in the next line, since the field array itself
    // does not tell how many are in use.
    d.ndigi = uint8_t(c.digis.size());
    for (size_t k = 0; k < c.digis.size(); ++k) d.digi[k] = field(c.digis[k]);
    snprintf(d.uplink, sizeof d.uplink, "%s", c.uplink);
    EXPECT_EQ(l2_connecttext(d), c.text);
  }
}

// The rows are filled by position, so the order of the members is part of the table: moving one
// changes the meaning of every row without a compile error.
struct frame_case {
  const char* name;
  // command and poll together choose the letter: 1 and 1 give P, 1 and 0 give C, 0 and 1 give F, 0
  // and 0 give R. nr is printed before ns, so 3 and 5 give I35. ndone tells how many digipeaters
  // get a star.
  uint8_t type, command, poll, pid, nr, ns, dama, tx, ndone;
  std::vector<const char*> digis;
  std::string info;
  std::string text;
};

TEST(MonitorLine, EveryFrameType) {
  // 41 bytes, 11 of them control characters, are expected as a byte count instead of text.
  // Together with the next string this pins the limit from both sides.
  std::string bin41(41, 'A');
  for (int i = 0; i < 11; ++i) bin41[size_t(i)] = char(1);
  // One byte shorter, and still shown as text although every byte is a control character. The 0x01
  // bytes are expected unchanged, unlike the 0x07 in the table, which becomes '#'.
  std::string ctl40(40, char(1));
  std::string tcpip(30, 'x');
  // The first 40 bytes are not shown for TCP/IP, so "GET /" is what remains of 45. The 30 bytes
  // above are too short to leave anything after the tag.
  std::string tcpip_long = std::string(40, char(0)) + "GET /";
  frame_case cases[] = {
      {"I", kFrameI, 1, 0, 0xF0, 3, 5, 0, 0, 0, {}, "hello\r", "\nR0 DL1ABC>N0BOX>I35,C,F0\nhello"},
      {"I with text lines",
       kFrameI,
       1,
       1,
       0xF0,
       0,
       1,
       0,
       1,
       0,
       {},
       "a\rb\x07",
       "\nT0 DL1ABC>N0BOX>I01,P,F0\na\nb#"},
      {"RR", kFrameRR, 0, 1, 0, 6, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>RR6,F"},
      {"RNR", kFrameRNR, 0, 0, 0, 2, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>RNR2,R"},
      {"REJ", kFrameREJ, 1, 0, 0, 1, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>REJ1,C"},
      {"SABM", kFrameSABM, 1, 1, 0, 0, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>SABM,P"},
      {"DISC", kFrameDISC, 1, 1, 0, 0, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>DISC,P"},
      {"DM", kFrameDM, 0, 1, 0, 0, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>DM,F"},
      {"UA", kFrameUA, 0, 0, 0, 0, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>UA,R"},
      {"FRMR", kFrameFRMR, 0, 0, 0, 0, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>FRMR,R"},
      {"UI",
       kFrameUI,
       1,
       0,
       0xF0,
       0,
       0,
       0,
       0,
       0,
       {},
       "beacon",
       "\nR0 DL1ABC>N0BOX>UI,C,F0\nbeacon"},
      {"unknown", 77, 1, 0, 0, 0, 0, 0, 0, 0, {}, "", "\nR0 DL1ABC>N0BOX>??,C"},
      {"DAMA", kFrameI, 1, 0, 0xF0, 0, 0, 1, 0, 0, {}, "x", "\nR0 DL1ABC>N0BOX>I00,C,F0,DAMA\nx"},
      {"digipeaters",
       kFrameUA,
       0,
       1,
       0,
       0,
       0,
       0,
       0,
       1,
       {"DB0AAA", "DB0BBB-2"},
       "",
       "\nR0 DL1ABC/DB0AAA*/DB0BBB-2>N0BOX>UA,F"},
      {"binary 41",
       kFrameI,
       1,
       0,
       0xF0,
       0,
       0,
       0,
       0,
       0,
       {},
       bin41,
       "\nR0 DL1ABC>N0BOX>I00,C,F0\n<BIN 41 Bytes>"},
      {"control 40 is text",
       kFrameI,
       1,
       0,
       0xF0,
       0,
       0,
       0,
       0,
       0,
       {},
       ctl40,
       "\nR0 DL1ABC>N0BOX>I00,C,F0\n" + ctl40},
      {"TCP/IP short",
       kFrameUI,
       1,
       0,
       0xCC,
       0,
       0,
       0,
       0,
       0,
       {},
       tcpip,
       "\nR0 DL1ABC>N0BOX>UI,C,CC <TCP/IP>"},
      {"TCP/IP long",
       kFrameI,
       1,
       0,
       0xCD,
       0,
       0,
       0,
       0,
       0,
       {},
       tcpip_long,
       "\nR0 DL1ABC>N0BOX>I00,C,CD <TCP/IP>\nGET /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new frame for each case, so that no digipeater or flag of the row before is carried over.
    l2frame_t f;
    f.from = field("DL1ABC");
    f.to = field("N0BOX");
    f.type = c.type;
    f.command = c.command;
    f.poll = c.poll;
    f.pid = c.pid;
    f.nr = c.nr;
    f.ns = c.ns;
    f.dama = c.dama;
    f.transmitted = c.tx;
    f.ndone = c.ndone;
    f.ndigi = uint8_t(c.digis.size());
    for (size_t k = 0; k < c.digis.size(); ++k) f.digi[k] = field(c.digis[k]);
    // The frame just points into the row's string, which must outlive it. The length goes
    // separately, so zero bytes inside the data do not end it.
    f.info = reinterpret_cast<const uint8_t*>(c.info.data());
    f.infolen = uint16_t(c.info.size());
    EXPECT_EQ(l2_frametext(f), c.text);
  }
}

// The rows build on each other and cannot be reordered. "TRACE 2" sets bit 2, which is 0x0004, and
// "tr 0" leaves 0x0001. Switching off clears the mode but keeps that mask, and the syntax errors
// after it must change neither.
TEST(TncCommand, Answers) {
  struct {
    const char* arg;
    const char* answer;
    uint16_t mask;
    uint8_t mode;
  } cases[] = {
      {"trace -", "TRACE 0xFFFF\n", 0xFFFF, 3},
      {"TRACE 2", "TRACE 0x0004\n", 0x0004, 3},
      {"tr 0", "TRACE 0x0001\n", 0x0001, 3},
      {"TRACE", "TRACE off\n", 0x0001, 0},
      {"TRACE off", "TRACE off\n", 0x0001, 0},
      {"MODE 1", "Syntax: tnc trace <value>\n", 0x0001, 0},
      {"TXDELAY 30", "Syntax: tnc trace <value>\n", 0x0001, 0},
      {"", "Syntax: tnc trace <value>\n", 0x0001, 0},
      {"TRACEX 1", "Syntax: tnc trace <value>\n", 0x0001, 0},
  };
  // The filter is shared by the whole process, so it is reset before the first row.
  l2().filter = l2filter_t{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(l2_tncanswer(c.arg), c.answer);
    EXPECT_EQ(l2().filter.portmask, c.mask);
    EXPECT_EQ(l2().filter.mode, c.mode);
  }
}

TEST(LinkConfig, LinesAndErrors) {
  link_config_t c;
  std::vector<std::string> errors;
  parse_link_config(
      "# comment\n"
      "sessions 12\n"
      "tcp listen 127.0.0.1:7000   # users\n"
      "tcp route db0abc 127.0.0.1:7001 secret\n"
      "tcp route DB0XYZ-3 host.example:23\n"
      "agw server 127.0.0.1:8010\n"
      "agw radio 1\n"
      "tcp route BAD*CALL 1.2.3.4:5\n"
      "tcp listen nohost\n"
      "sessions 0\n"
      "warp 9\n",
      c, &errors);
  // The later "sessions 0" is refused and must not disturb the 12 set before. In the same way "tcp
  // listen nohost" leaves port 7000 in place.
  EXPECT_EQ(c.sessions, 12);
  EXPECT_TRUE(c.tcp);
  EXPECT_EQ(c.tcp_port, 7000);
  ASSERT_EQ(c.routes.size(), 2u);
  EXPECT_EQ(c.routes[0].call, "DB0ABC");
  EXPECT_EQ(c.routes[0].password, "secret");
  EXPECT_EQ(c.routes[1].call, "DB0XYZ-3");
  EXPECT_EQ(c.routes[1].host, "host.example");
  EXPECT_EQ(c.routes[1].port, 23);
  EXPECT_TRUE(c.agw);
  EXPECT_EQ(c.agw_port, 8010);
  EXPECT_EQ(c.agw_radio, 1);
  EXPECT_FALSE(c.sim);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].rfind("line 8:", 0), 0u);
  EXPECT_EQ(errors[3].rfind("line 11:", 0), 0u);
}

// The value is given in seconds and kept in milliseconds: 300 gives 300000. A missing, zero,
// non-numeric or too large value adds one error and leaves the default of 120000.
TEST(LinkConfig, LinkTimeout) {
  struct {
    const char* line;
    int ms;
    size_t errors;
  } cases[] = {{"", 120000, 0},
               {"timeout 1\n", 1000, 0},
               {"timeout 300\n", 300000, 0},
               {"timeout 0\n", 120000, 1},
               {"timeout x\n", 120000, 1},
               {"timeout\n", 120000, 1},
               {"timeout 86401\n", 120000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    link_config_t conf;
    std::vector<std::string> errors;
    parse_link_config(c.line, conf, &errors);
    EXPECT_EQ(conf.timeout_ms, c.ms);
    EXPECT_EQ(errors.size(), c.errors);
  }
}

TEST(LinkConfig, DefaultRunsNothingButTheDemoRunsTcpOnLoopback) {
  // Both texts report into the same error list, so one check covers the two built-in
  // configurations.
  link_config_t plain, demo;
  std::vector<std::string> errors;
  parse_link_config(default_link_config(false), plain, &errors);
  parse_link_config(default_link_config(true), demo, &errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(plain.tcp || plain.agw || plain.sim);
  EXPECT_TRUE(demo.tcp);
  EXPECT_EQ(demo.tcp_host, "127.0.0.1");
  EXPECT_EQ(demo.tcp_port, 6300);
  EXPECT_FALSE(demo.agw || demo.sim);
}

}  // namespace
}  // namespace velmora
