// Text windows on the virtual screen: the window table, scroll-back rings, frames, focus and
// stacking, the pop-up boxes and the line editor. Tasks write into their window's ring; the
// main loop's window service draws changed windows, so tasks never draw while they print.
#pragma once

#include <cstdint>

namespace velmora {

struct window_t;
// Draws a window: full 1 with frame and contents, 0 contents only. 0 asks for a full redraw.
using draw_fn = int (*)(window_t* w, int full);
// Gives a standing window its rectangle for the screen size (start and terminal resize).
using layout_fn = void (*)(window_t* w, int cols, int rows);

struct window_t {
  int line = 0, col = 0;     // output cursor in the text area (0-based)
  char* editline = nullptr;  // line being edited here, drawn on redraw
  int ringsize = 0;          // scroll-back ring size in bytes
  int ringpos = 0;           // write position in the ring
  int wraps = 0;             // times the write position wrapped to 0
  int changed = 0;           // output since the last redraw
  int textx = 0;             // continuation column of a one-row status window
  window_t* prev = nullptr;  // a box: the window that was current before it
  char* ring = nullptr;      // task memory "winb"
  uint16_t* saved = nullptr; // a box: the cells under it, task memory "popu"
  char title[16] = {};
  draw_fn draw = nullptr;
  layout_fn layout = nullptr;
  int number = 0;            // slot in the window table; 0 after closing
  int isbox = 0;
  int level = 0;             // stacking level; higher lies on top
  int curx = 0, cury = 255;  // cursor in window coordinates; cury 255 hides it
  int left = 0, top = 0, right = 0, bottom = 0;  // rectangle on the screen, inclusive
  int alt[4] = {};           // the other rectangle of the zoom toggle
  int width = 0, height = 0;
  int framed = 0;            // 1: the text area is inset by one cell on every side
  int owner = -1;            // id of the task the window belongs to
  int saved_w = 0, saved_h = 0;  // size of `saved`, clipped to the screen
};

// --- Table and stacking -------------------------------------------------------------------------
window_t* window_at(int number);  // nullptr when the slot is empty
int window_count();               // one above the highest slot in use
// Enters a window into the table (waits while a box is open). Fatal when all 51 are used.
void wopen(window_t* w);  // may wait
void wclose(window_t* w);
void wtofront(int number);
void wmapbuild();
// Fits a rectangle into the screen: at least 3 x 3 when framed, moved and cut to lie inside.
void wfit(window_t* w);
// Re-lays out every window after the screen changed size.
void windows_resized();
void windows_reset_for_tests();  // empty table, no focus request

// --- Focus ----------------------------------------------------------------------------------------
void focus_task(int tid);       // gives a task's window the focus and brings it to the front
void focus_window(int number);  // by number; window 1 when no window has that number
int focused_number();           // number of the focused task's window, 0 when none
bool has_focus();               // the running task has the focus
int desktop_tid();              // the Desktop task, -1 before it runs
void set_desktop_tid(int tid);
void request_focus(int number); // the keyboard poll carries it out after its keys
int take_focus_request();       // 0 when none

// --- Drawing (explicit window) ------------------------------------------------------------------
void win_putc(window_t* w, int c);  // may wait (after a line end)
int wredraw(window_t* w, int full);
void wframe(window_t* w, uint8_t attr, const char* title, int style);
void wclear(window_t* w, uint8_t attr);
void wtext(window_t* w, int line, uint8_t attr, const char* text);
void wcursor(int x, int y, window_t* w);
void wput(window_t* w, int x, int y, uint8_t ch, uint8_t attr);  // screen position
void wputs(window_t* w, int x, int y, const char* text, uint8_t attr);
void wempty(window_t* w);  // forgets the ring's contents

// --- The running task's window --------------------------------------------------------------------
window_t* cur_win();
void set_cur_win(window_t* w);  // boxes make themselves current
// Gives the current window its draw function, title and ring, opens it, focuses it for a
// task forked with the focus flag and draws it. Fatal for a rectangle without size or a
// title longer than 15 characters. The caller sets the rectangle (or `layout`) first.
int preparewin(draw_fn draw, const char* title, int ringsize);  // may wait
void winputc(int c);  // may wait

// --- Pop-up boxes and dialogs ---------------------------------------------------------------------
void boxwopen(int left, int top, int width, int height);  // may wait
void boxwclose();
// Table entry of a box (boxes take a slot but are not opened with wopen).
void window_register_box(window_t* b);
void window_unregister_box(window_t* b);
int msgbox(const char* text, int def);  // 1 yes, 0 no, 27 Escape; may wait
int inputwin(const char* title, const char* prompt, char* buf, int max);  // may wait
// `lines` ends with an empty entry (or nullptr). 0 seconds: wait for a key. May wait.
void infobox(const char* title, const char* const* lines, int seconds);

// --- Line editor ------------------------------------------------------------------------------------
constexpr int kHistory = 10;
constexpr int kHistoryLen = 59;
// Edits `buf` (room for width + 1) at window position (x, y): 27 Escape, 9 Tab, otherwise 1
// or the scan code of the last special key. May wait.
int lineedit(int x, int y, int width, char* buf);
int inputline_win(char* buf, int maximum, int raw);  // may wait
void history_reset();  // tests

// --- Zoom and move ----------------------------------------------------------------------------------
void wzoom(int number);
void wresize(int number);  // may wait
void set_shift_state(bool (*shift)());  // where wresize reads the shift key

// Key words (BIOS: character low byte, scan code high byte).
constexpr uint16_t kKeyEnter = 0x1C0D, kKeyEsc = 0x011B, kKeyTab = 0x0F09, kKeyBack = 0x0E08;
constexpr uint16_t kKeyUp = 0x4800, kKeyDown = 0x5000, kKeyLeft = 0x4B00, kKeyRight = 0x4D00;
constexpr uint16_t kKeyHome = 0x4700, kKeyEnd = 0x4F00, kKeyDel = 0x5300;

}  // namespace velmora
