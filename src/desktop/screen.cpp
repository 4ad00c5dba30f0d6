// The virtual screen and its drawing rule. Every write is clipped to the screen, so no window,
// box or title can reach outside the cells that exist.
#include "desktop/screen.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// Attribute bytes of the colour set and the monochrome set, by entry number.
constexpr uint8_t kColourSet[16] = {0x07, 0x70, 0x74, 0x07, 0x07, 0x2F, 0x6F, 0x17,
                                    0x1F, 0x07, 0x07, 0x07, 0x07, 0x2F, 0x07, 0x07};
// Must keep 16 entries like the colour set: screen_configure copies sizeof s.colours bytes from
// whichever table it picks.
constexpr uint8_t kMonoSet[16] = {0x07, 0x07, 0x70, 0x07, 0x07, 0x0F, 0x07, 0x70,
                                  0x70, 0x07, 0x07, 0x07, 0x07, 0x0F, 0x07, 0x07};

// One row for each value that style & 3 can give; rows 2 and 3 are equal, so style 3 also draws
// the ASCII frame.
constexpr uint8_t kFrames[4][6] = {
    {0xB3, 0xC4, 0xC0, 0xD9, 0xDA, 0xBF},
    {0xBA, 0xCD, 0xC8, 0xBC, 0xC9, 0xBB},
    {'|', '-', '+', '+', '+', '+'},
    {'|', '-', '+', '+', '+', '+'},
};

struct screen_state_t {
  screen_t screen;
  void (*writer)() = nullptr;
  void (*bell)() = nullptr;
};
screen_state_t& ss() {
  static screen_state_t s;
  return s;
}

// Has to pass before a cell index is computed: x == cols would otherwise land on the first cell of
// the next row.
bool on_screen(const screen_t& s, int x, int y) {
  return x >= 0 && y >= 0 && x < s.cols && y < s.rows;
}

}  // namespace

screen_t& virtual_screen() { return ss().screen; }

const uint8_t* frame_chars(int style) { return kFrames[style & 3]; }

// A size out of bounds falls back to the default instead of the nearest limit: 201 columns give
// 80, not 200.
int screen_bound_cols(int cols) { return cols < 40 || cols > 200 ? 80 : cols; }
int screen_bound_rows(int rows) { return rows < 10 || rows > 100 ? 25 : rows; }

// Clearing the map gives every cell to number 0, so other windows must claim their cells through
// screen_own before they can draw. The off flag stays as it was.
void screen_configure(int cols, int rows, bool mono) {
  screen_t& s = virtual_screen();
  s.cols = screen_bound_cols(cols);
  s.rows = screen_bound_rows(rows);
  s.cells.assign(size_t(s.cols) * size_t(s.rows), 0x0720);
  s.owner.assign(size_t(s.cols) * size_t(s.rows), 0);
  s.mono = mono;
  memcpy(s.colours, mono ? kMonoSet : kColourSet, sizeof s.colours);
  s.cur_x = s.cur_y = -1;
  s.dirty = true;
}

uint8_t colour(int entry) { return virtual_screen().colours[entry & 15]; }

void screen_put(int number, int x, int y, uint8_t ch, uint8_t attr) {
  screen_t& s = virtual_screen();
  if (s.off || !on_screen(s, x, y)) return;
  size_t i = size_t(y) * size_t(s.cols) + size_t(x);
  // The map holds bytes, so a number outside 0..255 matches no cell and draws nothing.
  if (s.owner[i] != number) return;
  uint16_t cell = uint16_t(ch | (attr << 8));
  // Redrawing the same content leaves dirty alone, which spares a call of the writer.
  if (s.cells[i] != cell) {
    s.cells[i] = cell;
    s.dirty = true;
  }
}

// The count includes characters that screen_put dropped, so clipped text still advances the
// caller's column.
int screen_puts(int number, int x, int y, const char* text, uint8_t attr, int max) {
  int n = 0;
  for (; text[n] && n < max; ++n) screen_put(number, x + n, y, uint8_t(text[n]), attr);
  return n;
}

void screen_fill(int number, int left, int top, int right, int bottom, uint8_t ch,
                 uint8_t attr) {
  const screen_t& s = virtual_screen();
  // Clamping first keeps the loops within the screen; a rectangle wholly outside or inverted ends
  // up empty.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, s.cols - 1);
  bottom = std::min(bottom, s.rows - 1);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) screen_put(number, x, y, ch, attr);
}

void screen_put_raw(int x, int y, uint16_t cell) {
  screen_t& s = virtual_screen();
  if (s.off || !on_screen(s, x, y)) return;
  size_t i = size_t(y) * size_t(s.cols) + size_t(x);
  if (s.cells[i] != cell) {
    s.cells[i] = cell;
    s.dirty = true;
  }
}

uint16_t screen_cell(int x, int y) {
  const screen_t& s = virtual_screen();
  return on_screen(s, x, y) ? s.cells[size_t(y) * size_t(s.cols) + size_t(x)] : 0;
}

uint8_t screen_owner(int x, int y) {
  const screen_t& s = virtual_screen();
  return on_screen(s, x, y) ? s.owner[size_t(y) * size_t(s.cols) + size_t(x)] : 0;
}

// Changes neither cells nor dirty, and works while the screen is off. A later claim overrides an
// earlier one, so overlapping windows must be claimed from back to front.
void screen_own(int number, int left, int top, int right, int bottom) {
  screen_t& s = virtual_screen();
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, s.cols - 1);
  bottom = std::min(bottom, s.rows - 1);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) s.owner[size_t(y) * size_t(s.cols) + size_t(x)] = uint8_t(number);
}

void screen_cursor(int x, int y) {
  screen_t& s = virtual_screen();
  // One bad coordinate hides both: (5, 25) on 25 rows is stored as (-1, -1).
  if (!on_screen(s, x, y)) x = y = -1;
  if (s.cur_x != x || s.cur_y != y) {
    s.cur_x = x;
    s.cur_y = y;
    s.dirty = true;
  }
}

// Fills the cells directly because screen_put would refuse those of other owners, or all of them
// while off. The ownership map survives.
void screen_blank() {
  screen_t& s = virtual_screen();
  std::fill(s.cells.begin(), s.cells.end(), uint16_t(0));
  s.cur_x = s.cur_y = -1;
  s.dirty = true;
}

std::string screen_row(int y) {
  const screen_t& s = virtual_screen();
  std::string out;
  if (y < 0 || y >= s.rows) return out;
  for (int x = 0; x < s.cols; ++x) out += char(s.cells[size_t(y) * size_t(s.cols) + size_t(x)] & 0xff);
  return out;
}

void set_screen_writer(void (*write)()) { ss().writer = write; }

void screen_write() {
  screen_t& s = virtual_screen();
  // Without a writer dirty stays set, so changes made before one is installed reach it on the next
  // call.
  if (!s.dirty || !ss().writer) return;
  ss().writer();
  s.dirty = false;
}

void set_screen_bell(void (*bell)()) { ss().bell = bell; }
void screen_bell() {
  if (ss().bell) ss().bell();
}

}  // namespace velmora
