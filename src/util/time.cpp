// Durations, typed dates, six-digit dates and DOS file times over the station clock.
#include "util/time.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

// Formats durations and converts typed, six-digit and packed DOS dates to and from station times.
// The calendar work goes through breakdown and compose, with years counted from 1900 and months
// from 0. The shared state holds the duration text, which the next format_duration call
// overwrites, and the handler that parse_date calls for an invalid date. The date readers return 0
// for input they reject.
struct time_state_t {
  char dbuf[24] = {};
  void (*date_error)() = nullptr;
};

time_state_t& cs() {
  static time_state_t s;
  return s;
}

}  // namespace

void set_date_error_handler(void (*fn)()) { cs().date_error = fn; }

// Works like strcmp on the two date texts: 0 means the same day. A zero time on either side gives
// 1.
int same_day(vtime_t a, vtime_t b) {
  if (!a || !b) return 1;
  char first[16];
  snprintf(first, sizeof first, "%s", format_time(a, 1));
  return strcmp(first, format_time(b, 1));
}

const char* format_duration(int32_t amount, int mode) {
  char* b = cs().dbuf;
  size_t n = sizeof cs().dbuf;
  b[0] = 0;
  // Each unit is kept until about four of the next are reached: 239 gives "239s" and 240 gives
  // "4m". Days run up to a year, and from 25 years on the text stays empty.
  auto scaled = [&](uint32_t secs) {
    if (secs < 240)
      snprintf(b, n, "%lds", long(secs));
    else if (secs < 14400)
      snprintf(b, n, "%ldm", long(secs / 60));
    else if (secs < 345600)
      snprintf(b, n, "%ldh", long(secs / 3600));
    else if (secs < 31536000)
      snprintf(b, n, "%ldd", long(secs / 86400));
    else if (secs < 788400000u)
      snprintf(b, n, "%ldy", long(secs / 31536000));
  };
  // Days, hours and minutes: 90061 seconds give "1.01:01". A negative amount turns into a huge
  // unsigned one and so shows as "-:--".
  if (mode <= 0) {
    uint32_t a = uint32_t(amount);
    uint32_t days = a / 86400;
    if (days > 999) {
      snprintf(b, n, "-:--");
    } else {
      char d[12] = "";
      if (days) snprintf(d, sizeof d, "%lu.", (unsigned long)days);
      snprintf(b, n, "%s%02u:%02u", d, unsigned(a % 86400 / 3600), unsigned(a % 3600 / 60));
    }
  } else if (mode == 1) {
    scaled(uint32_t(amount));
  } else if (mode == 2) {
    // The amount counts steps of 55 ms here: 100 gives 5500 ms and the text "5.5s".
    uint32_t ms = uint32_t(amount) * 55u;
    if (ms < 10000) {
      snprintf(b, n, "%u.%us", ms / 1000, ms % 1000 / 100);
    } else {
      scaled(ms / 1000);
    }
  } else {
    uint32_t ms = uint32_t(amount) * 55u;
    snprintf(b, n, "%u.%02u", ms / 1000, ms % 1000 / 10);
  }
  return b;
}

vtime_t parse_date(char* text) {
  caltime_t c;
  int32_t off = zone_offset();
  // Today's date fills in whatever is not typed, so "5" means the 5th of the current month and no
  // date at all means today.
  breakdown(int64_t(clock_now()), c);
  c.hour = c.min = c.sec = 0;
  char* p = text;
  while (*p && !isalnum(static_cast<unsigned char>(*p))) ++p;
  if (isdigit(static_cast<unsigned char>(*p))) {
    auto number = [&]() {
      long v = strtol(p, nullptr, 10);
      while (isdigit(static_cast<unsigned char>(*p))) ++p;
      return v;
    };
    long day = number();
    long month = c.mon + 1;
    if (*p) ++p;
    if (isdigit(static_cast<unsigned char>(*p))) {
      month = number();
      if (*p) ++p;
      if (isdigit(static_cast<unsigned char>(*p))) {
        long y = number();
        // Brings the year to a count from 1900: 24 becomes 124, 95 stays, and 2024 becomes 124.
        if (y < 70)
          y += 100;
        else if (y > 1900)
          y -= 1900;
        c.year = int(y);
      }
    }
    if (day < 1 || day > 31 || month < 1 || month > 12) {
      // Returns before the blanking below, so a refused date stays in the text.
      if (cs().date_error) cs().date_error();
      return 0;
    }
    c.mday = int(day);
    c.mon = int(month - 1);
  }
  for (char* q = text; q < p; ++q) *q = ' ';
  // The fields describe midnight in the station's zone, so the zone offset is taken off the
  // composed time.
  return vtime_t(compose(c) - off);
}

vtime_t parse_yymmdd(const char* s) {
  for (int i = 0; i < 6; ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return 0;
  int yy = (s[0] - '0') * 10 + (s[1] - '0');
  int mm = (s[2] - '0') * 10 + (s[3] - '0');
  int dd = (s[4] - '0') * 10 + (s[5] - '0');
  if (dd == 0 || mm > 12) return 0;
  caltime_t c{};
  c.year = yy < 70 ? 100 + yy : yy;
  c.mon = mm - 1;
  c.mday = dd;
  return vtime_t(compose(c));
}

uint32_t dos_filetime(vtime_t t) {
  if (!t) return 0;
  caltime_t c;
  if (!breakdown(t, c)) return 0;
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 13:45:30 is
  // stored as 13, 45 and 15.
  uint32_t time = uint32_t(c.hour << 11 | c.min << 5 | c.sec / 2);
  uint32_t date = uint32_t((c.year + 1900 - 1980) << 9 | (c.mon + 1) << 5 | c.mday);
  return date << 16 | time;
}

vtime_t dos_filetime_decode(uint32_t packed) {
  caltime_t c{};
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  c.sec = int(time & 31) * 2;
  c.min = int(time >> 5 & 63);
  c.hour = int(time >> 11);
  c.mday = int(date & 31);
  c.mon = int(date >> 5 & 15) - 1;
  // The packed year counts from 1980, so 44 becomes 124, which is 2024.
  c.year = int(date >> 9) + 80;
  // The bit fields can hold more than a valid date or time, such as 62 seconds or month 15.
  if (c.sec > 59 || c.min > 59 || c.hour > 23 || c.mday < 1 || c.mon < 0 || c.mon > 11) return 0;
  return vtime_t(compose(c));
}


}  // namespace velmora
