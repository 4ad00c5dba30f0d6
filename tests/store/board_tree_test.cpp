/*
 * Covers the board tree from loading to change: readtree fills it from bulletin.vel, or from the
 * directories when there is no such file, mbtreesave writes it back, findboard looks names up, and
 * mkboard and rmboard alter it. The tree is shared state, so each test calls readtree before it
 * relies on the boards. findboard also leaves details of its find in mctx().
 */
#include "store/board_tree.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace velmora {
namespace {

using testing::StoreTest;
class BoardTreeTest : public StoreTest {};

TEST_F(BoardTreeTest, LoadRulesOfBulletinFile) {
  spit("bulletin.vel",
       "; comment\r\n"
       " top 10\r\n"  // sub-board line at the top: a main board
       "all 30 1\r\n"
       " sub 60 10\r\n"
       "  deep 5\r\n"  // two blanks: corrupt
       "zero 0\r\n"
       "pair 30,60\r\n"
       "bare\r\n"
       "tech\r\n"
       " all 5\r\n"           // the short name exists already
       "longername123 7\r\n"  // cut to 8 characters
       "../up 5\r\n");        // not a safe name
  // Eight of the twelve lines become boards, sorted by name and not in file order. A single number
  // serves as both lifetime and minimum, a missing or zero one becomes 999, and "30,60" yields
  // just the 30.
  readtree("info");
  struct want_t {
    const char* path;
    int life, min;
  } want[] = {{"ALL", 30, 1},   {"ALL/SUB", 60, 10}, {"BARE", 999, 999}, {"LONGERNA", 7, 7},
              {"PAIR", 30, 30}, {"TECH", 999, 999},  {"TOP", 10, 10},    {"ZERO", 999, 999}};
  ASSERT_EQ(boardcount(), int(std::size(want)));
  for (int i = 0; i < boardcount(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_STREQ(board_at(i)->path, want[i].path);
    EXPECT_EQ(board_at(i)->lifetime, want[i].life);
    EXPECT_EQ(board_at(i)->minlife, want[i].min);
  }
}

TEST_F(BoardTreeTest, SaveWritesTheFixedFormat) {
  spit("bulletin.vel", "all 30 1\n sub 60 10\n");
  readtree("info");
  ASSERT_TRUE(mbtreesave());
  // The leading blank of a sub-board counts as part of the name column, so the numbers line up on
  // both levels.
  EXPECT_EQ(slurp("bulletin.vel"),
            "; Velmora Bulletin Listfile\r\n;\r\nall        30   1\r\n sub       60  10\r\n");
}

TEST_F(BoardTreeTest, RebuildsFromDirectoriesAndSkipsBadNames) {
  platform::make_dir("info");
  platform::make_dir("info/all");
  platform::make_dir("info/all/sub");
  platform::make_dir("info/bad name");
  platform::make_dir("info/averyveryverylongname");
  platform::make_dir("info/.hidden");
  readtree("info");
  ASSERT_EQ(boardcount(), 2);
  EXPECT_STREQ(board_at(0)->path, "ALL");
  EXPECT_STREQ(board_at(1)->path, "ALL/SUB");
  EXPECT_TRUE(platform::exists("bulletin.vel"));
}

TEST_F(BoardTreeTest, FindboardByShortNameCallAndLetter) {
  spit("bulletin.vel", "all 30 1\n sub 60 10\nt 1\n");
  readtree("info");
  char n1[] = "all/sub", n2[] = "sub", n3[] = "t", n4[] = "dl1abc", n5[] = "nothere";
  EXPECT_EQ(findboard(n1, false), findboard(n2, false));
  EXPECT_STREQ(mctx().board.boarddir, "info/all/sub");
  EXPECT_STREQ(mctx().board.boardname, "SUB");
  EXPECT_EQ(mctx().hdr.lifetime, 60);
  EXPECT_EQ(findboard(n3, false), 0);
  EXPECT_GT(findboard(n3, true), 0);
  // Negative results stand for personal boxes: -1 while the user's directory is missing, -2 once
  // it exists. Boards give a positive number and unknown names 0, so a test for nonzero would mix
  // boards and users.
  EXPECT_EQ(findboard(n4, false), -1);
  EXPECT_STREQ(mctx().board.boarddir, "user/dl1abc");
  EXPECT_EQ(mctx().hdr.usermail, 1);
  platform::make_dir("user");
  platform::make_dir("user/dl1abc");
  char n6[] = "DL1ABC";
  EXPECT_EQ(findboard(n6, false), -2);
  EXPECT_EQ(findboard(n5, false), 0);
}

TEST_F(BoardTreeTest, MkboardCodesAndNameSafety) {
  spit("bulletin.vel", "all 30 1\n sub 60 10\n");
  readtree("info");
  // The calls build on each other: LINUX needs TECH as its parent, and the next call fails because
  // LINUX is then taken.
  EXPECT_EQ(mkboard("/", "TECH", false), 0);
  EXPECT_EQ(mkboard("TECH", "LINUX", false), 0);
  EXPECT_EQ(mkboard("/", "LINUX", false), 3);   // short name exists
  EXPECT_EQ(mkboard("/", "DL1ABC", false), 3);  // a call sign
  EXPECT_EQ(mkboard("NONE", "X1", false), 1);
  EXPECT_EQ(mkboard("ALL/SUB", "THIRD", false), 1);  // no third level
  const char* bad[] = {"..", "A/B", "A.B", "", "/X", "NINECHARS", "a b", "x\\y"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_EQ(mkboard("/", b, false), 4);
  }
  EXPECT_EQ(rmboard("TECH/LINUX"), 0);
  EXPECT_EQ(rmboard("TECH/LINUX"), 1);
  platform::make_dir("info");
  platform::make_dir("info/tech");
  spit("info/tech/5oco001", "x");
  // LINUX is already gone, so what blocks the removal is the file in the board's directory.
  EXPECT_EQ(rmboard("TECH"), 2);
}

TEST_F(BoardTreeTest, EightHundredBoardsAtMost) {
  readtree("info");
  for (int i = 0; i < kMaxBoards; ++i) {
    char name[9];
    snprintf(name, sizeof name, "B%03d", i);
    ASSERT_EQ(mkboard("/", name, true), 0) << i;
  }
  // The name is valid and unused, so code 2 comes from the full tree.
  EXPECT_EQ(mkboard("/", "ONEMORE", true), 2);
}

}  // namespace
}  // namespace velmora
