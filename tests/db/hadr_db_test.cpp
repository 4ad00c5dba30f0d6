// The H-address database on its files: chains, learning from routing lines, completion,
// route reports, White Pages, the full-file refusal, the reorganisation and the conversion.
#include "db/hadr_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/calls.h"
#include "config/config.h"
#include "db/hash_file.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "support/kernel_harness.h"
#include "util/encoding.h"
#include "util/rline.h"
#include "util/time.h"

namespace velmora {
namespace {

// The 20 seconds past the minute matter: routing lines carry no seconds, so times read back from
// them are rounded down.
constexpr int64_t kNow = 1766000000;  // 2025-12-17 19:33:20 UTC

// Gives each test a fixed clock, a small station configuration and an empty temporary home. The
// helpers build routing lines and mails relative to kNow, and read records back through a fresh
// opening of the files.
class HadrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = kNow;
    platform::set_clock(&clock_);
    time_reset_for_tests();
    // The configuration is global and some tests change it, so each one starts from defaults.
    cfg() = config_t{};
    snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0BBS.#LOCAL.USA.NOAM");
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BBS");
    snprintf(cfg().sysopcall, sizeof cfg().sysopcall, "N0CALL");
    snprintf(cfg().boxheader, sizeof cfg().boxheader, "Demo");
    snprintf(cfg().mycall[0], sizeof cfg().mycall[0], "N0BBS");
    cfg().mycalls = 1;
    kernel_settings().summertime = 0;
    platform::make_dir("fwd");
    platform::make_dir("fwd/wlog");
    hadr_reset_for_tests();
  }
  // The clock is a member of the fixture, so the platform must let go of it before the fixture is
  // destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  void at(int64_t t) {
    clock_.wall = t;
    time_reset_for_tests();  // the station clock is read afresh
  }

  // Looks up without creating. A missing record fails the test but still returns a blank hadr_t,
  // so later expectations run on empty fields.
  static hadr_t get(const char* address) {
    hadr_files f;
    hadr_t r;
    EXPECT_NE(hadr_find(f, address, r, false), 0u) << address;
    return r;
  }
  // Returns 0 for an address without a record, which lets a test check for absence without failing
  // as get() would.
  static uint32_t number(const char* address) {
    hadr_files f;
    hadr_t r;
    return hadr_find(f, address, r, false);
  }
  // A routing line of the given age.
  static std::string rline(int64_t age, const char* address, const char* rest = "") {
    caltime_t c{};
    // The age is in seconds before kNow, and a negative one gives a later time. An age of 600
    // gives R:251217/1923z, as the 20 seconds are lost.
    breakdown(kNow - age, c);
    char buf[200];
    snprintf(buf, sizeof buf, "R:%02d%02d%02d/%02d%02dz @:%s%s", c.year % 100, c.mon + 1, c.mday,
             c.hour, c.min, address, rest);
    return buf;
  }
  static hadr_mail_t mail(const char* from, bool personal = false, const char* bid = "",
                          const char* board = "ALL") {
    hadr_mail_t m;
    m.personal = personal;
    m.board = board;
    m.bid = bid;
    m.fwdfrom = from;
    return m;
  }

  platform::manual_clock clock_;
  testing::temp_home home_;
};

TEST_F(HadrTest, FirstOpenMakesRecordZeroAndSizedHash) {
  { hadr_files f; }
  // The files are read after the block above has closed them. 131072 bytes are 65536 heads of two
  // bytes, half the width of the BID database's heads, and the count of 1 is record zero.
  EXPECT_EQ(testing::read_file(kHadrFile), std::string(kHadrRecordSize, '\0'));
  EXPECT_EQ(platform::file_size(kHadrHash), 131072);
  EXPECT_EQ(hadr_count(), 1u);
}

// Once the files have been set up, a missing hash file is not made anew. The opening reports not
// ok, and a find that may create returns 0 instead of adding a record.
TEST_F(HadrTest, LaterOpenCreatesNothing) {
  { hadr_files f; }
  platform::remove_file(kHadrHash);
  hadr_files f;
  EXPECT_FALSE(f.ok());
  hadr_t r;
  EXPECT_EQ(hadr_find(f, "DB0ABC", r, true), 0u);
}

// EU and WW name areas, so they get no record even when creating is allowed. A record is found by
// its call alone, in either case, and the find returns the full stored address.
TEST_F(HadrTest, OnlyCallSignAddressesHaveRecords) {
  hadr_files f;
  hadr_t r;
  EXPECT_EQ(hadr_find(f, "EU", r, true), 0u);
  EXPECT_EQ(hadr_find(f, "WW", r, true), 0u);
  EXPECT_EQ(hadr_find(f, "DB0ABC.#BAY.DEU.EU", r, true), 1u);
  EXPECT_EQ(hadr_find(f, "db0abc", r, false), 1u);
  EXPECT_STREQ(r.address, "DB0ABC.#BAY.DEU.EU");
}

TEST_F(HadrTest, SameHashFormsChainNewestFirst) {
  std::string other;
  uint16_t want = strhash("DB0ABC");
  // The pattern gives 26 * 10 * 26 * 26 = 175760 different calls, which the 200000 tries cover
  // completely. The destkind check is needed because a text that is not a call sign would get no
  // record.
  for (int i = 0; i < 200000 && other.empty(); ++i) {
    char c[8];
    snprintf(c, sizeof c, "D%c%dX%c%c", 'A' + i % 26, i / 26 % 10, 'A' + i / 260 % 26,
             'A' + i / 6760 % 26);
    if (strhash(c) == want && strcmp(c, "DB0ABC") != 0 && destkind(c) == kDestCall) other = c;
  }
  ASSERT_FALSE(other.empty());
  hadr_files f;
  hadr_t r;
  ASSERT_EQ(hadr_find(f, "DB0ABC", r, true), 1u);
  ASSERT_EQ(hadr_find(f, other.c_str(), r, true), 2u);
  EXPECT_EQ(r.next, 1);  // the newer record heads the chain
  unsigned char head[2];
  FILE* h = fopen(kHadrHash, "rb");
  // Each head takes two bytes, so the head of a hash lies at twice its value.
  fseek(h, long(want) * 2, SEEK_SET);
  ASSERT_EQ(fread(head, 1, 2, h), 2u);
  fclose(h);
  EXPECT_EQ(get_le16(head), 2);
  EXPECT_EQ(hadr_find(f, "DB0ABC", r, false), 1u);
}

TEST_F(HadrTest, HeadPastTheEndIsAnEmptyChain) {
  { hadr_files f; }
  // A crash after the head was written but before its record: the head names nothing.
  FILE* h = fopen(kHadrHash, "r+b");
  unsigned char v[2];
  // The file holds record zero alone, so 9 points past its end. Were it copied into the new
  // record's link, the chain would later run into whatever record got number 9.
  put_le16(v, 9);
  fseek(h, long(strhash("DB0ABC")) * 2, SEEK_SET);
  fwrite(v, 1, 2, h);
  fclose(h);
  hadr_files f;
  hadr_t r;
  ASSERT_EQ(hadr_find(f, "DB0ABC", r, true), 1u);
  EXPECT_EQ(r.next, 0);
}

TEST_F(HadrTest, FullFileRefusesInsteadOfWrapping) {
  { hadr_files f; }
  // Heads and links are 16 bits wide, so a number too large for them would wrap and point at a
  // wrong record. A full file therefore returns 0, asks for one reorganisation and keeps its size.
  ASSERT_EQ(platform::resize_file(kHadrFile, int64_t(kHadrMaxRecords) * kHadrRecordSize), 0);
  hadr_files f;
  hadr_t r;
  EXPECT_EQ(hadr_find(f, "DB0ABC", r, true), 0u);
  EXPECT_EQ(hadr_reorg_requests(), 1u);
  EXPECT_EQ(platform::file_size(kHadrFile), int64_t(kHadrMaxRecords) * kHadrRecordSize);
  // The last number that fits was still given out.
  ASSERT_EQ(platform::resize_file(kHadrFile, int64_t(kHadrMaxRecords - 1) * kHadrRecordSize), 0);
  // Numbers start at zero, so the record added to a file one short of full is kHadrMaxRecords - 1.
  // The second find proves that its head survived the narrow field.
  EXPECT_EQ(hadr_find(f, "DB0ABC", r, true), kHadrMaxRecords - 1);
  EXPECT_EQ(hadr_find(f, "DB0ABC", r, false), kHadrMaxRecords - 1);
}

TEST_F(HadrTest, ThreeRoutingLinesThreeRecordsOnlyTheBottomCounts) {
  const std::string lines[] = {rline(600, "DB0TOP.#BAY.DEU.EU", " [Top box] X1"),
                               rline(1200, "DB0MID.#NRW.DEU.EU"),
                               rline(1800, "DB0BOT.#HH.DEU.EU", " [Bottom]  VLMR1.0 $:BID1")};
  // The BID ends in the call of the bottom mailbox, which is why it is stored there as the last
  // BID.
  hadr_mail_t m = mail("DB0TOP", false, "ABC_DB0BOT", "TECH");
  // The second argument is the number of hops and the third marks the line of origin. Only the
  // bottom line has that mark, so only its mailbox counts the bulletin.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(update_hadr(lines[i].c_str(), i, i == 2, m), 1);
  hadr_t top = get("DB0TOP"), mid = get("DB0MID"), bot = get("DB0BOT");
  EXPECT_EQ(top.bulletins, 0);
  EXPECT_EQ(mid.bulletins, 0);
  EXPECT_EQ(bot.bulletins, 1);
  EXPECT_STREQ(bot.lastboard, "TECH");
  EXPECT_STREQ(bot.lastbid, "ABC_DB0BOT");
  // The header runs from the bracket up to the $: mark, so the BID is cut off and the space before
  // it stays.
  EXPECT_STREQ(bot.rheader, "[Bottom]  VLMR1.0 ");
  EXPECT_STREQ(top.rheader, "[Top box] X1");
  EXPECT_STREQ(mid.rheader, "");
  EXPECT_STREQ(bot.neighbour[0].data(), "DB0TOP");
  EXPECT_EQ(bot.hops[0], 2);
  EXPECT_EQ(bot.count[0], 1);
  // The line is 1800 seconds old, or 1820 after rounding down to the minute, so the expected delay
  // is 1820 + 7200 = 9020.
  EXPECT_EQ(bot.delay[0], kNow - rline_time(lines[2].c_str()) + 7200);
  EXPECT_EQ(bot.heard[0], kNow);
  EXPECT_EQ(top.hdate, kNow - 600 - (kNow - 600) % 60);
}

// A personal mail raises the user count rather than the bulletin count, and the addressee is kept
// where a bulletin would leave its board.
TEST_F(HadrTest, PersonalOriginCountsUserAndAddressee) {
  std::string l = rline(60, "DB0ORG.#BAY.DEU.EU");
  EXPECT_EQ(update_hadr(l.c_str(), 0, 1, mail("DB0ORG", true, "XYZ_OTHER", "DL1ABC")), 1);
  hadr_t r = get("DB0ORG");
  EXPECT_EQ(r.usermails, 1);
  EXPECT_STREQ(r.lastuser, "DL1ABC");
  EXPECT_STREQ(r.lastbid, "");  // the BID does not name the mailbox
}

// The second line is older than the time already on record. It raises the bulletin count, but
// neither its address nor its neighbour is taken over.
TEST_F(HadrTest, OlderRoutingLineChangesOnlyCounters) {
  std::string newer = rline(600, "DB0ABC.#BAY.DEU.EU");
  std::string older = rline(7200, "DB0ABC.#OLD.DEU.EU");
  ASSERT_EQ(update_hadr(newer.c_str(), 0, 1, mail("DB0NB1")), 1);
  ASSERT_EQ(update_hadr(older.c_str(), 1, 1, mail("DB0NB2")), 1);
  hadr_t r = get("DB0ABC");
  EXPECT_EQ(r.bulletins, 2);
  EXPECT_STREQ(r.address, "DB0ABC.#BAY.DEU.EU");
  EXPECT_STREQ(r.neighbour[1].data(), "");
  EXPECT_EQ(r.count[0], 1);
}

// Neighbours DB0NA, DB1NB and so on fill the slots, each heard 100 seconds after the one before,
// so slot 0 is the oldest.
TEST_F(HadrTest, TwentyFirstNeighbourReplacesTheOldestWorseSlot) {
  for (int i = 0; i < kHadrSlots; ++i) {
    at(kNow + i * 100);
    char nb[8];
    snprintf(nb, sizeof nb, "DB%dN%c", i % 10, 'A' + i);
    // The negative age moves the line's time along with the clock. With a fixed time the later
    // lines would not be newer than the first.
    std::string l = rline(-i * 100, "DB0ABC.#BAY.DEU.EU");
    ASSERT_EQ(update_hadr(l.c_str(), 3, 0, mail(nb)), 1) << i;
  }
  at(kNow + 5000);
  // Fewer hops than every slot: each slot qualifies, the oldest heard one goes.
  std::string l = rline(-4900, "DB0ABC.#BAY.DEU.EU");
  ASSERT_EQ(update_hadr(l.c_str(), 1, 0, mail("DB0NEW")), 1);
  hadr_t r = get("DB0ABC");
  EXPECT_STREQ(r.neighbour[0].data(), "DB0NEW");
  EXPECT_EQ(r.count[0], 1);
  EXPECT_EQ(r.hops[0], 1);
  EXPECT_STREQ(r.neighbour[1].data(), "DB1NB");
}

TEST_F(HadrTest, NoSlotForAWorseNeighbourLeavesTheRecordAlone) {
  for (int i = 0; i < kHadrSlots; ++i) {
    char nb[8];
    snprintf(nb, sizeof nb, "DB%dN%c", i % 10, 'A' + i);
    std::string l = rline(60, "DB0ABC.#BAY.DEU.EU");
    ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail(nb)), 1);
  }
  std::string before = testing::read_file(kHadrFile);
  std::string l = rline(60, "DB0ABC.#BAY.DEU.EU");
  // Five hops are worse than the zero hops in every slot, so the mail finds no place. The file
  // must stay the same byte for byte, which means that the origin mark does not raise the bulletin
  // count either.
  EXPECT_EQ(update_hadr(l.c_str(), 5, 1, mail("DB0NEW")), 0);
  EXPECT_EQ(testing::read_file(kHadrFile), before);
}

TEST_F(HadrTest, FiftyFirstMailHalvesAllCounts) {
  std::string l = rline(60, "DB0ABC.#BAY.DEU.EU");
  ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB2")), 1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  hadr_t r = get("DB0ABC");
  EXPECT_EQ(r.count[1], 50);
  EXPECT_EQ(r.count[0], 1);
  // Slot 1 stands at 50, and one more mail halves the counts of the whole record, not just its
  // own. Whole-number division leaves 25 in slot 1 and turns the single mail of slot 0 into 0.
  ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  r = get("DB0ABC");
  EXPECT_EQ(r.count[1], 25);
  EXPECT_EQ(r.count[0], 0);
}

// A line with the station's own address fills the record from the configuration: header, sysop and
// hardware address. The White Pages time is set to the line's time, and no neighbour is entered.
TEST_F(HadrTest, OwnLineRefreshesOwnRecord) {
  std::string l = rline(0, "N0BBS.#LOCAL.USA.NOAM");
  ASSERT_EQ(update_hadr(l.c_str(), -1, 0, hadr_mail_t{}), 1);
  hadr_t r = get("N0BBS");
  EXPECT_STREQ(r.rheader, "[Demo] VLMR1.06b53");
  EXPECT_STREQ(r.sysop, "N0CALL");
  EXPECT_STREQ(r.hwkind, "AX25");
  EXPECT_STREQ(r.hwaddress, "N0BBS");
  EXPECT_EQ(r.bversion, 10);
  EXPECT_STREQ(r.version, "0");
  EXPECT_EQ(r.wptime, r.hdate);
  EXPECT_STREQ(r.neighbour[0].data(), "");
}

TEST_F(HadrTest, ExpandCases) {
  std::string l = rline(60, "DB0ABC.#BAY.DEU.EU");
  ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  l = rline(60, "DB0EUR.#X.AUT.EURO");
  ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  snprintf(cfg().mycall[0], sizeof cfg().mycall[0], "N0BBS-8");
  // Level 1 leaves a bare call alone, level 2 completes it, and level 3 also completes an address
  // that has only part of its areas. EURO comes out as EU even for an unknown mailbox. A call with
  // an SSID is completed when it is one of the station's own, so N0BBS-8 is and N0BBS-3 is not.
  struct {
    const char* in;
    int level;
    const char* out;
  } cases[] = {
      {"db0abc", 2, "DB0ABC.#BAY.DEU.EU"},
      {"DB0ABC.DEU", 2, "DB0ABC.DEU"},
      {"DB0ABC.DEU", 3, "DB0ABC.#BAY.DEU.EU"},
      {"DB0ABC", 1, "DB0ABC"},
      {"DB0XYZ", 2, "DB0XYZ"},
      {"DB0EUR", 2, "DB0EUR.#X.AUT.EU"},
      {"DB0XYZ.EURO", 2, "DB0XYZ.EU"},
      {"N0BBS", 2, "N0BBS.#LOCAL.USA.NOAM"},
      {"N0BBS-8", 2, "N0BBS.#LOCAL.USA.NOAM"},
      {"N0BBS-3", 2, "N0BBS-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char a[40];
    snprintf(a, sizeof a, "%s", c.in);
    // The text is changed in place and no size is passed, so the buffer must have room for a
    // complete address.
    expand_hadr(a, c.level);
    EXPECT_STREQ(a, c.out);
  }
}

// An unknown mailbox gives 0, and one known from mail gives the time of its routing line. Once a
// White Pages report has come in, its time is returned.
TEST_F(HadrTest, LastHeardPrefersWhitePages) {
  EXPECT_EQ(hadr_lastheard("DB0ABC"), 0);
  std::string l = rline(600, "DB0ABC.#BAY.DEU.EU");
  ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  vtime_t h = get("DB0ABC").hdate;
  EXPECT_EQ(hadr_lastheard("DB0ABC"), h);
  hadr_wp_t w;
  w.address = "DB0ABC.#BAY.DEU.EU";
  w.time = vtime_t(kNow - 10);
  EXPECT_GE(wpupdate_hadr(w), 1);
  EXPECT_EQ(hadr_lastheard("DB0ABC"), vtime_t(kNow - 10));
}

class HadrRouteTest : public HadrTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since the mail learned below needs its clock,
    // configuration and home.
    HadrTest::SetUp();
    std::string l = rline(600, "DB0DST.#BAY.DEU.EU");
    ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  }
  // Builds a route report for DB0DST with 3 hops. A negative age puts the report into the future.
  static hadr_route_t report(int32_t quality, int64_t age) {
    hadr_route_t r;
    snprintf(r.call, sizeof r.call, "DB0DST");
    r.time = vtime_t(kNow - age);
    r.hops = 3;
    r.quality = quality;
    r.version = 10;
    return r;
  }
};

TEST_F(HadrRouteTest, QualityOutOfRangeIsIgnored) {
  // Zero, a negative value and one above the upper limit must each be refused without leaving a
  // route time behind.
  for (int32_t q : {0, 40000, -5}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(route_hadr(report(q, 60), "DB0NB1", hadr_route_partner_t{}), 0);
    EXPECT_EQ(get("DB0DST").rtime, 0);
  }
  EXPECT_EQ(route_hadr(report(100, -60), "DB0NB1", hadr_route_partner_t{}), 0);  // future
}

TEST_F(HadrRouteTest, NewerAndBetterReplacesKeepsOtherwise) {
  ASSERT_EQ(route_hadr(report(500, 600), "DB0NB1", hadr_route_partner_t{}), 1);
  hadr_t r = get("DB0DST");
  EXPECT_STREQ(r.rneighbour, "DB0NB1");
  EXPECT_EQ(r.rquality, 500);
  EXPECT_EQ(r.rhops, 3);
  // Worse, from another neighbour, while the known route is fresh: kept.
  EXPECT_EQ(route_hadr(report(900, 300), "DB0NB2", hadr_route_partner_t{}), 0);
  // Older than the known one: kept.
  EXPECT_EQ(route_hadr(report(100, 900), "DB0NB2", hadr_route_partner_t{}), 0);
  // Newer and better: taken.
  EXPECT_EQ(route_hadr(report(200, 100), "DB0NB2", hadr_route_partner_t{}), 1);
  EXPECT_STREQ(get("DB0DST").rneighbour, "DB0NB2");
  // The log file is named after the destination call in lower case. An accepted route adds a line
  // that names the destination and the new neighbour.
  std::string log = testing::read_file("fwd/wlog/r_db0dst.vel");
  EXPECT_NE(log.find("DB0DST DB0NB2 "), std::string::npos);
  EXPECT_NE(log.find(" UPDATE HADR\r\n"), std::string::npos);
}

TEST_F(HadrRouteTest, ListedPartnerNeedsItsMeasurementTime) {
  hadr_route_partner_t p;
  p.listed = true;
  p.qsince = vtime_t(kNow - 1000);
  p.qreport = vtime_t(kNow - 900);
  // The report is from kNow - 600, which is 400 seconds after qsince. The same report is accepted
  // below once qreport equals qsince.
  EXPECT_EQ(route_hadr(report(100, 600), "DB0NB1", p), 0);  // 400 s into the measurement
  p.qreport = p.qsince;
  EXPECT_EQ(route_hadr(report(100, 600), "DB0NB1", p), 1);
}

TEST_F(HadrTest, WhitePagesResults) {
  std::string l = rline(600, "DB0ABC.#BAY.DEU.EU");
  ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  hadr_wp_t w;
  w.address = "DB0ABC.#BAY.DEU.EU";
  w.time = vtime_t(kNow - 100);
  w.sysop = "dl1sys";
  w.hwkind = "AX25";
  w.hwaddress = "DB0ABC";
  w.version = "2.0";
  w.bversion = 7;
  EXPECT_EQ(wpupdate_hadr(w), 3);  // sysop and hardware new, refreshed
  hadr_t r = get("DB0ABC");
  EXPECT_STREQ(r.sysop, "DL1SYS");
  EXPECT_EQ(r.bversion, 7);
  // The change is dated by the station clock, not by the time in the report. The sysop came in as
  // dl1sys and is stored in upper case.
  EXPECT_EQ(r.wpchange, kNow);
  EXPECT_EQ(wpupdate_hadr(w), 0);  // not newer
  w.time = vtime_t(kNow - 50);
  EXPECT_EQ(wpupdate_hadr(w), 0);  // nothing changed, refreshed recently
  w.time = vtime_t(kNow - 40);
  w.hwaddress = "DB0ABC-1";
  w.hops = 51;
  EXPECT_EQ(wpupdate_hadr(w), 0);  // changed, but from too far away to pass on
  // DB0UNK has no record, and a White Pages report for it returns 0.
  w.address = "DB0UNK";
  EXPECT_EQ(wpupdate_hadr(w), 0);
}

TEST_F(HadrTest, ReorgDropsClearedSilentAndBrokenRecords) {
  // These become records 1, 2 and 3. The two written by number further down go behind them as 4
  // and 5.
  for (const char* a : {"DB0AAA.#A.DEU.EU", "DB0BBB.#B.DEU.EU", "DB0CCC.#C.DEU.EU"}) {
    std::string l = rline(600, a, " [A header long enough]");
    ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  }
  hadr_t dup = get("DB0AAA");
  {
    hadr_files f;
    hadr_t r;
    uint32_t n = hadr_find(f, "DB0BBB", r, false);
    r.address[0] = 0;  // cleared by the sysop
    ASSERT_TRUE(hadr_write(f.rec(), n, r));
    n = hadr_find(f, "DB0CCC", r, false);
    // 15552000 seconds are 180 days, so this is one second past them. The White Pages time must be
    // cleared as well, so that it cannot count as a later sign of life.
    r.hdate = vtime_t(kNow - 15552001);
    r.wptime = 0;  // silent for half a year
    ASSERT_TRUE(hadr_write(f.rec(), n, r));
    ASSERT_TRUE(hadr_write(f.rec(), 4, dup));  // a second copy is an error
    hadr_t bad;
    snprintf(bad.address, sizeof bad.address, "EU");  // not a call-sign address
    ASSERT_TRUE(hadr_write(f.rec(), 5, bad));
  }
  reorghadr();
  // Of the five records DB0AAA alone is left, and record zero makes it 2.
  EXPECT_EQ(hadr_count(), 2u);
  EXPECT_EQ(number("DB0AAA"), 1u);
  EXPECT_EQ(number("DB0BBB"), 0u);
  EXPECT_EQ(number("DB0CCC"), 0u);
  EXPECT_STREQ(get("DB0AAA").rheader, "[A header long enough]");
  EXPECT_FALSE(platform::exists("hadrs.$$$"));
  EXPECT_FALSE(platform::exists("hadrhash.$$$"));
}

TEST_F(HadrTest, ReorgKeepsWhatIsLearnedMeanwhile) {
  for (int i = 0; i < 40; ++i) {
    char a[40];
    snprintf(a, sizeof a, "DB%dA%c%c.#X.DEU.EU", i % 10, 'A' + i / 10, 'A' + i % 26);
    std::string l = rline(600, a);
    ASSERT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
  }
  kernel_settings().timeslot = 0;  // every yield lets the other task run
  testing::run_kernel([&] {
    // The forked task waits for the temporary file, which shows that the reorganisation has begun,
    // and then learns a new mailbox. The limit on the loop keeps the test from hanging if the file
    // does not appear.
    testing::fork_task([&] {
      // The reorganisation yields between records: a mail learned meanwhile must not be lost.
      for (int i = 0; i < 1000 && !platform::exists("hadrs.$$$"); ++i) waitfor(kEventSlice);
      std::string l = rline(60, "DB0NEW.#Y.DEU.EU");
      EXPECT_EQ(update_hadr(l.c_str(), 0, 0, mail("DB0NB1")), 1);
    });
    reorghadr();
  });
  // 42 is the forty records, the one learned meanwhile and record zero. DB9ADN is the last of the
  // forty, from i = 39.
  EXPECT_EQ(hadr_count(), 42u);
  EXPECT_NE(number("DB0NEW"), 0u);
  EXPECT_NE(number("DB9ADN"), 0u);
}

TEST_F(HadrTest, ConversionRewritesFromTheOldFile) {
  unsigned char old[2 * kHadrOldRecordSize] = {};
  // The 17 bytes are copied without a closing zero, which the cleared array supplies. The old
  // layout has its bulletin count at byte 135 as four little-endian bytes.
  memcpy(old + kHadrOldRecordSize, "DB0OLD.#HH.DEU.EU", 17);
  put_le32(old + kHadrOldRecordSize + 135, 9);
  testing::write_file(kHadrOldFile, std::string(reinterpret_cast<char*>(old), sizeof old));
  hadr_convert();
  EXPECT_EQ(hadr_count(), 2u);
  FILE* f = fopen(kHadrFile, "rb");
  unsigned char b[kHadrRecordSize];
  // The record is read straight from the file, so the check of the converted layout does not
  // depend on the hash heads.
  fseek(f, long(kHadrRecordSize), SEEK_SET);
  ASSERT_EQ(fread(b, 1, kHadrRecordSize, f), kHadrRecordSize);
  fclose(f);
  hadr_t r;
  ASSERT_TRUE(hadr_decode(b, r));
  EXPECT_STREQ(r.address, "DB0OLD.#HH.DEU.EU");
  EXPECT_EQ(r.bulletins, 9);
  // Once converted, the old file is older and is left alone.
  testing::write_file(kHadrFile, std::string(kHadrRecordSize, '\0'));
  hadr_convert();
  EXPECT_EQ(hadr_count(), 1u);
}

}  // namespace
}  // namespace velmora
