// The line editor with its input history (shared by every window and box), and line input in
// a text window built on it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/output.h"
#include "kernel/task.h"

namespace velmora {

namespace {

struct history_t {
  std::array<std::array<char, kHistoryLen + 1>, kHistory> lines{};
  int next = 0;  // entry written next
};
history_t& hist() {
  static history_t h;
  return h;
}

// Clears the editor state the window must not keep once the editor has returned, even when
// the task is killed while it waits for a key.
struct editline_guard {
  window_t* w;
  ~editline_guard() {
    if (w) w->editline = nullptr;
  }
};

void set_field(char* buf, int width, const char* text) {
  int n = std::min(int(strlen(text)), width);
  memcpy(buf, text, size_t(n));
  memset(buf + n, ' ', size_t(width - n));
  buf[width] = 0;
}

int text_end(const char* buf, int width) {
  int n = width;
  while (n > 0 && buf[n - 1] == ' ') --n;
  return n;
}

}  // namespace

void history_reset() { hist() = history_t{}; }

int lineedit(int x, int y, int width, char* buf) {
  window_t* w = cur_win();
  if (!w) {
    buf[0] = 0;
    return 27;
  }
  width = std::min(width, w->width - x - 1);
  if (width < 1) {
    buf[0] = 0;
    return 27;
  }
  int n = std::min(int(strlen(buf)), width);
  memset(buf + n, ' ', size_t(width - n));
  buf[width] = 0;
  w->editline = buf;
  editline_guard guard{w};
  history_t& h = hist();
  int pos = 0, hpos = h.next, result = 1;
  bool typed = false;
  for (;;) {
    wcursor(x + pos, y, w);
    screen_puts(w->number, w->left + x, w->top + y, buf, colour(kColText), width);
    int key = t_getkey();
    if (key == 0) {  // nothing can arrive: the task cannot wait
      result = 27;
      break;
    }
    uint8_t ch = uint8_t(key & 0xff), scan = uint8_t(key >> 8);
    bool first = !typed;
    typed = true;
    if (ch == 27) {
      result = 27;
      break;
    }
    if (ch == '\r') break;
    if (ch == '\t') {
      result = 9;
      break;
    }
    if (ch == 25) {  // Ctrl-Y
      set_field(buf, width, "");
      pos = 0;
    } else if (ch == 8) {
      if (pos > 0) {
        memmove(buf + pos - 1, buf + pos, size_t(width - pos));
        buf[width - 1] = ' ';
        --pos;
      }
    } else if (ch == 0) {
      result = scan;
      switch (scan) {
        case kKeyHome >> 8:
          pos = 0;
          break;
        case kKeyEnd >> 8:
          pos = std::min(text_end(buf, width), width - 1);
          break;
        case kKeyLeft >> 8:
          if (pos > 0) --pos;
          break;
        case kKeyRight >> 8:
          if (pos < width - 1) ++pos;
          break;
        case kKeyDel >> 8:
          memmove(buf + pos, buf + pos + 1, size_t(width - pos - 1));
          buf[width - 1] = ' ';
          break;
        case kKeyUp >> 8:
          // One back in the ring of 10; from entry 0 that is entry 9, never -1.
          hpos = (hpos + kHistory - 1) % kHistory;
          set_field(buf, width, h.lines[size_t(hpos)].data());
          pos = std::min(text_end(buf, width), width - 1);
          break;
        case kKeyDown >> 8:
          if (hpos != h.next) hpos = (hpos + 1) % kHistory;
          if (hpos == h.next) {
            set_field(buf, width, "");  // past the newest entry comes an empty line
          } else {
            set_field(buf, width, h.lines[size_t(hpos)].data());
          }
          pos = std::min(text_end(buf, width), width - 1);
          break;
        default:
          break;
      }
    } else {
      // Typing replaces a pre-filled answer; the editing keys keep it.
      if (first) set_field(buf, width, "");
      memmove(buf + pos + 1, buf + pos, size_t(width - pos - 1));
      buf[pos] = char(ch);
      if (pos < width - 1) ++pos;
    }
  }
  buf[text_end(buf, width)] = 0;
  w->cury = 255;
  wcursor(0, 255, w);
  if (buf[0]) {
    auto& slot = h.lines[size_t(h.next)];
    snprintf(slot.data(), slot.size(), "%.*s", kHistoryLen, buf);
    h.next = (h.next + 1) % kHistory;
  }
  return result;
}

int inputline_win(char* buf, int maximum, int raw) {
  window_t* w = cur_win();
  buf[0] = 0;
  if (!w) return 27;
  if (w->col + w->framed + 2 >= w->width - 1) putc('\n');  // no room left on this line
  int x = w->col + w->framed, y = w->line + w->framed;
  wcursor(x, y, w);
  int width = std::abs(maximum) - (raw == 0 ? 1 : 0);
  int r = lineedit(x, y, width, buf);
  putv(buf);
  putc('\n');
  if (window_t* now = cur_win(); now == w) {
    if (w->draw) {
      w->draw(w, 1);
    } else {
      wredraw(w, 1);
    }
  }
  if (raw == 0) strcat(buf, "\n");
  return r;
}

}  // namespace velmora
