// The disk guard: the exact room each mail root needs (an empty disk included), the closing it
// notes apart from the sysop's DISABLE, the margin before it opens again, and init.vel.
#include "store/disk_guard.h"

#include <gtest/gtest.h>

#include "config/init_file.h"
#include "platform/disk.h"
#include "store_fixture.h"

namespace velmora {
namespace {

using testing::StoreTest;

class DiskGuard : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::make_dir("user");
    platform::make_dir("info");
    platform::set_disk_source(&disk_);
  }
  void TearDown() override {
    platform::set_disk_source(nullptr);
    StoreTest::TearDown();
  }
  void room(uint64_t user_kb, uint64_t info_kb) {
    disk_.free_by_path["user"] = user_kb;
    disk_.free_by_path["info"] = info_kb;
  }
  platform::manual_disk disk_;
};

TEST_F(DiskGuard, EachRootNeedsItsRoomAndAnEmptyDiskIsFull) {
  struct {
    const char* name;
    uint64_t user_kb, info_kb;
    bool personal;
    bool known;
    bool is_short;
  } cases[] = {
      {"empty user root", 0, 5000, true, true, true},
      {"empty info root", 5000, 0, false, true, true},
      {"user root one below", 499, 5000, true, true, true},
      {"user root exactly", 500, 0, true, true, false},
      {"info root one below", 5000, 999, false, true, true},
      {"info root exactly", 0, 1000, false, true, false},
      {"not measurable", 0, 0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg().disable = 0;
    cfg().diskclosed = false;
    room(c.user_kb, c.info_kb);
    disk_.known = c.known;
    EXPECT_EQ(disk_short(c.personal), c.is_short);
    EXPECT_EQ(cfg().disable, c.is_short ? 1 : 0);
    EXPECT_EQ(cfg().diskclosed, c.is_short);
  }
  EXPECT_NE(slurp("trace/syslog.vel").find("diskfull: disabled, disk full"), std::string::npos);
}

TEST_F(DiskGuard, OpensAgainOnlyWithTheMarginAndNeverOverTheSysop) {
  room(0, 0);
  ASSERT_TRUE(disk_short(true));
  struct {
    uint64_t user_kb, info_kb;
    bool opens;
  } steps[] = {
      {600, 1100, false},   // enough for one mail, not for the margin
      {999, 5000, false},   // user root short of the margin
      {5000, 1999, false},  // info root short of the margin
      {1000, 2000, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.user_kb) + " " + std::to_string(s.info_kb));
    room(s.user_kb, s.info_kb);
    EXPECT_EQ(disk_reopen(), s.opens);
    EXPECT_EQ(cfg().disable, s.opens ? 0 : 1);
  }
  EXPECT_NE(slurp("trace/syslog.vel").find("diskfull: enabled, disk has room again"),
            std::string::npos);
  // A mail that finds room lifts the closing as well.
  room(0, 0);
  ASSERT_TRUE(disk_short(false));
  room(5000, 5000);
  EXPECT_FALSE(disk_short(false));
  EXPECT_EQ(cfg().disable, 0);
  // The sysop's DISABLE stays, whatever the disk says.
  cfg().disable = 1;
  room(0, 0);
  EXPECT_TRUE(disk_short(true));
  EXPECT_FALSE(cfg().diskclosed);
  room(5000, 5000);
  EXPECT_FALSE(disk_reopen());
  EXPECT_FALSE(disk_short(true));
  EXPECT_EQ(cfg().disable, 1);
}

TEST_F(DiskGuard, InitFileKeepsTheSysopsWordAndASettingEndsTheClosing) {
  room(0, 0);
  ASSERT_TRUE(disk_short(true));
  ASSERT_EQ(mbparsave(), 0);
  EXPECT_NE(slurp("init.vel").find("disable 0\r\n"), std::string::npos) << slurp("init.vel");
  char line[] = "disable 1";
  ASSERT_EQ(mbinitbef(line, 0), 1);
  EXPECT_FALSE(cfg().diskclosed);
  room(5000, 5000);
  EXPECT_FALSE(disk_reopen());
  EXPECT_EQ(cfg().disable, 1);
  ASSERT_EQ(mbparsave(), 0);
  EXPECT_NE(slurp("init.vel").find("disable 1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora
