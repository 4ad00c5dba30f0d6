// Call signs under the configured call format, destination kinds, call parts and the box call.
#include "config/calls.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace velmora {
namespace {

// Checks how call signs, mail destinations and the box's own call are told apart, with the outcome
// depending on the global configuration. The fixture copies cfg(), sets the box call QX0BOX and
// the ham format, and puts the copy back afterwards, so a format changed inside a test does not
// reach the next one. The tests call the helpers directly and compare their codes and texts.
class CallsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg();
    std::snprintf(cfg().boxcall, sizeof cfg().boxcall, "QX0BOX");
    cfg().callformat = kCallFormatHam;
  }
  void TearDown() override { cfg() = saved_; }
  config_t saved_;
};

TEST_F(CallsTest, CallokUpperCasesInPlaceAndReadsTheConfiguredFormat) {
  char call[] = "qx0box";
  EXPECT_EQ(callok(call), 1);
  EXPECT_STREQ(call, "QX0BOX");
  char cb[] = "sf12";
  // The same text is refused under the ham format and accepted under the CB one, so callformat
  // alone decides.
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

TEST_F(CallsTest, DestinationKinds) {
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
  // destkind refuses TECHNIK, yet mailtype still answers 'B' for it.
  EXPECT_EQ(mailtype("TECHNIK"), 'B');
}

TEST_F(CallsTest, CallPartAndBoxCall) {
  EXPECT_EQ(callpart("QX0BOX.#NRW.DEU.EU"), "QX0BOX");
  // Without a dot the part is cut after nine characters.
  EXPECT_EQ(callpart("ABCDEFGHIJKL"), "ABCDEFGHI");
  EXPECT_EQ(callpart(""), "");
  EXPECT_EQ(isboxcall(""), 2);
  EXPECT_EQ(isboxcall("QX0BOX.#NRW.DEU.EU"), 1);
  EXPECT_EQ(isboxcall("qx0box"), 1);
  // An SSID makes it another call, while a trailing ".#NRW.DEU.EU" is ignored.
  EXPECT_EQ(isboxcall("QX0BOX-1"), 0);
  EXPECT_EQ(isboxcall("DL1ABC.#BAY.DEU.EU"), 0);
}

}  // namespace
}  // namespace velmora
