// Bytes written to the terminal per screen update of a 132 x 50 desktop: a full redraw, a
// one-line scroll of the full-width Sysop window and of the narrower Console window, and a
// one-line change. The renderer writes into a pseudo-terminal whose other side counts bytes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/screen.h"
#include "desktop/windows.h"
#include "platform/fs.h"
#include "platform/terminal.h"

using namespace velmora;

namespace {

// The reader thread adds to this while the main thread reads it, hence atomic. It is not reset:
// measure() takes differences.
std::atomic<long> g_bytes{0};
std::atomic<bool> g_stop{false};

// Runs in its own thread and empties the master side. A read that yields nothing, or fails, leads
// to a short sleep and another try, so g_stop is the one way out.
void drain(int fd) {
  char buf[65536];
  while (!g_stop.load()) {
    long n = platform::handle_read(fd, buf, sizeof buf);
    if (n > 0) {
      g_bytes += n;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

void present() {
  const screen_t& s = virtual_screen();
  platform::terminal_present(s.cells.data(), s.cols, s.rows, s.cur_x, s.cur_y);
}

// Bytes the terminal received for one update.
long measure(void (*change)()) {
  // The first pause lets late bytes of the previous update arrive before the counter is read, the
  // second lets the reader catch up with this one. Bytes arriving after that would be charged to
  // the next update.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  long before = g_bytes.load();
  change();
  present();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return g_bytes.load() - before;
}

// Held by pointer so that g_sysop and g_console stay valid when the vector grows.
std::vector<std::unique_ptr<window_t>> g_windows;
// The windows keep raw pointers into these strings. When the vector grows the strings are moved,
// and a long string takes its heap buffer along; a ring small enough to be stored inside the
// string object would leave its window with a dangling pointer.
std::vector<std::string> g_rings;
window_t* g_sysop = nullptr;
window_t* g_console = nullptr;
// Shared by the scenarios and raised at each update, so that no update repeats the text of the one
// before.
int g_line = 0;

// The corners are inclusive: 0 to 131 covers all 132 columns. A ring of 0 leaves the window
// without a text buffer, and framed = false marks the bare desktop, which full_redraw() fills with
// blanks.
window_t* make(int l, int t, int r, int b, const char* title, int ring, bool framed = true) {
  auto& w = g_windows.emplace_back(new window_t{});
  w->framed = framed;
  w->left = l;
  w->top = t;
  w->right = r;
  w->bottom = b;
  wopen(w.get());
  snprintf(w->title, sizeof w->title, "%s", title);
  if (ring) {
    g_rings.emplace_back(size_t(ring), '\0');
    w->ring = g_rings.back().data();
    w->ringsize = ring;
  }
  return w.get();
}

void print(window_t* w, const std::string& text) {
  for (char c : text) win_putc(w, static_cast<unsigned char>(c));
}

// Minutes run from 10 to 59 and so keep two digits: n = 7 gives 12:17, n = 50 gives 12:10 again.
std::string sample_line(int n) {
  return "12:" + std::to_string(10 + n % 50) + " DB0XYZ > N0CALL  SB ALL @ WW  Bulletin number " +
         std::to_string(n) + " about the weekly net and the repeater on 439.125 MHz";
}

void full_redraw() {
  platform::terminal_invalidate();
  wmapbuild();
  for (auto& w : g_windows) {
    if (w->framed) {
      wredraw(w.get(), 1);
    } else {
      screen_fill(w->number, w->left, w->top, w->right, w->bottom, ' ', colour(kColDesktop));
    }
  }
}

void sysop_scroll() {
  print(g_sysop, sample_line(++g_line) + "\n");
  wredraw(g_sysop, 0);
}

void console_scroll() {
  print(g_console, "#L Start: V1.06b53 DOS mem 2048kB hd " + std::to_string(++g_line) + "MB\n");
  wredraw(g_console, 0);
}

void one_line_change() {
  // A typed line appears at the bottom of the Sysop window without scrolling it.
  g_sysop->line = g_sysop->height - 3;
  std::string text = "N0CALL de DB0XYZ> list 1-" + std::to_string(++g_line);
  // Written in place with wtext and not through print(), so no newline reaches the window.
  wtext(g_sysop, g_sysop->height - 2, colour(kColText), text.c_str());
}

}  // namespace

int main() {
  int master = -1;
  if (!platform::terminal_open_pty(132, 50, "xterm-256color", master)) {
    fprintf(stderr, "bench_screen: no pseudo-terminal\n");
    return 1;
  }
  // Started before anything is drawn: a pseudo-terminal buffers little, and a writer can block
  // once nobody reads the other side.
  std::thread reader(drain, master);
  screen_configure(132, 50, false);
  virtual_screen().off = false;
  make(0, 0, 131, 49, "", 0, false);
  make(0, 1, 131, 16, "Monitor", 4000);
  g_console = make(30, 0, 131, 16, "Console", 1500);
  g_sysop = make(0, 16, 131, 49, "Sysop", 3000);
  // 60 lines are more than the Sysop window's 34 rows and 20 more than the Console's 17, so both
  // are full and each further line scrolls.
  for (int i = 0; i < 60; ++i) print(g_sysop, sample_line(i) + "\n");
  for (int i = 0; i < 20; ++i) print(g_console, "#R logind: connect " + std::to_string(i) + "\n");

  struct scenario_t {
    const char* name;
    void (*change)();
  };
  const scenario_t scenarios[] = {
      {"full redraw", full_redraw},
      {"one-line scroll, Sysop window (full width)", sysop_scroll},
      {"one-line scroll, Console window (columns 30-131)", console_scroll},
      {"one-line change", one_line_change},
  };
  // The result is dropped: this first paint brings the terminal to a known state before the
  // measured rounds.
  measure(full_redraw);
  printf("screen 132x50, terminal xterm-256color, %s\n",
         platform::terminal_utf8() ? "UTF-8" : "not UTF-8 (ACS line drawing)");
  for (const auto& sc : scenarios) {
    const int rounds = 10;
    long total = 0, most = 0;
    for (int i = 0; i < rounds; ++i) {
      long n = measure(sc.change);
      total += n;
      if (n > most) most = n;
    }
    printf("%-50s %7ld bytes per update (max %ld)\n", sc.name, total / rounds, most);
  }
  // Measured afresh for the goal. The average is cut to a whole number, so 1,999 bytes in ten
  // rounds count as 199 and meet it. A miss is printed but leaves the exit status at 0.
  long change = 0;
  for (int i = 0; i < 10; ++i) change += measure(one_line_change);
  printf("goal: a one-line change writes less than 200 bytes: %s (%ld)\n",
         change / 10 < 200 ? "met" : "MISSED", change / 10);
  // Closed while the reader still runs, so that closing output is drained too. g_stop must be set
  // before the join, or the join would wait forever.
  platform::terminal_close();
  g_stop = true;
  reader.join();
  return 0;
}
