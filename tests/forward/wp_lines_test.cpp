// White Pages lines: the checksum, each writer's exact line, and tables of received M, B, E,
// R and "On" lines that must be taken or refused.
#include "forward/wp_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config.h"
#include "kernel/kernel_settings.h"
#include "platform/clock.h"
#include "util/time.h"

namespace velmora {
namespace {

// Checks White Pages lines in both directions, with writers turning records into text and parsers
// turning text back into records. A WP line is a checksum in two hex digits, a blank and the body;
// the "On" and EM lines carry no checksum. Times go out 18000 s lower than they are stored and get
// the 18000 back on reading, and writers add one to the hop count. The received lines are mostly
// built with wp_line(), so their checksum fits and a refusal comes from the fields. Age and future
// checks measure against this constant, which the fixture also sets as the clock.
constexpr vtime_t kNow = 1135425600;  // 24 December 2005 12:00:00 UTC

// The clock, the configuration and the kernel settings are shared by the whole program, so each
// test starts by setting them to known values.
class WpLines : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = kNow;
    platform::set_clock(&clock_);
    time_reset_for_tests();
    // The whole configuration is reset first, since doing it later would wipe the box call set
    // below.
    cfg() = config_t{};
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0CALL");
    kernel_settings().summertime = 0;
    kernel_settings().pcisutc = 1;
  }
  // clock_ dies with the fixture, so the global pointer to it must be taken back first.
  void TearDown() override { platform::set_clock(nullptr); }
  platform::manual_clock clock_;
};

// The checksum covers the type letter and everything after it.
TEST_F(WpLines, VersionLineChecksum) {
  // 86 + 32 + 49 + 48 = 215, which is 0xD7.
  EXPECT_EQ(wp_checksum("V 10"), 0xD7);
  EXPECT_EQ(wp_line_v(), "D7 V 10");
  // An empty body sums to 0, and the blank after the checksum stays.
  EXPECT_EQ(wp_line(""), "00 ");
  EXPECT_EQ(wp_checksum(std::string(2, char(0xFF))), 0xFE);  // the sum wraps at 8 bits
}

TEST_F(WpLines, WritersShiftTimeAndCountAHop) {
  wprec_t m;
  strcpy(m.call, "DL1ABC");
  strcpy(m.home, "DB0AAA.#BAY.DEU.EU");
  strcpy(m.bid, "123456DB0AAA");
  strcpy(m.source, "DB0AAA");
  strcpy(m.name, "Hans");
  // Goes out as 100000 - 18000 = 82000, and the hop count 1 as 2. The zip and qth left unset
  // appear as question marks.
  m.time = 100000;
  m.hops = 1;
  std::string body = "M DL1ABC DB0AAA.#BAY.DEU.EU 123456DB0AAA 82000 DB0AAA 2 \"Hans\" ? \"?\"";
  EXPECT_EQ(wp_line_m(m), wp_line(body));
  // The EM form has the same shifted time but no checksum, hop count or name.
  EXPECT_EQ(em_line_m(m), "M @ THEBOX < DL1ABC $123456DB0AAA DB0AAA.#BAY.DEU.EU 82000");

  wprec_t r;
  strcpy(r.call, "DB0AAA");
  r.version = 10;
  // 18001 - 18000 = 1, the smallest positive time on the line. In the expected text the numbers
  // are version 10, time 1, hops 1 and quality 0.
  r.time = 18001;
  r.hops = 0;
  r.quality = 0;
  EXPECT_EQ(wp_line_r(r), wp_line("R DB0AAA 10 1 1 0"));

  wp_erase_t e;
  strcpy(e.address, "THEBOX");
  strcpy(e.sender, "DL1ABC");
  strcpy(e.bid, "E1234DB0AAA");
  strcpy(e.erased, "4711DB0AAA");
  strcpy(e.origin, "DB0AAA");
  strcpy(e.reason, "#E");
  EXPECT_EQ(wp_line_e(e), wp_line("E THEBOX DL1ABC E1234DB0AAA 4711DB0AAA DB0AAA 1 \"#E\""));
  EXPECT_EQ(em_line_e(e), "E @ THEBOX < DL1ABC $E1234DB0AAA 4711DB0AAA");

  // 118000 goes out as 100000; BLines reads the same number back as 118000.
  EXPECT_EQ(wp_line_ownbox("N0CALL.#LOCAL.USA.NOAM", "N0SYS", "N0CALL", 118000),
            wp_line("B N0CALL.#LOCAL.USA.NOAM 10 0 N0SYS AX25 N0CALL 100000 1"));
}

// Blanks separate the fields of this line, so those inside a name or town are sent as dashes and
// turned back on reading.
TEST_F(WpLines, FbbLineDashesBlanks) {
  wprec_t m;
  strcpy(m.call, "DL1ABC");
  strcpy(m.home, "DB0AAA.#BAY.DEU.EU");
  strcpy(m.name, "Hans Otto");
  strcpy(m.zip, "80000");
  strcpy(m.qth, "Bad Toelz");
  m.time = kNow;
  EXPECT_EQ(fbb_wp_line(m, 0),
            "On 051224 DL1ABC/U @ DB0AAA.#BAY.DEU.EU zip 80000 Hans-Otto Bad-Toelz\n");
  wprec_t back;
  // The line holds only the date, so the time of day is lost and back.time is not compared.
  ASSERT_TRUE(wp_parse_on(fbb_wp_line(m, 0), kNow, back));
  EXPECT_STREQ(back.name, "Hans Otto");
  EXPECT_STREQ(back.qth, "Bad Toelz");
  EXPECT_STREQ(back.zip, "80000");
  // The line names neither source nor hop count; the parser fills in WP and 1.
  EXPECT_STREQ(back.source, "WP");
  EXPECT_EQ(back.hops, 1);
}

// Adds the type letter and a matching checksum, so that the rows below fail for their content
// alone.
std::string m_line(const std::string& rest) { return wp_line("M " + rest); }

TEST_F(WpLines, MLines) {
  // The parser adds the 18000 back, which makes an accepted time kNow - 1000.
  const long t = long(kNow - 18000 - 1000);  // a statement 1000 s old, as sent
  const std::string ts = std::to_string(t);
  // Calls are raised to capitals, and a missing or empty name becomes "?". A time of -18000 is
  // refused because it shifts to 0. The row with t - 2529000 is 2530000 s old. Adding 4294967296
  // to t would give t again in 32 bits, so the range has to be checked before narrowing.
  // 2147465647 + 18000 = 2147483647 is the largest signed 32-bit value and still passes.
  struct {
    std::string line;
    bool ok;
    const char* call;
    const char* home;
    const char* name;
    int hops;
  } cases[] = {
      {m_line("DL1ABC DB0AAA.#BAY.DEU.EU 123456DB0AAA " + ts +
              " DB0AAA 2 \"Hans\" 80000 \"Munich\""),
       true, "DL1ABC", "DB0AAA.#BAY.DEU.EU", "Hans", 2},
      {m_line("dl1abc db0aaa 123456DB0AAA " + ts + " DB0AAA 1"), true, "DL1ABC", "DB0AAA", "?", 1},
      {m_line("DL1ABC DB0AAA 123456DB0AAA " + ts + " DB0AAA 3 \"\" ? \"?\""), true, "DL1ABC",
       "DB0AAA", "?", 3},
      {m_line("NOCALL DB0AAA 123456DB0AAA " + ts + " DB0AAA 1"), false, "", "", "", 0},
      {m_line("DL1ABC ALL 123456DB0AAA " + ts + " DB0AAA 1"), false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 1234 " + ts + " DB0AAA 1"), false, "", "", "", 0},  // BID too short
      {m_line("DL1ABC DB0AAA 123456DB0AAA -18000 DB0AAA 1"), false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 123456DB0AAA " + std::to_string(t - 2529000) + " DB0AAA 1"), false, "",
       "", "", 0},  // too old
      // Numbers beyond the 32-bit times, whatever they would wrap to.
      {m_line("DL1ABC DB0AAA 123456DB0AAA 9223372036854775807 DB0AAA 1"), false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 123456DB0AAA -9223372036854775808 DB0AAA 1"), false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 123456DB0AAA " + std::to_string(t + 4294967296L) + " DB0AAA 1"),
       false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 123456DB0AAA 2147465647 DB0AAA 1"), true, "DL1ABC", "DB0AAA", "?",
       1},  // the last time there is, in the future: taken, as before
      {m_line("DL1ABC DB0AAA 123456DB0AAA " + ts + " DB0AAA 0"), false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 123456DB0AAA " + ts + " DB0AAA"), false, "", "", "", 0},
      {m_line("DL1ABC DB0AAA 123456DB0AAA x" + ts + " DB0AAA 1"), false, "", "", "", 0},
      {m_line("DL1ABC"), false, "", "", "", 0},
      {"", false, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    wprec_t e;
    // A refused line must leave the record as it was, and this marker shows it.
    strcpy(e.call, "UNTOUC");
    EXPECT_EQ(wp_parse_m(c.line, kNow, e), c.ok);
    if (!c.ok) {
      EXPECT_STREQ(e.call, "UNTOUC");
      continue;
    }
    EXPECT_STREQ(e.call, c.call);
    EXPECT_STREQ(e.home, c.home);
    EXPECT_STREQ(e.name, c.name);
    EXPECT_EQ(e.hops, c.hops);
    // The row with the last possible time holds 2147483647 instead, so it is left out here.
    if (c.line.find("2147465647") == std::string::npos) {
      EXPECT_EQ(e.time, kNow - 1000);
    }
  }
}

TEST_F(WpLines, BLines) {
  // wp_parse_b gets no current time, so the 100000 from 1970 is taken despite its age. 4295067296
  // is 4294967296 + 100000 and would look valid if cut to 32 bits.
  struct {
    std::string line;
    bool ok;
  } cases[] = {
      {wp_line("B DB0AAA.#BAY.DEU.EU 10 0 DL1SYS AX25 DB0AAA 100000 1"), true},
      {wp_line("B DB0AAA.#BAY.DEU.EU 0 0 DL1SYS AX25 DB0AAA 100000 1"), false},  // version 0
      {wp_line("B DB0AAA.#BAY.DEU.EU 10 0 DL1SYS AX25 DB0AAA -18000 1"), false},
      {wp_line("B DB0AAA.#BAY.DEU.EU 10 0 DL1SYS AX25 DB0AAA 100000 0"), false},
      {wp_line("B DB0AAA.#BAY.DEU.EU 10 0 DL1SYS AX25"), false},
      {wp_line("B ALL 10 0 DL1SYS AX25 DB0AAA 100000 1"), false},
      {wp_line("B DB0AAA.#BAY.DEU.EU 10 0 DL1SYS AX25 DB0AAA 9223372036854775807 1"), false},
      {wp_line("B DB0AAA.#BAY.DEU.EU 10 0 DL1SYS AX25 DB0AAA 4295067296 1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    wprec_t e;
    EXPECT_EQ(wp_parse_b(c.line, e), c.ok);
    if (c.ok) {
      EXPECT_STREQ(e.boxaddr, "DB0AAA.#BAY.DEU.EU");
      EXPECT_EQ(e.time, 118000);
    }
  }
}

TEST_F(WpLines, ELines) {
  // The reason at the end may be missing, but both message numbers need their full form and the
  // hop count must be at least 1.
  struct {
    std::string line;
    bool ok;
  } cases[] = {
      {wp_line("E THEBOX DL1ABC E1234DB0AAA 4711DB0AAA DB0AAA 1 \"#E\""), true},
      {wp_line("E THEBOX DL1ABC E1234DB0AAA 4711DB0AAA DB0AAA 1"), true},
      {wp_line("E THEBOX DL1ABC E12 4711DB0AAA DB0AAA 1"), false},
      {wp_line("E THEBOX DL1ABC E1234DB0AAA 4711 DB0AAA 1"), false},
      {wp_line("E THEBOX DL1ABC E1234DB0AAA 4711DB0AAA DB0AAA 0"), false},
      {wp_line("E THEBOX DL1ABC E1234DB0AAA"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    wp_erase_t e;
    EXPECT_EQ(wp_parse_e(c.line, e), c.ok);
    if (c.ok) {
      EXPECT_STREQ(e.sender, "DL1ABC");
      EXPECT_STREQ(e.erased, "4711DB0AAA");
    }
  }
}

TEST_F(WpLines, RLines) {
  // Shifted back on reading, this is 60 s before kNow.
  const std::string ts = std::to_string(long(kNow - 18000 - 60));
  // Hops run from 1 to 50 and quality up to 32767, with rows on both sides of each upper limit. An
  // unshifted kNow reads as 18000 s ahead and is refused, although an M line may lie in the
  // future. Adding 18000 to 9223372036854775807 would overflow even 64 bits, so the limit must be
  // tested before the shift.
  struct {
    std::string line;
    bool ok;
    int32_t quality;
  } cases[] = {
      {wp_line("R DB0AAA 10 " + ts + " 2 500"), true, 500},
      {wp_line("R DB0AAA 10 " + ts + " 1 0"), true, 100},  // 0 counts as 100
      {wp_line("R DB0AAA 10 " + ts + " 50 32767"), true, 32767},
      {wp_line("R DB0AAA 10 " + ts + " 51 500"), false, 0},
      {wp_line("R DB0AAA 10 " + ts + " 0 500"), false, 0},
      {wp_line("R DB0AAA 10 " + ts + " 2 32768"), false, 0},
      {wp_line("R DB0AAA 10 " + ts + " 2 500 x"), false, 0},  // nothing may follow
      {wp_line("R DB0AAA 0 " + ts + " 2 500"), false, 0},
      {wp_line("R DB0AAA 10 -18000 2 500"), false, 0},
      {wp_line("R DB0AAA 10 " + std::to_string(long(kNow)) + " 2 500"), false, 0},  // future
      {wp_line("R ALL 10 " + ts + " 2 500"), false, 0},
      {wp_line("R DB0AAA 10 9223372036854775807 2 500"), false, 0},
      {wp_line("R DB0AAA 10 -9223372036854775808 2 500"), false, 0},
      {wp_line("R DB0AAA 10 " + std::to_string(long(kNow) - 18060 - 4294967296L) + " 2 500"), false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    wprec_t e;
    EXPECT_EQ(wp_parse_r(c.line, kNow, e), c.ok);
    if (c.ok) {
      EXPECT_STREQ(e.call, "DB0AAA");
      EXPECT_EQ(e.quality, c.quality);
      EXPECT_EQ(e.time, kNow - 60);
    }
  }
}

TEST_F(WpLines, OnLines) {
  // The date is year, month, day. 051220 is four days old and passes, while the limit of 2529000 s
  // is a little over 29 days. The year 69 is read as 2069. A line without a zip yields "?", and
  // lower case calls are raised.
  struct {
    const char* line;
    bool ok;
    const char* home;
    const char* zip;
  } cases[] = {
      {"On 051224 DL1ABC/U @ DB0AAA.#BAY.DEU.EU zip 80000 Hans Munich", true, "DB0AAA.#BAY.DEU.EU",
       "80000"},
      {"On 051220 dl1abc/U @ db0aaa", true, "DB0AAA", "?"},
      {"On 051224 DL1ABC @ DB0AAA", false, "", ""},  // no "/"
      {"On 051224 DL1ABC/U DB0AAA", false, "", ""},  // no "@"
      {"On 051224 NOCALL/U @ DB0AAA", false, "", ""},
      {"On 050101 DL1ABC/U @ DB0AAA", false, "", ""},  // older than 2529000 s
      {"On 05122 DL1ABC/U @ DB0AAA", false, "", ""},
      {"Xn 051224 DL1ABC/U @ DB0AAA", false, "", ""},
      {"On 051224 DL1ABC/U @ ALL", false, "", ""},
      {"On 690101 DL1ABC/U @ DB0AAA", false, "", ""},  // past the 32-bit times
      {"On 700101 DL1ABC/U @ DB0AAA", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    wprec_t e;
    EXPECT_EQ(wp_parse_on(c.line, kNow, e), c.ok);
    if (c.ok) {
      EXPECT_STREQ(e.call, "DL1ABC");
      EXPECT_STREQ(e.home, c.home);
      EXPECT_STREQ(e.zip, c.zip);
    }
  }
}

}  // namespace
}  // namespace velmora
