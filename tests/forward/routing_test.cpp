// The routing decision: destinations, star destinations and option R, H-address routes,
// the fall-backs through convat.vel and the home mailbox.
#include "forward/routing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fwd_fixture.h"

namespace velmora {
namespace {

using testing::FwdTest;

// Own address N0CALL.#LOCAL.USA.NOAM.
constexpr const char* kConfig =
    "DB0AAA - NODE\n"
    " DB0XYZ #OTHER.USA.NOAM EU *DB0STR\n"
    "DB0BBB - NODE\n"
    " EU WW *RARE -R\n"
    "DB0CCC - NODE\n"
    " DL* ** .CAN\n";

bool home_of(const char* call, char* out) {
  if (strcmp(call, "DL1HOM") != 0) return false;
  snprintf(out, 40, "DB0XYZ");
  return true;
}

class RoutingTest : public FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    config(kConfig);
    env_.home_of = home_of;
  }
  int route(const char* dest, const char* at, std::string* fwdline = nullptr,
            std::string* at_out = nullptr) {
    header_t h;
    snprintf(h.at, sizeof h.at, "%s", at);
    int r = weiterleiten(0, dest, h, env_);
    if (fwdline) *fwdline = h.fwdline;
    if (at_out) *at_out = h.at;
    return r;
  }
  // A learned mailbox, optionally with an active route through `via`.
  void learn(const char* address, const char* via = nullptr, int32_t quality = 100) {
    hadr_files f;
    hadr_t r;
    uint32_t n = hadr_find(f, address, r, true);
    ASSERT_NE(n, 0u);
    snprintf(r.address, sizeof r.address, "%s", address);
    if (via) {
      snprintf(r.rneighbour, sizeof r.rneighbour, "%s", via);
      r.rquality = quality;
      r.rtime = clock_now() - 60;
    }
    ASSERT_TRUE(hadr_write(f.rec(), n, r));
  }
  route_env_t env_;
};

TEST_F(RoutingTest, Decisions) {
  learn("DB0FUL.#OTHER.USA.NOAM");
  struct {
    const char* name;
    const char* dest;
    const char* at;
    int result;
    const char* fwdline;
  } cases[] = {
      {"personal to a named mailbox", "DL1ABC", "DB0XYZ", 1, "DB0AAA "},
      {"personal with full address", "DL1ABC", "DB0XYZ.#LOCAL.USA.NOAM", 1, "DB0AAA "},
      {"personal for this mailbox", "DL1ABC", "N0CALL", 2, ""},
      {"personal for this mailbox, full", "DL1ABC", "N0CALL.#LOCAL.USA.NOAM", 2, ""},
      {"personal without address or home", "DL1ABC", "", 0, ""},
      {"personal to an area", "DL1ABC", "EU", 0, ""},
      {"bad address", "DL1ABC", "X", 0, ""},
      {"bulletin without address stays", "ALL", "", 2, ""},
      {"bulletin to an area: R partner left out", "ALL", "EU", 1, "DB0AAA "},
      {"bulletin board of an R partner", "RARE", "EU", 1, "DB0AAA DB0BBB "},
      {"bulletin only R partners have", "ALL", "WW", 0, ""},
      {"star adds for personal mail", "DL1ABC", "DB0STR", 1, "DB0AAA DB0CCC "},
      {"prefix fall-back", "DL1ABC", "DL0ZZZ", 1, "DB0CCC "},
      {"double star fall-back", "DL1ABC", "DB0ZZZ", 1, "DB0CCC "},
      {"region of our country", "DL1ABC", "DB0FAR.#OTHER.USA.NOAM", 1, "DB0AAA "},
      {"region through the database", "DL1ABC", "DB0FUL", 1, "DB0AAA "},
      {"country by its end", "DL1ABC", "DB0X.#Y.CAN.NOAM", 1, "DB0CCC "},
      {"bulletin to a mailbox", "TECH", "DB0XYZ", 1, "DB0AAA "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fl;
    EXPECT_EQ(route(c.dest, c.at, &fl), c.result);
    EXPECT_EQ(fl, c.fwdline);
  }
}

TEST_F(RoutingTest, ExpansionRewritesTheAddress) {
  learn("DB0FUL.#OTHER.USA.NOAM");
  std::string at;
  EXPECT_EQ(route("DL1ABC", "db0ful", nullptr, &at), 1);
  EXPECT_EQ(at, "DB0FUL.#OTHER.USA.NOAM");
  EXPECT_EQ(route("DL1ABC", "DB0ZZZ", nullptr, &at), 1);
  EXPECT_EQ(at, "DB0ZZZ");  // unknown: the address stays as given
}

TEST_F(RoutingTest, ActiveRouteThroughAPartner) {
  learn("DB0ACT.#FAR.USA.NOAM", "DB0CCC");
  std::string fl;
  EXPECT_EQ(route("DL1ABC", "DB0ACT", &fl), 4);
  EXPECT_EQ(fl, "DB0CCC ");
}

// A mailbox named by its call goes to its partner even when an element of the same length,
// listed earlier under another partner, also matches its address.
TEST_F(RoutingTest, NamedMailboxWinsOverAnEarlierElementOfItsLength) {
  config("DB0AAA - NODE\n .ASIA\nDB0BB - NODE\n .AFRI\n");
  std::string fl;
  EXPECT_EQ(route("DL1ABC", "DB0BB.#W.XY.ASIA", &fl), 1);
  EXPECT_EQ(fl, "DB0BB ");
  EXPECT_EQ(route("DL1ABC", "DB0CC.#W.XY.ASIA", &fl), 1);
  EXPECT_EQ(fl, "DB0AAA ");
}

// A route learned through another partner never overrides the configuration for a mailbox it
// names by its call (a partner is named by its own); a region element gives way to it.
TEST_F(RoutingTest, ActiveRouteOnlyForMailboxesTheConfigurationDoesNotName) {
  struct {
    const char* name;
    const char* mailbox;
    const char* via;
    int result;
    const char* fwdline;
  } cases[] = {
      {"the partner itself", "DB0BBB.#LOCAL.USA.NOAM", "DB0CCC", 1, "DB0BBB "},
      {"a mailbox listed under a partner", "DB0XYZ.#LOCAL.USA.NOAM", "DB0CCC", 1, "DB0AAA "},
      {"a mailbox of a listed region", "DB0REG.#OTHER.USA.NOAM", "DB0CCC", 4, "DB0CCC "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    learn(c.mailbox, c.via);
    std::string fl;
    std::string call(c.mailbox, strcspn(c.mailbox, "."));
    EXPECT_EQ(route("DL1ABC", call.c_str(), &fl), c.result);
    EXPECT_EQ(fl, c.fwdline);
  }
}

TEST_F(RoutingTest, ActiveRouteNotTakenWhenStaleOrUnlisted) {
  learn("DB0ACT.#FAR.USA.NOAM", "DB0CCC", 40000);
  std::string fl;
  EXPECT_EQ(route("DL1ABC", "DB0ACT", &fl), 1);  // quality out of range: the table decides
  EXPECT_EQ(fl, "DB0CCC ");
  learn("DB0ACT.#FAR.USA.NOAM", "DB0NOP");
  EXPECT_EQ(route("DL1ABC", "DB0ACT", &fl), 1);
  EXPECT_EQ(fl, "DB0NOP DB0CCC ");  // the unlisted neighbour is named, then the table's
}

TEST_F(RoutingTest, ConvatFallBack) {
  config("DB0AAA -\n DB0XYZ\n");
  spit("convat.vel", "XX DB0XYZ\n");
  std::string fl, at;
  EXPECT_EQ(route("ALL", "XX", &fl, &at), 1);
  EXPECT_EQ(fl, "DB0AAA ");
  EXPECT_EQ(at, "DB0XYZ");
  spit("convat.vel", "YY ZZ\n");
  EXPECT_EQ(route("ALL", "YY", &fl, &at), 0);
  EXPECT_EQ(at, "YY");  // no route with the conversion either: restored
}

TEST_F(RoutingTest, HomeMailboxFallBack) {
  std::string fl, at;
  EXPECT_EQ(route("DL1HOM", "", &fl, &at), 1);
  EXPECT_EQ(at, "DB0XYZ");
  EXPECT_EQ(route("DL1HOM", "EU", &fl, &at), 1);  // an area is no address for a person
  EXPECT_EQ(at, "DB0XYZ");
  EXPECT_EQ(fl, "DB0AAA ");
}

TEST_F(RoutingTest, ForwardSessionForgetsOwnCall) {
  env_.fwd_session = true;
  std::string at;
  EXPECT_EQ(route("DL1HOM", "N0CALL", nullptr, &at), 1);
  EXPECT_EQ(at, "DB0XYZ");
}

TEST_F(RoutingTest, ModeOneTeachesTheHomeMailbox) {
  static std::string learned;
  learned.clear();
  env_.learn_home = [](const char* call, const char* at) {
    learned = std::string(call) + "@" + at;
  };
  header_t h;
  snprintf(h.at, sizeof h.at, "DB0XYZ");
  EXPECT_EQ(weiterleiten(1, "DL1NEW", h, env_), 1);
  EXPECT_EQ(learned, "DL1NEW@DB0XYZ");
  learned.clear();
  EXPECT_EQ(weiterleiten(0, "DL1NEW", h, env_), 1);
  EXPECT_EQ(learned, "");
}

TEST_F(RoutingTest, NoPartnersNoRoute) {
  config("");
  std::string fl;
  EXPECT_EQ(route("DL1ABC", "DB0XYZ", &fl), 0);
  EXPECT_EQ(route("DL1ABC", "N0CALL", &fl), 2);
  config("DB0AAA AAAAAAAAAAAAAAAAAAAAAAA\n EU\n");  // a syntax error: nothing routes
  EXPECT_EQ(route("ALL", "EU", &fl), 0);
}

TEST_F(RoutingTest, PartnerListStaysBelow168) {
  std::string text;
  for (int i = 0; i < 23; ++i) {
    char call[8];
    snprintf(call, sizeof call, "DB%dA%c%c", i % 10, 'A' + i / 10, 'A' + i);
    text += std::string(call) + " -\n WW\n";
  }
  config(text);
  std::string fl;
  EXPECT_EQ(route("ALL", "WW", &fl), 1);
  EXPECT_LT(fl.size(), 168u);
  EXPECT_EQ(fl.size(), 23u * 7);  // 161: every partner fits
}

}  // namespace
}  // namespace velmora
