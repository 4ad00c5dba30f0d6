// Queue files: the entry line, queueing for the partners of a mail, holds in the entry,
// options O and requeue, compaction, taking and removing entries, marking and the cost of
// a whole drain.
#include "forward/fwd_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwd_fixture.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "store/mail_ctx.h"

namespace velmora {
namespace {

using testing::FwdTest;

// The order counts: the tests address DB0AAA as partner 0 and DB0BBB as partner 1. DB0SRT alone
// has option -O, so tests compare its queue with that of a plain partner.
constexpr const char* kConfig =
    "DB0AAA - NODE\n EU\n"
    "DB0BBB - NODE\n EU\n"
    "DB0SRT - NODE\n EU -O\n";

class QueueTest : public FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    config(kConfig);
  }
  // A mail file in a board's directory whose line 2 is `line2`.
  static void mail(const char* dir, const char* name, const char* line2 = "DB0AAA DB0BBB ....") {
    // The parents come first because `dir` is a path such as info/all or info/tech below one of
    // them.
    platform::make_dir("info");
    platform::make_dir("user");
    platform::make_dir(dir);
    spit(std::string(dir) + "/" + name, std::string("header\r\n") + line2 + "\r\n.\r\ntitle\r\n");
  }
  // Queues a mail of `board` for the partners in `fwdline`.
  static void queue(const char* board, const char* name, const char* fwdline, int32_t size = 100,
                    bool personal = false, const char* from = nullptr, int holdmin = 0,
                    bool requeue = false, const char* oldboard = nullptr) {
    // Just the forward line, the mail type and the size are set; the other header fields keep the
    // defaults of header_t.
    header_t h;
    // A forward line longer than the field is cut, but it is always terminated.
    snprintf(h.fwdline, sizeof h.fwdline, "%s", fwdline);
    h.usermail = personal;
    h.size = size;
    fwd_mail_t m;
    m.board = board;
    m.name = name;
    m.hdr = &h;
    m.oldboard = oldboard;
    add_fwdfile(m, from, holdmin, requeue);
  }
};

// The cases pin the limits of a line: a board of 8 characters (TECHNIKX) passes and one of 9
// fails, a name of 7 passes and one of 4 fails. The size is required and the hold time optional, 0
// when absent. A third number, a trailing blank or a tab inside the name refuses the line.
TEST(FwdEntry, DecodeCases) {
  struct {
    const char* line;
    bool ok;
    const char* board;
    const char* name;
    int32_t size;
    vtime_t hold;
  } cases[] = {
      {"ALL/5OCC001 1234", true, "ALL", "5OCC001", 1234, 0},
      {"DL1ABC/5OCC001 10 1766000000", true, "DL1ABC", "5OCC001", 10, 1766000000},
      {"TECHNIKX/ABCDEFG 0", true, "TECHNIKX", "ABCDEFG", 0, 0},
      {"TECHNIKXY/ABCDEFG 0", false, "", "", 0, 0},
      {"ALL5OCC001 12", false, "", "", 0, 0},
      {"/5OCC001 1", false, "", "", 0, 0},
      {"ALL/5OCC 1", false, "", "", 0, 0},
      {"ALL/5OCC001", false, "", "", 0, 0},
      {"ALL/5OCC001 x", false, "", "", 0, 0},
      {"ALL/5OCC001 1 2 3", false, "", "", 0, 0},
      {"ALL/5OCC001 1 ", false, "", "", 0, 0},
      {"", false, "", "", 0, 0},
      {"ALL/5\tCC001 1", false, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fwd_entry_t e;
    // A marker to show that a refused line leaves the caller's entry untouched.
    snprintf(e.board, sizeof e.board, "KEEP");
    EXPECT_EQ(fwd_entry_decode(c.line, e), c.ok);
    if (!c.ok) {
      EXPECT_STREQ(e.board, "KEEP");
      continue;
    }
    EXPECT_STREQ(e.board, c.board);
    EXPECT_STREQ(e.name, c.name);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.hold, c.hold);
    // Encoding must give back the very same line, so a hold of 0 is left out and not written as a
    // third field.
    EXPECT_EQ(fwd_entry_encode(e), c.line);
  }
  EXPECT_EQ(queue_path('u', "DB0AAA"), "fwd/u_db0aaa.vel");
}

TEST_F(QueueTest, EntriesGoToTheListedPartners) {
  // DB0XXX is in the forward line but not in the configuration, so it must not get a queue file.
  queue("ALL", "5OCC001", "DB0AAA DB0XXX DB0BBB .......", 321);
  queue("DL1ABC", "5OCC002", "DB0BBB ", 77, true);
  EXPECT_EQ(slurp("fwd/i_db0aaa.vel"), "ALL/5OCC001 321\r\n");
  EXPECT_EQ(slurp("fwd/i_db0bbb.vel"), "ALL/5OCC001 321\r\n");
  EXPECT_EQ(slurp("fwd/u_db0bbb.vel"), "DL1ABC/5OCC002 77\r\n");
  EXPECT_FALSE(platform::exists("fwd/i_db0xxx.vel"));
  EXPECT_FALSE(platform::exists("fwd/u_db0aaa.vel"));
  // DB0BBB got a bulletin and then a personal mail and ends at 2; DB0AAA got a bulletin and stays
  // at 1.
  EXPECT_EQ(fwdpartner(1)->queuekind, 2);
  EXPECT_EQ(fwdpartner(0)->queuekind, 1);
}

TEST_F(QueueTest, BulletinNotBackToItsSenderPersonalMailIs) {
  // Both mails came from DB0AAA. The bulletin has to skip it and still reach DB0BBB, while the
  // personal mail goes back to DB0AAA.
  queue("ALL", "5OCC001", "DB0AAA DB0BBB ", 1, false, "DB0AAA");
  queue("DL1ABC", "5OCC002", "DB0AAA ", 1, true, "DB0AAA");
  EXPECT_FALSE(platform::exists("fwd/i_db0aaa.vel"));
  EXPECT_TRUE(platform::exists("fwd/i_db0bbb.vel"));
  EXPECT_TRUE(platform::exists("fwd/u_db0aaa.vel"));
}

TEST_F(QueueTest, HoldMinutesGiveTheHoldTime) {
  queue("ALL", "5OCC001", "DB0AAA ", 5, false, nullptr, 30);
  // 30 minutes are 30 * 60 = 1800 seconds on top of the current time. The comparison is exact, so
  // the clock must not advance between queueing and this line.
  EXPECT_EQ(live("fwd/i_db0aaa.vel")[0], "ALL/5OCC001 5 " + std::to_string(clock_now() + 1800));
}

TEST_F(QueueTest, TwiceQueuedOnceLiveInBothBranches) {
  // The second round queues the same two mails again. DB0AAA takes the plain path and DB0SRT the
  // sorted one, and in both each mail must remain once, in the same order.
  for (int round = 0; round < 2; ++round) {
    queue("ALL", "5OCC001", "DB0AAA DB0SRT ", 10);
    queue("ALL", "5OCC002", "DB0AAA DB0SRT ", 20);
  }
  EXPECT_EQ(live("fwd/i_db0aaa.vel"),
            (std::vector<std::string>{"ALL/5OCC001 10", "ALL/5OCC002 20"}));
  EXPECT_EQ(live("fwd/i_db0srt.vel"),
            (std::vector<std::string>{"ALL/5OCC001 10", "ALL/5OCC002 20"}));
}

TEST_F(QueueTest, OptionOSortsBySize) {
  // The sizes arrive so that each kind of insertion happens: 500 into an empty queue, 100 in front
  // of it, 300 between the two and 900 at the end.
  queue("ALL", "5OCC001", "DB0SRT ", 500);
  queue("ALL", "5OCC002", "DB0SRT ", 100);
  queue("ALL", "5OCC003", "DB0SRT ", 300);
  queue("ALL", "5OCC004", "DB0SRT ", 900);
  EXPECT_EQ(live("fwd/i_db0srt.vel"),
            (std::vector<std::string>{"ALL/5OCC002 100", "ALL/5OCC003 300", "ALL/5OCC001 500",
                                      "ALL/5OCC004 900"}));
  // Sorting must not leave a file of this name, with a dash in place of the underscore, beside the
  // queue.
  EXPECT_FALSE(platform::exists("fwd/i-db0srt.vel"));
}

TEST_F(QueueTest, RequeueOnlyWhereItWasQueued) {
  queue("ALL", "5OCC001", "DB0AAA DB0SRT ", 10);
  queue("ALL", "5OCC002", "DB0SRT ", 20);
  // With the requeue flag set, DB0AAA and DB0SRT already hold the mail and keep one entry each.
  // DB0BBB is listed but never had it, so not even a file may appear.
  queue("ALL", "5OCC001", "DB0AAA DB0BBB DB0SRT ", 10, false, nullptr, 0, true);
  EXPECT_EQ(live("fwd/i_db0aaa.vel"), std::vector<std::string>{"ALL/5OCC001 10"});
  EXPECT_FALSE(platform::exists("fwd/i_db0bbb.vel"));
  // Option O honours the requeue flag too: no new entry where the mail was not queued.
  queue("ALL", "5OCC003", "DB0SRT ", 5, false, nullptr, 0, true);
  EXPECT_EQ(live("fwd/i_db0srt.vel"),
            (std::vector<std::string>{"ALL/5OCC001 10", "ALL/5OCC002 20"}));
}

TEST_F(QueueTest, KeepQueuedAddsOnlyWhereTheMailIsMissing) {
  queue("ALL", "5OCC001", "DB0AAA ", 10, false, nullptr, 30);
  queue("ALL", "5OCC003", "DB0AAA ", 40);
  queue("TECH", "5OCC001", "DB0BBB DB0SRT ", 30);  // the same name on another board
  queue("ALL", "5OCC002", "DB0SRT ", 20);
  // Built by hand because queue() has no parameter for keep_queued.
  header_t h;
  snprintf(h.fwdline, sizeof h.fwdline, "%s", "DB0AAA DB0BBB DB0SRT ");
  h.size = 10;
  fwd_mail_t m;
  m.board = "ALL";
  m.name = "5OCC001";
  m.hdr = &h;
  m.keep_queued = true;
  // The first round adds the entry where it is missing; the second must find it everywhere and
  // change nothing. The hold of 0 passed here must not replace the 30 minutes DB0AAA already has.
  for (int round = 0; round < 2; ++round) add_fwdfile(m, nullptr, 0, false);
  // The entry there stays as it was, with its place and its hold.
  EXPECT_EQ(live("fwd/i_db0aaa.vel"),
            (std::vector<std::string>{"ALL/5OCC001 10 " + std::to_string(clock_now() + 1800),
                                      "ALL/5OCC003 40"}));
  // The TECH entry has the same mail name but does not count as this mail, so the ALL entry is
  // added behind it.
  EXPECT_EQ(live("fwd/i_db0bbb.vel"),
            (std::vector<std::string>{"TECH/5OCC001 30", "ALL/5OCC001 10"}));
  // Option O still applies to an added entry: size 10 goes in front of 20 and 30, although it was
  // queued last.
  EXPECT_EQ(live("fwd/i_db0srt.vel"),
            (std::vector<std::string>{"ALL/5OCC001 10", "ALL/5OCC002 20", "TECH/5OCC001 30"}));
}

TEST_F(QueueTest, SameNameOfAnotherBoardKeepsItsEntry) {
  // An entry is identified by board and name together, so the second call must not be taken for a
  // repeat of the first.
  queue("ALL", "5OCC001", "DB0AAA ", 10);
  queue("TECH", "5OCC001", "DB0AAA ", 20);
  EXPECT_EQ(live("fwd/i_db0aaa.vel"),
            (std::vector<std::string>{"ALL/5OCC001 10", "TECH/5OCC001 20"}));
  // A moved bulletin replaces the entry of the board it came from.
  queue("RARE", "5OCC001", "DB0AAA ", 10, false, nullptr, 0, true, "ALL");
  // The entry of the moved mail is not rewritten in place: the ALL line goes and the RARE line
  // stands at the end, behind TECH.
  EXPECT_EQ(live("fwd/i_db0aaa.vel"),
            (std::vector<std::string>{"TECH/5OCC001 20", "RARE/5OCC001 10"}));
}

TEST_F(QueueTest, CompactionCases) {
  mail("info/all", "5occ001");
  mail("info/all", "5occ002");
  mail("info/all", "5occ003", "*EDB0AAA ....");  // erased
  std::string longline(60, 'X');
  std::string eight;
  // Eight good entries use up the number that compaction checks, so the malformed ninth line in
  // the case below is copied without a look.
  for (int i = 0; i < 8; ++i) eight += "ALL/5OCC001 1\r\n";
  struct {
    const char* name;
    std::string before;
    std::string after;  // "" when the file is gone
  } cases[] = {
      {"blanked entries go", " LL/5OCC001 1\r\nALL/5OCC002 2\r\n", "ALL/5OCC002 2\r\n"},
      {"an empty line keeps the entry after it", "\r\nALL/5OCC001 1\r\n", "ALL/5OCC001 1\r\n"},
      {"an over-long line goes as a whole", longline + longline + "\r\nALL/5OCC001 1\r\n",
       "ALL/5OCC001 1\r\n"},
      {"missing and erased mails go", "ALL/5OCC009 1\r\nALL/5OCC003 1\r\nALL/5OCC002 2\r\n",
       "ALL/5OCC002 2\r\n"},
      {"a short line past the checked ones stays", eight + "ALL/X 1\r\n", eight + "ALL/X 1\r\n"},
      {"nothing left deletes the file", " LL/5OCC001 1\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly written queue, so the result of one does not reach the next.
    spit("fwd/i_db0aaa.vel", c.before);
    killforwarded("fwd/i_db0aaa.vel");
    if (c.after.empty())
      EXPECT_FALSE(platform::exists("fwd/i_db0aaa.vel"));
    else
      EXPECT_EQ(slurp("fwd/i_db0aaa.vel"), c.after);
    // The temporary copy must be gone in both outcomes, whether the queue was rewritten or
    // deleted.
    EXPECT_FALSE(platform::exists("fwd/i_db0aaa.tmp"));
  }
}

TEST_F(QueueTest, OnlyTheFirstEightEntriesAreChecked) {
  std::string text;
  // None of these ten mails has a file. Entries 0 to 7 are checked and dropped as missing, while 8
  // and 9 lie past the limit and stay.
  for (int i = 0; i < 10; ++i) text += "ALL/5OCC00" + std::to_string(i) + " 1\r\n";
  spit("fwd/i_db0aaa.vel", text);
  killforwarded("fwd/i_db0aaa.vel");
  EXPECT_EQ(live("fwd/i_db0aaa.vel"), (std::vector<std::string>{"ALL/5OCC008 1", "ALL/5OCC009 1"}));
}

TEST_F(QueueTest, MQueueIsNotCompacted) {
  // In an i queue a blanked line and an empty one would get the file deleted, as the last
  // compaction case shows; here every byte has to stay.
  spit("fwd/m_db0aaa.vel", " x\r\n\r\n");
  killforwarded("fwd/m_db0aaa.vel");
  EXPECT_EQ(slurp("fwd/m_db0aaa.vel"), " x\r\n\r\n");
}

TEST_F(QueueTest, TakeSkipsErasedMissingAndDuplicates) {
  mail("info/all", "5occ001");
  mail("info/all", "5occ002", "*EDB0AAA ....");
  mail("info/tech", "5occ003");
  // Of the five lines two are usable: the third mail is erased, the fourth has no file and the
  // fifth repeats the first.
  spit("fwd/i_db0aaa.vel",
       "ALL/5OCC001 1\r\nTECH/5OCC003 3\r\nALL/5OCC002 2\r\nALL/5OCC007 7\r\nALL/5OCC001 1\r\n");
  std::vector<std::string> out;
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'i', 5, out), 2);
  EXPECT_EQ(out, (std::vector<std::string>{"ALL/5OCC001", "TECH/5OCC003"}));
}

TEST_F(QueueTest, HeldEntryIsTakenWhenItsTimeHasCome) {
  mail("info/all", "5occ001");
  mail("info/all", "5occ002");
  // The held entry is queued first on purpose: it must not block the free one behind it.
  queue("ALL", "5OCC001", "DB0AAA ", 1, false, nullptr, 60);
  queue("ALL", "5OCC002", "DB0AAA ", 1);
  std::vector<std::string> out;
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'i', 5, out), 1);
  EXPECT_EQ(out, std::vector<std::string>{"ALL/5OCC002"});
  ASSERT_EQ(delfwdlistentry("DB0AAA", "ALL/5OCC002"), 0);
  out.clear();
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'i', 5, out), 0);
  // The hold was 60 minutes, so 3601 seconds later it has run out by one second.
  at(clock_now() + 3601);
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'i', 5, out), 1);
  EXPECT_EQ(out, std::vector<std::string>{"ALL/5OCC001"});
  ASSERT_EQ(delfwdlistentry("DB0AAA", "ALL/5OCC001"), 0);
  // Removing the last live entry deletes the queue file too.
  EXPECT_FALSE(platform::exists("fwd/i_db0aaa.vel"));
}

TEST_F(QueueTest, EntryQueuedDuringASessionIsTaken) {
  mail("info/all", "5occ001");
  mail("info/all", "5occ002");
  queue("ALL", "5OCC001", "DB0AAA ", 1);
  std::vector<std::string> out;
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'i', 1, out), 1);
  // This entry arrives after a take has already read the queue. Whatever is remembered from that
  // read must not hide it from the next take.
  queue("ALL", "5OCC002", "DB0AAA ", 1);
  ASSERT_EQ(delfwdlistentry("DB0AAA", "ALL/5OCC001"), 0);
  out.clear();
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'i', 1, out), 1);
  EXPECT_EQ(out, std::vector<std::string>{"ALL/5OCC002"});
}

TEST_F(QueueTest, RemovalCases) {
  spit("fwd/u_db0aaa.vel", "DL1ABC/5OCC001 1\r\nDL1ABC/5OCC002 2\r\nDL1ABC/5OCC002 2\r\n");
  EXPECT_EQ(delfwdlistentry("DB0AAA", "DL1ABC/5OCC009"), -1);
  EXPECT_EQ(delfwdlistentry("DB0AAA", "NOSLASH"), -1);
  EXPECT_EQ(delfwdlistentry("DB0AAA", "DL1ABC/5OCC002"), 0);  // both lines: ambiguous
  EXPECT_EQ(live("fwd/u_db0aaa.vel"), std::vector<std::string>{"DL1ABC/5OCC001 1"});
  // Lower case matches the upper-case line, and since this was the last live entry the file goes
  // as well.
  EXPECT_EQ(delfwdlistentry("DB0AAA", "dl1abc/5occ001"), 0);
  EXPECT_FALSE(platform::exists("fwd/u_db0aaa.vel"));
  spit("fwd/m_db0aaa.vel", "E @ THEBOX < DB0AAA $X\r\nM @ THEBOX\r\n");
  // The call names no queue kind. A line of the m queue has no board/name form and is found by its
  // whole text.
  EXPECT_EQ(delfwdlistentry("DB0AAA", "E @ THEBOX < DB0AAA $X"), 0);
  EXPECT_EQ(live("fwd/m_db0aaa.vel"), std::vector<std::string>{"M @ THEBOX"});
}

TEST_F(QueueTest, RemovalWaitsForTheQueueSemaphore) {
  spit("fwd/u_db0aaa.vel", "DL1ABC/5OCC001 1\r\nDL1ABC/5OCC002 2\r\n");
  std::vector<std::string> order;
  // The kernel has to run here, because the removal can wait for the semaphore only if the holder
  // gets its turn to release it.
  testing::run_kernel([&] {
    testing::fork_task(
        [&] {
          ASSERT_EQ(lock("fwd/u_db0aaa.vel"), 1);
          // The delay gives the removal its chance to start while the semaphore is still held.
          wdelay(5000);
          order.push_back("holder done");
          unlock("fwd/u_db0aaa.vel");
        },
        "holder");
    EXPECT_EQ(delfwdlistentry("DB0AAA", "DL1ABC/5OCC001"), 0);
    order.push_back("removed");
  });
  // Had the removal not waited, "removed" would stand first.
  EXPECT_EQ(order, (std::vector<std::string>{"holder done", "removed"}));
  EXPECT_EQ(live("fwd/u_db0aaa.vel"), std::vector<std::string>{"DL1ABC/5OCC002 2"});
}

// Marking overwrites the one character behind the call with an asterisk, be it a blank or the
// first dot, so the line keeps its length. The call must match as a whole word: QX1BB does not
// match in QX1BBS, nor DB0AAA in XDB0AAA. An asterisk ends the call before it, and marking an
// already marked call succeeds without a change.
TEST_F(QueueTest, MarkCases) {
  struct {
    const char* line2;
    const char* call;
    bool ok;
    const char* after;
  } cases[] = {
      {"QX1BBS QX1BB ......", "QX1BB", true, "QX1BBS QX1BB*......"},
      {"QX1BBS ......", "QX1BB", false, "QX1BBS ......"},
      {"DB0AAA......", "DB0AAA", true, "DB0AAA*....."},
      {"XDB0AAA DB0AAA ....", "DB0AAA", true, "XDB0AAA DB0AAA*...."},
      {"DB0AAA*DB0BBB ....", "DB0BBB", true, "DB0AAA*DB0BBB*...."},
      {"DB0AAA*.....", "DB0AAA", true, "DB0AAA*....."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line2);
    mail("info/all", "5occ001", c.line2);
    EXPECT_EQ(markfwd("info/all/5occ001", c.call), c.ok);
    EXPECT_EQ(slurp("info/all/5occ001"),
              std::string("header\r\n") + c.after + "\r\n.\r\ntitle\r\n");
  }
}

TEST_F(QueueTest, PartnerMailboxEntries) {
  platform::make_dir("user");
  platform::make_dir("user/db0aaa");
  // A list record is 128 bytes long, with the mail name at offset 0 and a flag character at offset
  // 14. The '>' record is taken and the 'F' record is not.
  std::string rec(128, ' ');
  std::string a = rec, b = rec;
  a.replace(0, 7, "5OCC001");
  a[14] = '>';
  b.replace(0, 7, "5OCC002");
  b[14] = 'F';
  // The record that does not qualify comes first, so the search has to step over it.
  spit("user/db0aaa/list.vel", b + a);
  std::vector<std::string> out;
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'l', 5, out), 1);
  EXPECT_EQ(out, std::vector<std::string>{"DB0AAA/5OCC001"});
  out.clear();
  // Kind 'c' gives the same number as 'l' but adds no names.
  EXPECT_EQ(getfwdlistentry("DB0AAA", 'c', 5, out), 1);
  EXPECT_TRUE(out.empty());
}

TEST_F(QueueTest, SetFullPathFillsTheMailContext) {
  EXPECT_TRUE(setfullpath("ALL/5OCC001"));
  // The path is in lower case while mailname keeps its capitals. ALL leads to info and DL1ABC,
  // further down, to user.
  EXPECT_STREQ(mctx().mailpath, "info/all/5occ001");
  EXPECT_STREQ(mctx().listpath, "info/all/list.vel");
  EXPECT_STREQ(mctx().mailname, "5OCC001");
  EXPECT_TRUE(setfullpath("DL1ABC/5OCC002"));
  EXPECT_STREQ(mctx().mailpath, "user/dl1abc/5occ002");
  EXPECT_FALSE(setfullpath("NOBOARD/5OCC003"));
}

// A whole drain reads the queue a fixed number of times, however long it is.
TEST_F(QueueTest, DrainReadsTheQueueOnce) {
  const int n = 300;
  // "5OD" and four digits make 7 characters, which with the terminator fill the buffer exactly.
  char name[8];
  for (int i = 0; i < n; ++i) {
    snprintf(name, sizeof name, "5OD%04d", i);
    std::string lower = name;
    for (auto& ch : lower) ch = char(tolower(ch));
    // The files must exist, or the drain below would skip the entries as missing mails.
    mail("info/all", lower.c_str());
  }
  // The test works with differences, so counts from earlier queue work do not matter.
  const auto before = fwd_queue_stats();
  for (int i = 0; i < n; ++i) {
    snprintf(name, sizeof name, "5OD%04d", i);
    queue("ALL", name, "DB0AAA ", i);
  }
  // 300 calls may cost two scans in all, so the check for an entry already queued cannot reread
  // the file each time.
  EXPECT_LE(fwd_queue_stats().file_scans - before.file_scans, 2u);
  const auto queued = fwd_queue_stats();
  int taken = 0;
  // Each round takes one entry and removes it, as a session would. Clearing `out` makes out[0] the
  // entry just taken.
  for (std::vector<std::string> out; getfwdlistentry("DB0AAA", 'i', 1, out) == 1; out.clear()) {
    ASSERT_EQ(delfwdlistentry("DB0AAA", out[0].c_str()), 0);
    ++taken;
  }
  EXPECT_EQ(taken, n);
  EXPECT_FALSE(platform::exists("fwd/i_db0aaa.vel"));
  // One compaction has to serve all 300 removals; one per removal would make the cost grow with
  // the square of the queue length.
  EXPECT_EQ(fwd_queue_stats().compactions - queued.compactions, 1u);
  EXPECT_LE(fwd_queue_stats().file_scans - queued.file_scans, 4u);
}

TEST_F(QueueTest, CountForStatus) {
  spit("fwd/u_db0aaa.vel", "DL1ABC/5OCC001 100\r\n DL1ABC/5OCC002 9\r\nDL1ABC/5OCC003 20 5\r\n");
  queue_count_t c = queue_count("fwd/u_db0aaa.vel", true);
  EXPECT_EQ(c.entries, 2);
  // With true as second argument each entry counts its mail size plus 80, here 180 + 100 = 280.
  // The line starting with a blank is left out, and the 5 at the end of the last line is a hold
  // time, not a size.
  EXPECT_EQ(c.bytes, 80 + 100 + 80 + 20);
  spit("fwd/w_db0aaa.vel", "abc\r\n");
  c = queue_count("fwd/w_db0aaa.vel", false);
  EXPECT_EQ(c.entries, 1);
  // With false the bytes are those of the line itself: "abc" and its two line-end characters.
  EXPECT_EQ(c.bytes, 5);
  EXPECT_FALSE(queue_count("fwd/w_db0bbb.vel", false).exists);
}

}  // namespace
}  // namespace velmora
