// The journal of stores in progress: entries in the order they were made, removal of the one
// that ended (the file goes with the last), and clearing.
#include "store/store_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::read_file;

std::vector<std::string> refs() {
  std::vector<std::string> out;
  for (const auto& p : pending_stores()) out.push_back(p.board + "/" + p.name);
  return out;
}

class StoreJournalTest : public ::testing::Test {
 protected:
  testing::temp_home home_;
};

TEST_F(StoreJournalTest, EntriesComeAndGo) {
  EXPECT_TRUE(refs().empty());
  ASSERT_TRUE(pending_store_add("ALL", "5OCC001"));  // fwd/ is made when missing
  ASSERT_TRUE(pending_store_add("DL1ABC", "5OCC002"));
  ASSERT_TRUE(pending_store_add("TECH", "5OCC001"));
  EXPECT_EQ(read_file("fwd/pending.vel"), "ALL 5OCC001\r\nDL1ABC 5OCC002\r\nTECH 5OCC001\r\n");
  pending_store_done("TECH", "5OCC002");  // not there: nothing changes
  pending_store_done("ALL", "5OCC001");
  EXPECT_EQ(refs(), (std::vector<std::string>{"DL1ABC/5OCC002", "TECH/5OCC001"}));
  pending_store_done("TECH", "5OCC001");
  pending_store_done("DL1ABC", "5OCC002");
  EXPECT_FALSE(platform::exists("fwd/pending.vel"));
  EXPECT_FALSE(platform::exists("fwd/pending.$$$"));
}

TEST_F(StoreJournalTest, ClearRemovesEverything) {
  ASSERT_TRUE(pending_store_add("ALL", "5OCC001"));
  pending_stores_clear();
  EXPECT_TRUE(refs().empty());
  EXPECT_FALSE(platform::exists("fwd/pending.vel"));
}

}  // namespace
}  // namespace velmora
