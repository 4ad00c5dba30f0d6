// Test entry: GoogleTest, with the process-wide clock and configuration reset before each test
// so that no test sees what an earlier one left behind.
#include <gtest/gtest.h>

#include "config/config.h"
#include "kernel/kernel_settings.h"
#include "platform/clock.h"
#include "util/time.h"

namespace {

class reset_listener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    velmora::platform::set_clock(nullptr);
    velmora::time_reset_for_tests();
    velmora::cfg() = velmora::config_t{};
    velmora::kernel_settings() = velmora::kernel_settings_t{};
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new reset_listener);
  return RUN_ALL_TESTS();
}
