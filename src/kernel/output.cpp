// Character output by device with paging, the Return key that stops a listing, byte counts,
// the task monitor and link flushing by the send-after count.
#include "kernel/output.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/monitor.h"
#include "kernel/task_io.h"
#include "kernel/trace.h"

namespace velmora {

namespace {

// Sends each character the running task writes to the device its outdev names: console, link
// channel or file. putf and putv feed putc, which adds paging, the stop by Return and the line end
// for links, then hands over to rawputc, which offers the character to a monitor, calls the device
// function and counts the byte. The device functions sit in one process-wide record filled by the
// installers; output for an empty entry is dropped. Paging, byte count and link fill live in the
// session's task_io_t, so a task without one goes without them.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

struct state_t {
  output_devices_t dev;
};
state_t& st() {
  static state_t s;
  return s;
}

io_limits_t limits() {
  auto fn = task_services().io_limits;
  return fn ? fn() : io_limits_t{};
}

// The paging prompt at the end of a page, and the answer's effect.
void page_prompt(task_io_t* s) {
  // rawputc keeps the prompt itself out of the paging logic in putc.
  for (const char* p = "+?>"; *p; ++p) rawputc(*p);
  flushout();
  char answer[8] = {};
  getline(answer, 3, true);
  s->pagelines = 0;
  // The buffer starts zeroed, so an empty answer arrives here as 0 and continues the listing like
  // a space.
  switch (toupper(static_cast<unsigned char>(answer[0]))) {
    case 0:
    case ' ':
      break;
    case 'C':
      s->nopaging = 1;
      break;
    case 'B':
    case 'Q':
      s->abort++;
      s->quit = 1;
      break;
    default:
      s->abort++;
      break;
  }
}

// Paging is for people at a console or a link; output into a file or while the input comes
// from a file never stops for an answer.
bool paging_applies(const task_t* t) {
  return (t->outdev == kDevConsole || t->outdev == kDevLink) && t->indev != kDevFile;
}

}  // namespace

void set_output_devices(const output_devices_t& devices) { st().dev = devices; }

void set_link_output(void (*link)(int, int), void (*link_flush)(int)) {
  st().dev.link = link;
  st().dev.link_flush = link_flush;
}

void set_link_binary(void (*binary)(int, bool)) { st().dev.link_binary = binary; }

void set_console_output(void (*console)(int), void (*console_flush)()) {
  st().dev.console = console;
  st().dev.console_flush = console_flush;
}

int rawputc(int c) {
  const current_t& cur = current();
  task_t* t = cur.task;
  int dev = t ? int(t->outdev) : int(kDevConsole);
  task_io_t* s = cur.io;
  if (t && t->monbuf) monitor_capture(c, 0x4000);
  auto& d = st().dev;
  switch (dev) {
    case kDevConsole:
      if (d.console) d.console(c);
      break;
    case kDevLink: {
      if (d.link) d.link(t->port, c);
      if (s) {
        int limit = limits().paclen;
        if (limit > 0) {
          s->linkfill++;
          // flushout sets linkfill back to 0: with paclen 80, the 80th character triggers the
          // flush and the next one counts as 1.
          if (s->linkfill >= limit) flushout();
        }
      }
      break;
    }
    case kDevFile:
      if (s && s->outfile) fputc(c, s->outfile);
      break;
    default:
      break;
  }
  if (s) s->txbytes++;
  return c;
}

int putc(int c) {
  if (c == '\r') return c;
  const current_t& cur = current();
  task_io_t* s = cur.io;
  if (c == '\n' && s && cur.task) {
    const int lines = limits().lines;
    bool prompted = false;
    if (lines && !s->nopaging && paging_applies(cur.task)) {
      // With lines at 20, the 20th line end prompts first and is itself written only after the
      // answer.
      if (++s->pagelines >= lines) {
        page_prompt(s);
        prompted = true;
      }
    }
    // Only a running listing (abort 0) is changed, so a stop already reported (2) does not fall
    // back to 1.
    if (!prompted && s->abort == 0 && inputready() == '\r') s->abort = 1;
  }
  // Comes after the paging test, which looks for '\n'.
  if (c == '\n' && cur.task && cur.task->outdev == kDevLink) c = '\r';
  return rawputc(c);
}

void putv(std::string_view text) {
  for (char c : text) putc(static_cast<unsigned char>(c));
}

int putf(const char* format, ...) {
  char buf[kPutfBuffer];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  // vsnprintf returns the length the full text needs, not what it stored: a text of 300 leaves 259
  // characters in buf and is cut to 257.
  if (n > kPutfMax) {
    // Cut the text rather than end the program.
    trace(kTraceError, "putf", "long %.80s", buf);
    n = kPutfMax;
    buf[n] = 0;
  }
  putv(std::string_view(buf, size_t(n)));
  return n;
}

void flushout() {
  const current_t& cur = current();
  task_t* t = cur.task;
  int dev = t ? int(t->outdev) : int(kDevConsole);
  auto& d = st().dev;
  if (dev == kDevConsole) {
    if (d.console_flush) d.console_flush();
  } else if (dev == kDevLink) {
    if (d.link_flush) d.link_flush(t->port);
    if (cur.io) cur.io->linkfill = 0;
  } else if (dev == kDevFile && cur.io && cur.io->outfile) {
    fflush(cur.io->outfile);
  }
}

void binary_mode(bool on) {
  task_t* t = current().task;
  if (!t || t->outdev != kDevLink) return;
  flushout();
  if (st().dev.link_binary) st().dev.link_binary(t->port, on);
}

void putline_raw(std::string_view text) {
  for (char c : text) rawputc(static_cast<unsigned char>(c));
  task_t* t = current().task;
  // rawputc translates nothing, so the line end that suits the device is chosen here.
  rawputc(t && t->outdev == kDevLink ? '\r' : '\n');
  flushout();
}

// Goes straight to the device function: no byte count, monitor copy or send-after fill, and no
// flush until link_flush_port is called.
void link_putc(int port, int c) {
  if (st().dev.link) st().dev.link(port, c);
}

void link_flush_port(int port) {
  if (st().dev.link_flush) st().dev.link_flush(port);
}

void monitor_capture(int c, int cls) {
  task_t* t = current().task;
  if (!t || !t->monbuf) return;
  monitor_ring_t* r = t->monbuf;
  if (const task_io_t* s = current().io) {
    uint16_t j = s->job;
    // The option letters exclude: a set R, S or D drops the characters written or read during
    // those activities.
    if ((j == 3 || j == 7 || j == 14) && (r->mask & bit('R'))) return;
    if ((j == 5 || j == 10 || j == 13) && (r->mask & bit('S'))) return;
    if (j == 16 && (r->mask & bit('D'))) return;
  }
  if (cls == 0x100 && (r->mask & bit('I'))) return;
  if (cls == 0x4000 && (r->mask & bit('O'))) return;
  int waits = 0;
  // One place stays empty so that wr == rd can only mean an empty ring; it holds 2047 characters
  // at most.
  while (uint16_t((r->wr + 1) % kMonitorRing) == r->rd) {
    // Allows 20 waits of 282 ms, about 5.6 seconds, for the reader to make room; then the
    // character is lost and overflow records it.
    if (++waits > 20) {
      r->overflow = 1;
      return;
    }
    // A result of 1 means the task could not sleep, for instance because it is locked; the reader
    // gets no turn, so more waiting is useless.
    if (wdelay(282) == 1) {
      r->overflow = 1;
      return;
    }
    // Other tasks ran during the wait, so the ring is looked up again before r is touched.
    t = current().task;
    if (!t || t->monbuf != r) return;  // the monitor ended meanwhile
  }
  r->ring[r->wr] = char(c);
  r->wr = uint16_t((r->wr + 1) % kMonitorRing);
}

void putlinefeeds() {
  if (!current().io) return;
  const int lf = limits().lf;
  if (lf >= 6) return;
  // Through putc, so these line ends count towards the page as well.
  for (int i = 0; i < lf; ++i) putc('\n');
}

}  // namespace velmora
