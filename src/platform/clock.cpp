// System clock source over clock_gettime.
#include "platform/clock.h"

#include <time.h>

namespace velmora::platform {

namespace {

struct system_clock_t : clock_source {
  int64_t wall_seconds() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  }
  int64_t monotonic_ms() override {
    timespec ts;
    // Ticks are 55 ms: the coarse clock is exact enough and costs a fraction of the fine one.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  int resolution_ms() override {
    static const int ms = [] {
      timespec ts;
      if (clock_getres(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 10;
      return int(ts.tv_sec * 1000 + (ts.tv_nsec + 999999) / 1000000);
    }();
    return ms;
  }
};

struct state_t {
  system_clock_t system;
  clock_source* current = nullptr;
};
state_t& st() {
  static state_t s;
  return s;
}

}  // namespace

clock_source& system_clock_source() { return st().system; }

int64_t monotonic_ms() {
  if (clock_source* c = st().current) return c->monotonic_ms();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
clock_source& clock() { return st().current ? *st().current : st().system; }
void set_clock(clock_source* source) { st().current = source; }
bool clock_replaced() { return st().current != nullptr; }

bool host_zone(int64_t utc, host_zone_t& out) {
  tzset();
  time_t now = time_t(utc);
  tm t{};
  if (!gmtime_r(&now, &t)) return false;
  // Noon in the middle of the month stays clear of every change-over day.
  auto offset_in = [&](int mon, int32_t& off) {
    tm probe{};
    probe.tm_year = t.tm_year;
    probe.tm_mon = mon;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    time_t at = mktime(&probe);
    tm local{};
    if (at == time_t(-1) || !localtime_r(&at, &local)) return false;
    off = int32_t(local.tm_gmtoff);
    return true;
  };
  host_zone_t z;
  if (!offset_in(0, z.january) || !offset_in(6, z.july)) return false;
  out = z;
  return true;
}

}  // namespace velmora::platform
