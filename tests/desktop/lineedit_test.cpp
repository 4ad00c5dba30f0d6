// The line editor's keys and history, and the yes/no box, run in a task of the real kernel
// with keys put into its own ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/screen.h"
#include "desktop/windows.h"
#include "kernel/current.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::run_kernel;

// Goes through unsigned char so that a character such as 0x84 becomes the key 0x0084 and not
// 0xFF84, which would look like a key with a scan code.
constexpr uint16_t ch(char c) { return uint16_t(static_cast<unsigned char>(c)); }

// Replaces the clock and resets windows, history and screen for each test, since all of these are
// global. The clock pointer is taken back in TearDown, before clock_ is destroyed.
class LineEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = 1766000000;
    platform::set_clock(&clock_);
    windows_reset_for_tests();
    history_reset();
    screen_configure(80, 25, false);
    virtual_screen().off = false;
    virtual_screen().boxes = 0;
    virtual_screen().redraw = 0;
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    windows_reset_for_tests();
  }

  // Runs `body` in a task whose current window is a framed 60 x 10 window.
  void in_window(const std::function<void(window_t*)>& body) {
    // The window lives on the task's stack, so it has to be closed and removed as current window
    // before the lambda returns.
    run_kernel([&] {
      window_t w;
      w.framed = 1;
      w.left = 0;
      w.top = 0;
      w.right = 59;
      w.bottom = 9;
      w.owner = t_tid();
      wopen(&w);
      set_cur_win(&w);
      body(&w);
      wclose(&w);
      set_cur_win(nullptr);
    });
  }
  // Fills the ring of the calling task before the editor starts, so it must run inside that task.
  // The keys should end with one that finishes the input; otherwise the editor would wait for
  // more.
  static void type(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) ASSERT_TRUE(t_putkey(t_tid(), k));
  }
  // Runs one complete edit and returns the resulting text. The buffer holds 64 bytes, so width has
  // to stay below that.
  static std::string edit(const std::string& preset, const std::vector<uint16_t>& keys,
                          int* result = nullptr, int width = 20) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", preset.c_str());
    type(keys);
    int r = lineedit(2, 4, width, buf);
    if (result) *result = r;
    return buf;
  }
  platform::manual_clock clock_;
};

TEST_F(LineEditTest, EditingKeys) {
  struct key_case {
    const char* name;
    const char* preset;
    std::vector<uint16_t> keys;
    const char* expect;
    int result;
  };
  // After Enter the result is the code of the last cursor or Del key pressed, or 1 if there was
  // none: Home, Del, Enter gives 0x53, and Left, 'b', Enter gives 0x4B although a letter came in
  // between. Escape and Tab return 27 and 9.
  const std::vector<key_case> cases = {
      {"typing replaces a pre-filled answer", "3", {ch('5'), kKeyEnter}, "5", 1},
      {"End keeps it", "3", {kKeyEnd, ch('5'), kKeyEnter}, "35", 0x4F},
      {"Enter alone keeps it", "3", {kKeyEnter}, "3", 1},
      {"insert in the middle", "", {ch('a'), ch('c'), kKeyLeft, ch('b'), kKeyEnter}, "abc", 0x4B},
      {"backspace", "", {ch('a'), ch('b'), ch('c'), kKeyBack, kKeyEnter}, "ab", 1},
      {"backspace at start does nothing", "", {ch('x'), kKeyHome, kKeyBack, kKeyEnter}, "x", 0x47},
      {"delete at cursor", "", {ch('a'), ch('b'), ch('c'), kKeyHome, kKeyDel, kKeyEnter}, "bc",
       0x53},
      {"Ctrl-Y blanks", "", {ch('a'), ch('b'), 0x1519, ch('z'), kKeyEnter}, "z", 1},
      {"Escape", "", {ch('a'), kKeyEsc}, "a", 27},
      {"Tab", "", {ch('a'), kKeyTab}, "a", 9},
      {"trailing blanks are cut", "", {ch('a'), ch(' '), ch(' '), kKeyEnter}, "a", 1},
      {"Right stops at the last position", "ab", {kKeyRight, kKeyRight, kKeyRight, kKeyRight,
                                                  kKeyRight, ch('z'), kKeyEnter}, "ab   z", 0x4D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the answers of one case would be in the history of the next.
    history_reset();
    in_window([&](window_t* w) {
      int r = -1;
      // Width 6 gives positions 0 to 5. In the last case Right stops at 5, so 'z' lands there and
      // the gap after "ab" is filled with blanks.
      EXPECT_EQ(edit(c.preset, c.keys, &r, 6), c.expect);
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(w->editline, nullptr);
    });
  }
}

// With width 3, "abc" fills the field; 'd' then replaces the last character to give "abd", and 'e'
// gives "abe".
TEST_F(LineEditTest, FieldKeepsItsWidthWhenFull) {
  in_window([&](window_t*) {
    // The last character drops out; the cursor stays on the last position.
    EXPECT_EQ(edit("", {ch('a'), ch('b'), ch('c'), ch('d'), ch('e'), kKeyEnter}, nullptr, 3),
              "abe");
  });
}

TEST_F(LineEditTest, WidthIsCutToTheWindow) {
  in_window([&](window_t*) {
    char buf[128] = {};
    std::vector<uint16_t> keys(70, ch('q'));
    for (size_t i = 0; i < 25; ++i) ASSERT_TRUE(t_putkey(t_tid(), keys[i]));
    ASSERT_TRUE(t_putkey(t_tid(), kKeyEnter));
    // The text cells are columns 50 to 58, as column 59 is the frame. The keys beyond the ninth
    // keep replacing the last cell, which is not visible here because they are all the same.
    lineedit(50, 4, 100, buf);  // window is 60 wide: 9 cells remain
    EXPECT_EQ(std::string(buf), std::string(9, 'q'));
  });
}

// The calls build on each other: every line depends on the history left by those before it, so
// inserting or moving one changes what the later ones recall.
TEST_F(LineEditTest, HistoryRecallsAndWrapsBelowZero) {
  in_window([&](window_t*) {
    // Up from entry 0 of an empty history is entry 9: an empty field, never entry -1.
    EXPECT_EQ(edit("", {kKeyUp, kKeyEnter}), "");
    EXPECT_EQ(edit("", {ch('o'), ch('n'), ch('e'), kKeyEnter}), "one");
    EXPECT_EQ(edit("", {ch('t'), ch('w'), ch('o'), kKeyEnter}), "two");
    EXPECT_EQ(edit("", {kKeyUp, kKeyEnter}), "two");
    EXPECT_EQ(edit("", {kKeyUp, kKeyUp, kKeyUp, kKeyEnter}), "one");  // one, two, one: ring
    EXPECT_EQ(edit("", {kKeyUp, kKeyUp, kKeyDown, kKeyEnter}), "one");
    EXPECT_EQ(edit("x", {kKeyDown, kKeyEnter}), "");  // at the newest: Down blanks
  });
}

TEST_F(LineEditTest, TenInputsLaterTheOldestIsOverwritten) {
  in_window([&](window_t*) {
    // Eleven inputs, a to k, go into ten entries, so k takes the place of a.
    for (int i = 0; i < 11; ++i) edit("", {ch(char('a' + i)), kKeyEnter});
    // Entries now b..k; ten steps back from the next slot reaches b, not a.
    std::vector<uint16_t> ups(10, kKeyUp);
    ups.push_back(kKeyEnter);
    EXPECT_EQ(edit("", ups), "b");
  });
}

TEST_F(LineEditTest, MessageBoxAnswers) {
  struct box_case {
    std::vector<uint16_t> keys;
    int def;
    int expect;
  };
  // Enter gives the default, while Escape gives 27 whatever the default is. 'J' and 'o' count as
  // yes besides 'y', letters work in either case, and an unknown key such as 'q' is passed over
  // until a valid one comes.
  const std::vector<box_case> cases = {
      {{kKeyEnter}, 1, 1}, {{kKeyEnter}, 0, 0}, {{ch('n')}, 1, 0}, {{ch('y')}, 0, 1},
      {{ch('J')}, 0, 1},   {{ch('o')}, 0, 1},   {{kKeyEsc}, 1, 27}, {{ch('q'), ch('N')}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    in_window([&](window_t* w) {
      type(c.keys);
      EXPECT_EQ(msgbox("Mailbox shutdown?", c.def), c.expect);
      // The box becomes the current window while it is open, so it has to hand that role back when
      // it closes.
      EXPECT_EQ(cur_win(), w);
      EXPECT_EQ(virtual_screen().boxes, 0);
    });
  }
}

TEST_F(LineEditTest, MessageBoxShowsQuestionAndDefault) {
  in_window([&](window_t*) {
    // Another task reads the screen while the box waits for its key, then answers it.
    std::string line;
    // Taken before the fork, because t_tid() inside the new task would return that task's own
    // number and the key would never reach the box.
    int asker = t_tid();
    testing::fork_task([&] {
      // Gives the box time to be drawn. Sending Escape is the task's last step, so it no longer
      // uses the captured locals when msgbox returns.
      wdelay(100);
      line = screen_row(12);
      t_putkey(asker, kKeyEsc);
    }, "peek");
    msgbox("Mailbox shutdown?", 1);
    EXPECT_NE(line.find("Mailbox shutdown?  (Y/N) Y"), std::string::npos) << line;
  });
}

TEST_F(LineEditTest, InputBoxPrefilledWithWindowNumber) {
  in_window([&](window_t*) {
    char buf[24] = "3";
    type({kKeyEnd, ch('5'), kKeyEnter});
    EXPECT_EQ(inputwin("Window", "new window:", buf, 20), 0x4F);
    EXPECT_STREQ(buf, "35");
    // Escape ends the second box with 27; buf still holds "35" from the first and serves as its
    // preset.
    type({kKeyEsc});
    EXPECT_EQ(inputwin("Window", "new window:", buf, 20), 27);
  });
}

TEST(KeyTranslation, AltKeysAndCodePage) {
  EXPECT_EQ(platform::alt_key('x'), 0x2D00);
  // The code stands in the high byte and the low byte is zero. Letters are tried in both cases,
  // and a character with no entry, such as '-', gives 0.
  EXPECT_EQ(platform::alt_key('K'), 0x2500);
  EXPECT_EQ(platform::alt_key('1'), 0x7800);
  EXPECT_EQ(platform::alt_key('0'), 0x8100);
  EXPECT_EQ(platform::alt_key('-'), 0);
  // Covers the single and double frame characters and two letters, each of which must survive the
  // trip to Unicode and back.
  for (int c : {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9, 0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC, 0x84, 0xE1}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(platform::unicode_to_cp437(platform::cp437_to_unicode(uint8_t(c))), c);
  }
  EXPECT_EQ(platform::cp437_to_unicode(0xC4), 0x2500u);
  // A character that the code page lacks gives -1, which cannot be confused with a valid code from
  // 0 to 255.
  EXPECT_EQ(platform::unicode_to_cp437(0x4E00), -1);
}

}  // namespace
}  // namespace velmora
