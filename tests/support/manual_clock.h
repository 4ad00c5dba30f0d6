// A station clock on a manual system clock at UTC+1 with summer time, for the tests of the
// clock and of the time formats.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/clock.h"
#include "kernel/kernel_settings.h"
#include "platform/clock.h"

namespace velmora::testing {

class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    time_reset_for_tests();
    kernel_settings().stimeoffset = 1;
    kernel_settings().summertime = 1;
    kernel_settings().pcisutc = 0;
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    kernel_settings().stimeoffset = 1;
    kernel_settings().pcisutc = 0;
  }
  // Sets the system clock (UTC) and forgets the smoothing state.
  void set_utc(int64_t t) {
    clock_.wall = t;
    clock_.mono += 20 * 55;  // past the 17-tick reuse of the previous reading
    time_reset_for_tests();  // a jump back in time would otherwise be smoothed
  }
  platform::manual_clock clock_;
};

}  // namespace velmora::testing
