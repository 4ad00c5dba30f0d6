// Talk between sessions on the real kernel: the entry texts, the split of long messages, the
// queue limit with the sender's notices, the system notice that user text cannot forge; the
// TELL job's command guard and the reading of runutil.vel lines.
#include "session/talk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/task.h"
#include "session/login.h"
#include "session/runutil.h"
#include "session/session.h"
#include "session/tell.h"
#include "session_harness.h"
#include "support/kernel_harness.h"
#include "util/pattern.h"

namespace velmora {
namespace {

class Talk : public testing::session_test {
 protected:
  // Runs `body` in a task of QX0ABC while a task of QX0DEF waits; the receiver's queue texts.
  std::vector<std::string> deliver(const std::function<void()>& body) {
    std::vector<std::string> texts;
    testing::run_kernel([&] {
      session_services_install();
      // The receiver is forked before the sender, because mbtalk finds its target by the call of a
      // running session. It only sleeps, so nothing takes entries off its queue meanwhile.
      int receiver = testing::fork_task(
          [] {
            snprintf(cur_session()->call, sizeof cur_session()->call, "QX0DEF");
            wdelay(kSleepMaxMs);
          },
          "recv", kForkSession);
      testing::fork_task(
          [&] {
            snprintf(cur_session()->call, sizeof cur_session()->call, "QX0ABC");
            body();
            // The queue is read in the sender's task right after the body, while the receiver
            // still exists. The texts are copied because the entries belong to the receiver's
            // session.
            for (talkmsg_t* e = t_task(receiver)->session->talkq; e; e = e->next)
              texts.push_back(std::string(e->notice ? "notice:" : "") + e->text);
          },
          "send", kForkSession);
      // Blocks the main task so that both forked tasks can run before the receiver is killed.
      wdelay(100);
      killtask(receiver, 0);
    });
    return texts;
  }
};

TEST_F(Talk, EntryTextsAndSplitsOfLongMessages) {
  // The parts are 70, 70 and 50 characters, so two of them never fit into 79; each cut falls on a
  // blank, and that blank is dropped.
  const std::string with_blanks =
      std::string(70, 'a') + " " + std::string(70, 'b') + " " + std::string(50, 'c');
  // The prefix "*QX0ABC*: " takes 10 characters. A text of 68 still shares its line, 78 in all,
  // while one of 75 would need 85 and so starts on a line of its own. Only the first part carries
  // the prefix.
  struct {
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {std::string(60, 'x'), {"*QX0ABC*: " + std::string(60, 'x')}},
      {std::string(68, 'x'), {"*QX0ABC*: " + std::string(68, 'x')}},
      {std::string(75, 'x'), {"*QX0ABC*:\n" + std::string(75, 'x')}},
      {std::string(80, 'x'), {"*QX0ABC*:\n" + std::string(80, 'x')}},
      // Without a blank a part is cut after 79 characters.
      {std::string(100, 'y'), {"*QX0ABC*:\n" + std::string(79, 'y'), std::string(21, 'y')}},
      {with_blanks,
       {"*QX0ABC*:\n" + std::string(70, 'a'), std::string(70, 'b'), std::string(50, 'c')}},
  };
  // The calls are passed in lower case, yet the prefix shows the sender in upper case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    // The result is the position of the last part in the receiver's queue.
    auto got = deliver(
        [&] { EXPECT_EQ(mbtalk("qx0abc", "qx0def", c.text.c_str()), int(c.entries.size())); });
    EXPECT_EQ(got, c.entries);
  }
}

TEST_F(Talk, QueueLimitAndTheSendersNotices) {
  std::vector<int> results;
  auto got = deliver([&] {
    // The results count up from 1 to 19, and calls 20 and 21 both return 20, so the number alone
    // does not tell a sender that a message was lost.
    for (int i = 0; i < 21; ++i) results.push_back(mbtalk("QX0ABC", "QX0DEF", "hi"));
    // No session has this call, so the result is 0, which differs from the answer of a full queue.
    EXPECT_EQ(mbtalk("QX0ABC", "QX0NOB", "hi"), 0);
  });
  EXPECT_EQ(got.size(), size_t(kTalkQueueMax));
  // Stops the test here if the count is wrong, since the checks below index into the vector.
  ASSERT_EQ(results.size(), 21u);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(results[size_t(i)], i + 1);
  EXPECT_EQ(results[19], 20);  // dropped
  EXPECT_EQ(results[20], 20);
}

// Both texts name a call and a number, and the user's even starts with a control byte. What sets
// them apart is the notice flag of the entry, not the text: the user's message keeps its sender
// prefix and is not flagged.
TEST_F(Talk, OnlyTheSystemMakesANotice) {
  auto got = deliver([] {
    mbtalk("QX0ABC", "QX0DEF", "\x01 QX0ABC 5");
    talk_notice("QX0DEF", "QX0ABC", 7);
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "*QX0ABC*: \x01 QX0ABC 5");
  EXPECT_EQ(got[1], "notice:QX0ABC 7");
}

// The console's task serves one login after another: what waited for the user who logs out
// is freed, never shown to the next one.
TEST_F(Talk, LogoutDropsTheMessagesLeftForTheUser) {
  // Both variables are written in the console task and checked only after the kernel has ended.
  size_t waiting = 0;
  bool empty_after = false;
  testing::run_kernel([&] {
    session_services_install();
    testing::fork_task(
        [&] {
          session_t* s = cur_session();
          snprintf(s->call, sizeof s->call, "QX0DEF");
          s->logintime = 1;
          // Polls up to 50 times with a delay of 20, which is 1000 in all and fits into the 2000
          // the main task waits. The session is fetched anew on each round.
          for (int i = 0; i < 50 && !(s = cur_session())->talkq; ++i) wdelay(20);
          // Counts before the logout, so that an empty queue afterwards proves something: one
          // message and one notice make the expected 2.
          for (talkmsg_t* e = cur_session()->talkq; e; e = e->next) ++waiting;
          mblogout(kLogoutRegular);
          empty_after = cur_session()->talkq == nullptr;
        },
        "console", kForkSession);
    testing::fork_task(
        [] {
          snprintf(cur_session()->call, sizeof cur_session()->call, "QX0ABC");
          mbtalk("QX0ABC", "QX0DEF", "hi");
          talk_notice("QX0DEF", "QX0ABC", 7);
        },
        "send", kForkSession);
    wdelay(2000);
  });
  EXPECT_EQ(waiting, 2u);
  EXPECT_TRUE(empty_after);
}

// DIR needs a public board: without an argument, or with a call or the abbreviation M, it is
// refused. READ 3 passes without a board, but READ with a call is refused, also when an option
// stands before the call. PATH may name a call.
TEST(TellGuard, ReadOnlyPublicCommandsOnly) {
  struct {
    const char* line;
    bool allowed;
  } cases[] = {
      {"DIR BOARDS", true},
      {"DIR TEST", true},
      {"LIST TEST 1-5", true},
      {"READ TEST 3", true},
      {"HELP DIR", true},
      {"VERSION", true},
      {"INFO", true},
      {"USERS", true},
      {"PATH QX0BOX", true},
      {"DIR QX0SYS", false},
      {"READ QX0SYS 1", false},
      {"DIR MESSAGES", false},
      {"DIR M", false},
      {"DIR SENT", false},
      {"DIR OUTSTANDING", false},
      {"ERASE TEST 1", false},
      {"SP QX0SYS", false},
      {"SB TEST", false},
      {"ALTER PW x", false},
      {"SHUTDOWN", false},
      {"KILL 3", false},
      {"TALK QX0SYS hi", false},
      {"QUIT", false},
      {"READ -X QX0SYS 1", false},
      {"FORWARD TEST 1 X", false},
      {"DIR", false},
      {"READ 3", true},
      {"LIST -A", false},
      {"TRANSFER TEST 1 X", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tell_allows(c.line), c.allowed);
  }
}

// The star marks where the shortest abbreviation ends: DX*CLUSTER gives DXCLUSTER with minlen 2.
// With the star in front, or with none, the whole word is needed, so *whole gives 5 and ls gives
// 2. Each option letter sets one bit, and blanks around the description are dropped.
TEST(RunutilLine, WordAbbreviationProgramOptionsAndDescription) {
  struct {
    const char* line;
    const char* word;
    int minlen;
    const char* program;
    uint32_t flags;
    const char* descr;
  } cases[] = {
      {"DX*CLUSTER dxc.exe -IQ Cluster spots", "DXCLUSTER", 2, "dxc.exe", optbit('I') | optbit('Q'),
       "Cluster spots"},
      {"*whole prog", "WHOLE", 5, "prog", 0, ""},
      {"ls /bin/ls   -S   Lists files  ", "LS", 2, "/bin/ls", optbit('S'), "Lists files"},
      {"", "", 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The parser takes a writable buffer, so each round hands it a copy instead of the string
    // literal.
    std::string line = c.line;
    runutil_t e;
    runutil_parse(line.data(), e);
    EXPECT_STREQ(e.cmdword, c.word);
    EXPECT_EQ(e.minlen, c.minlen);
    EXPECT_STREQ(e.program, c.program);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_STREQ(e.descr, c.descr);
  }
}

}  // namespace
}  // namespace velmora
