// Call-sign shapes under the three call formats, destination kinds and call parts.
#include "util/callsign.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace velmora {
namespace {

class CallsignTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg();
    std::snprintf(cfg().boxcall, sizeof cfg().boxcall, "QX0BOX");
    cfg().callformat = kCallFormatHam;
  }
  void TearDown() override { cfg() = saved_; }
  static int check(const std::string& call, int format) {
    std::string copy = call;
    return callok_format(copy.data(), format);
  }
  config_t saved_;
};

TEST_F(CallsignTest, CallsUnderEachFormat) {
  struct Case {
    const char* call;
    int ham, cb, both;
  };
  const Case cases[] = {
      {"QX0BOX", 1, 1, 1},  {"W1AW", 1, 0, 1},   {"9A1AA", 1, 0, 1},  {"2E0ABC", 1, 0, 1},
      {"AO40", 1, 0, 1},    {"K9X", 0, 0, 0},    {"QX0BO1", 0, 1, 1}, {"12ABC", 0, 0, 0},
      {"ABCDEFG", 0, 0, 0}, {"", 0, 0, 0},       {"3DA0AB", 1, 1, 1}, {"ABC123", 0, 1, 1},
      {"SF12", 0, 1, 1},    {"AB1234", 0, 1, 1}, {"ABCD12", 0, 1, 1}, {"ABCDE1", 0, 1, 1},
      {"AB12CD", 0, 1, 1},  {"ABC12D", 0, 1, 1}, {"ABCD1E", 0, 1, 1}, {"ABC1DE", 0, 1, 1},
      {"ABC1D", 0, 1, 1},   {"AB1CD", 1, 1, 1},  {"AB12C", 0, 1, 1},  {"12AB34", 0, 1, 1},
      {"123AB4", 0, 1, 1},  {"ABCD1", 0, 1, 1},  {"DL1ABC", 1, 1, 1}, {"ALL", 0, 0, 0},
      {"TECH", 0, 0, 0},    {"A1", 0, 0, 0},     {"AB1-CD", 0, 0, 0}, {"W1A1", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(check(c.call, kCallFormatHam), c.ham);
    EXPECT_EQ(check(c.call, kCallFormatCb), c.cb);
    EXPECT_EQ(check(c.call, kCallFormatBoth), c.both);
  }
}

TEST_F(CallsignTest, CallokUpperCasesInPlaceAndReadsTheConfiguredFormat) {
  char call[] = "qx0box";
  EXPECT_EQ(callok(call), 1);
  EXPECT_STREQ(call, "QX0BOX");
  char cb[] = "sf12";
  EXPECT_EQ(callok(cb), 0);
  cfg().callformat = kCallFormatCb;
  EXPECT_EQ(callok(cb), 1);
  char w[] = "W1AW";
  EXPECT_EQ(callok(w), 0);
  // Too long: refused and left as it was.
  char longer[] = "abcdefg";
  EXPECT_EQ(callok(longer), 0);
  EXPECT_STREQ(longer, "abcdefg");
}

TEST_F(CallsignTest, DestinationKinds) {
  struct Case {
    const char* address;
    int kind;
  };
  const Case cases[] = {
      {"ALL", kDestBoard},
      {"QX0BOX.#NRW.DEU.EU", kDestCall},
      {"QX0BOX-3", kDestCall},
      {"qx0box-3.#nrw", kDestCall},
      {"AB1CDE-3", kDestBad},
      {"A", kDestBad},
      {"", kDestBad},
      {"DL1ABC", kDestCall},
      {"TECHNIK", kDestBad},  // longer than a call sign
      {"TECH.XYZ", kDestBoard},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", kDestBad},  // 40 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(destkind(c.address), c.kind);
  }
  EXPECT_EQ(mailtype("DL1ABC"), 'P');
  EXPECT_EQ(mailtype("ALL"), 'B');
  EXPECT_EQ(mailtype("TECHNIK"), 'B');
}

TEST_F(CallsignTest, CallPartAndBoxCall) {
  EXPECT_EQ(callpart("QX0BOX.#NRW.DEU.EU"), "QX0BOX");
  EXPECT_EQ(callpart("ABCDEFGHIJKL"), "ABCDEFGHI");
  EXPECT_EQ(callpart(""), "");
  EXPECT_EQ(isboxcall(""), 2);
  EXPECT_EQ(isboxcall("QX0BOX.#NRW.DEU.EU"), 1);
  EXPECT_EQ(isboxcall("qx0box"), 1);
  EXPECT_EQ(isboxcall("QX0BOX-1"), 0);
  EXPECT_EQ(isboxcall("DL1ABC.#BAY.DEU.EU"), 0);
}

}  // namespace
}  // namespace velmora
