// BIDLIST over a small BID database: the whole file, a filter with its count, the chain of a
// hash, the BIDs in transfer and the sysop's entry of a BID.
#include "session/bidlist.h"

#include <gtest/gtest.h>

#include <string>

#include "db/bid_db.h"
#include "session_harness.h"
#include "util/encoding.h"

namespace velmora {
namespace {

constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

class Bidlist : public testing::session_test {
 protected:
  // Runs BIDLIST in a console session after `prepare`, and returns what it wrote.
  std::string run(uint32_t options, const char* arg, bool sysop = false,
                  void (*prepare)() = nullptr) {
    testing::console_text().clear();
    run_console("", [&] {
      bidinit();
      if (bidcount() <= 1)
        for (const char* b : {"AAA1", "BBB2", "AAA3"}) (void)bidrein(b, "TEST/123");
      if (prepare) prepare();
      cur_session()->sysop = sysop ? 1 : 0;
      bidlist(options, arg);
    });
    return testing::console_text();
  }
};

TEST_F(Bidlist, WholeFileFilterAndCount) {
  std::string all = run(0, "");
  EXPECT_NE(all.find("Filesize=4 lastbid=0\n"), std::string::npos) << all;
  // "%-6lu%17s:%-12s": number, file right-aligned in 17, BID left-aligned in 12.
  const std::string file = std::string(9, ' ') + "TEST/123:";
  for (const char* row : {"1     ", "2     ", "3     "}) {
    std::string bid = row[0] == '2' ? "BBB2" : std::string("AAA") + row[0];
    std::string line = row + file + bid + std::string(8, ' ') + "\n";
    EXPECT_NE(all.find(line), std::string::npos) << line << all;
  }
  std::string some = run(0, "aaa");
  EXPECT_NE(some.find(":AAA1"), std::string::npos) << some;
  EXPECT_EQ(some.find(":BBB2"), std::string::npos) << some;
  std::string counted = run(bit('C'), "AAA");
  EXPECT_EQ(counted.find(":AAA1"), std::string::npos) << counted;
  EXPECT_EQ(counted, all.substr(0, all.find('\n') + 1) + msgf(64, 2L)) << counted;
}

TEST_F(Bidlist, ChainOfAHash) {
  char hash[8];
  snprintf(hash, sizeof hash, "%04X", strhash("BBB2"));
  std::string out = run(bit('H'), "BBB2");
  EXPECT_NE(out.find(std::string("Hashcode=") + hash + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TEST/123:BBB2" + std::string(8, ' ') + " --> 0\n"), std::string::npos) << out;
}

TEST_F(Bidlist, BidsInTransferAreListedAndFound) {
  std::string out = run(bit('I'), "", false, [] { tmpbid_set(1, "CCC4"); });
  EXPECT_NE(out.find("Incoming BIDs:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("$CCC4"), std::string::npos) << out;
  out = run(bit('H'), "CCC4", false, [] { tmpbid_set(1, "CCC4"); });
  EXPECT_NE(out.find("BID in TMP buffer.\n"), std::string::npos) << out;
}

// A user who stops the output stops the walk through the file.
TEST_F(Bidlist, StoppedOutputEndsTheWalk) {
  std::string out = run(0, "", false, [] { cur_session()->abort = 2; });
  EXPECT_NE(out.find(":AAA1"), std::string::npos) << out;
  EXPECT_EQ(out.find(":BBB2"), std::string::npos) << out;
}

TEST_F(Bidlist, OnlyASysopEntersABid) {
  run(bit('S'), "ddd5", false);
  EXPECT_EQ(run(0, "DDD5").find(":DDD5"), std::string::npos);
  run(bit('S'), "ddd5", true);
  EXPECT_NE(run(0, "DDD5").find("DUMMY:DDD5"), std::string::npos);
}

}  // namespace
}  // namespace velmora
