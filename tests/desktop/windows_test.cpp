// Windows on the virtual screen: stacking and ownership, scroll-back, frames and titles,
// clipping, boxes that keep what was under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/current.h"
#include "kernel/task.h"

namespace velmora {
namespace {

// Code page 437 box characters as they stand in a row of the screen.
constexpr char kH = char(0xC4), kV = char(0xB3), kTL = char(0xDA), kTR = char(0xBF);

// Draws on the virtual screen without running kernel tasks, so the current window is set directly
// in the kernel's state. Windows and rings belong to the fixture and live until the test ends.
class WindowsTest : public ::testing::Test {
 protected:
  // Some tests also call this between cases to start again with no open windows, so the next
  // window gets number 0. It leaves store_ alone, so earlier window pointers stay valid.
  void SetUp() override {
    windows_reset_for_tests();
    screen_configure(80, 25, false);
    virtual_screen().off = false;
    virtual_screen().boxes = 0;
    virtual_screen().redraw = 0;
    set_focus(-1);
    kernel_internal::current_mut().window = nullptr;
  }
  void TearDown() override {
    windows_reset_for_tests();
    kernel_internal::current_mut().window = nullptr;
  }

  // Opens a framed window and gives it a scroll-back ring if ring is above zero. wopen may change
  // the rectangle to fit the screen, so tests should read the position from the window.
  window_t* make(int l, int t, int r, int b, const char* title, int ring = 0, int owner = -1) {
    // Held by pointer, so a window's address stays the same when the vector grows.
    auto& w = store_.emplace_back(new window_t{});
    w->framed = 1;
    w->left = l;
    w->top = t;
    w->right = r;
    w->bottom = b;
    w->owner = owner;
    wopen(w.get());
    snprintf(w->title, sizeof w->title, "%s", title);
    w->draw = wredraw;
    if (ring > 0) {
      // Growing rings_ moves the strings. The text of a long string stays where it is, but one
      // short enough to be stored inside the string object would move and leave w->ring dangling,
      // so ring sizes must be well above that.
      rings_.emplace_back(size_t(ring), '\0');
      w->ring = rings_.back().data();
      w->ringsize = ring;
    }
    return w.get();
  }
  static void print(window_t* w, const std::string& text) {
    for (char c : text) win_putc(w, static_cast<unsigned char>(c));
  }
  static std::string row(int y, int x0 = 0, int n = 80) { return screen_row(y).substr(size_t(x0), size_t(n)); }

  std::vector<std::unique_ptr<window_t>> store_;
  std::vector<std::string> rings_;
};

TEST_F(WindowsTest, CoveredWindowShowsOnlyUncoveredCellsUntilBroughtToFront) {
  window_t* back = make(0, 0, 39, 9, "Back", 200);
  window_t* front = make(20, 5, 59, 14, "Front", 200);
  wmapbuild();
  print(back, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
  // The window has eight text rows, 1 to 8. The A line, seven short lines and the B line make
  // nine, so the A line scrolls off and the B line ends up on row 8.
  for (int i = 0; i < 7; ++i) print(back, "line\n");
  print(back, "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
  wredraw(back, 1);
  wredraw(front, 1);
  // Row 8 of the back window's text runs under the front window from column 20 on.
  EXPECT_EQ(row(8, 1, 19), std::string(19, 'B'));
  EXPECT_EQ(screen_owner(25, 8), front->number);
  EXPECT_NE(row(8, 21, 16), std::string(16, 'B'));
  wtofront(back->number);
  EXPECT_GT(virtual_screen().redraw, 0);
  // Drawing follows the ownership map, so the new stacking order takes effect only after the map
  // is rebuilt.
  wmapbuild();
  wredraw(back, 1);
  EXPECT_EQ(row(8, 1, 36), std::string(36, 'B'));
  EXPECT_EQ(screen_owner(25, 8), back->number);
}

TEST_F(WindowsTest, ScrollBackShowsNewestLinesAndCutsLongOnes) {
  struct scroll_case {
    const char* name;
    int ring;
    int lines;       // numbered lines printed
    int line_len;    // extra characters per line
  };
  const scroll_case cases[] = {
      {"fits", 2000, 3, 0},
      {"scrolls", 2000, 30, 0},
      {"wrapped ring", 90, 40, 0},
      {"long lines", 4000, 12, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    window_t* w = make(0, 0, 29, 7, "T", c.ring);  // 6 text rows, 28 columns
    wmapbuild();
    for (int i = 1; i <= c.lines; ++i) print(w, "n" + std::to_string(i) + std::string(size_t(c.line_len), 'x') + "\n");
    wredraw(w, 1);
    // The last text row is the empty line after the final line end.
    int first = std::max(1, c.lines - 4);
    for (int r = 0; r < 5 && first + r <= c.lines; ++r) {
      std::string expect = "n" + std::to_string(first + r) + std::string(size_t(c.line_len), 'x');
      // Pads short lines with blanks and cuts long ones to the 28 visible columns, as the window
      // does.
      expect.resize(28, ' ');
      expect.resize(28);
      EXPECT_EQ(row(1 + r, 1, 28), expect) << "row " << r;
    }
    EXPECT_EQ(row(6, 1, 28), std::string(28, ' '));
    if (c.line_len) {
      // Cut at the edge, kept whole in the ring.
      std::string ring(w->ring, size_t(w->wraps ? w->ringsize : w->ringpos));
      EXPECT_NE(ring.find("n12" + std::string(60, 'x') + "\n"), std::string::npos);
    }
  }
}

// Text starts at column 11, which counts as 0: "ab" is followed by a jump to 8, 'c' by one to 16
// and another to 24, where 'd' stands. Counting from the screen's edge would give other stops.
TEST_F(WindowsTest, TabAdvancesToNextMultipleOfEightFromFirstTextColumn) {
  window_t* w = make(10, 0, 49, 5, "T", 500);
  wmapbuild();
  print(w, "ab\tc\t\td\n");
  wredraw(w, 1);
  EXPECT_EQ(row(1, 11, 25), "ab      c               d");
}

TEST_F(WindowsTest, ControlCharactersShowAsGlyphInControlColour) {
  window_t* w = make(0, 0, 20, 4, "T", 100);
  wmapbuild();
  // The literal is split because "\x01b" would be read as the single character 0x1B.
  print(w, std::string("a\x01" "b"));
  wredraw(w, 1);
  // A cell holds the character in its low byte and the colour in its high byte.
  EXPECT_EQ(screen_cell(2, 1), uint16_t(0x01 | colour(kColControl) << 8));
  EXPECT_EQ(screen_cell(1, 1), uint16_t('a' | colour(kColText) << 8));
}

TEST_F(WindowsTest, FrameCentresTitleAndShowsNumber) {
  window_t* w = make(0, 0, 29, 5, "Sysop", 0);
  window_t* other = nullptr;
  // Window 0 exists already, so these get the numbers 1 to 11 and other ends up as window 11.
  for (int i = 0; i < 11; ++i) other = make(40, 0, 69, 5, "Eleven", 0);
  wmapbuild();
  wframe(w, 0x07, w->title, kFrameSingle);
  std::string top = row(0, 0, 30);
  EXPECT_EQ(top.front(), kTL);
  EXPECT_EQ(top.back(), kTR);
  // With numbers: (30 - 1 - 7) / 2 + 1 = 12.
  EXPECT_EQ(top.substr(12, 7), " Sysop ");  // left + (width - 1 - 7) / 2 + 1
  EXPECT_EQ(top[27], '0');  // window 0: units digit two cells left of the corner
  EXPECT_EQ(row(3, 0, 1)[0], kV);
  wframe(other, 0x07, other->title, kFrameSingle);
  EXPECT_EQ(row(0, 66, 2), "11");
}

TEST_F(WindowsTest, TitlesAreCutToFitNarrowWindows) {
  struct title_case {
    int width;
    const char* expect_in_top;  // what must appear
  };
  // At width 12, " Conf " takes columns 3 to 8 and ends just before the number in column 9. An
  // empty string means that only the corners and the number are checked.
  const title_case cases[] = {{30, " Configuration "}, {12, " Conf "}, {9, ""}, {5, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    SetUp();
    window_t* w = make(0, 0, c.width - 1, 4, "Configuration", 0);
    wmapbuild();
    wframe(w, 0x07, w->title, kFrameSingle);
    std::string top = row(0, 0, c.width);
    EXPECT_EQ(top.front(), kTL);
    EXPECT_EQ(top.back(), kTR);
    EXPECT_EQ(top[size_t(c.width - 3)], '0');  // the number is never overwritten
    if (*c.expect_in_top) {
      EXPECT_NE(top.find(c.expect_in_top), std::string::npos) << top;
    }
    // The column right of the corner must still be blank, so an overlong title has not run past
    // the frame.
    EXPECT_EQ(row(0, c.width, 1)[0], ' ');  // nothing beyond the corner
  }
}

TEST_F(WindowsTest, DrawingIsClippedToTheScreen) {
  // A rectangle reaching past every edge: nothing is written outside, nothing crashes.
  window_t* w = make(70, 20, 120, 40, "Wide title that is long", 300);
  EXPECT_EQ(w->right, 79);
  EXPECT_EQ(w->bottom, 24);
  EXPECT_GE(w->left, 0);
  wmapbuild();
  for (int i = 0; i < 30; ++i) print(w, std::string(100, 'z') + "\n");
  wredraw(w, 1);
  // Text row 40 lies far below the window and must be ignored.
  wtext(w, 40, 0x07, "far below");
  // These calls use column -1, column 80 and row 25, each just outside an 80 x 25 screen.
  screen_put(0, -1, 3, 'x', 7);
  screen_put(0, 80, 3, 'x', 7);
  screen_put(0, 3, 25, 'x', 7);
  screen_fill(50, -10, -10, 200, 200, '.', 7);  // no window 50: writes nothing
  // Reading outside the screen gives 0 instead of touching memory beyond it.
  EXPECT_EQ(screen_cell(80, 3), 0);
  EXPECT_EQ(row(24, 60, 20).back(), char(0xD9));
}

TEST_F(WindowsTest, FitKeepsFramedWindowsAtLeastThreeCells) {
  window_t w;
  w.framed = 1;
  w.left = 78;
  w.top = 24;
  w.right = 78;
  w.bottom = 24;
  // A window of one cell grows to 3 x 3. Since there is no room to the right or below, it has to
  // extend to the left and upwards, giving columns 77 to 79 and rows 22 to 24.
  wfit(&w);
  EXPECT_EQ(w.width, 3);
  EXPECT_EQ(w.height, 3);
  EXPECT_EQ(w.right, 79);
  EXPECT_EQ(w.bottom, 24);
}

TEST_F(WindowsTest, BoxRestoresWhatWasUnderItAndStaysOnSmallScreens) {
  window_t* w = make(0, 0, 79, 24, "Under", 2000);
  wmapbuild();
  for (int i = 0; i < 30; ++i) print(w, "under the box " + std::to_string(i) + "\n");
  wredraw(w, 1);
  std::vector<std::string> before;
  for (int y = 0; y < 25; ++y) before.push_back(screen_row(y));
  // The box remembers the current window as its prev and returns to it on closing, so one has to
  // be set first.
  kernel_internal::current_mut().window = w;
  boxwopen(20, 10, 30, 6);
  window_t* b = cur_win();
  ASSERT_TRUE(b->isbox);
  EXPECT_EQ(b->prev, w);
  wclear(b, 0x17);
  wframe(b, 0x17, "Box", kFrameDouble);
  EXPECT_NE(screen_row(12), before[12]);
  // The window beneath cannot draw into the box.
  print(w, "more\n");
  wredraw(w, 0);
  // The box's double frame is still at column 20, so the new line was kept out of the box.
  EXPECT_EQ(screen_row(12).substr(20, 30)[0], char(0xBA));
  boxwclose();
  EXPECT_EQ(cur_win(), w);
  EXPECT_EQ(virtual_screen().boxes, 0);
  // Only the 30 columns of the box are compared, as "more" may have changed the window around it.
  EXPECT_EQ(screen_row(12).substr(20, 30), before[12].substr(20, 30));

  // On a 40 x 10 screen a box at column 20, row 10 is moved inside.
  SetUp();
  screen_configure(40, 10, false);
  virtual_screen().off = false;
  window_t* small = make(0, 0, 39, 9, "S", 0);
  kernel_internal::current_mut().window = small;
  // Column 20 plus a width of 30 would reach 50 on a screen 40 wide, and row 10 is already below
  // its last row, 9.
  boxwopen(20, 10, 30, 5);
  b = cur_win();
  EXPECT_GE(b->left, 0);
  EXPECT_LE(b->right, 39);
  EXPECT_LE(b->bottom, 9);
  boxwclose();
}

TEST_F(WindowsTest, ZoomTogglesBetweenOwnSizeAndWholeScreen) {
  window_t* w = make(5, 5, 30, 12, "Z", 0);
  wzoom(w->number);
  EXPECT_EQ(w->left, 0);
  EXPECT_EQ(w->right, 79);
  EXPECT_EQ(w->bottom, 24);
  EXPECT_EQ(take_focus_request(), w->number);
  // The second call brings back the rectangle from before the first: rows 5 to 12, so a height of
  // 8.
  wzoom(w->number);
  EXPECT_EQ(w->left, 5);
  EXPECT_EQ(w->right, 30);
  EXPECT_EQ(w->height, 8);
}

TEST_F(WindowsTest, ResizeFollowsLayoutAndKeepsOthersInside) {
  window_t* laid = make(0, 0, 79, 8, "L", 0);
  // Computes the position from the new screen size: with 50 x 12, top is 12 / 3 = 4, right is 49
  // and bottom is 11.
  laid->layout = [](window_t* w, int cols, int rows) {
    w->left = 0;
    w->top = rows / 3;
    w->right = cols - 1;
    w->bottom = rows - 1;
  };
  window_t* loose = make(60, 15, 79, 24, "X", 0);
  screen_configure(50, 12, false);
  windows_resized();
  EXPECT_EQ(laid->top, 4);
  EXPECT_EQ(laid->right, 49);
  EXPECT_EQ(laid->bottom, 11);
  EXPECT_LE(loose->right, 49);
  EXPECT_LE(loose->bottom, 11);
  // A window without a layout function is moved and not made narrower: 60 to 79 was 20 columns,
  // and they still fit into 50.
  EXPECT_EQ(loose->width, 20);
}

}  // namespace
}  // namespace velmora
