// The beacon's text: the head, the calls in lines of eleven, chunks of one frame each, and
// "NONE" when nobody has mail and MAILBEACON asks for it.
#include "sched/beacon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(BeaconChunks, TwentyFiveCallsMakeLinesOfElevenElevenAndThree) {
  std::vector<std::string> calls;
  for (int i = 0; i < 25; ++i) calls.push_back("n" + std::to_string(i) + "abc");
  beacon_text_t t = beacon_chunks("Mail for:\n", calls, 0);
  ASSERT_EQ(t.chunks.size(), 1u);
  EXPECT_EQ(t.calls, 25);
  const std::string& c = t.chunks[0];
  ASSERT_EQ(c.substr(0, 10), "Mail for:\n");
  std::vector<std::string> lines;
  for (size_t p = 10; p < c.size();) {
    size_t e = c.find('\n', p);
    lines.push_back(c.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "N0ABC N1ABC N2ABC N3ABC N4ABC N5ABC N6ABC N7ABC N8ABC N9ABC N10ABC");
  EXPECT_EQ(lines[2], "N22ABC N23ABC N24ABC");
}

TEST(BeaconChunks, NoneOnlyWhenAskedFor) {
  EXPECT_EQ(beacon_chunks("Head\n", {}, 1).chunks, std::vector<std::string>{"Head\nNONE\n"});
  EXPECT_EQ(beacon_chunks("Head\n", {}, 2).chunks, std::vector<std::string>{"Head\n"});
}

TEST(BeaconChunks, LongListsSplitIntoFramesAtLineStarts) {
  std::vector<std::string> calls(80, "qx1abc");
  beacon_text_t t = beacon_chunks("", calls, 0);
  ASSERT_GT(t.chunks.size(), 1u);
  for (const auto& c : t.chunks) {
    SCOPED_TRACE(c);
    EXPECT_LE(c.size(), 300u);
    EXPECT_EQ(c.back(), '\n');
    EXPECT_EQ(c.find("qx1abc"), std::string::npos);  // upper case
  }
}

}  // namespace
}  // namespace velmora
