// Sysop command lines at the console: the commands that exist are carried out, a setting line
// goes to the configuration and is saved, anything else answers as an unknown word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config.h"
#include "platform/disk.h"
#include "session/login.h"
#include "session/session_task.h"
#include "session/tell.h"
#include "session_harness.h"
#include "store/board_tree.h"
#include "store/disk_guard.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::console_text;

class SysopCommands : public testing::session_test {
 protected:
  std::string run(const std::string& keys) {
    run_console(keys, [] {
      char call[8];
      if (getlogin(call)) sessionentry(call, "Console", "");
    });
    return console_text();
  }
};

TEST_F(SysopCommands, SettingLineIsAppliedSavedAndShown) {
  std::string out = run(".\nfwdtrace 3\nQUIT\n");
  EXPECT_EQ(cfg().fwdtrace, 3);
  std::string init = testing::read_file("init.vel");
  EXPECT_NE(init.find("fwdtrace 3\r\n"), std::string::npos);
  // The saved line is shown back to the sysop.
  EXPECT_NE(out.find("fwdtrace 3\n"), std::string::npos) << out;
}

TEST_F(SysopCommands, BuiltCommandsRunAndOthersAreUnknownWords) {
  std::string out = run(".\nCFGFLEX\nTNC\nRPRG x\nSHUTDOWN\nQUIT\n");
  EXPECT_NE(out.find("Syntax: CFGFLEX <flexcall> (cfgflex.vel must exist)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("tnc"), std::string::npos) << out;
  // A binary transfer of a file that is not there says so.
  EXPECT_NE(out.find(msgf(170, "x")), std::string::npos) << out;
  // SHUTDOWN asks for the orderly stop (the harness's kernel stops with it): it is no
  // unknown word, and the session ends before the QUIT typed after it.
  EXPECT_EQ(out.find(msgf(81, "SHUTDOWN")), std::string::npos) << out;
  EXPECT_EQ(out.find("Thank you for your visit"), std::string::npos) << out;
}

// DISABLE and ENABLE close and open the box for good; "disable 0" is the setting, as init.vel
// writes it. Each is the sysop's word and ends a closing by a full disk.
TEST_F(SysopCommands, DisableAndEnableAreTheSysopsWord) {
  struct {
    const char* line;
    int16_t before;
    int16_t after;
    const char* answer;
  } cases[] = {
      {"DISABLE", 0, 1, "Box disabled\n"}, {"ENABLE", 1, 0, "Box enabled\n"},
      {"disable 0", 1, 0, "disable 0\n"},  {"disable=0", 1, 0, "disable 0\n"},
      {"DISABLE 1", 0, 1, "disable 1\n"},  {"enable", 1, 0, "Box enabled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    cfg().disable = c.before;
    cfg().diskclosed = c.before == 1;
    std::string out = run(".\n" + std::string(c.line) + "\nQUIT\n");
    EXPECT_NE(out.find(c.answer), std::string::npos) << out;
    EXPECT_EQ(cfg().disable, c.after);
    EXPECT_FALSE(cfg().diskclosed);
    std::string want = "disable " + std::to_string(c.after) + "\r\n";
    EXPECT_NE(testing::read_file("init.vel").find(want), std::string::npos);
  }
}

TEST_F(SysopCommands, SysopIsWarnedOfAFullDiskAtLogin) {
  platform::manual_disk disk;
  platform::set_disk_source(&disk);
  for (uint64_t kb : {uint64_t(0), uint64_t(999), uint64_t(5000)}) {
    SCOPED_TRACE(kb);
    disk.free_kb = kb;
    console_text().clear();
    std::string out = run(".\nQUIT\n");
    EXPECT_EQ(out.find("***************** Disk is full *****************\n") != std::string::npos,
              kb < 1000)
        << out;
  }
  platform::set_disk_source(nullptr);
}

// TELL and PING send a request only to a mailbox the forwarding knows a way to, and create the
// boards T and PING for the requests and answers.
TEST_F(SysopCommands, TellAndPingRequestsAnswers) {
  set_tell_route(tell_route_t{[](const char* box) { return strcmp(box, "QX0FAR") == 0; },
                              [](const char*, const char*) { return true; }});
  cfg().tellmode = 1;
  const std::string long_cmd(47, 'X');
  struct {
    std::string line;
    std::string answer;
  } cases[] = {
      {"TELL", "Syntax: TELL <bbs> <remote-command>\n"},
      {"TELL QX0FAR", msgf(10)},
      {"TELL QX0FAR " + long_cmd, msgf(125)},
      {"TELL QX0UNK DIR", msgf(18, "QX0UNK")},
      {"TELL QX0FAR dir boards@x", msgf(7, 2, "QX0FAR") + " " + msgf(8)},
      {"PING", "Syntax: PING <bbs>\n"},
      {"PING QX0UNK", msgf(18, "QX0UNK")},
      {"PING QX0FAR", msgf(7, 2, "QX0FAR") + " " + msgf(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    console_text().clear();
    std::string out = run(".\n" + c.line + "\nQUIT\n");
    EXPECT_NE(out.find(c.answer), std::string::npos) << out;
  }
  char t[] = "T", ping[] = "PING";
  EXPECT_GT(findboard(t, true), 0);
  EXPECT_GT(findboard(ping, true), 0);
  cfg().tellmode = 0;
  console_text().clear();
  EXPECT_NE(run(".\nTELL QX0FAR DIR\nQUIT\n").find(msgf(165, "TELL")), std::string::npos);
  set_tell_route(tell_route_t{});
}

}  // namespace
}  // namespace velmora
