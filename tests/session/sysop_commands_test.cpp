// Sysop command lines at the console: the commands that exist are carried out, a setting line
// goes to the configuration and is saved, anything else answers as an unknown word.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "session/login.h"
#include "session/session_task.h"
#include "session_harness.h"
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
  std::string out = run(".\nCFGFLEX\nTNC\nSHUTDOWN\nQUIT\n");
  EXPECT_NE(out.find("Syntax: CFGFLEX <flexcall> (cfgflex.vel must exist)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("tnc"), std::string::npos) << out;
  // SHUTDOWN belongs to a part that is not built: it must not pretend.
  EXPECT_NE(out.find("SHUTDOWN"), std::string::npos);
  EXPECT_FALSE(stopstate().stopreq);
}

}  // namespace
}  // namespace velmora
