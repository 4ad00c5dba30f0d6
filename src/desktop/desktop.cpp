// The Desktop task and its commands, the standing windows it starts, and the console device
// set-up of both modes (terminal or headless). Everything above the renderer is shared.
#include "desktop/desktop.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/calls.h"
#include "config/config.h"
#include "config/station.h"
#include "desktop/desktop_internal.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/kernel_settings.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "link/monitor.h"
#include "platform/terminal.h"
#include "session/session_task.h"
#include "session/sysop_commands.h"
#include "util/callsign.h"
#include "util/system.h"
#include "util/time.h"

namespace velmora {

namespace {

// --- Task services: every window task gets a zeroed, framed window record
// -------------------------

window_t* window_create(task_t* t) {
  void* mem = t_malloc(sizeof(window_t), "edst");
  if (!mem) return nullptr;
  auto* w = new (mem) window_t{};
  w->framed = 1;
  w->owner = t->tid;
  return w;
}

// The kill closes the boxes the task still has open, then its window.
void window_close(task_t*) {
  while (window_t* w = cur_win()) {
    if (!w->isbox) break;
    boxwclose();
  }
  if (window_t* w = cur_win()) {
    wclose(w);
    if (w->ring) t_free(w->ring);
    w->ring = nullptr;
    w->ringsize = 0;
  }
}

// --- Standing windows
// --------------------------------------------------------------------------------

void desktop_layout(window_t* w, int cols, int rows) {
  w->left = 0;
  w->top = 0;
  w->right = cols - 1;
  w->bottom = rows - 1;
}

int desktop_draw(window_t* w, int full) {
  if (full) screen_fill(w->number, w->left, w->top, w->right, w->bottom, ' ', colour(kColDesktop));
  return 1;
}

// Across the full width below the status line, down to a third of the screen; the Console
// window covers its right part.
void monitor_layout(window_t* w, int cols, int rows) {
  w->left = 0;
  w->top = 1;
  w->right = cols - 1;
  w->bottom = rows / 3;
}

// Across the full width from a third of the screen height to the bottom.
void sysop_layout(window_t* w, int cols, int rows) {
  w->left = 0;
  w->top = rows / 3;
  w->right = cols - 1;
  w->bottom = rows - 1;
}

void monitor_window_task(char* arg) {
  if (window_t* w = cur_win()) {
    w->layout = monitor_layout;
    preparewin(wredraw, "Monitor", 40 * virtual_screen().rows);
  }
  monitor_on_screen(!desktop_headless());
  monitor_task(arg);
}

void sysop_window_task(char* arg) {
  lastfunc("mbwindows");
  if (window_t* w = cur_win()) {
    w->layout = sysop_layout;
    preparewin(wredraw, "Sysop", 60 * virtual_screen().rows);
  }
  if (!desktop_headless()) putc('\n');
  if (desktop_state().mailbox_start) desktop_state().mailbox_start();
  desktop_sysop_loop();
}

int login_windows() {
  int n = 0;
  for (int i = 0; i < window_count(); ++i) {
    window_t* w = window_at(i);
    if (w && !w->isbox && strcmp(w->title, "Login") == 0) ++n;
  }
  return n;
}

// A console login of the desktop: a window in the lower two thirds, offset by one line and
// column per login window already open.
void login_window_task(char* arg) {
  lastfunc("loginwindow");
  if (window_t* w = cur_win()) {
    int n = login_windows();
    w->left = n;
    w->top = virtual_screen().rows / 3 + n;
    w->right = virtual_screen().cols - 1;
    w->bottom = virtual_screen().rows - 1;
    preparewin(wredraw, "Login", 60 * virtual_screen().rows);
  }
  // The first word is the call (an invalid one becomes the sysop's), the second the
  // connected call.
  char call[10] = {}, mycall[10] = {};
  sscanf(arg ? arg : "", "%9s %9s", call, mycall);
  if (!callok(call)) snprintf(call, sizeof call, "%s", cfg().sysopcall);
  sessionentry(call, "Console", mycall);
  if (window_t* w = cur_win(); w && !w->isbox) {
    wclose(w);
    if (w->ring) t_free(w->ring);
    w->ring = nullptr;
    w->ringsize = 0;
  }
}

const char* const kAbout[] = {
    "   .--.    Velmora Packet-Radio Mailbox", "  ( () )~~ Version 1.06b53", "   '--'", "", nullptr,
};

// --- Desktop commands
// --------------------------------------------------------------------------------

void show_dos_screen() {
  watchdog(2);
  screenrestore();
  for (int i = 0; i < 30 * 8 && !t_kbhit(); ++i) {
    if (wdelay(125)) break;
  }
  if (t_kbhit()) t_getkey();
  screeninit();
  watchdog(1);
  request_focus(focused_number());
}

void run_command(int cmd) {
  char buf[48] = {};
  switch (cmd) {
    case 23:
      if (inputwin("Login", "Call [Boxcall]:", buf, 20) != 27) {
        for (char* p = buf; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
        t_fork(kForkSession | kForkWindow | kForkFocus, 0, login_window_task, buf);
      }
      break;
    case 25:
    case 'Z':
      wzoom(focused_number());
      break;
    case 26:
    case 'N':
      request_focus(focused_number() + 1);
      break;
    case 27:
    case 'R':
      wresize(focused_number());
      break;
    case 33:
      if (msgbox("Close window?", 1) == 1) killtask(focus_tid(), 0);
      break;
    case 35:
      show_dos_screen();
      break;
    case '0':
      snprintf(buf, sizeof buf, "%d", focused_number());
      if (inputwin("Window", "new window:", buf, 20) != 27) {
        int n = atoi(buf);
        if (n > 0) request_focus(n);
      }
      break;
    case 'S':
      savercheck(1);
      break;
    case 'X':
      if (msgbox("Mailbox shutdown?", 1) == 1) stopreq("alt-x pressed");
      break;
    default:
      break;
  }
}

// A desktop command wakes the task (set_pending); the screen saver is the only timed work.
unsigned desktop_sleep_ms() {
  constexpr unsigned kRound = 146;          // a timer that savercheck has still to start
  constexpr unsigned kRecheck = 60 * 1000;  // CRTSAVE may be switched on meanwhile
  const screen_t& s = virtual_screen();
  if (desktop_state().headless || s.novideo) return kSleepMaxMs;
  if (s.off || cfg().crtsave == 0) return kRecheck;
  if (!s.saver_time) return kRound;
  int64_t left = int64_t(s.saver_time) - clock_now();
  if (left <= 0) return kRound;
  return unsigned(std::min<int64_t>(left * 1000, kRecheck));
}

}  // namespace

desktop_state_t& desktop_state() {
  static desktop_state_t s;
  return s;
}

void install_window_services() {
  task_services_t ts = task_services();  // the session layer's entries stay
  ts.window_create = window_create;
  ts.window_close = window_close;
  set_task_services(ts);
}

void offer_console_login() {
  station_add_login_hint("console", "at the console with your call sign, or \".\" as the sysop");
}

bool desktop_has_terminal() { return platform::terminal_usable(); }
bool desktop_headless() { return desktop_state().headless; }

void desktop_prepare(const start_options_t& o, void (*mailbox_start)()) {
  desktop_state().opts = o;
  desktop_state().mailbox_start = mailbox_start;
  if (o.headless || !terminal_prepare()) {
    headless_prepare();
  } else {
    set_window_getline(window_getline);
    offer_console_login();
  }
}

void desktop_restore() {
  terminal_restore();
  fflush(stdout);
}

// The desktop's periodic check toggles a printer-port line for a hardware watchdog and reads
// the port's error line for the UPS check. A Linux host has no such port (a UPS daemon stops
// the host itself; systemd's watchdog restarts a stuck station), so WATCHDOG bit 1 and
// USVSENSE are reported once each and otherwise have no effect.
namespace {
void platform_notes() {
  static bool told_ups = false, told_port = false;
  if (!told_ups && cfg().usvsense) {
    told_ups = true;
    trace(kTraceNote, "desktop", "usvsense: no UPS check on this platform, the setting is ignored");
  }
  if (!told_port && (kernel_settings().watchdog & 1)) {
    told_port = true;
    trace(kTraceNote, "desktop", "watchdog 1: no printer-port line on this platform");
  }
}
}  // namespace

void desktop_task(char*) {
  lastfunc("desktop");
  kernel_settings().tracelevel = 0;
  set_desktop_tid(t_tid());
  if (window_t* w = cur_win()) {
    w->framed = 0;
    w->layout = desktop_layout;
    preparewin(desktop_draw, "", 0);
  }
  t_fork(kForkWindow, 0, monitor_window_task, "Monitor");
  t_fork(kForkWindow, 0, console_task, "Console");
  t_fork(kForkSession | kForkWindow | kForkFocus, 0, sysop_window_task, "Sysop");
  // Without a screen there is nothing to open a window on: W2, UWIN and TWIN say so.
  if (!desktop_state().headless) {
    sysop_services_t& sw = sysop_services();
    sw.second_console = sysop_window_task;
    sw.users = users_window;
    sw.tasks = tasks_window;
  }
  cpuspeed();
  auto& d = desktop_state();
  if (!d.headless) {
    // A key typed while the About box shows reaches the desktop and ends the box.
    d.pending = 1;
    infobox("About", kAbout, 6);
    d.pending = 0;
  }
  while (!stopstate().stopreq) {
    wdelay(desktop_sleep_ms());
    if (d.pending) {
      run_command(d.pending);
      d.pending = 0;
    }
    savercheck(0);
    platform_notes();
  }
}

void desktop_sysop_loop() { console_login_loop(); }

int window_getline(char* buf, int max) {
  if (max < 1) {
    if (max == 0) buf[0] = 0;
    return 0;
  }
  if (!desktop_headless() && cur_win()) {
    inputline_win(buf, max, 1);
    buf[max] = 0;
    return int(strlen(buf));
  }
  int n = 0;
  for (;;) {
    int key = t_getkey();
    if (key == 0) break;
    int c = key & 0xff;
    if (c == '\r' || c == '\n') break;
    if (c == 8 || c == 127) {
      if (n > 0) --n;
    } else if (c >= 32 || c == '\t') {
      if (n < max) buf[n++] = char(c);
    }
  }
  buf[n] = 0;
  return n;
}

}  // namespace velmora
