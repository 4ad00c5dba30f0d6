// Lines of crontab.vel: reading a line and matching its fields must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sched/crontab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  velmora::cron_line_t l;
  if (velmora::cron_parse(line, l) == velmora::cron_parse_t::ok) {
    for (int v : {0, 1, 5, 31, 59}) {
      (void)velmora::cronmatch(l.minute.c_str(), v);
      (void)velmora::cronmatch(l.weekday.c_str(), v);
    }
    (void)velmora::cron_word_safe(l.command);
  }
  (void)velmora::cronmatch(line.c_str(), int(size % 60));
  return 0;
}
