// The station clock: set-backs, reuse of a reading, zone offsets, summer time and every
// time format.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/clock.h"
#include "kernel/kernel_settings.h"
#include "support/manual_clock.h"

namespace velmora {
namespace {

// Checks clock readings, zone and summer offsets and time formats against fixed UTC instants. A
// test sets an instant with set_utc, changes kernel_settings() where it needs another zone, then
// compares what the clock functions return. The last two tests move the injected clock's wall time
// and monotonic time separately, because a reading depends on both: wall time gives the value,
// monotonic time decides when a new one is taken.
class ClockTest : public testing::ManualClockTest {};

// Saturday 24 December 2005, 17:40:39 local time = 16:40:39 UTC.
constexpr vtime_t kXmas = 1135442439;

TEST_F(ClockTest, EveryFormatOfTheReferenceTime) {
  set_utc(kXmas);
  // The position in this table is the format number given to format_time, so the order of the
  // entries must not change.
  const char* want[19] = {"24.12",
                          "24.12.05",
                          "24.12.2005",
                          "17:40l",
                          "17:40:39l",
                          "051224/1740",
                          "20051224174039",
                          "2412051740",
                          "051224",
                          "20051224",
                          "24.12.05 17:40l",
                          "24.12.05 17:40:39l",
                          "24.12.2005 17:40:39l",
                          "Sat, 24 Dec 2005 17:40:39",
                          "Sat, 2005-Dec-24 17:40:39l",
                          "2005-12-24 17:40:39l",
                          "51224",
                          "1224/1740",
                          "Sat, 24-Dec-2005 17:40:39 GMT"};
  for (int n = 0; n < 19; ++n) {
    SCOPED_TRACE(n);
    EXPECT_STREQ(format_time(kXmas, n), want[n]);
  }
  // Numbers just outside 0 to 18 give an empty string, not a null pointer.
  EXPECT_STREQ(format_time(kXmas, 19), "");
  EXPECT_STREQ(format_time(kXmas, -1), "");
}

TEST_F(ClockTest, ZoneLetterAndUtcClock) {
  // 15 July, 12:00 on the station's clock is 10:00 UTC in summer.
  const vtime_t july_10_utc = 1721037600;  // 2024-07-15 10:00:00 UTC
  set_utc(july_10_utc);
  EXPECT_EQ(clock_now(), july_10_utc);
  EXPECT_EQ(zone_offset(), 7200);
  // clock_raw() is UTC plus the zone offset: 7200 seconds here, one hour for the zone and one for
  // summer time.
  EXPECT_EQ(clock_raw(), july_10_utc + 7200);
  EXPECT_STREQ(format_time(clock_now(), 4), "12:00:00l");
  kernel_settings().pcisutc = 1;
  EXPECT_EQ(zone_offset(), 0);
  EXPECT_STREQ(format_time(clock_now(), 4), "10:00:00z");
}

TEST_F(ClockTest, OffsetsEastAndWest) {
  set_utc(kXmas);
  // stimeoffset counts hours: 10 * 3600 = 36000. The December instant keeps the summer hour out of
  // the sum.
  kernel_settings().stimeoffset = 10;
  EXPECT_EQ(zone_offset(), 36000);
  kernel_settings().stimeoffset = -5;
  EXPECT_EQ(zone_offset(), -18000);
}

TEST_F(ClockTest, SummerTimeBoundaries) {
  // The pairs at each switch lie 60 seconds apart, as 1711846740 and 1711846800 do, so a switch
  // that is off by a minute fails.
  struct {
    const char* what;
    int64_t utc;
    bool summer;
  } cases[] = {
      // 2024: last Sundays are 31 March and 27 October. 01:59 / 02:00 standard time on 31 March.
      {"2024-03-24 12:00 (a week early)", 1711281600, false},
      {"2024-03-31 00:59 UTC = 01:59 CET", 1711846740, false},
      {"2024-03-31 01:00 UTC = 02:00 CET", 1711846800, true},
      {"2024-10-27 01:59 UTC = 03:59 CEST", 1729994340, true},
      {"2024-10-27 02:00 UTC", 1729994400, false},
      // 2021: last Sunday of October is the 31st.
      {"2021-10-30 12:00 UTC", 1635595200, true},
      {"2021-10-31 01:59 UTC", 1635645540, true},
      {"2021-10-31 02:00 UTC", 1635645600, false},
      {"2021-11-15", 1636977600, false},
      {"2021-08-01", 1627819200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_utc(c.utc);
    EXPECT_EQ(summer_offset(), c.summer ? 3600 : 0);
  }
}

TEST_F(ClockTest, ClockSetBackNeverFallsAndCatchesUp) {
  set_utc(kXmas);
  vtime_t last = clock_now();
  clock_.wall -= 60;
  int steps = 0;
  for (; steps < 400; ++steps) {
    clock_.advance_ms(1000);
    // 17 * 55 = 935 ms is seventeen ticks, the span in which a reading may be reused; passing it
    // makes the next clock_now() take a new one.
    clock_.mono += 17 * 55;
    vtime_t now = clock_now();
    EXPECT_GE(now, last);
    last = now;
    if (now == clock_.wall) break;
  }
  // One second of correction is used every two seconds: about 120 seconds.
  EXPECT_GE(steps, 100);
  // If the clock never caught up, the loop would end with steps at 400 and fail here.
  EXPECT_LE(steps, 140);
}

TEST_F(ClockTest, ReadingIsReusedWithinSeventeenTicks) {
  set_utc(kXmas);
  vtime_t a = clock_now();
  clock_.wall += 5;
  // Ten ticks after the first reading the old value still stands, although wall time has moved by
  // 5 seconds. Ten more make twenty, past the limit of seventeen, and the jump shows.
  clock_.mono += 10 * 55;
  EXPECT_EQ(clock_now(), a);
  clock_.mono += 10 * 55;
  EXPECT_EQ(clock_now(), a + 5);
}

}  // namespace
}  // namespace velmora
