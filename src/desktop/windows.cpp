// The window table, stacking, focus, window output into the scroll-back ring and the standard
// redraw. Window output only stores text and counts changes; drawing happens in the window
// service of the main loop or in an explicit redraw.
#include "desktop/windows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "desktop/screen.h"
#include "kernel/current.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"

namespace velmora {

namespace {

// Tracks the open windows by slot number, their stacking levels and which task's window has the
// focus, and turns printed text into screen cells. Output from a task goes through win_putc into
// the window's ring and only raises `changed`; wredraw later rebuilds the visible rows from that
// ring. Changes to stacking, focus or rectangles raise the virtual screen's redraw count, and the
// window service answers by calling wmapbuild and then the draw functions. Boxes share the table,
// but while one is open restacking and map building do nothing.
struct windows_state_t {
  std::array<window_t*, kMaxWindows> table{};
  int count = 0;           // one above the highest slot in use
  int focus_request = 0;   // window number the keyboard poll focuses after its keys
  int desktop = -1;        // id of the Desktop task
};
windows_state_t& ws() {
  static windows_state_t s;
  return s;
}

// `framed` is 0 or 1 and takes off a border on both sides: a framed window 25 rows high has 23
// text rows.
int text_rows(const window_t* w) { return w->height - 2 * w->framed; }
int text_cols(const window_t* w) { return w->width - 2 * w->framed; }

// Drops only the empty slots at the top. Holes further down stay, so loops up to `count` must
// still test for null.
void lower_count() {
  auto& s = ws();
  while (s.count > 0 && !s.table[size_t(s.count - 1)]) s.count--;
}

// Character `i` of the ring's contents, oldest first.
struct ring_view {
  const window_t* w;
  int len() const { return w->wraps ? w->ringsize : w->ringpos; }
  char at(int i) const {
    // After a wrap the next byte to be overwritten is the oldest one. With ringsize 8 and ringpos
    // 3, at(0) reads ring[3] and at(7) reads ring[2].
    int start = w->wraps ? w->ringpos : 0;
    return w->ring[(start + i) % w->ringsize];
  }
};

}  // namespace

// --- Table and stacking ---------------------------------------------------------------------------

window_t* window_at(int number) {
  if (number < 0 || number >= kMaxWindows) return nullptr;
  return ws().table[size_t(number)];
}

int window_count() { return ws().count; }

void wopen(window_t* w) {
  auto& s = ws();
  while (virtual_screen().boxes > 0) {
    if (wdelay(100)) break;  // no task to wait in: open it anyway
  }
  // The lowest free slot is taken, so the number of a closed window is used again.
  int slot = -1;
  for (int i = 0; i < kMaxWindows; ++i) {
    if (!s.table[size_t(i)]) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    trace(kTraceFatal, "wopen", "windows full");
    return;
  }
  s.table[size_t(slot)] = w;
  w->number = w->level = slot;
  wfit(w);  // a rectangle never reaches outside the screen
  w->saved = nullptr;
  w->isbox = 0;
  w->cury = 255;
  screen_own(slot, w->left, w->top, w->right, w->bottom);
  s.count = std::max(s.count, slot + 1);
}

// The identity test makes a second close harmless: `number` is 0 by then, and slot 0 does not hold
// this window. Focus passes to the highest remaining window that is not a box. Neither the window
// nor its ring is freed here.
void wclose(window_t* w) {
  auto& s = ws();
  if (!w || window_at(w->number) != w) return;
  bool had_focus = w->owner >= 0 && w->owner == focus_tid();
  s.table[size_t(w->number)] = nullptr;
  w->number = 0;
  lower_count();
  if (had_focus) {
    window_t* top = nullptr;
    for (int i = 0; i < s.count; ++i) {
      window_t* o = s.table[size_t(i)];
      if (o && !o->isbox && (!top || o->level > top->level)) top = o;
    }
    if (top) focus_task(top->owner);
  }
  virtual_screen().redraw++;
}

// The caller has already set b->number, which must be a valid slot because it is used directly as
// the index.
void window_register_box(window_t* b) {
  auto& s = ws();
  s.table[size_t(b->number)] = b;
  s.count = std::max(s.count, b->number + 1);
}

void window_unregister_box(window_t* b) {
  auto& s = ws();
  if (window_at(b->number) == b) s.table[size_t(b->number)] = nullptr;
  lower_count();
}

void windows_reset_for_tests() { ws() = windows_state_t{}; }

// Closes the gap the window leaves and puts it on top. With four windows at levels 0 to 3, raising
// level 1 turns 2 and 3 into 1 and 2, and the window gets 3.
void wtofront(int number) {
  auto& s = ws();
  window_t* w = window_at(number);
  if (virtual_screen().boxes > 0 || !w || number >= s.count || w->level >= s.count - 1) return;
  for (window_t* o : s.table) {
    if (o && o->level > w->level) o->level--;
  }
  w->level = s.count - 1;
  virtual_screen().redraw++;
}

void wmapbuild() {
  auto& s = ws();
  if (virtual_screen().boxes > 0) return;
  // Cells that no window covers are left to slot 0.
  std::fill(virtual_screen().owner.begin(), virtual_screen().owner.end(), uint8_t(0));
  // The highest level is searched for because closing the top slot lowers `count` but no levels,
  // so a level can exceed count - 1.
  int top_level = 0;
  for (window_t* w : s.table)
    if (w) top_level = std::max(top_level, w->level);
  // Higher levels overwrite lower ones.
  for (int level = 0; level <= top_level; ++level) {
    for (window_t* w : s.table) {
      if (w && w->level == level) screen_own(w->number, w->left, w->top, w->right, w->bottom);
    }
  }
}

// The size is limited first, so that the position can then be limited by it. On 80 columns, left
// 70 and right 89 give width 20, left 60 and right 79. The screen must be at least `min` cells
// each way.
void wfit(window_t* w) {
  const screen_t& sc = virtual_screen();
  int min = w->framed ? 3 : 1;
  int wd = std::clamp(w->right - w->left + 1, min, sc.cols);
  int ht = std::clamp(w->bottom - w->top + 1, min, sc.rows);
  w->left = std::clamp(w->left, 0, sc.cols - wd);
  w->top = std::clamp(w->top, 0, sc.rows - ht);
  w->right = w->left + wd - 1;
  w->bottom = w->top + ht - 1;
  w->width = wd;
  w->height = ht;
}

void windows_resized() {
  const screen_t& sc = virtual_screen();
  for (window_t* w : ws().table) {
    if (!w) continue;
    if (w->layout) w->layout(w, sc.cols, sc.rows);
    // The zoom rectangle was meant for the old screen size; zeros make wzoom take the full screen
    // next time.
    std::fill(std::begin(w->alt), std::end(w->alt), 0);
    wfit(w);
  }
  virtual_screen().redraw++;
}

// --- Focus ------------------------------------------------------------------------------------------

namespace {
window_t* window_of_task(int tid) {
  if (tid < 0) return nullptr;
  for (window_t* w : ws().table)
    if (w && !w->isbox && w->owner == tid) return w;
  return nullptr;
}
}  // namespace

void focus_task(int tid) {
  set_focus(tid);
  if (window_t* w = window_of_task(tid)) wtofront(w->number);
  // Needed even when wtofront changes nothing, because the frame colours depend on the focus.
  virtual_screen().redraw++;
}

void focus_window(int number) {
  window_t* w = window_at(number);
  if (!w || w->isbox) w = window_at(1);
  if (w && !w->isbox) focus_task(w->owner);
}

int focused_number() {
  window_t* w = window_of_task(focus_tid());
  return w ? w->number : 0;
}

// Without the first test, two negative ids would count as a match.
bool has_focus() { return t_tid() >= 0 && t_tid() == focus_tid(); }

int desktop_tid() { return ws().desktop; }
void set_desktop_tid(int tid) { ws().desktop = tid; }

// A later request replaces an earlier one, and number 0 cannot be requested because it means none.
void request_focus(int number) { ws().focus_request = number; }

int take_focus_request() {
  int n = ws().focus_request;
  ws().focus_request = 0;
  return n;
}

// --- Drawing ----------------------------------------------------------------------------------------

void wput(window_t* w, int x, int y, uint8_t ch, uint8_t attr) {
  screen_put(w->number, x, y, ch, attr);
}

void wputs(window_t* w, int x, int y, const char* text, uint8_t attr) {
  screen_puts(w->number, x, y, text, attr);
}

void win_putc(window_t* w, int c) {
  if (!w) return;
  // The bell is handled before the ring, so it is neither stored nor given a column.
  if (c == 7) {
    screen_bell();
    wdelay(138);
    return;
  }
  if (w->ring && w->ringsize > 0) {
    w->ring[w->ringpos++] = char(c);
    if (w->ringpos >= w->ringsize) {
      w->ringpos = 0;
      w->wraps++;
    }
  }
  if (c == '\n') {
    // With 23 text rows `line` climbs from 0 to 22 and stays there; from then on each line end
    // scrolls the text.
    if (w->line < text_rows(w) - 1) {
      w->line++;
    } else {
      w->changed++;  // the window scrolls
    }
    w->col = 0;
    // `line` and `col` are settled before this wait, since other tasks may run during it.
    waitfor(kEventSlice);
    return;
  }
  // Lines are cut at the right edge, not wrapped: what lies beyond stays in the ring only.
  if (w->col < text_cols(w)) w->changed++;
  // Tabs go to the next multiple of 8: column 5 becomes 8, and 8 becomes 16. wredraw must expand
  // them the same way, or the two would disagree on the cursor column.
  w->col = c == '\t' ? (w->col / 8 + 1) * 8 : w->col + 1;
}

void wempty(window_t* w) {
  w->line = w->col = w->wraps = w->ringpos = 0;
  w->changed++;
}

int wredraw(window_t* w, int full) {
  // Nothing is lost while the screen is off, because saverstart asks for a full redraw when it
  // comes back.
  if (virtual_screen().off || !w) return 1;
  if (full) {
    bool focused = w->owner >= 0 && w->owner == focus_tid();
    wframe(w, colour(focused ? kColFrameFocus : kColFrame), w->title, kFrameSingle);
  }
  int rows = text_rows(w), cols = text_cols(w);
  int x0 = w->left + w->framed, y0 = w->top + w->framed;
  uint8_t text = colour(kColText), ctrl = colour(kColControl);
  int len = 0, pos = 0, found = 0;
  ring_view rv{w};
  if (w->ring && w->ringsize > 0) {
    len = rv.len();
    // Walk back to the start of the oldest line that still fits.
    for (int i = len - 1; i >= 0; --i) {
      // Stops at the line end number `rows`, counted from the end. With 3 rows and "a\nb\nc\nd"
      // that is the one after a, so b, c and d are shown. A line end at the very end of the text
      // leaves the last row empty.
      if (rv.at(i) == '\n' && ++found == rows) {
        pos = i + 1;
        break;
      }
    }
  }
  int last_row = std::min(found, rows - 1), last_col = 0;
  for (int r = 0; r < rows; ++r) {
    int x = 0;
    // Characters past the right edge are still consumed, so that `pos` reaches the line end and
    // the next row starts correctly.
    while (pos < len && rv.at(pos) != '\n') {
      uint8_t c = uint8_t(rv.at(pos++));
      if (c == '\t') {
        int next = (x / 8 + 1) * 8;
        for (; x < next; ++x)
          if (x < cols) screen_put(w->number, x0 + x, y0 + r, ' ', text);
      } else {
        if (x < cols) screen_put(w->number, x0 + x, y0 + r, c, c < 32 ? ctrl : text);
        ++x;
      }
    }
    if (r == last_row) last_col = x;
    if (pos < len) ++pos;  // the line end
    // Blanks wipe what an earlier drawing left, also on rows below the end of the text.
    for (int fx = x; fx < cols; ++fx) screen_put(w->number, x0 + fx, y0 + r, ' ', text);
  }
  // The output cursor is derived again from what was drawn, as a new window size can move it.
  w->line = last_row;
  w->col = last_col;
  if (w->editline && w->col < cols) {
    screen_puts(w->number, x0 + w->col, y0 + w->line, w->editline, text, cols - w->col);
  }
  // Set again because restacking may have covered or uncovered the cursor's cell.
  wcursor(w->curx, w->cury, w);
  return 1;
}

void wframe(window_t* w, uint8_t attr, const char* title, int style) {
  if (!w->framed) return;
  // Order of the characters: vertical, horizontal, bottom left, bottom right, top left, top right.
  const uint8_t* fc = frame_chars(style);
  int n = w->number;
  for (int x = w->left + 1; x < w->right; ++x) {
    screen_put(n, x, w->top, fc[1], attr);
    screen_put(n, x, w->bottom, fc[1], attr);
  }
  for (int y = w->top + 1; y < w->bottom; ++y) {
    screen_put(n, w->left, y, fc[0], attr);
    screen_put(n, w->right, y, fc[0], attr);
  }
  screen_put(n, w->left, w->bottom, fc[2], attr);
  screen_put(n, w->right, w->bottom, fc[3], attr);
  screen_put(n, w->left, w->top, fc[4], attr);
  screen_put(n, w->right, w->top, fc[5], attr);
  // The number sits two cells left of the top-right corner; the title stays clear of it.
  int room = w->width - 2 - (w->isbox ? 0 : 4);
  if (title && *title && room >= 3) {
    char t[20];
    int tl = int(strnlen(title, 15));
    int keep = std::min(tl, room - 2);
    snprintf(t, sizeof t, " %.*s ", keep, title);
    int len = keep + 2;
    // Centred first, then moved left off the number. At left 0, width 12 and an eight-letter
    // title, room is 6 and four letters are kept; the start goes from 3 to 1, so the title fills
    // columns 1 to 6 and the digits use 8 and 9.
    int start = w->left + (w->width - 1 - len) / 2 + 1;
    start = std::min(start, w->left + room - len + 1);
    start = std::max(start, w->left + 1);
    screen_puts(n, start, w->top, t, attr);
  }
  if (!w->isbox && w->width >= 5) {
    screen_put(n, w->right - 2, w->top, uint8_t('0' + n % 10), attr);
    if (n > 9) screen_put(n, w->right - 3, w->top, uint8_t('0' + n / 10 % 10), attr);
  }
}

void wclear(window_t* w, uint8_t attr) {
  screen_fill(w->number, w->left, w->top, w->right, w->bottom, ' ', attr);
  w->textx = 0;
}

void wtext(window_t* w, int line, uint8_t attr, const char* text) {
  // Only rewinds the one-row output; text after the carriage return is ignored.
  if (text[0] == '\r') {
    w->textx = 0;
    return;
  }
  int n = w->number;
  if (w->height > 1) {
    int y = w->top + line, x = w->left + 1, end = w->right - (w->framed ? 1 : 0);
    if (x <= end) screen_put(n, x++, y, ' ', attr);
    for (const char* p = text; *p && x <= end; ++p) screen_put(n, x++, y, uint8_t(*p), attr);
    for (; x <= end; ++x) screen_put(n, x, y, ' ', attr);
  } else {
    int x = w->left + w->textx;
    screen_put(n, x++, w->top, ' ', attr);
    x += screen_puts(n, x, w->top, text, attr, std::max(0, w->right - x + 1));
    screen_put(n, x, w->top, ' ', attr);
    // Leaves one column between pieces: if "abc" starts at 0 and screen_puts returns 3, the
    // closing blank is at 4 and the next piece begins at 6.
    w->textx = x + 2 - w->left;
  }
}

void wcursor(int x, int y, window_t* w) {
  if (!w) return;
  // Stored even when the cursor can't be shown now, so that wredraw can apply it later.
  w->curx = x;
  w->cury = y;
  if (w->owner < 0 || (w->owner != focus_tid() && w->owner != desktop_tid())) return;
  int sx = w->left + x, sy = w->top + y;
  // The cursor is hidden if another window covers the cell, or if this window is not in the table,
  // where its number would point to a different slot.
  if (y != 255 && screen_owner(sx, sy) == w->number && window_at(w->number) == w) {
    screen_cursor(sx, sy);
  } else {
    screen_cursor(-1, -1);
  }
}

// --- The running task's window ---------------------------------------------------------------------

window_t* cur_win() { return current().window; }

// A box becomes the running task's current window until it closes; the kernel keeps it in the
// task record across switches.
void set_cur_win(window_t* w) { kernel_internal::current_mut().window = w; }

int preparewin(draw_fn draw, const char* title, int ringsize) {
  window_t* w = cur_win();
  if (!w) return 0;
  if (w->layout) w->layout(w, virtual_screen().cols, virtual_screen().rows);
  // Zero stands for a rectangle that was not set, so a window has to reach at least row 1 and
  // column 1.
  if (w->right == 0 || w->bottom == 0) {
    trace(kTraceFatal, "preparewin", "win size");
    return 0;
  }
  if (strlen(title) > 15) {
    trace(kTraceFatal, "preparewin", "strlen name");
    return 0;
  }
  wfit(w);
  w->draw = draw;
  snprintf(w->title, sizeof w->title, "%s", title);
  if (ringsize > 0) {
    w->ring = static_cast<char*>(t_malloc(size_t(ringsize), "winb"));
    // Without memory for the ring the window still opens, but its output is not kept.
    w->ringsize = w->ring ? ringsize : 0;
    w->ringpos = w->wraps = 0;
  }
  // Must precede focus_task, which finds the window through the table; drawing comes last so that
  // the frame gets the focus colour.
  wopen(w);
  const task_t* t = current().task;
  if (t && (t->forkflags & kForkFocus)) focus_task(t->tid);
  return draw ? draw(w, 1) : 1;
}

void winputc(int c) { win_putc(cur_win(), c); }

}  // namespace velmora
