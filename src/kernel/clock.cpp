// The station clock: UTC seconds smoothed over set-backs of the system clock, the local
// offset from STIMEOFFSET and the summer-time rule, the calendar and the numbered time
// formats. The system clock is never set.
#include "kernel/clock.h"

#include <cstdio>

#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/clock.h"

namespace velmora {

namespace {

// State shared by smoothed_utc() and format_time(). After each reading of the platform clock,
// result is last + correction, and that value is handed out until the next reading.
struct clock_state_t {
  bool init = false;
  int64_t last = 0;        // last platform reading
  int64_t correction = 0;  // seconds still to be absorbed after a set-back
  // Platform time at which correction last changed, which paces its decay. It matters only while
  // correction is positive, and a set-back writes both, so time_reset_for_tests() can leave it
  // alone.
  int64_t last_step = 0;
  uint32_t tick = 0;
  int64_t result = 0;
  char tbuf[48] = {};
};

clock_state_t& cs() {
  static clock_state_t s;
  return s;
}

const char* const kWday[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01, negative before it. 1970-01-01 itself gives era 4, yoe 369, doy 306 and
// doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {  // m 1-12
  // The year is counted from March, so a leap day falls at its end and does not shift the other
  // months; January and February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The smoothed platform reading (UTC seconds).
int64_t smoothed_utc() {
  auto& s = cs();
  uint32_t t = ticks();
  // Within 17 ticks of the last reading the stored result is given again, without asking the
  // platform clock. The unsigned difference stays right when the tick counter wraps.
  if (s.init && t - s.tick <= 17 && int32_t(t - s.tick) >= 0) return s.result;
  int64_t now = platform::clock().wall_seconds();
  if (!s.init) {
    s.init = true;
    // Seeding last with the first reading keeps the step tests below from taking the start value
    // for a jump.
    s.last = now;
  }
  s.tick = t;
  if (now < s.last) {
    // The result holds its value instead of falling back: with last at 1000 and no correction, a
    // reading of 940 gives correction 60 and result 940 + 60 = 1000.
    s.correction = s.last - now;
    s.last_step = now;
  }
  if (now > s.last + 1) {
    int64_t j = now - s.last;
    // A longer gap is taken off the correction as a whole, so the result stands still: after 940
    // with correction 60, a reading of 950 leaves 50 and the result is still 1000.
    s.correction = j + 1 < s.correction ? s.correction - j : 0;
    s.last_step = now;
  }
  if (s.correction > 0 && now > s.last_step + 1) {
    // With a reading every second this gives up one second in two, so the result runs at half
    // speed until the correction is used up; 60 seconds take about two minutes.
    s.correction--;
    s.last_step = now;
  }
  s.last = now;
  s.result = s.last + s.correction;
  return s.result;
}

// Day of the month of the last Sunday of a 31-day month, seen from a day and its weekday.
int last_sunday(const caltime_t& c) {
  int next = c.mday + (7 - c.wday) % 7;  // this Sunday or the next one
  return next + 7 * ((31 - next) / 7);
}

// The summer-time rule on the station's clock: in March the clock still shows standard
// time when the change comes, in October it shows summer time.
bool summer_in_force(int64_t utc) {
  // Built from the standard offset alone: zone_offset() asks summer_offset(), which would lead
  // back into this function.
  int64_t std_local = utc + int64_t(kernel_settings().stimeoffset) * 3600;
  caltime_t c;
  if (!breakdown(std_local, c)) return false;
  // Months count from 0, so this is April to September, where no day has to be looked at.
  if (c.mon >= 3 && c.mon <= 8) return true;
  if (c.mon == 2) {
    int ls = last_sunday(c);
    return c.mday > ls || (c.mday == ls && c.hour >= 2);
  }
  caltime_t s;
  if (!breakdown(std_local + 3600, s)) return false;
  if (s.mon == 9) {
    int ls = last_sunday(s);
    return s.mday < ls || (s.mday == ls && s.hour <= 3);
  }
  return false;
}

}  // namespace

bool breakdown(int64_t t, caltime_t& c) {
  // Rounds down for negative times too, so secs stays within 0 to 86399: t = -1 gives day -1 and
  // second 86399, which is 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  c.hour = int(secs / 3600);
  c.min = int(secs % 3600 / 60);
  c.sec = int(secs % 60);
  c.wday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = unsigned(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = int64_t(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which the next line
  // moves into the following calendar year.
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  // On failure the time of day and the weekday are already written while the date fields are not,
  // so callers must not use c after false.
  if (y < 1900 || y > 9999) return false;
  c.mday = int(d);
  c.mon = int(m) - 1;
  c.year = int(y - 1900);
  c.yday = int(days - days_from_civil(y, 1, 1));
  return true;
}

// Reads neither wday nor yday. Month -1 becomes December of the year before, month 12 January of
// the next, and mday 0 the last day of the preceding month.
int64_t compose(const caltime_t& c) {
  int64_t y = 1900 + c.year;
  int64_t mon = c.mon;
  y += mon >= 0 ? mon / 12 : -((-mon + 11) / 12);
  mon = ((mon % 12) + 12) % 12;
  int64_t days = days_from_civil(y, unsigned(mon + 1), 1) + (c.mday - 1);
  return days * 86400 + int64_t(c.hour) * 3600 + int64_t(c.min) * 60 + c.sec;
}

// The setting is a number of hours as well as a switch: 0 turns the rule off, 1 adds 3600 seconds
// while summer time is in force.
int32_t summer_offset() {
  int s = kernel_settings().summertime;
  if (!s) return 0;
  return summer_in_force(smoothed_utc()) ? 3600 * s : 0;
}

int32_t zone_offset() {
  if (kernel_settings().pcisutc) return 0;
  return summer_offset() + int32_t(kernel_settings().stimeoffset) * 3600;
}

vtime_t clock_now() { return vtime_t(smoothed_utc()); }
vtime_t clock_raw() { return vtime_t(smoothed_utc() + zone_offset()); }

const char* format_time(vtime_t t, int format) {
  // One buffer serves all formats and all tasks, so a text that must outlive another call has to
  // be copied. A bad format number or a year outside 1900 to 9999 yields the empty string.
  char* b = cs().tbuf;
  size_t n = sizeof cs().tbuf;
  b[0] = 0;
  // This is the offset in force now, applied to t whatever its own date.
  int32_t off = zone_offset();
  caltime_t c;
  if (format < 0 || format > 18 || !breakdown(int64_t(t) + off, c)) return b;
  int yy = (c.year + 1900) % 100, yyyy = c.year + 1900, mo = c.mon + 1;
  char z = off ? 'l' : 'z';
  switch (format) {
    case 0:
      snprintf(b, n, "%02d.%02d", c.mday, mo);
      break;
    case 1:
      snprintf(b, n, "%02d.%02d.%02d", c.mday, mo, yy);
      break;
    case 2:
      snprintf(b, n, "%02d.%02d.%04d", c.mday, mo, yyyy);
      break;
    case 3:
      snprintf(b, n, "%02d:%02d%c", c.hour, c.min, z);
      break;
    case 4:
      snprintf(b, n, "%02d:%02d:%02d%c", c.hour, c.min, c.sec, z);
      break;
    case 5:
      snprintf(b, n, "%02d%02d%02d/%02d%02d", yy, mo, c.mday, c.hour, c.min);
      break;
    case 6:
      snprintf(b, n, "%04d%02d%02d%02d%02d%02d", yyyy, mo, c.mday, c.hour, c.min, c.sec);
      break;
    case 7:
      snprintf(b, n, "%02d%02d%02d%02d%02d", c.mday, mo, yy, c.hour, c.min);
      break;
    case 8:
      snprintf(b, n, "%02d%02d%02d", yy, mo, c.mday);
      break;
    case 9:
      snprintf(b, n, "%4d%02d%02d", yyyy, mo, c.mday);
      break;
    case 10:
      snprintf(b, n, "%02d.%02d.%02d %02d:%02d%c", c.mday, mo, yy, c.hour, c.min, z);
      break;
    case 11:
      snprintf(b, n, "%02d.%02d.%02d %02d:%02d:%02d%c", c.mday, mo, yy, c.hour, c.min, c.sec, z);
      break;
    case 12:
      snprintf(b, n, "%02d.%02d.%04d %02d:%02d:%02d%c", c.mday, mo, yyyy, c.hour, c.min, c.sec, z);
      break;
    case 13:
      snprintf(b, n, "%s, %d %s %d %02d:%02d:%02d", kWday[c.wday], c.mday, kMonth[c.mon], yyyy,
               c.hour, c.min, c.sec);
      break;
    case 14:
      snprintf(b, n, "%s, %04d-%s-%02d %02d:%02d:%02d%c", kWday[c.wday], yyyy, kMonth[c.mon],
               c.mday, c.hour, c.min, c.sec, z);
      break;
    case 15:
      snprintf(b, n, "%04d-%02d-%02d %02d:%02d:%02d%c", yyyy, mo, c.mday, c.hour, c.min, c.sec, z);
      break;
    case 16:
      // Only the last digit of the year is kept: 1970-01-01 gives 00101.
      snprintf(b, n, "%1d%02d%02d", yyyy % 10, mo, c.mday);
      break;
    case 17:
      snprintf(b, n, "%02d%02d/%02d%02d", mo, c.mday, c.hour, c.min);
      break;
    case 18:
      snprintf(b, n, "%s, %d-%s-%d %02d:%02d:%02d GMT", kWday[c.wday], c.mday, kMonth[c.mon], yyyy,
               c.hour, c.min, c.sec);
      break;
  }
  return b;
}

void time_reset_for_tests() {
  auto& s = cs();
  // Clearing init makes the next call seed last again, and the zero correction lets it return the
  // plain platform reading.
  s.init = false;
  s.correction = 0;
  s.tick = 0;
  s.result = 0;
}

}  // namespace velmora
