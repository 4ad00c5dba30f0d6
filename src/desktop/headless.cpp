// The console without a screen: typed bytes come from standard input as keys for the focused
// task, console output goes to standard output and trace lines to standard error.
#include <cstdio>
#include <deque>

#include "config/station.h"
#include "desktop/desktop.h"
#include "desktop/desktop_internal.h"
#include "desktop/screen.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/events.h"
#include "platform/fs.h"

namespace velmora {

namespace {

constexpr uint16_t kEnterKey = 0x1C0D;

struct headless_t {
  std::deque<uint16_t> pending;  // keys read but not yet in a task's ring
  bool eof = false;
};
headless_t& hl() {
  static headless_t s;
  return s;
}

void on_stdin(int fd, short, void*) {
  char buf[512];
  long n = platform::handle_read(fd, buf, sizeof buf);
  if (n <= 0) {
    hl().eof = true;
    platform::unwatch_fd(fd);
    station_drop_login_hint("console");
    return;
  }
  for (long i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c == '\r') continue;
    hl().pending.push_back(c == '\n' ? kEnterKey : uint16_t(c));
  }
}

// Moves typed keys into the focused task's ring. A script types faster than a person: keys
// wait here while the ring is full instead of being lost.
bool keyboard_poll() {
  auto& h = hl();
  int focus = focus_tid();
  while (!h.pending.empty() && focus >= 0) {
    if (!t_putkey(focus, h.pending.front())) break;
    h.pending.pop_front();
  }
  fflush(stdout);
  return false;
}

void console_out(int c) { fputc(c, stdout); }

}  // namespace

void headless_prepare() {
  desktop_state().headless = true;
  // No video at all: the screen counts as off for good, nothing is ever drawn.
  screen_configure(80, 25, desktop_state().opts.mono);
  virtual_screen().off = true;
  virtual_screen().novideo = true;
  trace_to_stderr(true);
  platform::watch_fd(0, platform::kPollIn, on_stdin, nullptr);
  // Standard input at its end already (none, or /dev/null) takes no login: the first read
  // tells. Bytes it finds wait for the Sysop window like any typed later.
  if (platform::handle_readable_now(0)) on_stdin(0, platform::kPollIn, nullptr);
  if (!hl().eof) offer_console_login();
  output_devices_t dev;
  dev.console = console_out;
  set_output_devices(dev);
  kernel_hooks_t hooks = kernel_hooks();
  hooks.keyboard_poll = keyboard_poll;
  set_kernel_hooks(hooks);
  install_window_services();
}

}  // namespace velmora
