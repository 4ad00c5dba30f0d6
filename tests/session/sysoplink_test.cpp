// Automatic sysop links: the lines of asysop.vel that give a connecting call sysop rights.
#include "session/sysoplink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "config/config.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

// Sets the station's own call to QX0BOX before each test. The configuration is global, so the
// whole of it is saved first and put back afterwards; otherwise the call would leak into other
// tests.
class SysopLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg();
    std::snprintf(cfg().boxcall, sizeof cfg().boxcall, "QX0BOX");
  }
  void TearDown() override { cfg() = saved_; }
  void write(const std::string& text) { std::ofstream("asysop.vel", std::ios::binary) << text; }
  testing::temp_home home_;
  config_t saved_;
};

TEST_F(SysopLinkTest, Lines) {
  // CRLF, bare LF and an empty line are mixed on purpose.
  write("QX0ABC none none\r\nDL1ABC QX0BOX-7 DB0XYZ\r\nDL2ABC\n\nDL3ABC none\n");
  struct Case {
    const char* call;
    const char* to;
    const char* third;
    int expect;
  };
  // A line with none in second place matches the station's own call without an SSID: QX0BOX
  // passes, QX0BOX-7 does not. Named calls must both match.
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
  // The overlong first line must not hide the entry after it.
  write(std::string(400, 'x') + "\nQX0ABC none none");  // last line without a line end
  EXPECT_EQ(autosysop("QX0ABC", "QX0BOX", ""), 1);
}

}  // namespace
}  // namespace velmora
