// Call-sign shapes under the three call formats.
#include "util/callsign.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Runs callok_format through a small helper, so the table below stays plain text.
class CallsignTest : public testing::Test {
 protected:
  static int check(const std::string& call, int format) {
    // callok_format is handed a writable pointer, so it works on this copy and never on a string
    // literal from the table.
    std::string copy = call;
    return callok_format(copy.data(), format);
  }
};

TEST_F(CallsignTest, CallsUnderEachFormat) {
  struct Case {
    const char* call;
    int ham, cb, both;
  };
  // In each row the last column is 1 exactly when one of the other two is. W1AW passes only as
  // ham, QX0BO1 only as cb, DL1ABC as either, and ABCDEFG, which has no digit, as neither. A new
  // row has to keep this relation.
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

}  // namespace
}  // namespace velmora
