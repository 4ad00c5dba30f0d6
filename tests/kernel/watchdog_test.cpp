// The watchdog ends a kernel that stops switching, after writing its report; the load samples
// classify ticks by the kernel's status letter.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/config.h"
#include "kernel/task.h"
#include "kernel/watchdog.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

TEST(WatchdogDeathTest, TaskThatNeverWaitsLeavesReportAndEndsTheProcess) {
  testing::temp_home home;
  // The forked child writes into this home; the parent reads the report afterwards.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        cfg().watchdog = 6;
        watchdog_set_timing_for_tests(40, 5);  // fires after about 200 ms without progress
        testing::run_kernel([] {
          lastfunc("endless_loop");
          lastcmd("READ 42");
          for (volatile long i = 0;; i = i + 1) {
          }
        });
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string log = testing::read_file("trace/syslog.vel");
  // The looping task was launched and never waited: state N, and its own report line.
  EXPECT_NE(log.find("#W watchdog state=N tid=0 tjob=11"), std::string::npos) << log;
  EXPECT_NE(log.find("\"endless_loop\" READ 42"), std::string::npos) << log;
}

TEST(WatchdogTest, IdleTicksFillTheIdleSample) {
  watchdog_set_timing_for_tests(kWatchdogNormal, 1);
  cfg().watchdog = 0;  // count, never fire
  watchdog_set_status('D');
  watchdog(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  watchdog(0);
  watchdog_set_timing_for_tests(kWatchdogNormal, 55);
  EXPECT_EQ(cpuload(), 0);
}

}  // namespace
}  // namespace velmora
