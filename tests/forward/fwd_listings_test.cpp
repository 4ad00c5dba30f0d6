// DIR PATH, DIR DESTINATIONS and STATUS FORWARD as a user sees them.
#include "forward/fwd_listings.h"

#include <gtest/gtest.h>

#include <string>

#include "fwd_fixture.h"
#include "kernel/task.h"

namespace velmora {
namespace {

using testing::FwdTest;

// Has one partner with a password in its path, size and R options and several destinations, and
// one with its own mask and no path, sharing EU with the first.
class ListingTest : public FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    config(
        "DB0AAA - DB0NODE / =CONNECT DB0AAA=PW geheim= / DB0AAA\n"
        " EU WW DB0XYZ -B2000 -R\n"
        "DB0BBB AAAAAAAAAAAAAAAAAAAAAAAA\n"
        " EU\n");
  }
  // Joins the pieces a listing hands out into one string. The sink returns true each time to ask
  // for more.
  std::string run(const std::function<void(const fwd_sink&)>& fn) {
    std::string out;
    fn([&](std::string_view t) {
      out += t;
      return true;
    });
    return out;
  }
};

TEST_F(ListingTest, DirPathForSysopAndUser) {
  std::string sysop = run([](const fwd_sink& s) { printfwdlist("", true, s); });
  // The heading is repeated for each partner. Destinations come in table order, so DB0BBB shows EU
  // ahead of its own call, EU having been entered by the first partner. The path is in capitals
  // because the configuration reader converts it.
  EXPECT_EQ(sysop,
            "\n; BBS  012345678901234567890123 Path\n"
            "DB0AAA APAAAAAAAAAAAAAAAAAAAAAA DB0NODE / =CONNECT DB0AAA=PW GEHEIM= / DB0AAA \n"
            " -B2000 -R\n"
            " DB0AAA EU WW DB0XYZ"
            "\n; BBS  012345678901234567890123 Path\n"
            "DB0BBB AAAAAAAAAAAAAAAAAAAAAAAA \n"
            " EU DB0BBB\n");
  // A part of a call in lower case is enough to select a partner, and for a user the connect text
  // is masked.
  std::string user = run([](const fwd_sink& s) { printfwdlist("aaa", false, s); });
  EXPECT_NE(user.find("DB0NODE / =*** / DB0AAA \n"), std::string::npos);
  EXPECT_EQ(user.find("GEHEIM"), std::string::npos);
  EXPECT_EQ(user.find("DB0BBB"), std::string::npos);
}

TEST_F(ListingTest, PathMaskCases) {
  // Masking runs from the first '=' to the next slash, or to the end if there is none. Further '='
  // signs within that stretch are covered too, and a blank ahead of the slash is kept.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"DB0AAA ", "DB0AAA "},
               {"DB0N / =C X=PW y= / DB0AAA ", "DB0N / =*** / DB0AAA "},
               {"DB0N/%=PW/DB0AAA ", "DB0N/%=***/DB0AAA "},
               {"=PW x", "=***"},
               {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mask_path_secrets(c.in), c.out);
  }
}

TEST_F(ListingTest, DestinationsWrapAt78) {
  std::string text = "DB0AAA -\n";
  // Three names of this length do not fit on one line of 78 characters together with the call, so
  // a break is forced.
  for (int i = 0; i < 3; ++i) text += " DESTINATION" + std::to_string(i) + "XXXXXXXXXXXXXXXXXX\n";
  config(text);
  std::string s = run([](const fwd_sink& o) { printfwdlist("", true, o); });
  size_t start = s.find("\n DB0AAA");
  ASSERT_NE(start, std::string::npos);
  // Measuring starts behind the heading, at the first line of destinations.
  for (size_t p = start + 1, e; (e = s.find('\n', p)) != std::string::npos; p = e + 1)
    EXPECT_LE(e - p, 78u);
}

TEST_F(ListingTest, DirDestinations) {
  std::string all = run([](const fwd_sink& s) { dirfwdlist("", s); });
  // Four columns to a row, the first three 20 wide and the last 19. EU appears once although two
  // partners have it.
  EXPECT_EQ(all,
            "DB0AAA              EU                  WW                  DB0XYZ             \n"
            "DB0BBB              \n");
  std::string eu = run([](const fwd_sink& s) { dirfwdlist("EU", s); });
  EXPECT_EQ(eu, "\n                 EU : DB0AAA DB0BBB \n");
  std::string plus = run([](const fwd_sink& s) { dirfwdlist("+", s); });
  EXPECT_NE(plus.find("             DB0XYZ : DB0AAA \n"), std::string::npos);
}

TEST_F(ListingTest, StatusForward) {
  fwdpartner(0)->mailtx = 12;
  fwdpartner(0)->rtt = 30;
  // The second line starts with a blank, which marks it as no longer live, so the user count is 1
  // and its 10 bytes are not added.
  spit("fwd/u_db0aaa.vel", "DL1ABC/5OCC001 1000\r\n DL1ABC/5OCC002 10\r\n");
  spit("fwd/i_db0aaa.vel", "ALL/5OCC003 20000\r\n");
  std::string s = run([](const fwd_sink& o) { fwdstat("", o); });
  const std::string rule(79, '-');
  std::string head =
      "   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes\n" + rule;
  ASSERT_EQ(s.substr(0, head.size()), head);
  std::string row_a = "\nDB0AAA ok      ";
  EXPECT_NE(s.find(row_a), std::string::npos);
  EXPECT_NE(s.find("    12         30s       1       1        "), std::string::npos) << s;
  // The sum is 21160 bytes, 80 being added for each live mail. Divided by 1024 and cut off, that
  // is 20k.
  EXPECT_NE(s.find("     20k"), std::string::npos);  // 80 + 1000 + 80 + 20000 bytes
  EXPECT_NE(s.find("\nDB0BBB         "), std::string::npos);
  EXPECT_NE(s.find("\nTotal ("), std::string::npos);
  EXPECT_EQ(s.back(), '\n');
}

TEST_F(ListingTest, SinkStopsTheListing) {
  int calls = 0;
  printfwdlist("", true, [&](std::string_view) {
    ++calls;
    // Returning false must end the listing after this first piece, although two partners are still
    // to be printed.
    return false;
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velmora
