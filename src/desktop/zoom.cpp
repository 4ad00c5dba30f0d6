// Zoom and interactive move/resize of windows.
#include <utility>
#include <vector>

#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/task.h"

namespace velmora {

namespace {
// Switches a window between two rectangles, or moves and resizes it by cursor keys. Both ways
// change the edges of the window directly and end in finish, which brings the size, redraw, focus
// and cursor into line. While moving, a temporary frame is written over the screen cells and taken
// off again after each key.
bool (*g_shift)() = nullptr;
bool shifted() { return g_shift && g_shift(); }

// Focus is only requested here; the keyboard poll carries it out later.
void finish(window_t* w) {
  w->width = w->right - w->left + 1;
  w->height = w->bottom - w->top + 1;
  virtual_screen().redraw++;
  request_focus(w->number);
  wcursor(w->curx, w->cury, w);
}
}  // namespace

void set_shift_state(bool (*shift)()) { g_shift = shift; }

void wzoom(int number) {
  window_t* w = window_at(number);
  if (!w || w->isbox) return;
  const screen_t& s = virtual_screen();
  // Zero means there is no second rectangle yet. On 80 x 25 the first zoom takes 0, 0, 79, 24 and
  // the swap keeps the old rectangle for the way back.
  if (w->alt[2] == 0 || w->alt[3] == 0) {
    w->alt[0] = 0;
    w->alt[1] = 0;
    w->alt[2] = s.cols - 1;
    w->alt[3] = s.rows - 1;
  }
  std::swap(w->left, w->alt[0]);
  std::swap(w->top, w->alt[1]);
  std::swap(w->right, w->alt[2]);
  std::swap(w->bottom, w->alt[3]);
  wfit(w);
  finish(w);
}

void wresize(int number) {
  window_t* w = window_at(number);
  if (!w || w->isbox) return;
  screen_t& s = virtual_screen();
  struct kept_t {
    int x, y;
    uint16_t cell;
    uint8_t owner;
  };
  for (;;) {
    // A temporary frame on the rectangle, its cells marked as the move frame's own.
    std::vector<kept_t> kept;
    auto mark = [&](int x, int y, uint8_t ch) {
      if (x < 0 || y < 0 || x >= s.cols || y >= s.rows) return;
      size_t i = size_t(y) * size_t(s.cols) + size_t(x);
      kept.push_back({x, y, s.cells[i], s.owner[i]});
      s.owner[i] = kMoveFrame;
      screen_put(kMoveFrame, x, y, ch, 0x2E);
    };
    const uint8_t* fc = frame_chars(kFrameSingle);
    for (int x = w->left + 1; x < w->right; ++x) {
      mark(x, w->top, fc[1]);
      mark(x, w->bottom, fc[1]);
    }
    for (int y = w->top + 1; y < w->bottom; ++y) {
      mark(w->left, y, fc[0]);
      mark(w->right, y, fc[0]);
    }
    mark(w->left, w->bottom, fc[2]);
    mark(w->right, w->bottom, fc[3]);
    mark(w->left, w->top, fc[4]);
    mark(w->right, w->top, fc[5]);
    int key = t_getkey();
    // Undone in reverse because a cell can be marked twice, as when top and bottom are the same
    // row; its first saved content must be written last.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      size_t i = size_t(it->y) * size_t(s.cols) + size_t(it->x);
      s.owner[i] = it->owner;
      s.cells[i] = it->cell;
    }
    // The cells were restored directly, so the screen has to be marked for output.
    s.dirty = true;
    if (key == 0) break;
    int ch = key & 0xff;
    // Escape and Enter both keep the rectangle as it now stands.
    if (ch == 27 || ch == '\r') break;
    bool shift = shifted();
    switch (key) {
      case kKeyUp:
        if (shift) {
          // Stops at three rows: from 5 to 8 it shrinks to 5 to 7 and no further.
          if (w->top + 2 < w->bottom) w->bottom--;
        } else if (w->top > 0) {
          w->top--;
          w->bottom--;
        }
        break;
      case kKeyLeft:
        if (shift) {
          if (w->left + 2 < w->right) w->right--;
        } else if (w->left > 0) {
          w->left--;
          w->right--;
        }
        break;
      case kKeyRight:
        if (w->right < s.cols - 1) {
          // Without shift both edges move; with shift only the right one does, which widens the
          // window.
          if (!shift) w->left++;
          w->right++;
        }
        break;
      case kKeyDown:
        if (w->bottom < s.rows - 1) {
          if (!shift) w->top++;
          w->bottom++;
        }
        break;
      default:
        break;
    }
  }
  // Width and height are out of date during the loop and are set here.
  finish(w);
}

}  // namespace velmora
