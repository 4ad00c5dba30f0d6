// Reading and saving init.vel: the exact saved layout, the refusal to save without a valid
// box call, vel.ini, MYCALL completion, and saves that fail part-way.
#include "config/init_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "config/config_test_util.h"
#include "kernel/kernel_settings.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::read_file;
using testing::trace_mark;
using testing::write_file;

// The file a fresh start writes, line for line.
const char* const kDefaultFile =
    "; --- mailbox ---\n"
    "boxaddress MYCALL.#BAY.DEU.EU\n"
    "boxheader Velmora\n"
    "sysopcall ZZ9ZZZ\n"
    "savebroken 0\n"
    "infopath info\n"
    "userpath user\n"
    "remerase 1\n"
    "maxbids 8388608\n"
    "; --- packet interface ---\n"
    "mycall\n"
    "fwdssid 8\n"
    "; --- timers ---\n"
    "infolife 999\n"
    "userlife 999\n"
    "oldestfwd 30\n"
    "oldestbeacon 1\n"
    "fwdtimeout 60\n"
    "usrtimeout 0\n"
    "holdtime 0\n"
    "; --- logging ---\n"
    "tracelevel 1\n"
    "fwdtrace 0\n"
    "tcpiptrace 0\n"
    "eraselog 0\n"
    "; --- system ---\n"
    "disable 1\n"
    "sfonly 0\n"
    "usvsense 0\n"
    "watchdog 6\n"
    "timeslot 2\n"
    "dosinput 1\n"
    "summertime 1\n"
    "sysopbell 0\n"
    "crtsave 0\n"
    "pcisutc 0\n"
    "stimeoffset 1\n"
    "scrolldelay 1\n"
    "; --- user constraints ---\n"
    "paclen 0\n"
    "minpaclen 40\n"
    "maxpaclen 256\n"
    "mailbeacon 1\n"
    "altboardinfo 0\n"
    "timeoutwarning 1\n"
    "nounknownroute 0\n"
    "asklogin 0\n"
    "smoothheader 0\n"
    "userquota 0\n"
    "maxlogins 0\n"
    "userpw 1\n"
    "readlock 0\n"
    "createboard 1\n"
    "nopurge 0\n"
    "ltquery 0\n"
    "m_filter off\n"
    "; --- server ---\n"
    "tellmode 2\n"
    "oldumail 0\n"
    "defswaplf 2\n"
    "; --- user defaults ---\n"
    "defstatus 0\n"
    "defprompt (%b)-->\n"
    "defcmd D\n"
    "defhelp 2\n"
    "deflines 0\n"
    "deflf 0\n"
    "defidir ADEKLMWYZ\n"
    "defudir ADKLMTWYZ\n"
    "defilist ABDJQTWXY\n"
    "defulist ABDJQTWXY\n"
    "defiread ABDEILMPRTUWYZ\n"
    "defuread ABDEILMPRTUWYZ\n"
    "defcheck ABDEJLMWY\n"
    "defps \n"
    "defrea 0\n"
    "defhold 0\n"
    "defhttpsurface 1\n";

// Only the first occurrence is replaced. If `from` is not found the text comes back unchanged, so
// a wrong `from` shows up as a difference in the final comparison.
std::string replace_line(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Dates a file back, so that tests of newer against older do not depend on how quickly two files
// are written.
void set_age(const char* path, int seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Runs with the host in a zone of its own choosing; the zone of the machine comes back after.
class host_zone_scope {
 public:
  explicit host_zone_scope(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // remembers that there was a value at all, since an empty TZ is not the same as none.
    if (const char* old = getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    // The C library takes over a changed TZ reliably only after tzset, here and in the destructor.
    tzset();
  }
  ~host_zone_scope() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// The defaults' own zone (UTC+1 with summer time), so that a new file shows them.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The configuration is global, so it is put back to its defaults before and after each test. The
// zone is part of the fixture because a new init.vel takes its time offset and summer time from
// the host: kDefaultFile, with 1 for both, would not match on a machine in another zone.
class InitFileTest : public ::testing::Test {
 protected:
  void SetUp() override { cfg() = config_t{}; }
  void TearDown() override { cfg() = config_t{}; }
  host_zone_scope zone_{kCentralEurope};
  testing::temp_home home_;
};

TEST_F(InitFileTest, FreshStartWritesEveryDefaultInTheFixedLayout) {
  mbinitread();
  // kDefaultFile is kept with LF ends, while the station writes CR LF.
  EXPECT_EQ(read_file("init.vel"), crlf(kDefaultFile));
  // There was no earlier file to keep, so no backup may appear, and the working file init.$$$ must
  // be gone after the save.
  EXPECT_FALSE(fs::exists("init.bak"));
  EXPECT_FALSE(fs::exists("init.$$$"));
  EXPECT_EQ(cfg().mycalls, 0);  // MYCALL is no call sign, so there is nothing to complete
  EXPECT_EQ(cfg().disable, 1);
}

TEST_F(InitFileTest, StartWithInvalidBoxCallKeepsTheFileAndItsValues) {
  // The file has LF ends, a private comment and few keys. A save would change each of these, so
  // finding it unchanged proves that none took place.
  const std::string file = "userlife 5\n; sysop note\nboxaddress mycall.#bay.deu.eu\n";
  write_file("init.vel", file);
  trace_mark mark;
  mbinitread();
  EXPECT_EQ(read_file("init.vel"), file);
  EXPECT_NE(mark.since().find("parsave: BOXADDR not specified, not saved"), std::string::npos);
  // The refusal concerns writing only; the values read stay in force.
  EXPECT_EQ(cfg().userlife, 5);
}

TEST_F(InitFileTest, SavedValuesReadBackToTheSameFile) {
  // Chosen for their edges: calls in lower case that are saved in upper case, negative numbers,
  // and a maxbids above 2147483647, which a signed 32-bit number cannot hold.
  const char* lines[] = {"boxaddress qx0box.#nrw.deu.eu",
                         "boxheader Test Box",
                         "callformat 2",
                         "bidoffset 2",
                         "sysopbell -1",
                         "mycall qx0box-1 qx0box-9",
                         "defps ab",
                         "defrea -3",
                         "maxbids 4000000000",
                         "userquota -7",
                         "m_filter mf.sh",
                         "defprompt %b>"};
  for (const char* l : lines) {
    // The line goes in as a copy in a writable buffer, because mbinitbef takes a char array and
    // the literals must not be changed.
    char buf[80];
    snprintf(buf, sizeof buf, "%s", l);
    ASSERT_EQ(mbinitbef(buf, 1), 1) << l;
  }
  ASSERT_EQ(mbparsave(), 0);
  std::string first = read_file("init.vel");
  std::string expected = kDefaultFile;
  expected = replace_line(expected, "boxaddress MYCALL.#BAY.DEU.EU\nboxheader Velmora\n",
                          "boxaddress QX0BOX.#NRW.DEU.EU\nboxheader Test Box\n");
  // The default file has no callformat or bidoffset line. With these values both appear, each at
  // its fixed place: after sysopcall and after maxbids.
  expected = replace_line(expected, "sysopcall ZZ9ZZZ\n", "sysopcall ZZ9ZZZ\ncallformat 2\n");
  expected = replace_line(expected, "maxbids 8388608\n", "maxbids 4000000000\nbidoffset 2\n");
  expected = replace_line(expected, "mycall\n", "mycall QX0BOX-1 QX0BOX-9\n");
  // The value -1 is written as an unsigned 16-bit number, 65536 - 1 = 65535. The check after
  // reading back expects -1 again.
  expected = replace_line(expected, "sysopbell 0\n", "sysopbell 65535\n");
  expected = replace_line(expected, "userquota 0\n", "userquota -7\n");
  expected = replace_line(expected, "m_filter off\n", "m_filter mf.sh\n");
  expected = replace_line(expected, "defprompt (%b)-->\n", "defprompt %b>\n");
  expected = replace_line(expected, "defps \n", "defps AB\n");
  expected = replace_line(expected, "defrea 0\n", "defrea -3\n");
  EXPECT_EQ(first, crlf(expected));

  // Reading saves the file again and moves the former one to init.bak. Both being equal to the
  // first save shows that nothing changes in a round of reading and writing.
  mbinitread();
  EXPECT_EQ(read_file("init.vel"), first);
  EXPECT_EQ(read_file("init.bak"), first);
  EXPECT_EQ(cfg().sysopbell, -1);
  EXPECT_EQ(cfg().maxbids, 4000000000u);
  EXPECT_EQ(cfg().callformat, 2);
}

TEST_F(InitFileTest, UnknownLinesAreTracedWithTheirNumberFromZero) {
  write_file("init.vel",
             "boxadresse QX0BOX.#NRW.DEU.EU\r\n; note\r\nboxaddress qx0box.#nrw.deu.eu\r\n"
             "tcpiptrace 0\r\n");
  trace_mark mark;
  mbinitread();
  std::string traced = mark.since();
  // The misspelt key is in the first line, which counts as 0.
  EXPECT_NE(traced.find("ini: line 0: boxadresse QX0BOX.#NRW.DEU.EU"), std::string::npos) << traced;
  // The comment in the second line is no unknown key and must leave no trace.
  EXPECT_EQ(traced.find("line 1"), std::string::npos);
  // A bad line does not stop the reading: the box address two lines further on still counts.
  EXPECT_STREQ(cfg().boxcall, "QX0BOX");
}

// The save writes "tcpiptrace 0"; reading its own line back is no fault worth a trace.
TEST_F(InitFileTest, OwnTcpiptraceLineIsReadWithoutEffectOrTrace) {
  // The first call creates the file with the line in question. The mark is set after it, so that
  // only the trace of the second call is examined.
  mbinitread();
  ASSERT_NE(read_file("init.vel").find("\r\ntcpiptrace 0\r\n"), std::string::npos);
  trace_mark mark;
  mbinitread();
  EXPECT_EQ(mark.since().find("tcpiptrace"), std::string::npos) << mark.since();
  EXPECT_NE(read_file("init.vel").find("\r\ntcpiptrace 0\r\n"), std::string::npos);
  // The word is still no abbreviation of the keys before it.
  char line[] = "t 3";
  ASSERT_EQ(mbinitbef(line, 0), 1);
  EXPECT_EQ(kernel_settings().tracelevel, 3);
}

TEST(HostZoneTest, NewFileTakesOffsetAndSummerTimeFromTheHostZone) {
  struct zone_case {
    const char* tz;
    int offset, summer;
  };
  // In a TZ text the sign is reversed: EST5 lies five hours behind UTC. The expected offset is the
  // standard one without the summer hour, so Central Europe gives 1 in July, not 2. Half hours are
  // dropped: 5:30 becomes 5.
  const zone_case cases[] = {
      {"UTC0", 0, 0},
      {kCentralEurope, 1, 1},
      {"EST5EDT,M3.2.0,M11.1.0", -5, 1},
      {"<+0530>-5:30", 5, 0},
      // Southern summer falls on dates the station's rule does not know: no correction.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 10, 0},
      {"<-03>3", -3, 0},
  };
  const int64_t july_2026 = 1783000000;
  for (const zone_case& c : cases) {
    SCOPED_TRACE(c.tz);
    host_zone_scope zone(c.tz);
    // No case expects 99, so a result that was never filled in fails the comparison.
    int16_t offset = 99, summer = 99;
    ASSERT_TRUE(host_zone_defaults(july_2026, offset, summer));
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(summer, c.summer);
    // Each zone needs an empty home, since only a new file takes its values from the host.
    // mbinitread is given no date, so the lines must come out the same in whatever season the test
    // runs.
    testing::temp_home home;
    cfg() = config_t{};
    mbinitread();
    std::string file = read_file("init.vel");
    EXPECT_NE(file.find("\r\nstimeoffset " + std::to_string(c.offset) + "\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\nsummertime " + std::to_string(c.summer) + "\r\n"), std::string::npos);
    cfg() = config_t{};
  }
}

TEST(HostZoneTest, ExistingFileKeepsItsLocalTime) {
  // The host would give 0 for both values, so the 2 and 1 below can only come from the file.
  host_zone_scope zone("UTC0");
  testing::temp_home home;
  cfg() = config_t{};
  write_file("init.vel", "boxaddress qx0box.#nrw.deu.eu\r\nstimeoffset 2\r\nsummertime 1\r\n");
  mbinitread();
  EXPECT_EQ(kernel_settings().stimeoffset, 2);
  EXPECT_EQ(kernel_settings().summertime, 1);
  std::string file = read_file("init.vel");
  EXPECT_NE(file.find("\r\nstimeoffset 2\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\nsummertime 1\r\n"), std::string::npos);
  // A file without the lines has the defaults: only a new file asks the host.
  write_file("init.vel", "boxaddress qx0box.#nrw.deu.eu\r\n");
  mbinitread();
  // This is the built-in default; the host's zone would have given 0.
  EXPECT_EQ(kernel_settings().stimeoffset, 1);
  cfg() = config_t{};
}

TEST_F(InitFileTest, MycallIsCompletedAfterTheSave) {
  write_file("init.vel", "boxaddress qx0box.#nrw.deu.eu\nmycall qx0box-1\n");
  mbinitread();
  ASSERT_EQ(cfg().mycalls, 2);
  // The one call given keeps its place and a second with SSID 7 is added behind it.
  EXPECT_STREQ(cfg().mycall[0], "QX0BOX-1");
  EXPECT_STREQ(cfg().mycall[1], "QX0BOX-7");
  // The file was saved before the call was added, so it still shows the sysop's own line. Only the
  // next save, below, writes both calls.
  EXPECT_NE(read_file("init.vel").find("\r\nmycall QX0BOX-1\r\n"), std::string::npos);
  ASSERT_EQ(mbparsave(), 0);
  EXPECT_NE(read_file("init.vel").find("\r\nmycall QX0BOX-1 QX0BOX-7\r\n"), std::string::npos);
}

TEST_F(InitFileTest, EmptyMycallBecomesTheBoxCallWithTwoSsids) {
  write_file("init.vel", "boxaddress qx0box.#nrw.deu.eu\nmycall\n");
  mbinitread();
  ASSERT_EQ(cfg().mycalls, 2);
  // With no call given, both entries are made from the box call, with SSIDs 8 and 7.
  EXPECT_STREQ(cfg().mycall[0], "QX0BOX-8");
  EXPECT_STREQ(cfg().mycall[1], "QX0BOX-7");
}

TEST_F(InitFileTest, RereadingReturnsMissingKeysToTheirDefaults) {
  write_file("init.vel", "boxaddress qx0box.#nrw\nuserlife 5\n");
  mbinitread();
  EXPECT_EQ(cfg().userlife, 5);
  // Changes a value in memory only, without a line in the file. The second reading must undo this
  // one as well as userlife, so it has to start from the defaults and not from the values in
  // force.
  char line[] = "paclen 100";
  ASSERT_EQ(mbinitbef(line, 0), 1);
  write_file("init.vel", "boxaddress qx0box.#nrw\n");
  mbinitread();
  EXPECT_EQ(cfg().userlife, 999);
  EXPECT_EQ(cfg().paclen, 0);
}

TEST_F(InitFileTest, NewerVelIniReplacesInitVel) {
  write_file("init.vel", "boxaddress qx0box.#nrw\nuserlife 5\n");
  // Puts init.vel clearly behind vel.ini, which is written right after it.
  set_age("init.vel", 100);
  write_file("vel.ini", "boxaddress qx0box.#nrw\nuserlife 7\n");
  mbinitread();
  EXPECT_EQ(cfg().userlife, 7);
  // vel.ini is used up. Were it left there, its values could replace init.vel again at a later
  // start.
  EXPECT_FALSE(fs::exists("vel.ini"));
  EXPECT_EQ(read_file("init.vel").find("userlife 5"), std::string::npos);
  // The replaced settings must not survive in the backup either.
  EXPECT_EQ(read_file("init.bak").find("userlife 5"), std::string::npos);
}

TEST_F(InitFileTest, OlderVelIniIsLeftAlone) {
  write_file("vel.ini", "boxaddress qx0box.#nrw\nuserlife 7\n");
  // The reverse case: the older vel.ini is neither read nor removed.
  set_age("vel.ini", 100);
  write_file("init.vel", "boxaddress qx0box.#nrw\nuserlife 5\n");
  mbinitread();
  EXPECT_EQ(cfg().userlife, 5);
  EXPECT_TRUE(fs::exists("vel.ini"));
}

TEST_F(InitFileTest, VelIniWithoutInitVelIsUsed) {
  write_file("vel.ini", "boxaddress qx0box.#nrw\nuserlife 7\n");
  mbinitread();
  EXPECT_EQ(cfg().userlife, 7);
  // With no init.vel there is no age to compare; vel.ini is taken and used up all the same.
  EXPECT_FALSE(fs::exists("vel.ini"));
}

TEST_F(InitFileTest, TailOfAnOverlongLineIsNotReadAsALine) {
  // "maxlogins 5" follows the 254 characters without a line end. A reader that took the next
  // bufferful for a new line would set maxlogins, although the text is the end of a comment. The
  // real next line, userlife, must still be read.
  std::string comment = "; " + std::string(252, 'x');  // 254 characters, one buffer full
  write_file("init.vel", "boxaddress qx0box.#nrw\n" + comment + "maxlogins 5\nuserlife 6\n");
  trace_mark mark;
  mbinitread();
  EXPECT_EQ(cfg().maxlogins, 0);
  EXPECT_EQ(cfg().userlife, 6);
  EXPECT_EQ(mark.since().find("ini: line"), std::string::npos) << mark.since();
}

// ---- Saves that fail ---------------------------------------------------------------------

class InitSaveFailureTest : public InitFileTest {
 protected:
  // Lays out a good file and a backup that differ in userlife, 5 against 4, so that a mix-up of
  // the two would be noticed as well as a loss.
  void SetUp() override {
    InitFileTest::SetUp();
    write_file("init.vel", good_);
    write_file("init.bak", backup_);
    char line[] = "boxaddress qx0box.#nrw.deu.eu";
    // A valid box call must be in memory, since mbparsave refuses to save without one and the
    // tests would never reach the file step that is meant to fail.
    ASSERT_EQ(mbinitbef(line, 1), 1);
  }
  void expect_files_kept() {
    // good_ has just two lines, so even a complete save would show as a difference, not only a
    // damaged file.
    EXPECT_EQ(read_file("init.vel"), good_);
    EXPECT_EQ(read_file("init.bak"), backup_);
  }
  const std::string good_ = "boxaddress qx0box.#nrw.deu.eu\r\nuserlife 5\r\n";
  const std::string backup_ = "boxaddress qx0box.#nrw.deu.eu\r\nuserlife 4\r\n";
};

TEST_F(InitSaveFailureTest, WriteErrorKeepsInitVelAndBackup) {
  // On Linux /dev/full can be opened, but writing to it fails with "no space left", errno 28. With
  // buffered output the error may show only at the flush or close, so the save has to check those
  // before it renames anything.
  fs::create_symlink("/dev/full", "init.$$$");
  trace_mark mark;
  EXPECT_EQ(mbparsave(), -1);
  expect_files_kept();
  EXPECT_NE(mark.since().find("mbparsave: errno=28"), std::string::npos) << mark.since();
}

TEST_F(InitSaveFailureTest, UnopenableNewFileKeepsInitVelAndBackup) {
  // A directory under the working name makes the opening itself fail, with errno 21 (is a
  // directory), before a byte is written.
  fs::create_directory("init.$$$");
  trace_mark mark;
  EXPECT_EQ(mbparsave(), -1);
  expect_files_kept();
  EXPECT_NE(mark.since().find("mbparsave: fopen errno=21"), std::string::npos) << mark.since();
}

TEST_F(InitSaveFailureTest, FailedBackupRenameKeepsInitVel) {
  fs::remove("init.bak");
  // A file cannot be renamed over a directory, and the entry inside keeps it from being removed as
  // an empty one. The old backup file has to go first, because the directory takes its name.
  fs::create_directories("init.bak/keep");
  trace_mark mark;
  EXPECT_EQ(mbparsave(), -1);
  // The step that fails is moving init.vel aside, so the good file must still be under its own
  // name.
  EXPECT_EQ(read_file("init.vel"), good_);
  EXPECT_TRUE(fs::is_directory("init.bak/keep"));
  EXPECT_NE(mark.since().find("mbparsave: rename init.vel"), std::string::npos) << mark.since();
}

TEST_F(InitSaveFailureTest, LeftoverNewFileIsOverwrittenByTheNextSave) {
  // Longer than the file to be saved, so a save that did not cut the old content off would leave a
  // tail of it. The saved text has no small z, which makes one a sure sign of the leftover.
  write_file("init.$$$", std::string(10000, 'z'));
  EXPECT_EQ(mbparsave(), 0);
  std::string saved = read_file("init.vel");
  EXPECT_EQ(saved.find('z'), std::string::npos);
  EXPECT_NE(saved.find("boxaddress QX0BOX.#NRW.DEU.EU\r\n"), std::string::npos);
  // After a save that worked, the backup is the former init.vel and no longer the older backup_.
  EXPECT_EQ(read_file("init.bak"), good_);
  EXPECT_FALSE(fs::exists("init.$$$"));
}

}  // namespace
}  // namespace velmora
