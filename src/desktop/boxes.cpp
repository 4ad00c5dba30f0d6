// Pop-up boxes: a box is a window on top of everything that keeps the cells under it and puts
// them back when it closes. The yes/no, input and information dialogs are built on it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"

namespace velmora {

// Boxes form a stack through `prev`: the new one becomes the current window, and boxwclose returns
// to the one before it. The caller finds its box with cur_win().
void boxwopen(int left, int top, int width, int height) {
  screen_t& s = virtual_screen();
  // Let a pending full redraw happen before the box covers the screen.
  if (s.boxes == 0 && s.redraw) wdelay(101);
  s.boxes++;
  // The lowest free slot becomes the box's number, under which it is later looked up and owns its
  // cells.
  int slot = -1;
  for (int i = 0; i < kMaxWindows; ++i) {
    if (!window_at(i)) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    trace(kTraceFatal, "boxwopen", "windows full");
    return;
  }
  void* mem = t_malloc(sizeof(window_t), "wins");
  if (!mem) {
    trace(kTraceFatal, "boxwopen", "no memory");
    return;
  }
  // t_malloc gives plain memory; the placement new sets every field to its default.
  auto* b = new (mem) window_t{};
  b->prev = cur_win();
  b->number = b->level = slot;
  b->isbox = 1;
  b->framed = 1;
  b->owner = t_tid();
  b->left = left;
  b->top = top;
  // Right and bottom are inclusive: left 20 and width 10 give right 29.
  b->right = left + width - 1;
  b->bottom = top + height - 1;
  wfit(b);  // a box on a small screen stays inside it
  // Taken after wfit, which may change the size. boxwclose uses these copies, so it restores
  // exactly the area saved here.
  b->saved_w = b->width;
  b->saved_h = b->height;
  b->saved = static_cast<uint16_t*>(t_malloc(size_t(b->width * b->height) * 2, "popu"));
  // Without memory for the copy the box still opens; on closing, only the redraw request brings
  // back what was under it.
  if (b->saved) {
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x)
        b->saved[y * b->width + x] = screen_cell(b->left + x, b->top + y);
  }
  // Comes after the copy above, so the cells are saved before the box takes them over.
  screen_own(slot, b->left, b->top, b->right, b->bottom);
  window_register_box(b);
  set_cur_win(b);
}

void boxwclose() {
  screen_t& s = virtual_screen();
  window_t* b = cur_win();
  // Only the current window can be closed, and it must be a box still registered under its number.
  // Nested boxes therefore have to close in reverse order.
  if (!b || !b->isbox || window_at(b->number) != b) {
    s.redraw++;
    trace(kTraceTaskEnd, "boxwclose", "no box open");
    return;
  }
  if (b->saved) {
    for (int y = 0; y < b->saved_h; ++y)
      for (int x = 0; x < b->saved_w; ++x)
        screen_put_raw(b->left + x, b->top + y, b->saved[y * b->saved_w + x]);
    t_free(b->saved);
  }
  // The current window moves back to the previous one before the box is freed, so that it never
  // points at released memory.
  set_cur_win(b->prev);
  window_unregister_box(b);
  t_free(b);
  s.redraw++;
  if (s.boxes > 0) {
    s.boxes--;
  } else {
    trace(kTraceTaskEnd, "boxwclose", "no box open");
  }
}

// Returns 1 for yes, 0 for no and 27 for Esc, so a caller must not treat every non-zero result as
// a yes. Enter gives `def`; J and O count as yes like Y.
int msgbox(const char* text, int def) {
  int len = int(strnlen(text, 100));
  // The question adds 9 characters to the text, and 4 columns remain for the sides: a text of 20
  // makes a line of 29 in a box 33 wide.
  boxwopen(20, 10, len + 13, 5);
  window_t* b = cur_win();
  wclear(b, colour(kColBoxFrame));
  wframe(b, colour(kColBoxFrame), "Message", kFrameDouble);
  char line[128];
  snprintf(line, sizeof line, "%s  (Y/N) %c", text, def ? 'Y' : 'N');
  wtext(b, 2, colour(kColBoxText), line);
  wcursor(2 + int(strlen(line)), 2, b);
  int result = -1;
  while (result < 0) {
    int key = t_getkey();
    // A stop request counts as Esc once no key is waiting, so an open question does not hold up
    // the shutdown.
    if (key == 0 && stopstate().stopreq) key = kKeyEsc;
    int ch = toupper(key & 0xff);
    if (ch == '\r') {
      result = def;
    } else if (ch == 27) {
      result = 27;
    } else if (ch == 'J' || ch == 'O' || ch == 'Y') {
      result = 1;
    } else if (ch == 'N') {
      result = 0;
    }
  }
  boxwclose();
  screen_cursor(-1, -1);
  return result;
}

int inputwin(const char* title, const char* prompt, char* buf, int max) {
  // A longer field is refused before any box opens, with the value 27 that msgbox uses for Esc.
  if (max > 40) {
    trace(kTraceFatal, "inputwin", "maxlen %d", max);
    return 27;
  }
  boxwopen(20, 10, max + 4, 7);
  window_t* b = cur_win();
  wclear(b, colour(kColBoxText));
  wframe(b, colour(kColBoxFrame), title, kFrameDouble);
  wtext(b, 2, colour(kColBoxText), prompt);
  int r = lineedit(2, 4, max, buf);
  boxwclose();
  return r;
}

void infobox(const char* title, const char* const* lines, int seconds) {
  int n = 0, m = 0;
  // The list ends at a null pointer or at the first empty string, so a blank line in the middle
  // would cut it short.
  for (; lines && lines[n] && lines[n][0]; ++n) m = std::max(m, int(strlen(lines[n])));
  // Centred on the screen; on 80 x 25 that is column 38 - m/2, row 10 - n/2.
  int x = virtual_screen().cols / 2 - 2 - m / 2, y = virtual_screen().rows / 2 - 2 - n / 2;
  // Too much text pushes the corner off the screen and is refused. With 25 rows, 21 lines give y =
  // 12 - 2 - 10 = 0 and still fit, 22 give -1.
  if (x < 0 || y < 0) {
    trace(kTraceFatal, "message", "size x=%d y=%d", x, y);
    return;
  }
  boxwopen(x, y, m + 4, n + 6);
  window_t* b = cur_win();
  screen_cursor(-1, -1);
  b->cury = 255;
  wclear(b, colour(kColBoxFrame));
  wframe(b, colour(kColBoxFrame), title, kFrameDouble);
  for (int i = 0; i < n; ++i) wtext(b, i + 2, colour(kColBoxText), lines[i]);
  if (seconds > 0) {
    // The time is split into eight waits a second so that a key closes the box promptly. The key
    // is taken out of the queue, so the next reader does not get it.
    for (int i = 0; i < seconds * 8; ++i) {
      if (t_kbhit()) {
        t_getkey();
        break;
      }
      if (wdelay(127)) break;
    }
  } else {
    // With no time limit the box stays until t_getkey returns; the key itself is not examined.
    screen_puts(b->number, b->left + m / 2, b->top + n + 3, "<ESC>", colour(kColEscHint));
    t_getkey();
  }
  boxwclose();
}

}  // namespace velmora
