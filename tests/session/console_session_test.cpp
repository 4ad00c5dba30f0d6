// Whole console sessions on the kernel: login, the interpreter's own commands, paging, the
// error counter and the logbook line a session leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config/dialog.h"
#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "session/command.h"
#include "session/logbook.h"
#include "session/login.h"
#include "session/session_task.h"
#include "session_harness.h"
#include "util/time.h"

namespace velmora {
namespace {

using testing::console_text;

// login() feeds the keys to a console session and returns the console text. It does not clear that
// text itself, so a test that logs in again clears it first, or it could find output of the
// earlier session.
class ConsoleSession : public testing::session_test {
 protected:
  std::string login(const std::string& keys) {
    run_console(keys, [] {
      char call[8];
      if (getlogin(call)) sessionentry(call, "Console", "");
    });
    return console_text();
  }
};

// A dot at the login prompt stands for the sysop's call, here QX0SYS. The user record is read back
// after the session has ended, so the login count and the quit time show that it was saved.
TEST_F(ConsoleSession, DotLogsInTheSysopAndQuitEndsTheSession) {
  std::string out = login(".\nWHOAMI\nQUIT\n");
  EXPECT_NE(out.find("QX0BOX login: "), std::string::npos) << out;
  EXPECT_NE(out.find("You are (QX0SYS).\n"), std::string::npos) << out;
  EXPECT_NE(out.find("QX0SYS de QX0SYS>"), std::string::npos) << out;
  user_t u;
  char call[8] = "QX0SYS";
  ASSERT_EQ(loaduser(call, u, false), 1);
  EXPECT_EQ(u.logins, 1u);
  EXPECT_NE(u.lastquit, 0);
}

// Every form of a password change is carried out and reaches the logs masked.
TEST_F(ConsoleSession, PasswordsAreSetButNeverLogged) {
  // The three lines cover an equals sign, a tab before PW and the short form of TTYPW. The stored
  // password is still geheim7 after the second line, yet that line has to be masked as well.
  std::string out = login(".\nALTER PW=geheim7\nALTER\tPW x\nA T=tty9\nQUIT\n");
  user_t u;
  char call[8] = "QX0SYS";
  ASSERT_EQ(loaduser(call, u, false), 1);
  EXPECT_STREQ(u.password, "geheim7");
  EXPECT_STREQ(u.ttypw, "tty9");
  std::string cmdlog = testing::read_file("trace/cmdlog.vel");
  EXPECT_NE(cmdlog.find("ALTER PW=***\r\n"), std::string::npos) << cmdlog;
  EXPECT_NE(cmdlog.find("A T=***\r\n"), std::string::npos) << cmdlog;
  for (const char* f : {"trace/cmdlog.vel", "trace/syslog.vel", "trace/syslog_r.vel"}) {
    SCOPED_TRACE(f);
    std::string log = testing::read_file(f);
    EXPECT_EQ(log.find("geheim7"), std::string::npos) << log;
    EXPECT_EQ(log.find("tty9"), std::string::npos) << log;
    // The value x is searched together with its keyword, because a single letter could appear in a
    // log for other reasons.
    EXPECT_EQ(log.find("PW x"), std::string::npos) << log;
  }
}

// All three entries fail as calls, each with its own refusal, and the closing message follows the
// third. The loop restarts one character behind each hit, so every refusal is counted once.
TEST_F(ConsoleSession, InvalidCallsAreRefusedThreeTimes) {
  std::string out = login("x\n12\nabcdefgh\n");

  size_t n = 0;
  for (size_t p = 0; (p = out.find("\nlogin incorrect.\n", p)) != std::string::npos; ++p) n++;
  EXPECT_EQ(n, 3u) << out;
  EXPECT_NE(out.find("\nsorry.\n\n"), std::string::npos);
}

// Each unknown word adds 5 to the error counter. Six make 30 and the session still answers, the
// seventh makes 35 and ends it. WHOAMI waits in the input as a probe: its answer would show that
// the session went on.
TEST_F(ConsoleSession, UnknownWordsAnswerMessage81AndSevenEndTheSession) {
  std::string keys = ".\n";
  for (int i = 0; i < 7; ++i) keys += "XYZZY\n";
  keys += "WHOAMI\n";
  std::string out = login(keys);
  size_t n = 0;
  for (size_t p = 0; (p = out.find("Unknown or not allowed: XYZZY\n", p)) != std::string::npos; ++p)
    n++;
  EXPECT_EQ(n, 7u) << out;
  // The seventh made 35 errors: the session ended before WHOAMI.
  EXPECT_EQ(out.find("You are"), std::string::npos) << out;
}

TEST_F(ConsoleSession, CursorUpRepeatsThePreviousCommand) {
  // The bytes after WHOAMI are the escape sequence a terminal sends for cursor up. It recalls the
  // previous line, and the newline behind it submits that line, so the same answer must appear a
  // second time.
  std::string out = login(".\nWHOAMI\n\x1b[A\nQUIT\n");
  size_t first = out.find("You are (QX0SYS).");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("You are (QX0SYS).", first + 1), std::string::npos) << out;
}

TEST_F(ConsoleSession, CommandsWithoutTheirPartAnswerAsUnknownWords) {
  std::string out = login(".\nFIND\nQUIT\n");
  EXPECT_NE(out.find("Unknown or not allowed: FIND\n"), std::string::npos) << out;
}

// The whole input is available from the start, so the interpreter finds the next command waiting
// whenever it finishes one. Only then is the prompt left out.
TEST_F(ConsoleSession, TypeAheadRunsCommandsWithoutAPromptBetween) {
  std::string out;
  run_console(".\nCT\nQT\nBYE\n", [] {
    char call[8];
    if (getlogin(call)) sessionentry(call, "Console", "");
  });
  out = console_text();
  size_t ct = out.find("Last D N (CHECK) is set to:");
  size_t qt = out.find("Last QUIT is set to current time:");
  // Both positions must be valid before the text between them is cut out, since substr throws when
  // it starts beyond the end.
  ASSERT_NE(ct, std::string::npos) << out;
  ASSERT_NE(qt, std::string::npos) << out;
  // Keys were all waiting: no prompt between the two answers.
  EXPECT_EQ(out.substr(ct, qt - ct).find("de QX0SYS>"), std::string::npos) << out;
}

TEST_F(ConsoleSession, PagingStopsAtThePageLengthAndAnswersDecide) {
  struct row {
    const char* answer;
    bool rest_shown;
    bool quits;
  };
  const row rows[] = {
      {" ", true, false}, {"C", true, false}, {"A", false, false}, {"Q", false, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    console_text().clear();
    run_console(std::string(".\n") + r.answer + "\nWHOAMI\n", [] {
      char call[8];
      if (!getlogin(call)) return;
      // The session is opened with mblogin instead of sessionentry, so the test can set the page
      // length and produce the lines itself before any command is read.
      mblogin(call, 1, "Console");
      session_t* s = cur_session();
      s->user.lines = 5;
      s->user.lf = 6;
      for (int i = 1; i <= 9; ++i) {
        putf("line %d\n", i);
        // The loop has to ask after each line whether the user has stopped the output, otherwise
        // it would keep writing after A or Q.
        if (breakcheck()) break;
      }
      s = cur_session();
      // This separates A from Q. Both end the loop above, but only Q sets the quit flag, so after
      // A the WHOAMI line is still read and carried out.
      if (!s->quit) {
        char line[84];
        getline(line, 80, true);
        mbcommand(line, true);
      }
    });
    std::string out = console_text();
    EXPECT_NE(out.find("line 5+?>"), std::string::npos) << out;
    EXPECT_EQ(out.find("line 9") != std::string::npos, r.rest_shown) << out;
    EXPECT_EQ(out.find("You are") == std::string::npos, r.quits) << out;
  }
}

TEST_F(ConsoleSession, LogoutWritesTheLogbookLineThatLogShows) {
  login(".\nWHOAMI\nQUIT\n");
  std::string book = testing::read_file(logbook_path(clock_now()));
  // Searching backwards from position 0 can only match at the very start, so this tests that the
  // book begins with the header.
  ASSERT_EQ(book.rfind(std::string(kLogHeader).substr(0, 20), 0), 0u) << book;
  EXPECT_NE(book.find("QX0SYS "), std::string::npos) << book;
  // Flag column: sysop wins over the QUIT mark.
  size_t line2 = book.find('\n') + 1;
  // The length is checked first because the flag is read by its fixed column, index 51 of the line
  // behind the header.
  ASSERT_GT(book.size(), line2 + 52);
  EXPECT_EQ(book[line2 + 51], 'S') << book;
  EXPECT_NE(book.find("  via Console"), std::string::npos) << book;
  console_text().clear();
  login(".\nLOG\nQUIT\n");
  std::string out = console_text();
  EXPECT_NE(out.find("Log (max 20) "), std::string::npos) << out;
  // The first 20 characters of the stored line must come back in the output of LOG, which ties the
  // listing to the file.
  EXPECT_NE(out.find(book.substr(line2, 20)), std::string::npos) << out;
  // The count is 1 although this is the second login: a session's line is written at logout, and
  // the session running LOG has not ended yet.
  EXPECT_NE(out.find("1 entry.\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A command whose file is missing answers with a message instead of nothing at all.
TEST_F(ConsoleSession, CommandsWithoutTheirFilesSaySo) {
  struct row_t {
    const char* keys;
    const char* shown;
  } rows[] = {
      {"CRONTAB", "File crontab.vel cannot be opened.\n"},
      {"CRONTAB -I- x", "File crontab.vel cannot be opened.\n"},
      {"SLOG", "File trace/syslog.vel cannot be opened.\n"},
      {"PRIV abcd", "No PRIV password list on this station (pwlist.vel).\n"},
      {"SYSOP", "No sysop password is set on this station (passwd.vel).\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.keys);
    // Sessions write this log, so an earlier round can have left one behind, and SLOG would then
    // find it. Removing a file that does not exist is no error here.
    std::filesystem::remove("trace/syslog.vel");
    console_text().clear();
    std::string out = login(std::string(".\n") + r.keys + "\nQUIT\n");
    EXPECT_NE(out.find(r.shown), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The letters after MEM choose its order: -S lists the blocks from the smallest up.
TEST_F(ConsoleSession, MemOrdersFollowTheOptionLetters) {
  std::string out = login(".\nMEM -S\nQUIT\n");
  size_t head = out.find("Blk  Size Address  Task Name\n");
  ASSERT_NE(head, std::string::npos) << out;
  std::vector<unsigned> sizes;
  // Reads the table row by row from the line after the heading. The first line that does not start
  // with two numbers, such as the next prompt, ends it.
  for (size_t p = out.find('\n', head) + 1; p < out.size();) {
    size_t e = out.find('\n', p);
    std::string line = out.substr(p, e - p);
    unsigned blk = 0, size = 0;
    if (sscanf(line.c_str(), "%u %u", &blk, &size) != 2) break;
    sizes.push_back(size);
    p = e + 1;
  }
  // An empty list or a single size always counts as sorted, so the order check means something
  // only with several rows. Equal sizes next to each other are allowed.
  ASSERT_GT(sizes.size(), 2u) << out;
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << out;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The prompt's letters for the logged-in users (this session too) and the free memory are
// those of the station, not zero.
TEST_F(ConsoleSession, PromptShowsUsersAndFreeMemory) {
  std::string shown;
  // No login runs here. The call and the sysop flag are filled in by hand, and that is enough for
  // the session to be counted as one user.
  run_console("", [&] {
    session_t* s = cur_session();
    snprintf(s->call, sizeof s->call, "QX0SYS");
    s->sysop = 1;
    char out[kMacroOut + 8];
    expandmacros("[%o|%j|%s]", out, session_macro_values());
    // The buffer is gone when the lambda returns, so the text is copied out for the checks after
    // the kernel run.
    shown = out;
  });
  std::smatch m;
  // The anchors make the pattern cover the whole text, and the group captures the free memory. A
  // failed match ends the test, since the group would be empty and could not be converted to a
  // number.
  ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(^\[1\|#\|(\d+)\]$)"))) << shown;
  EXPECT_GT(std::stol(m[1].str()), 0);
}

}  // namespace
}  // namespace velmora
