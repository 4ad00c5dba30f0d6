// The purge: the removal rule as a table, a store of mails of many ages purged on a fixed
// clock, the guards that refuse a purge before anything is deleted, and the journal that a
// start acts on after a kill.
#include "sched/purge.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/bid_db.h"
#include "db/user_db.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "sched/reorg.h"
#include "session/check_list.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/store_fixture.h"
#include "util/mailname.h"

namespace velmora {
namespace {

using testing::StoreTest;

constexpr vtime_t kDay = 86400;

struct mail_spec_t {
  vtime_t age;   // seconds before now
  int lifetime;  // days given
  char type = 'B';
  char erase = 0;  // erase code, 0 none
  char hold = '!';
  bool read = false;
};

std::string record_for(const std::string& name, const mail_spec_t& m, const char* board) {
  header_t h;
  h.type = m.type;
  h.hold = m.hold;
  snprintf(h.from, sizeof h.from, "N1ABC");
  snprintf(h.at, sizeof h.at, "WW");
  snprintf(h.title, sizeof h.title, "mail %s", name.c_str());
  h.lifetime = int16_t(m.lifetime);
  h.erasemark = m.erase;
  h.usermail = m.type != 'B';
  h.read = m.read;
  index_t r = index_from_header(h, name.c_str(), board);
  char out[kIndexRecordSize];
  index_encode(r, out);
  return std::string(out, size_t(kIndexRecordSize));
}

class PurgeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    user_db_reset();  // the purge loads the users of personal mail boxes from this home
    now_ = vtime_t(clock_.wall);
  }
  void TearDown() override {
    user_db_reset();
    StoreTest::TearDown();
  }
  // A mail name for a time (the station's sequence, so names in one board stay unique).
  std::string name_at(vtime_t t) {
    mailname_seq_t seq;
    seq.slot = t / 4 - 1;
    seq.counter = 0;
    std::string n(mailname_next(seq, t));
    while (used_.count(n)) {
      seq.slot += 1;
      n = std::string(mailname_next(seq, t + 4 * vtime_t(used_.size())));
    }
    used_.insert(n);
    return n;
  }
  // Writes a board with one file per mail and its index; returns the names in order.
  std::vector<std::string> make_board(const std::string& dir, const char* shortname,
                                      const std::vector<mail_spec_t>& mails) {
    std::filesystem::create_directories(dir);
    std::string index;
    std::vector<std::string> names;
    for (const auto& m : mails) {
      std::string n = name_at(now_ - m.age);
      names.push_back(n);
      index += record_for(n, m, shortname);
      std::string lowname = n;
      for (auto& c : lowname) c = char(tolower(static_cast<unsigned char>(c)));
      spit(dir + "/" + lowname, "text of " + n + "\r\n");
    }
    spit(dir + "/list.vel", index);
    return names;
  }
  std::vector<std::string> index_names(const std::string& dir) {
    std::string all = slurp(dir + "/list.vel");
    std::vector<std::string> out;
    for (size_t i = 0; i + kIndexRecordSize <= all.size(); i += kIndexRecordSize)
      out.push_back(all.substr(i, 7));
    return out;
  }
  static bool has_file(const std::string& dir, std::string name) {
    for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    return std::filesystem::exists(dir + "/" + name);
  }
  vtime_t now_ = 0;
  std::set<std::string> used_;
};

TEST_F(PurgeTest, RemovalRuleTable) {
  struct row_t {
    const char* what;
    mail_spec_t m;
    int nopurge;
    int remerase;
    removal_t want;
  };
  const row_t rows[] = {
      {"unlimited stays", {400 * kDay, 999}, 0, 1, removal_t::keep},
      {"unlimited erased goes", {400 * kDay, 999, 'B', 'E'}, 0, 1, removal_t::erased},
      // Names keep the minute: a mail is counted from the minute it arrived in.
      {"lifetime 1 kept for its day", {kDay - 120, 1}, 0, 1, removal_t::keep},
      {"lifetime 1 goes after a day", {kDay, 1}, 0, 1, removal_t::expired},
      {"erased with days left", {kDay, 30, 'B', 'E'}, 0, 1, removal_t::erased},
      {"mark X stays under REMERASE 3", {kDay, 30, 'B', 'X'}, 0, 3, removal_t::keep},
      {"mark X goes otherwise", {kDay, 30, 'B', 'X'}, 0, 1, removal_t::erased},
      {"expired bulletin stays under NOPURGE 4", {40 * kDay, 30}, 4, 1, removal_t::keep},
      {"erased bulletin goes under NOPURGE 4", {kDay, 30, 'B', 'E'}, 4, 1, removal_t::erased},
      {"expired personal goes under NOPURGE 4", {40 * kDay, 30, 'P'}, 4, 1, removal_t::expired},
      {"old held personal goes", {2529001, 999, 'P', 0, 'X'}, 0, 1, removal_t::erased},
      {"held personal not old enough", {2529000, 999, 'P', 0, 'X'}, 0, 1, removal_t::keep},
      {"old held personal stays under NOPURGE 8",
       {2529001, 999, 'P', 0, 'X'},
       8,
       1,
       removal_t::keep},
      {"old held bulletin is no held personal", {2529001, 999, 'B', 0, 'X'}, 0, 1, removal_t::keep},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    cfg().nopurge = uint16_t(r.nopurge);
    cfg().remerase = uint16_t(r.remerase);
    std::string rec = record_for(name_at(now_ - r.m.age), r.m, "TEST");
    EXPECT_EQ(purge_removal(rec.data(), now_), r.want);
  }
}

TEST_F(PurgeTest, NamesOfTwentyTwentyFiveAndSixAgeAlike) {
  // Names made on both sides of the year whose digit wraps decode to their times, so a mail
  // of 2025 is as old as it is and one of 2026 is not taken for one of 1990.
  for (int64_t t : {int64_t(1767225600) - 40 * kDay, int64_t(1767225600) + 10 * kDay}) {
    clock_.wall = t + 20 * kDay;
    time_reset_for_tests();
    vtime_t now = clock_now();
    std::string kept = record_for(name_at(vtime_t(t)), {0, 30}, "TEST");
    std::string gone = record_for(name_at(vtime_t(t)), {0, 10}, "TEST");
    SCOPED_TRACE(t);
    EXPECT_EQ(purge_removal(kept.data(), now), removal_t::keep);
    EXPECT_EQ(purge_removal(gone.data(), now), removal_t::expired);
  }
}

TEST_F(PurgeTest, BoardKeepsEveryMailThatShouldStay) {
  std::vector<mail_spec_t> mails;
  for (int i = 0; i < 60; ++i)
    mails.push_back({vtime_t(i) * kDay / 2, 10 + (i % 3) * 10, 'B', char(i % 7 == 0 ? 'E' : 0)});
  std::vector<std::string> names = make_board("info/test", "TEST", mails);
  readtree("info");
  std::set<std::string> stay;
  for (size_t i = 0; i < mails.size(); ++i) {
    std::string rec = record_for(names[i], mails[i], "TEST");
    if (purge_removal(rec.data(), now_) == removal_t::keep) stay.insert(names[i]);
  }
  ASSERT_GT(stay.size(), 10u);
  ASSERT_LT(stay.size(), mails.size());
  purge_counts_t c;
  char board[] = "TEST";
  EXPECT_EQ(purgeboard(board, c), 0);
  EXPECT_EQ(c.all, mails.size());
  EXPECT_EQ(c.erased + c.expired + stay.size(), mails.size());
  std::vector<std::string> left = index_names("info/test");
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), stay);
  // Order of arrival is kept, and every kept mail has its text.
  std::vector<std::string> in_order;
  for (const auto& n : names)
    if (stay.count(n)) in_order.push_back(n);
  EXPECT_EQ(left, in_order);
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(has_file("info/test", n), stay.count(n) == 1);
  }
  EXPECT_FALSE(std::filesystem::exists("purge.$$$"));
  EXPECT_FALSE(std::filesystem::exists("info/test/list.$$$"));
}

TEST_F(PurgeTest, PersonalBoxOfLastMailGoesWithItsDirectory) {
  make_board("user/n1abc", "N1ABC", {{40 * kDay, 30, 'P'}});
  purge_counts_t c;
  char box[] = "n1abc";
  EXPECT_EQ(purgeboard(box, c), 0);  // a personal box never leaves a tree
  EXPECT_STREQ(box, "N1ABC");
  EXPECT_EQ(c.expired, 1u);
  EXPECT_FALSE(std::filesystem::exists("user/n1abc"));
}

TEST_F(PurgeTest, NamesAheadOfTheClockInABurstDoNotStopThePurge) {
  std::vector<std::string> names = make_board("info/test", "TEST", {{40 * kDay, 1}, {-600, 30}});
  readtree("info");
  mbpurge(nullptr);
  EXPECT_EQ(index_names("info/test"), std::vector<std::string>{names[1]});
}

TEST_F(PurgeTest, WholePurgeRefusedWhenClockIsBeforeNewestMail) {
  std::vector<std::string> names = make_board("info/test", "TEST", {{40 * kDay, 1}, {-kDay, 30}});
  readtree("info");
  mbpurge(nullptr);
  EXPECT_EQ(index_names("info/test"), names);
  for (const auto& n : names) EXPECT_TRUE(has_file("info/test", n));
}

TEST_F(PurgeTest, WholePurgeRefusedBeforeDeletingWhenTooManyWouldExpire) {
  std::vector<mail_spec_t> mails(kPurgeExpiredGuard + 1, mail_spec_t{40 * kDay, 1});
  std::vector<std::string> names = make_board("info/test", "TEST", mails);
  readtree("info");
  mbpurge(nullptr);
  EXPECT_EQ(index_names("info/test").size(), names.size());
  EXPECT_TRUE(has_file("info/test", names.front()));
  EXPECT_TRUE(has_file("info/test", names.back()));
}

TEST_F(PurgeTest, BoardPurgeMarksItsCheckListEntries) {
  std::vector<std::string> names =
      make_board("info/test", "TEST", {{40 * kDay, 1}, {kDay, 30}, {2 * kDay, 30, 'B', 'E'}});
  std::vector<std::string> other = make_board("info/tech", "TECH", {{40 * kDay, 1}});
  readtree("info");
  // The check list holds copies of the records in arrival order.
  spit(kCheckFile, slurp("info/test/list.vel") + slurp("info/tech/list.vel"));
  purge_counts_t c;
  char board[] = "TEST";
  EXPECT_EQ(purgeboard(board, c), 0);
  EXPECT_EQ(index_names("info/test"), std::vector<std::string>{names[1]});
  std::string check = slurp(kCheckFile);
  ASSERT_EQ(check.size(), 4u * kIndexRecordSize);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const bool marked = i == 0 || i == 2;  // the two removed mails of TEST, not TECH's
    EXPECT_EQ(check[size_t(i) * kIndexRecordSize + 7], marked ? ' ' : '<');
  }
  EXPECT_FALSE(std::filesystem::exists("purge.$$$"));
}

// The states a kill can leave between the journal and the end of the deletions.
TEST_F(PurgeTest, StartActsOnJournalOnlyForNamesTheIndexDropped) {
  struct row_t {
    const char* what;
    bool renamed;  // the new index replaced the old one before the kill
  };
  for (const row_t& r :
       {row_t{"killed before the rename", false}, row_t{"killed after the rename", true}}) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all("info");
    std::vector<std::string> names =
        make_board("info/test", "TEST", {{40 * kDay, 1}, {kDay, 30}, {41 * kDay, 1}});
    std::string all = slurp("info/test/list.vel");
    std::string kept = all.substr(kIndexRecordSize, kIndexRecordSize);
    if (r.renamed)
      spit("info/test/list.vel", kept);
    else
      spit("info/test/list.$$$", kept);
    spit("purge.$$$", "info/test\nTEST\n" + names[0] + "\n" + names[2] + "\n");
    purge_recover();
    EXPECT_FALSE(std::filesystem::exists("purge.$$$"));
    EXPECT_FALSE(std::filesystem::exists("info/test/list.$$$"));
    EXPECT_TRUE(has_file("info/test", names[1]));
    EXPECT_EQ(has_file("info/test", names[0]), !r.renamed);
    EXPECT_EQ(has_file("info/test", names[2]), !r.renamed);
    EXPECT_EQ(index_names("info/test").size(), r.renamed ? 1u : 3u);
  }
}

TEST_F(PurgeTest, MoreThanTwoThousandMailBoxesAreAllPurged) {
  cfg().nopurge = 4;  // the personal pass only
  std::vector<std::string> calls;
  for (int i = 0; i < 2100; ++i) {
    char call[8];
    snprintf(call, sizeof call, "n%da%c%c", i % 10, 'a' + (i / 10) % 26, 'a' + (i / 260) % 26);
    calls.push_back(call);
    std::filesystem::create_directories("user/" + std::string(call));
  }
  // The box listed last is purged first; the one listed first comes last of all.
  std::string last = calls.front();
  std::vector<std::string> names =
      make_board("user/" + last, "", {{40 * kDay, 1, 'P'}, {kDay, 30, 'P'}});
  mbpurge(nullptr);
  EXPECT_EQ(index_names("user/" + last), std::vector<std::string>{names[1]});
  EXPECT_FALSE(has_file("user/" + last, names[0]));
}

TEST_F(PurgeTest, ExpiredUnreadPersonalMailGivesItsSenderANotice) {
  cfg().nopurge = 4;  // the personal pass only
  cfg().oldumail = 1;
  platform::make_dir("temp");
  make_board("user/n2xyz", "N2XYZ",
             {{40 * kDay, 30, 'P'}, {41 * kDay, 30, 'P', 0, '!', true}, {kDay, 30, 'P'}});
  testing::run_kernel([] { mbpurge(nullptr); });
  std::vector<std::string> imports;
  for (const auto& e : std::filesystem::directory_iterator("temp"))
    if (e.path().extension() == ".imp") imports.push_back(e.path().string());
  ASSERT_EQ(imports.size(), 1u);
  std::string text = slurp(imports[0]);
  // One notice: the read mail gives none, the young one stays.
  EXPECT_EQ(text.find("SP N1ABC < N0CALL\r\nNot read: mail "), 2u) << text;
  EXPECT_NE(text.find("has expired unread.\r\nnnnn\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("SP N1ABC", 10), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nimpdel\r\n"), std::string::npos) << text;
  EXPECT_NE(slurp("trace/oldumail.vel").find("N1ABC  > N2XYZ"), std::string::npos);
  EXPECT_EQ(index_names("user/n2xyz").size(), 1u);
}

// A REORG X whose task is killed while it works on the empty BID database gives the old one
// back, and DISABLE as it was, in the kill's unwinding.
TEST_F(PurgeTest, KilledReorgXRestoresTheBidDatabaseAndDisable) {
  make_board("info/test", "TEST", {{kDay, 30}, {kDay, 30}});
  readtree("info");
  bidrein("KEEPME", "TEST/X");
  const std::string rec = slurp(kBidFile), hash = slurp(kBidHash);
  cfg().disable = 0;
  bool checked = false;
  testing::run_kernel([&] {
    // The board is held, so the job waits in step B, on the temporary database.
    ASSERT_EQ(lock("TEST"), 1);
    int tid = testing::fork_task([] {
      char x[] = "X";
      reorg(x);
    });
    ASSERT_GE(tid, 0);
    wdelay(100);
    EXPECT_TRUE(bid_aside_active());
    EXPECT_EQ(cfg().disable, 1);
    killtask(tid, 0);
    wdelay(100);
    unlock("TEST");
    checked = true;
  });
  ASSERT_TRUE(checked);
  EXPECT_FALSE(bid_aside_active());
  EXPECT_EQ(cfg().disable, 0);
  EXPECT_EQ(slurp(kBidFile), rec);
  EXPECT_EQ(slurp(kBidHash), hash);
  EXPECT_EQ(testlock("purgereorg"), 0);
}

TEST_F(PurgeTest, BoardHeldByAnotherTaskIsSkipped) {
  std::vector<std::string> names = make_board("info/test", "TEST", {{40 * kDay, 1}});
  readtree("info");
  ASSERT_EQ(lock("TEST"), 1);
  purge_counts_t c;
  char board[] = "TEST";
  EXPECT_EQ(purgeboard(board, c), 0);
  unlock("TEST");
  EXPECT_TRUE(has_file("info/test", names[0]));
  EXPECT_EQ(c.all, 0u);
}

}  // namespace
}  // namespace velmora
