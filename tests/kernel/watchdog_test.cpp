// The watchdog ends a kernel that stops switching, after writing its report; the load samples
// classify ticks by the kernel's status letter.
#include "kernel/watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

TEST(WatchdogDeathTest, TaskThatNeverWaitsLeavesReportAndEndsTheProcess) {
  testing::temp_home home;
  // The forked child writes into this home; the parent reads the report afterwards.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        kernel_settings().watchdog = 6;
        watchdog_set_timing_for_tests(40, 5);  // fires after about 200 ms without progress
        testing::run_kernel([] {
          lastfunc("endless_loop");
          lastcmd("READ 42");
          volatile long i = 0;
          for (;;) {
            const long next = i + 1;
            i = next;
          }
        });
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string log = testing::read_file("trace/syslog.vel");
  // The looping task was launched and never waited: state N, and its own report line.
  EXPECT_NE(log.find("#W watchdog state=N tid=0 tjob=11"), std::string::npos) << log;
  EXPECT_NE(log.find("\"endless_loop\" READ 42"), std::string::npos) << log;
}

TEST(WatchdogDeathTest, KernelAsleepForEventsLongerThanTheWatchdogTimeIsNotStuck) {
  testing::temp_home home;
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        kernel_settings().watchdog = 6;
        watchdog_set_timing_for_tests(40, 5);  // about 200 ms without progress
        testing::run_kernel([] {
          // Nothing retriggers the watchdog here; the main loop sleeps in poll meanwhile.
          wdelay(600);
          _exit(7);
        });
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(WatchdogDeathTest, BusyKernelThatKeepsSwitchingIsNotStuck) {
  testing::temp_home home;
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        kernel_settings().watchdog = 6;
        kernel_settings().timeslot = 0;        // every wait gives the processor back
        watchdog_set_timing_for_tests(40, 5);  // about 200 ms without progress
        testing::run_kernel([] {
          // Always ready, never idle, no Console task: only the rounds show progress.
          auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
          while (std::chrono::steady_clock::now() < end) waitfor(kEventSlice);
          _exit(7);
        });
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(WatchdogTest, IdleTicksFillTheIdleSample) {
  watchdog_set_timing_for_tests(kWatchdogNormal, 1);
  kernel_settings().watchdog = 0;  // count, never fire
  watchdog_set_status('D');
  watchdog(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  watchdog(0);
  watchdog_set_timing_for_tests(kWatchdogNormal, 55);
  EXPECT_EQ(cpuload(), 0);
}

TEST(WatchdogTest, LoadSamplesCountTheTimeUnderEachStatusLetter) {
  platform::manual_clock clock;
  platform::set_clock(&clock);
  watchdog_set_timing_for_tests(kWatchdogNormal, 55);  // samples of 5.5 s
  struct step {
    char letter;
    int ms;
    int load;  // cpuload() afterwards: running + screen over the 8 samples
  };
  const step steps[] = {
      {'D', 5500, 0},        // a whole sample idle
      {'R', 5500, 100 / 8},  // then one running
      {'U', 2750, 100 / 8},  // half a sample on the screen...
      {'I', 2750, 150 / 8},  // ...and half idle
      {'D', 8 * 5500, 0},    // a long idle sleep pushes every busy sample out
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(std::string(1, st.letter) + " " + std::to_string(st.ms));
    watchdog_set_status(st.letter);
    clock.advance_ms(st.ms);
    EXPECT_EQ(cpuload(), st.load);
  }
  platform::set_clock(nullptr);
  watchdog_set_timing_for_tests(kWatchdogNormal, 55);
}

}  // namespace
}  // namespace velmora
