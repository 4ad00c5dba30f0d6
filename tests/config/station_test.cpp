// The default station: shipped files installed into a home without replacing the station's
// own, and the demo settings written only into a home without a configuration.
#include "config/station.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.h"
#include "config/config_test_util.h"
#include "config/init_file.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::trace_mark;
using testing::write_file;

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg() = config_t{};
    data_ = home_.path() + "/shipped";
    fs::create_directories(data_ + "/msg");
    write_file(data_ + "/msg/messages.gb", "1 Hello\r\n");
    write_file(data_ + "/msg/help.gb", "help\r\n");
    write_file(data_ + "/msg/.gitattributes", "* -text\n");
    write_file(data_ + "/msg/catalog.tsv", "1\tHello\n");
    write_file(data_ + "/CATALOG.md", "# notes\n");
    write_file(data_ + "/speech.vel", "gb\r\n");
    write_file(data_ + "/crontab.vel", "3 * * * * forward\r\n");
  }
  void TearDown() override { cfg() = config_t{}; }
  testing::temp_home home_;
  std::string data_;
};

TEST_F(StationTest, NewHomeGetsEveryStationFile) {
  EXPECT_EQ(station_install(data_), 4);
  EXPECT_EQ(read_file("msg/messages.gb"), "1 Hello\r\n");
  EXPECT_EQ(read_file("msg/help.gb"), "help\r\n");
  EXPECT_EQ(read_file("speech.vel"), "gb\r\n");
  EXPECT_EQ(read_file("crontab.vel"), "3 * * * * forward\r\n");
  for (const char* notes : {"msg/.gitattributes", "msg/catalog.tsv", "CATALOG.md"}) {
    EXPECT_FALSE(fs::exists(notes)) << notes;
  }
  EXPECT_FALSE(fs::exists("msg/messages.gb.$$$"));
}

TEST_F(StationTest, StationsOwnFilesAreNeverReplaced) {
  fs::create_directories("msg");
  write_file("speech.vel", "dl\r\n");
  write_file("msg/messages.gb", "1 Edited\r\n");
  EXPECT_EQ(station_install(data_), 2);
  EXPECT_EQ(read_file("speech.vel"), "dl\r\n");
  EXPECT_EQ(read_file("msg/messages.gb"), "1 Edited\r\n");
  EXPECT_EQ(station_install(data_), 0);
}

// A copy that could not be finished leaves no station file behind, so that the next start
// installs it again; a temporary file left by a copy cut short is replaced, not kept.
TEST_F(StationTest, CopiesGoThroughATemporaryName) {
  fs::create_directories("msg/messages.gb.$$$");  // the temporary name cannot be written
  write_file("speech.vel.$$$", "torn");           // left by an earlier start cut short
  trace_mark mark;
  EXPECT_EQ(station_install(data_), 3);
  EXPECT_FALSE(fs::exists("msg/messages.gb"));
  EXPECT_NE(mark.since().find("station: install msg/messages.gb"), std::string::npos);
  EXPECT_EQ(read_file("speech.vel"), "gb\r\n");
  EXPECT_FALSE(fs::exists("speech.vel.$$$"));
  fs::remove("msg/messages.gb.$$$");
  EXPECT_EQ(station_install(data_), 1);
  EXPECT_EQ(read_file("msg/messages.gb"), "1 Hello\r\n");
  EXPECT_FALSE(fs::exists("msg/messages.gb.$$$"));
}

// The board tree comes only with a new home: a station with boards of its own but no
// bulletin.vel keeps the tree its directories give.
TEST_F(StationTest, BoardTreeOnlyForANewHome) {
  write_file(data_ + "/bulletin.vel", "all 30 1\r\n");
  struct row_t {
    const char* before;  // what the home holds already
    bool installed;
  } rows[] = {{"", true}, {"info/tech/list.vel", false}, {"init.vel", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.before);
    for (const char* f : {"bulletin.vel", "init.vel"}) fs::remove(f);
    fs::remove_all("info");
    if (r.before[0]) {
      fs::create_directories(fs::path(r.before).parent_path().empty()
                                 ? fs::path(".")
                                 : fs::path(r.before).parent_path());
      write_file(r.before, "x");
    }
    (void)station_install(data_);
    EXPECT_EQ(fs::exists("bulletin.vel"), r.installed);
  }
}

TEST_F(StationTest, MissingDataDirectoryIsReportedAndTheStationGoesOn) {
  trace_mark mark;
  EXPECT_EQ(station_install(home_.path() + "/nothing"), -1);
  EXPECT_NE(mark.since().find("station: no station data in"), std::string::npos);
}

TEST_F(StationTest, DataDirectoryComesFromTheEnvironmentFirst) {
  setenv("VELMORA_DATA", data_.c_str(), 1);
  EXPECT_EQ(station_data_dir(), data_);
  unsetenv("VELMORA_DATA");
  EXPECT_FALSE(station_data_dir().empty());
  EXPECT_NE(station_data_dir(), data_);
}

TEST_F(StationTest, DemoSettingsMakeAReadyStation) {
  EXPECT_EQ(station_demo_seed(), 1);
  mbinitread();
  EXPECT_STREQ(cfg().boxaddress, "N0BBS.#LOCAL.USA.NOAM");
  EXPECT_STREQ(cfg().boxcall, "N0BBS");
  // The sysop has a call of its own, so that it can name the box as its home mailbox.
  EXPECT_STREQ(cfg().sysopcall, "N0CALL");
  EXPECT_EQ(cfg().disable, 0);
  ASSERT_EQ(cfg().mycalls, 2);
  EXPECT_STREQ(cfg().mycall[0], "N0BBS-8");
  EXPECT_STREQ(cfg().mycall[1], "N0BBS-7");
  std::string saved = read_file("init.vel");
  EXPECT_NE(saved.find("\r\nboxaddress N0BBS.#LOCAL.USA.NOAM\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\ndisable 0\r\n"), std::string::npos);
}

TEST_F(StationTest, DemoSettingsNeverReplaceAConfiguration) {
  const std::string own = "boxaddress qx0box.#nrw\r\ndisable 1\r\n";
  write_file("init.vel", own);
  EXPECT_EQ(station_demo_seed(), 0);
  EXPECT_EQ(read_file("init.vel"), own);
  fs::remove("init.vel");
  write_file("vel.ini", own);
  EXPECT_EQ(station_demo_seed(), 0);
  EXPECT_FALSE(fs::exists("init.vel"));
}

std::string g_console;

// The greeting as the console shows it, with the hints added and dropped by `steps` first.
std::string greeting_after(const std::function<void()>& steps) {
  station_clear_login_hints();
  steps();
  g_console.clear();
  output_devices_t dev;
  dev.console = [](int c) { g_console += char(c); };
  set_output_devices(dev);
  platform::manual_clock clock;  // the kernel's round ends without waiting
  platform::set_clock(&clock);
  testing::run_kernel([] {
    t_task(t_tid())->outdev = kDevConsole;
    station_greeting();
  });
  platform::set_clock(nullptr);
  set_output_devices(output_devices_t{});
  station_clear_login_hints();
  return g_console;
}

// Each way in stands once, in the order it came up; a way that closed is not offered.
TEST_F(StationTest, GreetingNamesEachOpenWayInOnce) {
  const std::string console = "Log in at the console.\n";
  const std::string tcp1 = "Log in with telnet 127.0.0.1 6300.\n";
  const std::string tcp2 = "Log in with telnet 127.0.0.1 6301.\n";
  const std::string none = "No login is open: the console has no input and no TCP port listens.\n";
  struct step_case {
    const char* name;
    std::function<void()> steps;
    std::string want;
  };
  const step_case cases[] = {
      {"none", [] {}, none},
      {"both",
       [] {
         station_add_login_hint("console", "at the console");
         station_add_login_hint("tcp", "with telnet 127.0.0.1 6300");
       },
       console + tcp1},
      {"reopened on another port",
       [] {
         station_add_login_hint("tcp", "with telnet 127.0.0.1 6300");
         station_add_login_hint("console", "at the console");
         station_add_login_hint("tcp", "with telnet 127.0.0.1 6301");
       },
       tcp2 + console},
      {"closed",
       [] {
         station_add_login_hint("console", "at the console");
         station_add_login_hint("tcp", "with telnet 127.0.0.1 6300");
         station_drop_login_hint("tcp");
         station_drop_login_hint("agw");
       },
       console},
      {"all closed",
       [] {
         station_add_login_hint("console", "at the console");
         station_drop_login_hint("console");
       },
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = greeting_after(c.steps);
    size_t from = out.find('\n');
    size_t to = out.rfind("Stop with");
    ASSERT_NE(from, std::string::npos) << out;
    ASSERT_NE(to, std::string::npos) << out;
    EXPECT_EQ(out.substr(from + 1, to - from - 1), c.want);
  }
}

}  // namespace
}  // namespace velmora
