// Character output by device. Paging, monitor capture and link flushing come with the session.
#include "session/output.h"

#include <cstdarg>
#include <cstdio>

#include "kernel/current.h"
#include "kernel/trace.h"

namespace velmora {

namespace {

struct state_t {
  output_devices_t dev;
};
state_t& st() {
  static state_t s;
  return s;
}

}  // namespace

void set_output_devices(const output_devices_t& devices) { st().dev = devices; }

int rawputc(int c) {
  const current_t& cur = current();
  int dev = cur.task ? cur.task->outdev : 1;
  auto& d = st().dev;
  switch (dev) {
    case 1:
      if (d.console) d.console(c);
      break;
    case 3:
      if (d.link) d.link(cur.task->port, c);
      break;
    default:
      break;
  }
  return c;
}

int putc(int c) {
  if (c == '\r') return c;
  return rawputc(c);
}

void putv(std::string_view text) {
  for (char c : text) putc(static_cast<unsigned char>(c));
}

int putf(const char* format, ...) {
  char buf[260];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (n > 257) {
    // Cut the text rather than stop the program.
    trace(kTraceError, "putf", "long %.80s", buf);
    n = 257;
    buf[n] = 0;
  }
  putv(std::string_view(buf, size_t(n)));
  return n;
}

}  // namespace velmora
