// The virtual screen: cells of character and colour that stand for the video memory, the
// ownership map that decides which window may write a cell, and the colour sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

constexpr int kMaxWindows = 51;     // window table slots 0..50
constexpr uint8_t kMoveFrame = 255;  // ownership of the temporary frame of a move

// Entries of the colour set.
enum : int {
  kColDesktop = 0,
  kColText = 1,
  kColControl = 2,
  kColFrameFocus = 5,
  kColFrame = 6,
  kColBoxFrame = 7,
  kColBoxText = 8,
  kColEscHint = 13,
};

// Frame styles: vertical, horizontal, bottom-left, bottom-right, top-left, top-right (CP437).
enum : int { kFrameSingle = 0, kFrameDouble = 1, kFrameAscii = 2 };
const uint8_t* frame_chars(int style);

struct screen_t {
  int cols = 80, rows = 25;
  std::vector<uint16_t> cells;  // character low byte, attribute high byte
  std::vector<uint8_t> owner;   // ownership map: number of the window visible at each cell
  bool off = true;              // blanked, or no video at all: drawing does nothing
  bool novideo = false;         // headless for good
  bool mono = false;
  uint8_t colours[16] = {};
  int redraw = 0;               // full redraw requested when not 0
  int boxes = 0;                // pop-up boxes open
  int cur_x = -1, cur_y = -1;   // hardware cursor, -1 when out of sight
  bool dirty = false;           // cells or cursor changed since the screen was last written
  int32_t saver_time = 0;       // when the screen blanks; 0 = timer not started
};

// The console's one virtual screen.
screen_t& virtual_screen();

// Columns outside 40..200 become 80, rows outside 10..100 become 25.
int screen_bound_cols(int cols);
int screen_bound_rows(int rows);
// Sizes the screen (cells blank in attribute 7, map cleared) and picks the colour set.
void screen_configure(int cols, int rows, bool mono);
uint8_t colour(int entry);

// The drawing rule: a cell is written only while the screen is on, when it lies on the
// screen and the ownership map there holds `number`. Everything outside is clipped.
void screen_put(int number, int x, int y, uint8_t ch, uint8_t attr);
// Writes up to `max` characters of `text` from (x, y); returns the columns written.
int screen_puts(int number, int x, int y, const char* text, uint8_t attr, int max = 1 << 30);
void screen_fill(int number, int left, int top, int right, int bottom, uint8_t ch, uint8_t attr);
// Writes a cell whatever the ownership map says (still clipped, still only while on).
void screen_put_raw(int x, int y, uint16_t cell);
uint16_t screen_cell(int x, int y);  // 0 outside the screen
uint8_t screen_owner(int x, int y);  // 0 outside the screen
void screen_own(int number, int left, int top, int right, int bottom);  // clipped
void screen_cursor(int x, int y);    // hardware cursor; out of sight when off the screen
void screen_blank();                 // every cell black, cursor hidden

// Text of one row as code page 437 bytes (tests and the renderer's fallback).
std::string screen_row(int y);

// Where a finished screen goes (the terminal renderer); nothing while none is installed.
void set_screen_writer(void (*write)());
void screen_write();  // hands the screen to the writer when something changed
void set_screen_bell(void (*bell)());
void screen_bell();

}  // namespace velmora
