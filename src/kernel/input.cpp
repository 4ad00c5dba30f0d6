// Input by device: console keys (or the desktop's line editor), the link layer's line and
// character reads, and import files; the test whether input waits.
#include "kernel/input.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kernel/clock.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task_io.h"

namespace velmora {

namespace {

constexpr uint16_t kEnterKey = 0x1C0D;

input_devices_t& dev() {
  static input_devices_t d;
  return d;
}

// Reads keys until Enter; Backspace takes back the last character. Headless input needs no
// echo: the terminal (or the script) already shows what was typed.
int console_line(char* buf, int max) {
  int n = 0;
  for (;;) {
    int key = t_getkey();
    if (key == 0 && t_kbhit() == 0) {
      // No key can arrive (locked task, or none at all): an empty line.
      if (current().task && current().task->lock > 0) break;
    }
    int c = key & 0xff;
    if (key == kEnterKey || c == '\r' || c == '\n') break;
    if (c == 8 || c == 127) {
      if (n > 0) n--;
      continue;
    }
    if (c == 0) continue;  // function keys have no place in a line
    if (n < max) buf[n++] = char(c);
  }
  buf[n] = 0;
  return n;
}

// The next line of the import file; 0 at its end (the file is then closed).
int file_line(task_io_t* s, char* buf, int max, bool strip) {
  buf[0] = 0;
  if (!s || !s->infile) return 0;
  if (max < 0) max = -max;
  task_t* t = current().task;
  int n = 0;
  int c;
  bool any = false;
  while ((c = fgetc(s->infile)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!strip && n < max) buf[n++] = '\n';
      break;
    }
    if (n < max) buf[n++] = char(c);
  }
  buf[n] = 0;
  if (!any) {
    s_fclose(s->infile);
    s->infile = nullptr;
    if (t) t->indev = s->inrestore;
    return 0;
  }
  waitfor(kEventSlice);
  return 1;
}

}  // namespace

void set_input_devices(const input_devices_t& devices) { dev() = devices; }

void set_link_input(int (*gl)(int, char*, int), int (*gc)(int), int (*peek)(int),
                    int (*room)(int)) {
  dev().link_getline = gl;
  dev().link_getc = gc;
  dev().link_peek = peek;
  dev().link_room = room;
}

void set_window_getline(int (*fn)(char*, int)) { dev().window_getline = fn; }

int link_poll_port(int port) {
  if (!dev().link_peek || !dev().link_getc) return -1;
  if (!dev().link_peek(port)) return -1;
  return dev().link_getc(port);
}

int inputready() {
  task_t* t = current().task;
  if (!t) return 0;
  switch (t->indev) {
    case kDevNone:
    case kDevFile:
      return 1;
    case kDevConsole:
      return t_kbhit();
    case kDevLink:
      return dev().link_peek ? dev().link_peek(t->port) : 0;
    default:
      return 0;
  }
}

int outputroom() {
  task_t* t = current().task;
  if (!t) return 0;
  switch (t->indev) {
    case kDevConsole:
    case kDevFile:
      return 1;
    case kDevLink:
      return dev().link_room ? dev().link_room(t->port) : 0;
    default:
      return 0;
  }
}

int getc() {
  task_t* t = current().task;
  if (!t) return 0;
  int c = 0;
  switch (t->indev) {
    case kDevConsole:
      flushout();
      c = t_getkey() & 0xff;
      break;
    case kDevLink:
      flushout();
      c = dev().link_getc ? dev().link_getc(t->port) : 0;
      break;
    case kDevFile: {
      task_io_t* s = current().io;
      int r = s && s->infile ? fgetc(s->infile) : EOF;
      c = r == EOF ? 0 : r;
      break;
    }
    default:
      break;
  }
  if (current().task && current().task->monbuf) monitor_capture(c, 0x100);
  if (task_io_t* s = current().io) s->rxbytes++;
  return c;
}

int getline(char* buf, int max, bool strip) {
  task_io_t* s = current().io;
  task_t* t = current().task;
  if (s) {
    s->abort = 0;
    s->pagelines = 0;
  }
  // The wait for input must be able to switch tasks.
  t_unlock(true);
  int result = 1;
  buf[0] = 0;
  int lim = max < 0 ? -max : max;
  switch (t ? int(t->indev) : int(kDevNone)) {
    case kDevConsole:
      flushout();
      if (dev().window_getline) {
        dev().window_getline(buf, lim);
        buf[lim] = 0;
      } else {
        console_line(buf, lim);
      }
      break;
    case kDevLink:
      flushout();
      if (dev().link_getline) {
        int n = dev().link_getline(t->port, buf, lim);
        buf[n < 0 ? 0 : (n > lim ? lim : n)] = 0;
      } else {
        wdelay(1000);  // no link layer: nothing can arrive
      }
      if (strip) {
        size_t n = strlen(buf);
        while (n && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[--n] = 0;
      }
      break;
    case kDevFile:
      result = file_line(s, buf, max, strip);
      break;
    case kDevNone:
      if (t && t->outdev == kDevFile && s) {
        if (s->outfile) s_fclose(s->outfile);
        s->outfile = nullptr;
        t->indev = s->inrestore;
        t->outdev = s->outrestore;
      }
      break;
    default:
      break;
  }
  t = current().task;
  s = current().io;
  size_t n = strlen(buf);
  if (s) s->rxbytes += uint32_t(n + 1);
  if (t) {
    t->lastinput = clock_now();
    if (t->monbuf) {
      for (size_t i = 0; i < n; ++i) monitor_capture(static_cast<unsigned char>(buf[i]), 0x100);
      monitor_capture('\n', 0x100);
    }
  }
  return result;
}

}  // namespace velmora
