// PATH, FIND, FWDCHECK and the H-address listings.
#include "forward/route_display.h"

#include <gtest/gtest.h>

#include <string>

#include "fwd_fixture.h"

namespace velmora {
namespace {

using testing::FwdTest;

// Calls the route displays with a sink that gathers their output in one string, which the tests
// compare whole or search for single lines. The fixture loads three partners, whose entries give
// the configured routes, and heard() writes database records that later display calls read back.
// Records and configuration therefore have to be in place before path() or check() runs, and the
// edit test relies on what its own earlier commands left stored.
class DisplayTest : public FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    // DB0TWO is listed under DB0AAA and DB0BBB, DB0FAR under DB0AAA and DB0CCC; the expected via
    // lists follow from this, in the order of the table.
    config(
        "DB0AAA - NODE\n DB0TWO DB0FAR\n"
        "DB0BBB - NODE\n DB0TWO\n"
        "DB0CCC - NODE\n DB0FAR\n");
  }
  std::string run(const std::function<void(const fwd_sink&)>& fn) {
    std::string out;
    fn([&](std::string_view t) {
      out += t;
      return true;
    });
    return out;
  }
  std::string path(const char* arg, int mode = 1, bool sysop = false) {
    char buf[130];
    snprintf(buf, sizeof buf, "%s", arg);
    return run([&](const fwd_sink& s) { showpath(buf, mode, sysop, s); });
  }
  std::string check(const char* arg) {
    char buf[130];
    snprintf(buf, sizeof buf, "%s", arg);
    return run([&](const fwd_sink& s) { fwdcheck(buf, s); });
  }
  // A mailbox heard through the given neighbours with the given hops.
  void heard(const char* address, std::initializer_list<std::pair<const char*, int>> slots) {
    hadr_files f;
    hadr_t r;
    // With true the lookup hands out a record even for an address not stored before, so n must be
    // nonzero.
    uint32_t n = hadr_find(f, address, r, true);
    // A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(n, 0u);
    int i = 0;
    for (const auto& s : slots) {
      snprintf(r.neighbour[size_t(i)].data(), 7, "%s", s.first);
      r.hops[size_t(i)] = int16_t(s.second);
      r.count[size_t(i)] = 3;
      r.heard[size_t(i)] = clock_now() - 600;
      // FIND shows the 7200 of the first slot as a delay of 0s; each further slot is 60 s longer.
      r.delay[size_t(i)] = 7200 + 60 * i;
      ++i;
    }
    r.hdate = clock_now() - 600;
    snprintf(r.rheader, sizeof r.rheader, "[Far away] something");
    ASSERT_TRUE(hadr_write(f.rec(), n, r));
  }
};

TEST_F(DisplayTest, PathCases) {
  EXPECT_EQ(path("DB0AAA"), "Route to DB0AAA: via DB0AAA \n");
  // The @ and the blank are skipped and the call is raised to capitals.
  EXPECT_EQ(path("@ db0two"), "Route to DB0TWO: via DB0AAA DB0BBB \n");
  EXPECT_EQ(path("N0CALL"), "Route to N0CALL: local (this mailbox).\n");
  EXPECT_EQ(path("DB0NON"), "Route to DB0NON: no route known.\n");
  EXPECT_EQ(path(""), "Please give a mailbox or an address, for example PATH DB0ABC.\n");
  // Mode 0 (the home mailbox check) says only what matters.
  EXPECT_EQ(path("DB0AAA", 0), "DB0AAA \n");
  EXPECT_EQ(path("DB0NON", 0), "Route to DB0NON: no route known.\n");
  EXPECT_EQ(path("N0CALL", 0), "");
}

// config() replaces the fixture's table, so DB0BBB no longer appears although it listed DB0TWO
// there. Six calls move to a line of their own, while the two in PathCases stay behind "via".
TEST_F(DisplayTest, LongPartnerListOnItsOwnLine) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += "DB" + std::to_string(i) + "AAA -\n DB0TWO\n";
  config(text);
  EXPECT_EQ(path("DB0TWO"), "Route to DB0TWO: via :\nDB0AAA DB1AAA DB2AAA DB3AAA DB4AAA DB5AAA \n");
}

TEST_F(DisplayTest, FindShowsTheRecord) {
  // DB0ZZZ has fewer hops than DB0CCC, but the table must still leave it out.
  heard("DB0FAR.#X.DEU.EU", {{"DB0CCC", 2}, {"DB0ZZZ", 1}});
  std::string s = path("DB0FAR", 2);
  EXPECT_NE(s.find("Route to DB0FAR.#X.DEU.EU: via DB0AAA DB0CCC \n"), std::string::npos) << s;
  EXPECT_NE(s.find("\nH-Addr:      DB0FAR.#X.DEU.EU\nR-Header:    [Far away] something\n"),
            std::string::npos);
  EXPECT_NE(s.find("Neighbour Count Update +Delay Hops\nDB0CCC        3    10m     0s    2\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("DB0ZZZ"), std::string::npos);  // not a partner
  // Mode 1 prints the route alone; -a adds the record that mode 2 shows unasked.
  EXPECT_EQ(path("DB0FAR"), "Route to DB0FAR.#X.DEU.EU: via DB0AAA DB0CCC \n");
  EXPECT_NE(path("-a DB0FAR").find("H-Addr:"), std::string::npos);
}

TEST_F(DisplayTest, FwdCheckAdvises) {
  // DB0BBB and DB0CCC are heard at 1 hop, DB0AAA at 3. The configuration routes through DB0AAA and
  // DB0CCC, so the best pair differs from the current one and the advice appears.
  heard("DB0FAR.#X.DEU.EU", {{"DB0BBB", 1}, {"DB0CCC", 1}, {"DB0AAA", 3}});
  std::string s = check("DB0FAR");
  EXPECT_EQ(s,
            "Fwd-Check:        DB0FAR (DB0FAR.#X.DEU.EU)\n\n"
            "Current Routing:        DB0AAA DB0CCC\n"
            "Possible best Routing:  DB0BBB DB0CCC\n"
            "\nChange fwd.vel or switch on autorouter!\n");
  // The heard record stays and only the table changes. The configured pair is now the one at 1
  // hop, so the advice must go.
  config("DB0BBB -\n DB0FAR\nDB0CCC -\n DB0FAR\n");
  s = check("DB0FAR");
  EXPECT_EQ(s.find("Change fwd.vel"), std::string::npos) << s;
  EXPECT_EQ(check("DB0NON"), "DB0NON no route known.\n");
  EXPECT_EQ(check("N0CALL"), "N0CALL local (this mailbox).\n");
  std::string a = check("-a DB0FAR");
  EXPECT_NE(a.find("Neighbour Count Update +Delay Hops\n"), std::string::npos);
}

TEST_F(DisplayTest, EditCreatesAndClears) {
  std::string s = path("-ea DB0NEW.#Y.DEU.EU", 1, true);
  EXPECT_NE(s.find("H-Addr:      DB0NEW.#Y.DEU.EU"), std::string::npos) << s;
  // The bare call finds the record that -ea stored under its full address.
  s = path("-eh DB0NEW A header of some length", 1, true);
  EXPECT_NE(s.find("R-Header:    A header of some length"), std::string::npos) << s;
  s = path("-ed DB0NEW", 1, true);
  EXPECT_EQ(s, "");  // cleared: not found any more
  EXPECT_EQ(path("-ed DB0GONE", 1, true), "edit_hadr: DB0GONE not found.\n");
  // Without sysop rights the options only change the display.
  EXPECT_EQ(path("-ea DB0NON", 1, false), "Route to DB0NON: no route known.\n");
}

TEST_F(DisplayTest, BrowseWithActiveRoutes) {
  heard("DB0FAR.#X.DEU.EU", {{"DB0CCC", 2}});
  heard("DB0ACT.#Z.DEU.EU", {{"DB0CCC", 2}});
  {
    // The inner block ends the life of f before path() reads the records.
    hadr_files f;
    hadr_t r;
    uint32_t n = hadr_find(f, "DB0ACT", r, false);
    snprintf(r.rneighbour, sizeof r.rneighbour, "DB0BBB");
    r.rquality = 200;
    r.rhops = 4;
    r.rtime = clock_now() - 300;
    ASSERT_TRUE(hadr_write(f.rec(), n, r));
  }
  std::string s = path("-sr", 1);
  EXPECT_NE(s.find("   Time  Address                                 Forward  Qlty Hops\n"),
            std::string::npos);
  EXPECT_NE(s.find("DB0ACT.#Z.DEU.EU"), std::string::npos) << s;
  // DB0FAR has no active route, so -sr drops it.
  EXPECT_EQ(s.find("DB0FAR"), std::string::npos);
  s = path("-sf", 1);
  EXPECT_NE(s.find("Mails Since Address                                Forward\n"),
            std::string::npos);
  EXPECT_NE(s.find("DB0AAA DB0CCC \n"), std::string::npos) << s;
  // DB0ACT counts as active-routing and DB0FAR as fwd: 1 + 1 + 0 + 0 gives the 2 found.
  EXPECT_NE(s.find("1 active-routing, 1 fwd, 0 unknown, 0 nofwd, \n2 searched, 2 found.\n"),
            std::string::npos)
      << s;
  // The pattern fits DB0FAR.#X.DEU.EU but not DB0ACT.#Z.DEU.EU, hence 1 found.
  s = path("-s #X.DEU", 1);
  EXPECT_NE(s.find("\n            [Far away] something\n"), std::string::npos) << s;
  EXPECT_NE(s.find("1 found."), std::string::npos);
}

}  // namespace
}  // namespace velmora
