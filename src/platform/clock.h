// The platform clock: wall time (UTC seconds) and a monotonic millisecond count. Tests replace
// the source to run on fixed or stepped time.
#pragma once

#include <cstdint>

namespace velmora::platform {

struct clock_source {
  virtual ~clock_source() = default;
  virtual int64_t wall_seconds() = 0;  // seconds since 1970 UTC
  virtual int64_t monotonic_ms() = 0;  // never falls
  // A virtual clock jumps over the main loop's idle time instead of sleeping.
  virtual bool is_virtual() { return false; }
  virtual void idle(int ms) {}
  // How far monotonic_ms() may lag real time (a coarse clock's step).
  virtual int resolution_ms() { return 0; }
};

clock_source& system_clock_source();
// The monotonic milliseconds of the clock in force; the system clock without a virtual call.
int64_t monotonic_ms();
clock_source& clock();                 // the source in force
bool clock_replaced();                 // a test's source is in force
void set_clock(clock_source* source);  // nullptr restores the system clock

// The host's time zone (TZ, else the system's zone) as UTC offsets in seconds in the middle of
// January and of July of the year of `utc`. Equal offsets: the zone keeps no summer time.
struct host_zone_t {
  int32_t january = 0;
  int32_t july = 0;
};
[[nodiscard]] bool host_zone(int64_t utc, host_zone_t& out);

// A clock for tests: both values move only when told.
struct manual_clock : clock_source {
  int64_t wall = 0;
  int64_t mono = 0;
  int64_t wall_seconds() override { return wall; }
  int64_t monotonic_ms() override { return mono; }
  bool is_virtual() override { return true; }
  void idle(int ms) override { advance_ms(ms < 0 ? 1000 : ms); }
  void advance_ms(int64_t ms) {
    mono += ms;
    wall_ms_ += ms;
    wall += wall_ms_ / 1000;
    wall_ms_ %= 1000;
  }

 private:
  int64_t wall_ms_ = 0;
};

}  // namespace velmora::platform
