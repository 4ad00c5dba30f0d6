// ncurses renderer and key translation. The desktop hands over whole screens of code page 437
// cells; only changed cells reach ncurses, and ncurses' own optimiser writes the least bytes.
#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <ncursesw/ncurses.h>

#include "platform/events.h"

namespace velmora::platform {

namespace {

// Code page 437 in Unicode; 0 shows as a blank.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0,
};

// Scan codes of the QWERTY letters, A to Z.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// CGA colour numbers to curses colour numbers.
constexpr short kCgaToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// One key as a BIOS key word, the scan code in the high byte and the character in the low byte.
// shift marks keys whose word alone does not tell, such as Shift with an arrow, which has the word
// of the plain arrow.
struct key_t {
  uint16_t key;
  bool shift;
};

// State of the one terminal, reached through tm(). terminal_read fills keys and terminal_key
// empties it; terminal_present compares the new screen with shown.
struct term_t {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int in_fd = 0;
  bool open = false;
  bool utf8 = false;
  bool colour = false;
  int pair_mode = 0;  // 0 attributes only, 8 eight colours + bold, 16 sixteen colours
  std::vector<bool> pairs_made;
  WINDOW* input = nullptr;  // a pad: reading keys from it never refreshes the screen
  // The cells last handed to ncurses. Empty means nothing is known of the screen, so the next
  // terminal_present draws it all.
  std::vector<uint16_t> shown;
  int shown_cols = 0, shown_rows = 0;
  int cursor_vis = -1;
  std::deque<key_t> keys;
  bool suspended = false;
  struct termios suspended_modes {};
  // Set when terminal_open_pty made the streams, which terminal_close must then close; stdin and
  // stdout are left open.
  bool is_pty = false;
};
term_t& tm() {
  static term_t t;
  return t;
}

// Set in the signal handler or on KEY_RESIZE, taken and cleared by terminal_resized.
std::atomic<bool> g_winch{false};

// Only notes the change and wakes the loop: ncurses must not be called from a signal handler.
void on_winch(int) {
  g_winch.store(true);
  wake_loop();
}

void setup_colours() {
  auto& t = tm();
  t.colour = has_colors();
  if (!t.colour) return;
  start_color();
  // Sixteen colours need a pair for each of 16 x 8 combinations, 128 in all, and curses reserves
  // pair 0, hence 129. Eight colours need 8 x 8 + 1 = 65. With fewer, pair_mode is left as it was,
  // 0 at first, and attr_of then uses attributes only.
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    t.pair_mode = 16;
  } else if (COLOR_PAIRS >= 65) {
    t.pair_mode = 8;
  }
  t.pairs_made.assign(129, false);
}

// Curses attributes and colour pair of a CGA attribute byte.
void attr_of(uint8_t a, attr_t& attrs, short& pair) {
  auto& t = tm();
  // Bits 0 to 3 are the text colour and bits 4 to 6 the background; bit 7, blink on a CGA, is
  // dropped.
  int fg = a & 15, bg = (a >> 4) & 7;
  attrs = A_NORMAL;
  pair = 0;
  if (t.pair_mode == 16) {
    // Attribute 0x1E has fg 14 and bg 1, so its pair is 1 + 14 + 16 = 31. The highest, 1 + 15 +
    // 112 = 128, is the last index of pairs_made.
    pair = short(1 + fg + 16 * bg);
    if (!t.pairs_made[size_t(pair)]) {
      init_pair(pair, short(kCgaToCurses[fg & 7] + (fg & 8 ? 8 : 0)), kCgaToCurses[bg]);
      t.pairs_made[size_t(pair)] = true;
    }
  } else if (t.pair_mode == 8) {
    pair = short(1 + (fg & 7) + 8 * bg);
    if (!t.pairs_made[size_t(pair)]) {
      init_pair(pair, kCgaToCurses[fg & 7], kCgaToCurses[bg]);
      t.pairs_made[size_t(pair)] = true;
    }
    if (fg & 8) attrs |= A_BOLD;
  } else {
    // No colours: light backgrounds become reverse video, bright text bold.
    if (bg >= 4 || bg == 3) attrs |= A_REVERSE;
    if (fg & 8) attrs |= A_BOLD;
  }
}

// Fallback for terminals without UTF-8: double lines become single ones, and characters with no
// near match show as '?'. The ACS_ values are filled in when ncurses starts, so this must run
// after start().
chtype ascii_glyph(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return c;
  switch (c) {
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xDA: case 0xC9: return ACS_ULCORNER;
    case 0xBF: case 0xBB: return ACS_URCORNER;
    case 0xC0: case 0xC8: return ACS_LLCORNER;
    case 0xD9: case 0xBC: return ACS_LRCORNER;
    case 0xC3: case 0xCC: return ACS_LTEE;
    case 0xB4: case 0xB9: return ACS_RTEE;
    case 0xC2: case 0xCB: return ACS_TTEE;
    case 0xC1: case 0xCA: return ACS_BTEE;
    case 0xC5: case 0xCE: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: return ACS_BLOCK;
    case 0x00: case 0xFF: return ' ';
    default: return '?';
  }
}

void put_cell(int y, int x, uint16_t cell) {
  auto& t = tm();
  attr_t attrs;
  short pair;
  attr_of(uint8_t(cell >> 8), attrs, pair);
  uint8_t c = uint8_t(cell & 0xff);
  if (t.utf8) {
    wchar_t wc[2] = {wchar_t(kCp437[c]), 0};
    cchar_t cc;
    setcchar(&cc, wc, attrs, pair, nullptr);
    mvwadd_wch(stdscr, y, x, &cc);
  } else {
    mvwaddch(stdscr, y, x, ascii_glyph(c) | attrs | COLOR_PAIR(pair));
  }
}

void push(uint16_t key, bool shift = false) { tm().keys.push_back({key, shift}); }

// Function-key codes of ncurses: F1-F12, then the xterm layout of Shift (13-24),
// Ctrl (25-36), Ctrl-Shift (37-48) and Alt (49-60).
bool push_function_key(int k) {
  if (k < KEY_F(1) || k > KEY_F(60)) return false;
  int n = k - KEY_F(0);
  // Shift-F3 arrives as n = 15: group is 14 / 12 = 1 and f is 14 % 12 + 1 = 3, so the scan code is
  // 0x54 + 3 - 1 = 0x56 and the word 0x5600.
  int group = (n - 1) / 12, f = (n - 1) % 12 + 1;
  if (f > 10) {
    // F11 and F12 have a word only without Shift, Ctrl or Alt; the other forms are swallowed, and
    // true stops push_keycode from looking further.
    if (group == 0) push(uint16_t((f == 11 ? 0x85 : 0x86) << 8));
    return true;
  }
  static constexpr int kBase[5] = {0x3B, 0x54, 0x5E, 0, 0x68};
  if (group == 3) return true;  // Ctrl-Shift: no BIOS word
  push(uint16_t((kBase[group] + f - 1) << 8));
  return true;
}

void push_keycode(int k) {
  if (push_function_key(k)) return;
  switch (k) {
    case KEY_UP: push(0x4800); break;
    case KEY_DOWN: push(0x5000); break;
    case KEY_LEFT: push(0x4B00); break;
    case KEY_RIGHT: push(0x4D00); break;
    case KEY_SR: push(0x4800, true); break;
    case KEY_SF: push(0x5000, true); break;
    case KEY_SLEFT: push(0x4B00, true); break;
    case KEY_SRIGHT: push(0x4D00, true); break;
    case KEY_HOME: push(0x4700); break;
    case KEY_END: push(0x4F00); break;
    case KEY_PPAGE: push(0x4900); break;
    case KEY_NPAGE: push(0x5100); break;
    case KEY_IC: push(0x5200); break;
    case KEY_DC: push(0x5300); break;
    case KEY_BACKSPACE: push(0x0E08); break;
    case KEY_ENTER: push(0x1C0D); break;
    case KEY_BTAB: push(0x0F00, true); break;
    case KEY_RESIZE: g_winch.store(true); break;
    default: break;  // keys the mailbox has no use for
  }
}

void push_char(uint32_t c) {
  switch (c) {
    case '\r': case '\n': push(0x1C0D); return;
    case '\t': push(0x0F09); return;
    case 8: case 127: push(0x0E08); return;
    case 27: push(0x011B); return;
    default: break;
  }
  if (c < 0x80) {
    // Typed characters carry a scan code of 0.
    push(uint16_t(c));
    return;
  }
  int cp = unicode_to_cp437(c);
  if (cp > 0) push(uint16_t(cp));
}

// Reads the descriptor directly, since ncurses is shut down for the time. terminal_suspend set
// VMIN and VTIME to 0, so the read returns at once even when no key waits; the loop then does
// nothing.
void read_suspended() {
  unsigned char buf[64];
  long n = ::read(tm().in_fd, buf, sizeof buf);
  for (long i = 0; i < n; ++i) push_char(buf[i]);
}

}  // namespace

uint32_t cp437_to_unicode(uint8_t c) { return kCp437[c]; }

int unicode_to_cp437(uint32_t u) {
  if (u >= 0x20 && u < 0x7F) return int(u);
  // Upper half first, then the symbols at 1 to 31: U+00E9 is found at 130, U+00A7 at 21.
  for (int i = 128; i < 256; ++i)
    if (kCp437[i] == u) return i;
  for (int i = 1; i < 32; ++i)
    if (kCp437[i] == u) return i;
  return -1;
}

// The BIOS word of Alt with a letter or digit, 0 for any other character. 'x' becomes 'X' and
// gives 0x2D00; '1' gives 0x7800, '9' 0x8000, and '0' follows with 0x8100.
uint16_t alt_key(int ch) {
  if (ch >= 'a' && ch <= 'z') ch -= 32;
  if (ch >= 'A' && ch <= 'Z') return uint16_t(kLetterScan[ch - 'A'] << 8);
  if (ch >= '1' && ch <= '9') return uint16_t((0x78 + ch - '1') << 8);
  if (ch == '0') return 0x8100;
  return 0;
}

bool terminal_usable() {
  if (!isatty(0) || !isatty(1)) return false;
  const char* term = getenv("TERM");
  return term && *term && strcmp(term, "dumb") != 0;
}

namespace {
bool start(FILE* out, FILE* in, const char* term) {
  auto& t = tm();
  // Must come before newterm: ncurses takes the character encoding from the locale.
  setlocale(LC_CTYPE, "");
  t.utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  t.screen = newterm(term, out, in);
  if (!t.screen) return false;
  set_term(t.screen);
  t.out = out;
  t.in = in;
  t.in_fd = fileno(in);
  raw();
  noecho();
  nonl();
  // Milliseconds to wait after an Escape byte for the rest of a key sequence; the default of
  // ncurses is a full second, which makes a lone Escape feel slow.
  set_escdelay(25);
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  idlok(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  // Without scrolling, a character in the bottom right cell cannot push the screen up.
  scrollok(stdscr, FALSE);
  setup_colours();
  t.input = newpad(1, 1);
  keypad(t.input, TRUE);
  // Makes wget_wch return ERR when no key waits, which ends the loop of terminal_read.
  nodelay(t.input, TRUE);
  meta(t.input, TRUE);
  curs_set(0);
  t.cursor_vis = 0;
  t.shown.clear();
  t.open = true;
  struct sigaction sa = {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  // Set after newterm so that it replaces a handler ncurses may have installed.
  sigaction(SIGWINCH, &sa, nullptr);
  return true;
}
}  // namespace

bool terminal_open() { return start(stdout, stdin, nullptr); }

bool terminal_open_pty(int cols, int rows, const char* term, int& master) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return false;
  int s = ::open(ptsname(m), O_RDWR | O_NOCTTY);
  if (s < 0) return false;
  struct winsize ws = {};
  ws.ws_col = uint16_t(cols);
  ws.ws_row = uint16_t(rows);
  ioctl(s, TIOCSWINSZ, &ws);
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  FILE* out = fdopen(s, "w");
  // A descriptor of its own for each stream, so that terminal_close can fclose both.
  FILE* in = fdopen(dup(s), "r");
  if (!out || !in) return false;
  master = m;
  tm().is_pty = true;
  if (!start(out, in, term)) return false;
  // LINES and COLUMNS in the environment may have given newterm another size.
  resize_term(rows, cols);
  return true;
}

void terminal_close() {
  auto& t = tm();
  if (!t.open) return;
  if (t.suspended) terminal_resume();
  curs_set(1);
  endwin();
  delscreen(t.screen);
  t.screen = nullptr;
  t.open = false;
  signal(SIGWINCH, SIG_DFL);
  if (t.is_pty) {
    fclose(t.out);
    fclose(t.in);
    t.is_pty = false;
  }
}

bool terminal_is_open() { return tm().open; }

void terminal_size(int& cols, int& rows) {
  if (!tm().open) {
    cols = 80;
    rows = 25;
    return;
  }
  getmaxyx(stdscr, rows, cols);
}

bool terminal_has_colour() { return tm().colour; }
bool terminal_utf8() { return tm().utf8; }
int terminal_fd() { return tm().in_fd; }

void terminal_invalidate() { tm().shown.clear(); }

void terminal_present(const uint16_t* cells, int cols, int rows, int cur_x, int cur_y) {
  auto& t = tm();
  if (!t.open || t.suspended) return;
  int lines, columns;
  getmaxyx(stdscr, lines, columns);
  // A new size or an emptied shown forces a full redraw. 0xFFFF stands for unknown, and clearok
  // makes ncurses wipe the real screen as well.
  if (t.shown_cols != cols || t.shown_rows != rows || t.shown.size() != size_t(cols * rows)) {
    t.shown.assign(size_t(cols * rows), 0xFFFF);
    t.shown_cols = cols;
    t.shown_rows = rows;
    clearok(curscr, TRUE);
  }
  // Draws only the part that fits: 80 x 25 cells on a 100 x 20 terminal give w = 80 and h = 20.
  int h = rows < lines ? rows : lines, w = cols < columns ? cols : columns;
  for (int y = 0; y < h; ++y) {
    const uint16_t* row = cells + size_t(y) * size_t(cols);
    uint16_t* was = t.shown.data() + size_t(y) * size_t(cols);
    for (int x = 0; x < w; ++x) {
      if (row[x] == was[x]) continue;
      put_cell(y, x, row[x]);
      was[x] = row[x];
    }
  }
  bool visible = cur_x >= 0 && cur_y >= 0 && cur_x < w && cur_y < h;
  if (visible) wmove(stdscr, cur_y, cur_x);
  if (int(visible) != t.cursor_vis) {
    curs_set(visible ? 1 : 0);
    t.cursor_vis = visible;
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void terminal_read() {
  auto& t = tm();
  if (!t.open) return;
  if (t.suspended) {
    read_suspended();
    return;
  }
  wint_t wc;
  for (;;) {
    int r = wget_wch(t.input, &wc);
    if (r == ERR) break;
    if (r == KEY_CODE_YES) {
      push_keycode(int(wc));
      continue;
    }
    if (wc == 27) {
      // Escape and a character at once is Alt and that character; alone it is Escape.
      wint_t next;
      // The pad does not wait, so ERR here means nothing followed: a plain Escape.
      int r2 = wget_wch(t.input, &next);
      if (r2 == OK && next > ' ' && next < 0x7F) {
        uint16_t alt = alt_key(int(next));
        if (alt) push(alt);
        continue;
      }
      // What follows an Escape without being a printable character, such as a second Escape or an
      // arrow, is reported as a key of its own after it.
      push(0x011B);
      if (r2 == KEY_CODE_YES) push_keycode(int(next));
      if (r2 == OK) push_char(next);
      continue;
    }
    push_char(wc);
  }
}

bool terminal_key(uint16_t& key, bool& shift) {
  auto& t = tm();
  if (t.keys.empty()) return false;
  key = t.keys.front().key;
  shift = t.keys.front().shift;
  t.keys.pop_front();
  return true;
}

bool terminal_resized(int& cols, int& rows) {
  auto& t = tm();
  // exchange clears the flag before the size is read, so a change that comes during the work is
  // seen on the next call.
  if (!t.open || !g_winch.exchange(false)) return false;
  struct winsize ws = {};
  if (ioctl(fileno(t.out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  getmaxyx(stdscr, rows, cols);
  t.shown.clear();
  return true;
}

void terminal_beep() {
  if (tm().open && !tm().suspended) beep();
}

void terminal_suspend() {
  auto& t = tm();
  if (!t.open || t.suspended) return;
  // Saves the modes for reset_prog_mode in terminal_resume, so it must come before endwin.
  def_prog_mode();
  endwin();
  // The shell's screen is back; keys are still read one by one, without echo.
  struct termios modes;
  if (tcgetattr(t.in_fd, &modes) == 0) {
    t.suspended_modes = modes;
    modes.c_lflag &= tcflag_t(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(t.in_fd, TCSANOW, &modes);
  }
  t.suspended = true;
}

void terminal_resume() {
  auto& t = tm();
  if (!t.open || !t.suspended) return;
  tcsetattr(t.in_fd, TCSANOW, &t.suspended_modes);
  t.suspended = false;
  reset_prog_mode();
  clearok(curscr, TRUE);
  // Other output may have covered the screen in between, so the next terminal_present must send
  // every cell.
  t.shown.clear();
  refresh();
}

}  // namespace velmora::platform
