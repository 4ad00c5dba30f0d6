// Durations, typed and six-digit dates, DOS file times and day comparison.
#include "util/time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/kernel_settings.h"
#include "platform/clock.h"
#include "support/manual_clock.h"

namespace velmora {
namespace {

// Checks duration texts, the two date parsers, DOS file times and day comparison against fixed
// values. Tests that depend on the current time first set the manual clock to kXmas, so their
// results do not change with the day they run. Local time is one hour ahead of UTC there, which
// shows in what parse_date returns.
class TimeTest : public testing::ManualClockTest {};

// Saturday 24 December 2005, 17:40:39 local time = 16:40:39 UTC.
constexpr vtime_t kXmas = 1135442439;

TEST_F(TimeTest, Durations) {
  // Mode 0 drops seconds: 90061 is one day, one hour, one minute and one second. Mode 1 uses one
  // unit and rounds down, so 345599 gives 95h. Modes 2 and 3 take timer ticks, about 18.2 to a
  // second, so 182 ticks are 10s.
  struct {
    int32_t amount;
    int mode;
    const char* text;
  } cases[] = {
      {90061, 0, "1.01:01"}, {3599, 0, "00:59"}, {0, 0, "00:00"},    {86400000, 0, "-:--"},
      {239, 1, "239s"},      {240, 1, "4m"},     {345599, 1, "95h"}, {31536000, 1, "1y"},
      {788400000, 1, ""},    {100, 2, "5.5s"},   {182, 2, "10s"},    {100, 3, "5.50"},
      {1, 3, "0.05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.amount << " mode " << c.mode);
    EXPECT_STREQ(format_duration(c.amount, c.mode), c.text);
  }
}

int g_date_errors = 0;

TEST_F(TimeTest, ParseDate) {
  set_utc(kXmas);
  set_date_error_handler([] { ++g_date_errors; });
  char text[] = "24.12.05 rest";
  vtime_t t = parse_date(text);
  EXPECT_EQ(t, 1135378800);  // 24.12.2005 00:00 local = 23:00 UTC the day before
  EXPECT_STREQ(text, "         rest");
  char bad[] = "32.1.";
  g_date_errors = 0;
  EXPECT_EQ(parse_date(bad), 0);
  EXPECT_EQ(g_date_errors, 1);
  char seven[] = "7";
  // The missing month and year come from the clock.
  EXPECT_STREQ(format_time(parse_date(seven), 2), "07.12.2005");
  char word[] = "  all";
  // A word is not an error: it yields today and stays in the text.
  EXPECT_STREQ(format_time(parse_date(word), 2), "24.12.2005");
  EXPECT_STREQ(word, "  all");
  // The handler outlives the test unless it is taken out here.
  set_date_error_handler(nullptr);
}

TEST_F(TimeTest, SixDigitDates) {
  // Midnight UTC, 3600 seconds after the local midnight that parse_date gives for the same day.
  EXPECT_EQ(parse_yymmdd("051224"), 1135382400);
  EXPECT_EQ(parse_yymmdd("051200"), 0);
  EXPECT_EQ(parse_yymmdd("051300"), 0);
  EXPECT_EQ(parse_yymmdd("260101"), 1767225600);
}

TEST_F(TimeTest, DosPackedTime) {
  EXPECT_EQ(dos_filetime(0), 0u);
  // 2005-12-24 16:40:38 UTC, no zone correction.
  uint32_t v = dos_filetime(1135442438);
  EXPECT_EQ(v >> 16, uint32_t((2005 - 1980) << 9 | 12 << 5 | 24));
  // Seconds are stored halved to fit five bits, so 38 becomes 19.
  EXPECT_EQ(v & 0xffff, uint32_t(16 << 11 | 40 << 5 | 19));
}

TEST_F(TimeTest, SameDay) {
  set_utc(kXmas);
  EXPECT_EQ(same_day(0, kXmas), 1);
  EXPECT_EQ(same_day(kXmas, kXmas + 3600), 0);
  EXPECT_NE(same_day(kXmas, kXmas + 86400), 0);
}

}  // namespace
}  // namespace velmora
