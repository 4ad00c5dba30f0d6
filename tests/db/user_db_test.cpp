// The user database: record layout, chains, the cache, saves around a reorganisation, the
// hash file's size and the purge rules.
#include "db/user_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/user_db_internal.h"
#include "kernel/task.h"
#include "platform/fs.h"
#include "support/kernel_harness.h"
#include "util/encoding.h"

namespace velmora {
namespace {

// Gives each test a running kernel environment, an empty user database state and a configuration
// it may change freely. The base class is set up first and torn down last, because the steps
// between rely on its environment.
class UserDb : public testing::kernel_test {
 protected:
  void SetUp() override {
    kernel_test::SetUp();
    // Tests such as the purge test write to the global configuration; this copy puts it back
    // afterwards.
    saved_ = cfg();
    user_db_reset();
  }
  void TearDown() override {
    user_db_reset();
    cfg() = saved_;
    kernel_test::TearDown();
  }
  // Loads by call and returns the record by value. The call is copied to a local buffer because
  // loaduser upper-cases it in place, which a string literal would not allow. A call that is not
  // found gives a record with recno 0.
  static user_t load(const char* call, bool create = false) {
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    user_t u;
    loaduser(c, u, create);
    return u;
  }
  config_t saved_;
};

TEST(UserRecord, FieldsLandAtTheirOffsetsLittleEndian) {
  user_t u;
  snprintf(u.call, sizeof u.call, "QX1ABC");
  snprintf(u.mybbs, sizeof u.mybbs, "QX0BOX.#LOCAL");
  u.mybbstime = 0x01020304;
  u.logins = 0x0A0B0C0D;
  u.lines = 0x1122;
  u.opts[7] = 0xDEADBEEF;
  u.status = 0x000F;
  u.paclen = 0x0100;
  u.awayend = 0x55667788;
  u.httpsurface = 2;
  u.recno = 0x00123456;
  u.next = 0x00654321;
  u.reserved540[5] = 0x77;
  char buf[kUserRecordSize];
  user_encode(u, std::span<char, kUserRecordSize>(buf, sizeof buf));
  // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended when they are
  // shifted together.
  auto u8 = [&](size_t o) { return static_cast<unsigned char>(buf[o]); };
  auto u32 = [&](size_t o) {
    return uint32_t(u8(o)) | uint32_t(u8(o + 1)) << 8 | uint32_t(u8(o + 2)) << 16 |
           uint32_t(u8(o + 3)) << 24;
  };
  EXPECT_EQ(std::string(buf), "QX1ABC");
  EXPECT_EQ(std::string(buf + 64), "QX0BOX.#LOCAL");
  EXPECT_EQ(u32(105), 0x01020304u);
  EXPECT_EQ(u32(294), 0x0A0B0C0Du);
  EXPECT_EQ(u8(300) | u8(301) << 8, 0x1122);
  // opts starts at 336 and holds four-byte entries, so opts[7] is at 336 + 4 * 7 = 364.
  EXPECT_EQ(u32(336 + 28), 0xDEADBEEFu);
  EXPECT_EQ(u8(423), 0x0F);
  EXPECT_EQ(u8(429) | u8(430) << 8, 0x0100);
  EXPECT_EQ(u32(435), 0x55667788u);
  EXPECT_EQ(u8(539), 2);
  // reserved540 is named after its offset, so entry 5 lies at 545. Reserved bytes must survive a
  // round trip like the rest.
  EXPECT_EQ(u8(545), 0x77);
  EXPECT_EQ(u32(632), 0x00123456u);
  EXPECT_EQ(u32(636), 0x00654321u);
  user_t back;
  ASSERT_TRUE(user_decode(std::span<const char>(buf, sizeof buf), back));
  char again[kUserRecordSize];
  user_encode(back, std::span<char, kUserRecordSize>(again, sizeof again));
  EXPECT_EQ(memcmp(buf, again, sizeof buf), 0);
}

TEST(UserRecord, ShortInputIsRefusedAndLeavesTheRecord) {
  char buf[kUserRecordSize] = {};
  user_t u;
  snprintf(u.call, sizeof u.call, "KEEP");
  for (size_t n : {size_t(0), size_t(1), kUserRecordSize - 1}) {
    SCOPED_TRACE(n);
    // The same record is reused for each length, so a partial write by an earlier call would still
    // be noticed in a later one.
    EXPECT_FALSE(user_decode(std::span<const char>(buf, n), u));
    EXPECT_STREQ(u.call, "KEEP");
  }
}

TEST_F(UserDb, CreatedUserIsFoundUpperCasedAndSurvivesAReopen) {
  testing::run_kernel([] {
    char c[8] = "qx1abc";
    user_t u;
    ASSERT_EQ(loaduser(c, u, true), 1);
    EXPECT_STREQ(c, "QX1ABC");
    EXPECT_EQ(u.recno, 1u);
    snprintf(u.name, sizeof u.name, "Anna");
    EXPECT_TRUE(saveuser(u));
  });
  // Without the reset, the second run could be answered from memory and would prove nothing about
  // the files.
  user_db_reset();  // as after a restart: no cache, files opened again
  testing::run_kernel([] {
    user_t u = load("qx1abc");
    EXPECT_STREQ(u.name, "Anna");
    EXPECT_EQ(u.recno, 1u);
    user_t none = load("QX9ZZZ");
    EXPECT_EQ(none.recno, 0u);
    // A record with recno 0 has no place in the file, so saving it must fail and not append
    // anything; the file size below confirms that.
    EXPECT_FALSE(saveuser(none));
  });
  // Numbering starts at 1 and record 0 takes up space too, so a single user makes a file of two
  // records.
  EXPECT_EQ(platform::file_size(kUsersFile), int64_t(2 * kUserRecordSize));
  EXPECT_EQ(platform::file_size(kUserHashFile), int64_t(2 * kUserHashSize));
}

// Collisions are searched for at run time, so the test does not depend on which calls happen to
// share a hash.
TEST_F(UserDb, CallsOfOneChainAreAllFoundNewestFirst) {
  // Find two calls with the same hash.
  std::vector<std::string> same;
  std::string first = "QX1AAA";
  uint16_t h = strhash(first.c_str());
  same.push_back(first);
  for (char d = '1'; d <= '9' && same.size() < 3; ++d)
    for (int i = 0; i < 26 * 26 * 26 && same.size() < 3; ++i) {
      // Counts through three letters in base 26: i = 703 gives 703 / 676 = 1, 703 / 26 % 26 = 1
      // and 703 % 26 = 1, so "BBB". The digit in front multiplies the 17576 combinations by up to
      // nine.
      std::string c = std::string("QX") + d + char('A' + i / 676) + char('A' + i / 26 % 26) +
                      char('A' + i % 26);
      // The search passes "QX1AAA" itself, which must not count as its own partner.
      if (c != first && strhash(c.c_str()) == h) same.push_back(c);
    }
  ASSERT_GE(same.size(), 2u);
  testing::run_kernel([&] {
    for (auto& c : same) load(c.c_str(), true);
    // Forces the lookups below to follow the chain in the files instead of finding the calls in
    // the cache.
    user_cache_clear();
    for (auto& c : same) {
      SCOPED_TRACE(c);
      EXPECT_STREQ(load(c.c_str()).call, c.c_str());
    }
    // The newest is at the head and links to the older one.
    user_t newest = load(same.back().c_str());
    // New records are put at the head of a chain, so next of the last one created is the record
    // number of the one created before it.
    EXPECT_EQ(newest.next, load(same[same.size() - 2].c_str()).recno);
  });
}

TEST_F(UserDb, SaveOfARecordLoadedBeforeAReorganisationGoesToItsNewPlace) {
  testing::run_kernel([] {
    load("QX1AAA", true);
    load("QX1BBB", true);
    // Delete the first: the reorganisation drops it, so QX1BBB moves to record 1.
    user_t a = load("QX1AAA");
    // An empty call marks the record as deleted; it stays in the file until the next
    // reorganisation.
    a.call[0] = 0;
    ASSERT_TRUE(saveuser(a));
    user_cache_clear();
    // This copy keeps recno 2 across the reorganisation. Writing it back to that position would
    // miss the record, which has moved to 1, so saveuser has to find the current place.
    user_t b = load("QX1BBB");
    EXPECT_EQ(b.recno, 2u);
    clock_now();
    ASSERT_EQ(reorguser(false), 0);
    snprintf(b.name, sizeof b.name, "Bert");
    EXPECT_TRUE(saveuser(b));
    user_cache_clear();
    user_t again = load("QX1BBB");
    EXPECT_EQ(again.recno, 1u);
    EXPECT_STREQ(again.name, "Bert");
  });
  // Record 0 and the one remaining user; a save to the old position 2 would have made the file
  // longer.
  EXPECT_EQ(platform::file_size(kUsersFile), int64_t(2 * kUserRecordSize));
}

// The partner test runs inside the reorganisation; its wait lets another task try to save.
bool g_paused = false;
// Waits only on its first call, which is enough to let the other task run while the reorganisation
// is half done. It accepts every call it is asked about.
bool pausing_partner_check(const char*) {
  if (!g_paused) {
    g_paused = true;
    wdelay(500);
  }
  return true;
}

TEST_F(UserDb, SaveDuringAReorganisationWaitsAndIsKept) {
  g_paused = false;
  set_user_partner_check(pausing_partner_check);
  testing::run_kernel([] {
    char c[8];
    for (int i = 0; i < 30; ++i) {
      // i = 27 gives 'A' + 1 twice, so "QX1ABB", the user the second task changes, is among the
      // thirty.
      snprintf(c, sizeof c, "QX1A%c%c", 'A' + i / 26 % 26, 'A' + i % 26);
      load(c, true);
    }
    bool saved = false, during = false;
    // The task captures locals by reference. The loop on saved further down keeps them alive until
    // the task has finished its save.
    testing::fork_task([&] {
      user_t u = load("QX1ABB");
      snprintf(u.name, sizeof u.name, "During");
      while (!user_db_state().reorg_running) wdelay(1);
      during = true;
      saved = saveuser(u);
    });
    ASSERT_EQ(reorguser(true), 0);
    EXPECT_TRUE(during);
    while (!saved) wdelay(10);
    user_cache_clear();
    EXPECT_STREQ(load("QX1ABB").name, "During");
  });
  // The hook is global and would otherwise slow down or alter reorganisations in later tests.
  set_user_partner_check(nullptr);
}

// A user without settings goes after 180 days: 181 is dropped, 179 kept. With mybbsset the limit
// is twice as long, 360 days, so 300 is kept and 361 dropped. A password or a status of 2 keeps
// the user even at 400 days.
TEST_F(UserDb, PurgeKeepsUsersWithSettingsAndDropsOldNamelessOnes) {
  cfg().userlife = 30;  // days = 180
  vtime_t now = 1766000000;
  struct row {
    const char* call;
    int age_days;
    uint8_t mybbsset;
    const char* password;
    uint16_t status;
    bool kept;
  };
  const row rows[] = {
      {"QX1AAA", 181, 0, "", 0, false},      {"QX1AAB", 179, 0, "", 0, true},
      {"QX1AAC", 300, 1, "", 0, true},       {"QX1AAD", 361, 1, "", 0, false},
      {"QX1AAE", 400, 0, "secret", 0, true}, {"QX1AAF", 400, 0, "", 2, true},
  };
  testing::run_kernel([&] {
    for (const row& r : rows) {
      user_t u = load(r.call, true);
      // The age is expressed through mybbstime, at 86400 seconds a day.
      u.mybbstime = now - r.age_days * 86400;
      u.mybbsset = r.mybbsset;
      snprintf(u.password, sizeof u.password, "%s", r.password);
      u.status = r.status;
      ASSERT_TRUE(saveuser(u));
    }
    ASSERT_EQ(reorguser(true), 0);
    for (const row& r : rows) {
      SCOPED_TRACE(r.call);
      // Cleared for each row, so that a dropped user cannot still be found in the cache.
      user_cache_clear();
      EXPECT_EQ(load(r.call).recno != 0, r.kept);
    }
  });
}

TEST_F(UserDb, HashFileOfTheWrongSizeIsRebuiltOnceWithItsChains) {
  testing::run_kernel([] {
    load("QX1AAA", true);
    load("QX1BBB", true);
  });
  // A thousand zero bytes are neither the right size nor hold any chain heads, so finding QX1BBB
  // afterwards shows that the chains were built anew from the users file.
  testing::write_file(kUserHashFile, std::string(1000, '\0'));
  user_db_reset();
  testing::run_kernel([] {
    userinit();
    EXPECT_EQ(platform::file_size(kUserHashFile), int64_t(2 * kUserHashSize));
    EXPECT_GE(user_reorg_requests(), 1);
    EXPECT_EQ(load("QX1BBB").recno, 2u);
    // The second call finds a file of the right size and must leave it that way.
    userinit();
    EXPECT_EQ(platform::file_size(kUserHashFile), int64_t(2 * kUserHashSize));
  });
}

TEST_F(UserDb, PasswordQuestionsOfTheTcpBackEnd) {
  testing::run_kernel([] {
    user_t u = load("QX1PWD", true);
    snprintf(u.password, sizeof u.password, "Geheim12");
    ASSERT_TRUE(saveuser(u));
    load("QX1NOP", true);
    EXPECT_TRUE(user_has_password("qx1pwd"));
    EXPECT_FALSE(user_has_password("QX1NOP"));
    EXPECT_FALSE(user_has_password("QX9UNK"));
    struct row {
      const char* given;
      bool ok;
    };
    // The comparison is exact: a shorter, a longer and a differently cased password fail, and so
    // does an empty one.
    for (row r : {row{"Geheim12", true}, row{"Geheim1", false}, row{"Geheim123", false},
                  row{"geheim12", false}, row{"", false}}) {
      SCOPED_TRACE(r.given);
      EXPECT_EQ(user_password_matches("QX1PWD", r.given), r.ok);
    }
    // A user without a password matches nothing, not even the empty string, so an unset password
    // cannot be used to log in.
    EXPECT_FALSE(user_password_matches("QX1NOP", ""));
  });
}

TEST_F(UserDb, UsersFileIsCreatedForTheStationOnly) {
  testing::run_kernel([] { load("QX1AAA", true); });
  auto perms = std::filesystem::status(kUsersFile).permissions();
  using p = std::filesystem::perms;
  // Masks out the owner's bits, so only access by the group or others would fail the test.
  EXPECT_EQ(perms & (p::group_all | p::others_all), p::none);
}

}  // namespace
}  // namespace velmora
