// The clock, the zone offset, the time formats and durations. Time values are UTC seconds;
// the station's local offset comes from STIMEOFFSET and the summer-time rule, and the system
// clock is never set.
#include "util/time.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "kernel/task.h"
#include "platform/clock.h"

namespace velmora {

namespace {

struct clock_state_t {
  bool init = false;
  int64_t last = 0;        // last platform reading
  int64_t correction = 0;  // seconds still to be absorbed after a set-back
  int64_t last_step = 0;
  uint32_t tick = 0;
  int64_t result = 0;
  char tbuf[48] = {};
  char dbuf[24] = {};
  void (*date_error)() = nullptr;
};

clock_state_t& cs() {
  static clock_state_t s;
  return s;
}

const char* const kWday[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {  // m 1-12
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
  if (s.init && t - s.tick <= 17 && int32_t(t - s.tick) >= 0) return s.result;
  int64_t now = platform::clock().wall_seconds();
  if (!s.init) {
    s.init = true;
    s.last = now;
  }
  s.tick = t;
  if (now < s.last) {
    s.correction = s.last - now;
    s.last_step = now;
  }
  if (now > s.last + 1) {
    int64_t j = now - s.last;
    s.correction = j + 1 < s.correction ? s.correction - j : 0;
    s.last_step = now;
  }
  if (s.correction > 0 && now > s.last_step + 1) {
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
  int64_t std_local = utc + int64_t(cfg().stimeoffset) * 3600;
  caltime_t c;
  if (!breakdown(std_local, c)) return false;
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
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  if (y < 1900 || y > 9999) return false;
  c.mday = int(d);
  c.mon = int(m) - 1;
  c.year = int(y - 1900);
  c.yday = int(days - days_from_civil(y, 1, 1));
  return true;
}

int64_t compose(const caltime_t& c) {
  int64_t y = 1900 + c.year;
  int64_t mon = c.mon;
  y += mon >= 0 ? mon / 12 : -((-mon + 11) / 12);
  mon = ((mon % 12) + 12) % 12;
  int64_t days = days_from_civil(y, unsigned(mon + 1), 1) + (c.mday - 1);
  return days * 86400 + int64_t(c.hour) * 3600 + int64_t(c.min) * 60 + c.sec;
}

void set_date_error_handler(void (*fn)()) { cs().date_error = fn; }

int32_t summer_offset() {
  int s = cfg().summertime;
  if (!s) return 0;
  return summer_in_force(smoothed_utc()) ? 3600 * s : 0;
}

int32_t zone_offset() {
  if (cfg().pcisutc) return 0;
  return summer_offset() + int32_t(cfg().stimeoffset) * 3600;
}

vtime_t clock_now() { return vtime_t(smoothed_utc()); }
vtime_t clock_raw() { return vtime_t(smoothed_utc() + zone_offset()); }

const char* format_time(vtime_t t, int format) {
  char* b = cs().tbuf;
  size_t n = sizeof cs().tbuf;
  b[0] = 0;
  int32_t off = zone_offset();
  caltime_t c;
  if (format < 0 || format > 18 || !breakdown(int64_t(t) + off, c)) return b;
  int yy = (c.year + 1900) % 100, yyyy = c.year + 1900, mo = c.mon + 1;
  char z = off ? 'l' : 'z';
  switch (format) {
    case 0: snprintf(b, n, "%02d.%02d", c.mday, mo); break;
    case 1: snprintf(b, n, "%02d.%02d.%02d", c.mday, mo, yy); break;
    case 2: snprintf(b, n, "%02d.%02d.%04d", c.mday, mo, yyyy); break;
    case 3: snprintf(b, n, "%02d:%02d%c", c.hour, c.min, z); break;
    case 4: snprintf(b, n, "%02d:%02d:%02d%c", c.hour, c.min, c.sec, z); break;
    case 5: snprintf(b, n, "%02d%02d%02d/%02d%02d", yy, mo, c.mday, c.hour, c.min); break;
    case 6:
      snprintf(b, n, "%04d%02d%02d%02d%02d%02d", yyyy, mo, c.mday, c.hour, c.min, c.sec);
      break;
    case 7: snprintf(b, n, "%02d%02d%02d%02d%02d", c.mday, mo, yy, c.hour, c.min); break;
    case 8: snprintf(b, n, "%02d%02d%02d", yy, mo, c.mday); break;
    case 9: snprintf(b, n, "%4d%02d%02d", yyyy, mo, c.mday); break;
    case 10:
      snprintf(b, n, "%02d.%02d.%02d %02d:%02d%c", c.mday, mo, yy, c.hour, c.min, z);
      break;
    case 11:
      snprintf(b, n, "%02d.%02d.%02d %02d:%02d:%02d%c", c.mday, mo, yy, c.hour, c.min, c.sec, z);
      break;
    case 12:
      snprintf(b, n, "%02d.%02d.%04d %02d:%02d:%02d%c", c.mday, mo, yyyy, c.hour, c.min, c.sec,
               z);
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
    case 16: snprintf(b, n, "%1d%02d%02d", yyyy % 10, mo, c.mday); break;
    case 17: snprintf(b, n, "%02d%02d/%02d%02d", mo, c.mday, c.hour, c.min); break;
    case 18:
      snprintf(b, n, "%s, %d-%s-%d %02d:%02d:%02d GMT", kWday[c.wday], c.mday, kMonth[c.mon], yyyy,
               c.hour, c.min, c.sec);
      break;
  }
  return b;
}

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
  auto scaled = [&](uint32_t secs) {
    if (secs < 240) snprintf(b, n, "%lds", long(secs));
    else if (secs < 14400) snprintf(b, n, "%ldm", long(secs / 60));
    else if (secs < 345600) snprintf(b, n, "%ldh", long(secs / 3600));
    else if (secs < 31536000) snprintf(b, n, "%ldd", long(secs / 86400));
    else if (secs < 788400000u) snprintf(b, n, "%ldy", long(secs / 31536000));
  };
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
        if (y < 70) y += 100;
        else if (y > 1900) y -= 1900;
        c.year = int(y);
      }
    }
    if (day < 1 || day > 31 || month < 1 || month > 12) {
      if (cs().date_error) cs().date_error();
      return 0;
    }
    c.mday = int(day);
    c.mon = int(month - 1);
  }
  for (char* q = text; q < p; ++q) *q = ' ';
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
  c.year = int(date >> 9) + 80;
  if (c.sec > 59 || c.min > 59 || c.hour > 23 || c.mday < 1 || c.mon < 0 || c.mon > 11) return 0;
  return vtime_t(compose(c));
}

void time_reset_for_tests() {
  auto& s = cs();
  s.init = false;
  s.correction = 0;
  s.tick = 0;
  s.result = 0;
}

}  // namespace velmora
