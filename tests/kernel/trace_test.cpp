// Trace levels, their files and effects, and the line formats.
#include "kernel/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "support/kernel_harness.h"
#include "util/time.h"

namespace velmora {
namespace {

// Holds the wall clock at one fixed moment, so that the tests can compare whole log lines, time
// stamp included.
class TraceTest : public testing::kernel_test {
 protected:
  void SetUp() override {
    kernel_test::SetUp();
    // 24.12.2005 17:40:39 local time (UTC+1, winter).
    clock_.wall = 1135442439;
  }
};

TEST_F(TraceTest, LevelsGoToTheirFiles) {
  // A message below TRACELEVEL is dropped: level 1 at TRACELEVEL 2 reaches neither file. At
  // TRACELEVEL 0, level 0 goes to the routine file alone, while level 2 goes to both.
  struct {
    int tracelevel, level;
    bool in_syslog, in_routine;
  } cases[] = {
      {1, 0, false, false}, {1, 1, true, false}, {1, 2, true, false},
      {0, 0, false, true},  {0, 2, true, true},  {2, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TRACELEVEL " << c.tracelevel << " level " << c.level);
    // Only existence is checked, so a file left by the row before would spoil the result: {1, 2}
    // writes syslog.vel, and the next row, {0, 0}, expects none.
    platform::remove_file("trace/syslog.vel");
    platform::remove_file("trace/syslog_r.vel");
    kernel_settings().tracelevel = uint16_t(c.tracelevel);
    trace(c.level, "test", "hello %d", 42);
    EXPECT_EQ(platform::exists("trace/syslog.vel"), c.in_syslog);
    EXPECT_EQ(platform::exists("trace/syslog_r.vel"), c.in_routine);
  }
}

TEST_F(TraceTest, LineFormat) {
  kernel_settings().tracelevel = 1;
  trace(kTraceError, "mbsend", "disk %s", "full");
  EXPECT_EQ(testing::read_file("trace/syslog.vel"), "24.12.05 17:40:39l SYSTEM: #S mbsend: disk full\r\n");
  // The kept line is the bare text, without the time stamp, the SYSTEM column and the CR LF that
  // the file gets.
  EXPECT_EQ(last_trace_line(), "#S mbsend: disk full");
}

TEST_F(TraceTest, LongMessageIsCutAndReported) {
  kernel_settings().tracelevel = 1;
  std::string msg(200, 'x');
  trace(kTraceError, "t", "%s", msg.c_str());
  std::string log = testing::read_file("trace/syslog.vel");
  EXPECT_NE(log.find("SYSTEM: trace overflow\r\n"), std::string::npos);
  // The CR LF right after the 79th x pins the cut: one x more or less and the search fails.
  EXPECT_NE(log.find("#S t: " + std::string(79, 'x') + "\r\n"), std::string::npos);
}

TEST_F(TraceTest, CtrlZIsReplacedInTheLog) {
  kernel_settings().tracelevel = 1;
  // The literal is split because a hex escape takes every hex digit that follows; joined, the b
  // would become part of the escape.
  trace(kTraceNote, "t", "a\x1a" "b");
  EXPECT_NE(testing::read_file("trace/syslog.vel").find("a\x9f" "b"), std::string::npos);
}

TEST_F(TraceTest, LevelThreeEndsTheTask) {
  bool went_on = false;
  int id = -1;
  testing::run_kernel([&] {
    id = testing::fork_task([&] {
      trace(kTraceTaskEnd, "t", "limit");
      went_on = true;
    });
    wdelay(100);
    wdelay(100);
    EXPECT_EQ(t_task(id), nullptr);
  });
  // A task that trace() let continue would also be gone by now, so the missing record proves
  // little without this flag.
  EXPECT_FALSE(went_on);
}

TEST_F(TraceTest, ConsoleRingHoldsTheLineAndLosesOldest) {
  // Empties the ring first, since the exact comparison below allows no earlier characters. A
  // negative result means that nothing is left.
  while (trace_ring_get() >= 0) {
  }
  trace(kTraceNote, "ring", "abc");
  std::string got;
  for (int c; (c = trace_ring_get()) >= 0;) got += char(c);
  EXPECT_EQ(got, "\nL ring: abc");
  // Each line takes 40 characters, 9 for "\nL ring: " and 31 digits. Twenty make 800 with no
  // reader in between, of which 299 can still be read.
  for (int i = 0; i < 20; ++i) trace(kTraceNote, "ring", "0123456789012345678901234567890");
  got.clear();
  for (int c; (c = trace_ring_get()) >= 0;) got += char(c);
  EXPECT_EQ(got.size(), 299u);
}

TEST_F(TraceTest, TraceFileAndCommandLog) {
  tracefile("swap.vel", "QX0AB swapped");
  EXPECT_EQ(testing::read_file("trace/swap.vel"), "24.12.05 17:40:39l QX0AB swapped\r\n");
  cmdlog("dir all");
  EXPECT_EQ(testing::read_file("trace/cmdlog.vel"), "24.12.05 17:40:39l       : dir all\r\n");
  pwlog("QX0AB", "QX0DIG", "tty login failure");
  EXPECT_EQ(testing::read_file("trace/pwlog.vel"),
            "24.12.05 17:40:39l QX0AB via QX0DIG    tty login failure\r\n");
}

TEST(TraceDeathTest, FatalLevelEndsTheProgramWithItsMessage) {
  testing::temp_home home;
  // The statement runs in a child process, and only its stderr and exit code come back. The exit
  // handler therefore prints the stored message, which also shows that the program ends through
  // exit(), as abort() would skip the handler.
  EXPECT_EXIT(
      {
        atexit([] {
          fprintf(stderr, "fatal=%s\n", stopstate().fatalmsg);
        });
        trace(kTraceFatal, "sema_set", "semas full");
      },
      ::testing::ExitedWithCode(1), "fatal=sema_set: semas full");
}

}  // namespace
}  // namespace velmora
