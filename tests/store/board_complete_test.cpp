// Board name completion.
#include "store/board_complete.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora {
namespace {

const char* const kBoards[] = {"TECH", "TEST", "SOFT/LINUX", "SOFT/LINKS", "ALL", "HAM/DX"};
const char* board_path(void*, int i) { return kBoards[i]; }
board_list_t boards() { return {6, board_path, nullptr}; }
int g_ambiguous = 0;
void note_ambiguous(const char*) { g_ambiguous++; }

TEST(BoardComplete, Cases) {
  struct Case {
    const char* name;
    const char* result;
    board_completion how;
  };
  const Case cases[] = {
      {"TE", "", board_completion::kAmbiguous},
      {"TEC", "TECH", board_completion::kReplaced},
      {"TEST", "TEST", board_completion::kKept},
      {"tec", "TECH", board_completion::kReplaced},
      {"LINU", "LINUX", board_completion::kReplaced},
      {"LIN", "", board_completion::kAmbiguous},
      {"D", "D", board_completion::kKept},            // one character
      {"DL1ABC", "DL1ABC", board_completion::kKept},  // a call sign
      {"XYZ", "XYZ", board_completion::kKept},        // no candidate
      {"DX", "DX", board_completion::kKept},          // short name below HAM
      {"HAM", "HAM", board_completion::kKept},        // the part before '/' is not a short name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char name[20];
    std::snprintf(name, sizeof name, "%s", c.name);
    g_ambiguous = 0;
    EXPECT_EQ(boardcomplete(name, sizeof name, boards(), note_ambiguous), c.how);
    EXPECT_STREQ(name, c.result);
    EXPECT_EQ(g_ambiguous, c.how == board_completion::kAmbiguous ? 1 : 0);
  }
  // A completion that does not fit the caller's buffer leaves the name alone.
  char small[5] = "LINU";
  EXPECT_EQ(boardcomplete(small, sizeof small, boards(), nullptr), board_completion::kKept);
  EXPECT_STREQ(small, "LINU");
}

}  // namespace
}  // namespace velmora
