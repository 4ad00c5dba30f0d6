// Reading the address and time of a routing line.
#include "util/rline.h"

#include <cctype>
#include <cstring>

namespace velmora {

// Pulls the mailbox address and the time out of a routing line by fixed positions and separators,
// giving an empty string or 0 when the line does not have the expected form.
std::string rline_addr(const char* line) {
  if (strncmp(line, "R:", 2) != 0) return "";
  const char* p = strchr(line, '@');
  if (!p) p = strchr(line, '&');
  if (!p) return "";
  ++p;
  if (*p == ':') ++p;
  std::string out;
  while (static_cast<unsigned char>(*p) > ' ' && out.size() < 39) out += *p++;
  return out;
}

vtime_t rline_time(const char* line) {
  size_t n = strlen(line);
  // The slash must stand at index 8 and a blank at 13 or 14, so one extra character may follow the
  // minutes.
  if (n < 14 || line[8] != '/' || !(line[13] == ' ' || (n > 14 && line[14] == ' '))) return 0;
  auto num = [&](int at) {
    if (!isdigit(static_cast<unsigned char>(line[at])) ||
        !isdigit(static_cast<unsigned char>(line[at + 1])))
      return -1;
    return (line[at] - '0') * 10 + line[at + 1] - '0';
  };
  int yy = num(2), mo = num(4), dd = num(6), hh = num(9), mi = num(11);
  if (yy <= 0 || mo < 1 || mo > 12 || dd <= 0 || hh < 0 || mi < 0) return 0;
  caltime_t c{};
  // Two-digit years below 70 belong to 2000: 24 gives 124 and 95 gives 95, counted from 1900.
  c.year = (yy < 70 ? 2000 + yy : 1900 + yy) - 1900;
  c.mon = mo - 1;
  c.mday = dd;
  c.hour = hh;
  c.min = mi;
  return vtime_t(compose(c));
}

}  // namespace velmora
