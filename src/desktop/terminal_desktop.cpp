// The console on a terminal: the screen set-up, the main loop's window service and keyboard
// poll, the screen saver and the hand-over of the screen to the shell and back.
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "desktop/desktop.h"
#include "desktop/desktop_internal.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "platform/events.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "util/system.h"
#include "util/time.h"

namespace velmora {

namespace {

void present() {
  const screen_t& s = virtual_screen();
  platform::terminal_present(s.cells.data(), s.cols, s.rows, s.cur_x, s.cur_y);
}

void on_terminal(int, short, void*) { platform::terminal_read(); }

void console_out(int c) { winputc(c); }

bool shift_state() { return desktop_state().shift; }

// The top screen line: free memory in kB right-aligned in 30 columns, labelled so that a
// newcomer can tell what the figure is, and the kernel's activity letter at the column of the
// task it concerns. Both show only where the desktop's background is visible.
void status_line(char letter, int column) {
  auto& d = desktop_state();
  uint32_t now = ticks();
  uint8_t attr = colour(kColDesktop);
  if (int32_t(now - d.next_status) >= 0) {
    d.next_status = now + 8;
    char figure[32], text[40];
    snprintf(figure, sizeof figure, "mem %s kB", freemem());
    snprintf(text, sizeof text, "%30.30s", figure);
    screen_puts(0, 0, 0, text, attr, 30);
  }
  if (column < 0 || column > 46) return;
  if (d.last_letter_col >= 0 && d.last_letter_col != column)
    screen_put(0, d.last_letter_col, 0, ' ', attr);
  screen_put(0, column, 0, uint8_t(letter), attr);
  d.last_letter_col = column;
}

bool window_due(const window_t* w) {
  if (!w || w->isbox || !w->draw || !w->changed) return false;
  const task_t* t = t_task(w->owner);
  return t && t->event != 0;
}

// Keys with no character and a scan code of 0x10 or more that stand for Alt and a letter or
// a digit (QWERTY layout); 0 for the others (cursor and editing keys).
char alt_letter(uint8_t scan) {
  for (int c = 'A'; c <= 'Z'; ++c)
    if (platform::alt_key(c) >> 8 == scan) return char(c);
  for (int c = '0'; c <= '9'; ++c)
    if (platform::alt_key(c) >> 8 == scan) return char(c);
  return 0;
}

void set_pending(int value) {
  auto& d = desktop_state();
  d.pending = value;
  t_wake(desktop_tid());
}

bool keyboard_poll() {
  auto& d = desktop_state();
  int cols, rows;
  if (platform::terminal_resized(cols, rows)) {
    if (desktop_state().opts.shortscreen) rows = 25;
    screen_configure(cols, rows, virtual_screen().mono);
    bool off = virtual_screen().off;
    windows_resized();
    if (off) screen_blank();
    platform::terminal_invalidate();
  }
  uint16_t key;
  bool shift;
  while (platform::terminal_key(key, shift)) {
    saverstart();
    d.shift = shift;
    uint8_t ch = uint8_t(key & 0xff), scan = uint8_t(key >> 8);
    if (ch == 0 && scan >= 0x3B && scan <= 0x44) {
      if (!d.pending && virtual_screen().boxes == 0) request_focus(scan - 0x3A);
      continue;
    }
    if (ch == 0 && scan >= 0x54 && scan <= 0x71) {
      if (!d.pending) set_pending(scan - 0x54 + 11);
      continue;
    }
    if (ch == 0 && scan >= 0x10) {
      if (char a = alt_letter(scan)) {
        if (a == 'K') return true;  // leaves at once, without the stop sequence
        if (!d.pending) set_pending(a);
        continue;
      }
    }
    int target = d.pending ? desktop_tid() : focus_tid();
    if (target >= 0) t_putkey(target, key);  // a full ring loses the key
  }
  if (int n = take_focus_request()) focus_window(n);
  return false;
}

int idle_limit() { return window_service_due_ms(); }

}  // namespace

bool terminal_prepare() {
  auto& d = desktop_state();
  if (!platform::terminal_open()) return false;
  d.headless = false;
  trace_to_stderr(false);
  screeninit();
  set_screen_writer(present);
  set_screen_bell(platform::terminal_beep);
  set_shift_state(shift_state);
  platform::watch_fd(platform::terminal_fd(), platform::kPollIn, on_terminal, nullptr);
  output_devices_t dev;
  dev.console = console_out;
  set_output_devices(dev);
  kernel_hooks_t hooks = kernel_hooks();
  hooks.window_service = window_service;
  hooks.keyboard_poll = keyboard_poll;
  hooks.idle_limit_ms = idle_limit;
  set_kernel_hooks(hooks);
  install_window_services();
  return true;
}

void terminal_restore() {
  if (desktop_state().headless) return;
  screenrestore();
  platform::terminal_close();
  platform::remove_file("dosvid.vel");  // the mailbox's screen is of no use after the end
}

// --- Window service ------------------------------------------------------------------------------

void window_service() {
  auto& d = desktop_state();
  screen_t& s = virtual_screen();
  if (d.headless) return;
  if (s.off) {
    screen_write();  // a blanked screen still shows black
    return;
  }
  uint32_t now = ticks();
  int front = ready_at(0);
  if (s.redraw && s.boxes == 0 && int32_t(now - d.redraw_pause) >= 0) {
    d.next_periodic = now + 5;
    s.redraw = 0;
    wmapbuild();
    watchdog_set_status('U');
    bool again = false;
    for (int i = 0; i < window_count(); ++i) {
      window_t* w = window_at(i);
      if (!w || w->isbox || !w->draw) continue;
      w->changed = 0;
      if (!w->draw(w, 1)) again = true;
    }
    if (again) {
      s.redraw++;
      d.redraw_pause = now + 8;
    }
    d.next_status = now;
    status_line('U', 0);
    screen_write();
  } else if (int32_t(now - d.next_periodic) >= 0) {
    int delay = cfg().scrolldelay ? cfg().scrolldelay : 2;
    d.next_periodic = now + uint32_t(delay);
    for (int i = 0; i < window_count(); ++i) {
      window_t* w = window_at(i);
      if (!window_due(w)) continue;
      w->changed = 0;
      watchdog_set_status('M');
      if (!w->draw(w, 0)) w->changed = 1;
    }
    if (front >= 0) status_line('R', front);
    screen_write();
  } else {
    screen_write();  // line editors and boxes write cells directly: show them at once
  }
}

int window_service_due_ms() {
  auto& d = desktop_state();
  const screen_t& s = virtual_screen();
  if (d.headless) return -1;
  if (s.dirty) return 0;
  int32_t now = int32_t(ticks());
  auto until = [&](uint32_t tick) {
    int32_t t = int32_t(tick) - now;
    return t <= 0 ? 0 : int(t) * int(kTickMs);
  };
  if (s.off) return -1;
  if (s.redraw && s.boxes == 0) return until(d.redraw_pause);
  for (int i = 0; i < window_count(); ++i)
    if (window_due(window_at(i))) return until(d.next_periodic);
  return -1;
}

// --- Screen set-up ---------------------------------------------------------------------------------

void screeninit() {
  auto& d = desktop_state();
  if (d.headless) {
    virtual_screen().off = true;
    return;
  }
  platform::terminal_resume();
  screensave(1);
  virtual_screen().off = false;
  virtual_screen().redraw++;
  platform::terminal_invalidate();
}

// The terminal keeps the shell's screen itself while the mailbox uses its alternate screen;
// what was on the mailbox's screen when it gave the terminal away is kept in dosvid.vel in
// the video-memory layout (two bytes a cell, character first), and read back afterwards.
void screensave(int copy) {
  auto& d = desktop_state();
  if (d.headless) {
    virtual_screen().off = true;
    return;
  }
  if (d.dos_saved) return;
  int cols, rows;
  platform::terminal_size(cols, rows);
  if (d.opts.shortscreen) rows = 25;
  bool mono = d.opts.mono;
  if (d.first_init) {
    mono = mono || !platform::terminal_has_colour();
    screen_configure(cols, rows, mono);
    d.first_init = false;
  } else if (screen_bound_cols(cols) != virtual_screen().cols ||
             screen_bound_rows(rows) != virtual_screen().rows) {
    screen_configure(cols, rows, virtual_screen().mono);
    windows_resized();
  }
  if (copy) {
    // Read back the screen the mailbox had before it was put away.
    const screen_t& s = virtual_screen();
    std::vector<unsigned char> buf(s.cells.size() * 2);
    int fd = platform::open_handle("dosvid.vel", platform::handle_mode::read);
    if (fd >= 0) {
      long n = platform::handle_read(fd, buf.data(), buf.size());
      platform::close_handle(fd);
      platform::remove_file("dosvid.vel");
      if (n == long(buf.size())) {
        for (size_t i = 0; i < s.cells.size(); ++i)
          virtual_screen().cells[i] = uint16_t(buf[2 * i] | (buf[2 * i + 1] << 8));
      }
    }
  }
  d.dos_saved = true;
}

void screenrestore() {
  auto& d = desktop_state();
  if (!d.dos_saved || d.headless) return;
  const screen_t& s = virtual_screen();
  std::vector<unsigned char> buf(s.cells.size() * 2);
  for (size_t i = 0; i < s.cells.size(); ++i) {
    buf[2 * i] = uint8_t(s.cells[i] & 0xff);
    buf[2 * i + 1] = uint8_t(s.cells[i] >> 8);
  }
  int fd = platform::open_handle("dosvid.vel", platform::handle_mode::create);
  if (fd >= 0) {
    if (platform::handle_write(fd, buf.data(), buf.size()) != long(buf.size()))
      trace(kTraceError, "screenrestore", "write dosvid.vel: %s",
            platform::error_text(platform::last_errno()));
    platform::close_handle(fd);
  }
  platform::terminal_suspend();
  d.dos_saved = false;
}

// --- Screen saver ----------------------------------------------------------------------------------

void saverstart() {
  auto& d = desktop_state();
  screen_t& s = virtual_screen();
  if (d.headless || s.novideo) return;
  if (s.off) {
    s.off = false;
    s.redraw++;
    platform::terminal_invalidate();
    t_wake(desktop_tid());  // it slept while the screen was dark: the saver needs a new time
  }
  s.saver_time = clock_now() + int32_t(cfg().crtsave) * 60;
}

void savercheck(int force) {
  screen_t& s = virtual_screen();
  if (desktop_state().headless || s.novideo) {
    s.off = true;
    return;
  }
  if (!s.saver_time) {
    if (cfg().crtsave == 0) return;
    s.saver_time = clock_now() + int32_t(cfg().crtsave) * 60;
  }
  if (!force && clock_now() < s.saver_time) return;
  if (s.off || cfg().crtsave == 0) return;
  screen_blank();
  s.off = true;
}

}  // namespace velmora
