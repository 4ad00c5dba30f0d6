// Macro letters and their expansion into an 80-character line.
#include "session/macros.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/task.h"
#include "platform/fs.h"

namespace velmora {

namespace {

// Replaces % letters with their current values. chartomakro writes the text of one letter into a
// buffer and returns its length; expandmacros walks a whole text and calls it for each macro.
// Session values come in with the caller's macro_values_t, while the clock, box call, check file,
// CPU time and uptime are looked up during the expansion.
constexpr const char* kCheckFile = "check.vel";
constexpr long kCheckRecord = 128;

unsigned long check_records() {
  const int64_t size = platform::file_size(kCheckFile);
  // Whole records only: 1300 bytes give 10. A size of zero or less gives 0.
  return size > 0 ? static_cast<unsigned long>(size / kCheckRecord) : 0ul;
}

int32_t task_cpu_seconds() {
  const task_t* t = current().task;
  // The product is formed in 64 bits so that a large tick count cannot overflow before the
  // division.
  return t ? static_cast<int32_t>(static_cast<uint64_t>(t->cputicks) * kTickMs / 1000) : 0;
}

}  // namespace

size_t chartomakro(char letter, const macro_values_t& v, char* out, size_t cap) {
  if (cap == 0) return 0;
  int n = 0;
  switch (letter) {
    case '%':
      n = std::snprintf(out, cap, "%%");
      break;
    case 'a':
      n = std::snprintf(out, cap, "%d", v.avg_load);
      break;
    case 'b':
      n = std::snprintf(out, cap, "%s", v.board ? v.board : "");
      break;
    case 'c':
      n = std::snprintf(out, cap, "%s", v.call ? v.call : "");
      break;
    case 'd':
      n = std::snprintf(out, cap, "%s", format_time(clock_now(), 2));
      break;
    case 'e':
      n = std::snprintf(out, cap, "%lu", static_cast<unsigned long>(v.check_count));
      break;
    case 'f':
      n = std::snprintf(out, cap, "%d", v.link_free_buffers / 3);
      break;
    case 'h':
      n = std::snprintf(out, cap, "%d", v.helplevel);
      break;
    case 'i':
      n = std::snprintf(out, cap, "%s", format_time(v.logintime, 4));
      break;
    case 'j':
      n = std::snprintf(out, cap, "%s", v.sysop ? "#" : ">");
      break;
    case 'k':
      n = std::snprintf(out, cap, "%lu", check_records());
      break;
    case 'l':
      n = std::snprintf(out, cap, "%s", v.lastlogin ? format_time(v.lastlogin, 12) : "Never");
      break;
    case 'm':
      n = std::snprintf(out, cap, "%s", cfg().boxcall);
      break;
    case 'n':
      n = std::snprintf(out, cap, "%s", v.mybbs ? v.mybbs : "");
      break;
    case 'o':
      n = std::snprintf(out, cap, "%d", v.logins);
      break;
    case 'p':
      n = std::snprintf(out, cap, "%s", format_duration(task_cpu_seconds(), 3));
      break;
    case 'r':
      n = std::snprintf(out, cap, "\n");
      break;
    case 's':
      n = std::snprintf(out, cap, "%ld", v.free_kb);
      break;
    case 't':
      n = std::snprintf(out, cap, "%s", format_time(clock_now(), 4));
      break;
    case 'u': {
      const int32_t start = stopstate().starttime;
      // A start time of 0 counts as not set and shows a duration of 0.
      n = std::snprintf(out, cap, "%s", format_duration(start ? clock_now() - start : 0, 0));
      break;
    }
    case 'v':
      n = std::snprintf(out, cap, "%s", kVersionText);
      break;
    case 'w':
      n = std::snprintf(out, cap, "%ld Bytes", v.bytes);
      break;
    default:
      // An unknown letter stays in the text with its percent sign.
      n = std::snprintf(out, cap, "%%%c", letter);
      break;
  }
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // snprintf returns the length the full text would have had. With a cap of 100 and a text of 150,
  // 99 characters were stored, and 99 is returned.
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

// The caller's buffer must hold kMacroOut + 1 bytes: up to kMacroOut characters and the closing
// zero.
void expandmacros(const char* text, char* out, const macro_values_t& values) {
  lastfunc("expandmacros");
  size_t n = 0;
  char macro[kMacroOut + 1];
  for (const char* p = text; *p; p++) {
    if (*p == '%' && p[1]) {
      const size_t m = chartomakro(p[1], values, macro, sizeof macro);
      // A macro that does not fit ends the text; it is never written in part.
      if (n + m > kMacroOut - 1) break;
      std::memcpy(out + n, macro, m);
      n += m;
      // Steps over the letter; the loop itself steps over the percent sign.
      p++;
      continue;
    }
    if (n >= kMacroOut) break;
    out[n++] = *p;
    if (*p == '%') break;  // a '%' at the very end is kept and ends the text
  }
  out[n] = 0;
}

}  // namespace velmora
