// The configuration line parser: keys and their abbreviations, values with their checks and
// corrections, comment handling for file lines and the sysop's command lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_test_util.h"
#include "config/init_file.h"
#include "kernel/kernel_settings.h"
#include "support/kernel_harness.h"
#include "util/options.h"

namespace velmora {
namespace {

using testing::trace_mark;

// Each test pushes single configuration lines through parse into mbinitbef and then looks at three
// things: the return code, the values left in cfg() or kernel_settings(), and the correction text
// in the trace. The large table test resets cfg() for each entry, applies its preparatory lines,
// marks the trace and only then parses the line under test, so that order must stay. The other two
// tests go over the key names and over settings that keep their value whatever the line says. The
// configuration is global state, which is why the fixture replaces it before and after each test.
class InitLineTest : public ::testing::Test {
 protected:
  void SetUp() override { cfg() = config_t{}; }
  void TearDown() override { cfg() = config_t{}; }
  testing::temp_home home_;
};

// mbinitbef takes a plain char pointer, so the text is copied into a writable buffer rather than
// passing a literal. The buffer holds 299 characters and the terminator, and snprintf silently
// cuts anything longer, so a longer test line would not arrive whole. Without a second argument
// the line counts as one from the file.
int parse(const char* text, int fromfile = 1) {
  char line[300];
  snprintf(line, sizeof line, "%s", text);
  return mbinitbef(line, fromfile);
}

// Expected option sets go through the same conversion as the parser's own type, so the checks
// compare sets of letters and do not depend on the bit layout. For example, "defps a1-z" must
// equal letters("AZ"): case is folded, and the digit and the dash add nothing.
uint32_t letters(const char* s) { return option_letters(s); }

// One table entry: what to prepare, the line to parse, and the three expectations about return
// code, stored values and trace.
struct line_case_t {
  // Needed where a check depends on an earlier setting. "callformat 1" is judged against the box
  // call: after qx0box it is stored as 1, after w1aw it becomes 2 with a correction in the trace.
  // Likewise "maxpaclen 80" is only too small because "minpaclen 100" came first.
  std::vector<const char*> before;  // lines from the file applied first
  const char* line;
  // 1 stands for a file line, 0 for a sysop's command, and the two are split differently. In a
  // file line a tab separates key and value and a semicolon starts a comment, so "boxheader a;b"
  // stores "a". In a command the semicolon stays in the text, giving "a;b", and "paclen<tab>100"
  // is refused with 0.
  int fromfile;
  // 1 means the line was accepted, which includes empty lines, comments, section headings, keys
  // without a value and values that had to be corrected. 0 is expected for an unknown or overlong
  // key and for a line with no key before the equals sign.
  int result;
  // Receives cfg() after the line was parsed. Settings that live in the kernel are read through
  // kernel_settings() inside the lambda, which then ignores its argument.
  std::function<bool(const config_t&)> check;
  const char* trace;  // expected correction text, or nullptr for none
};

// Entries are grouped by kind of value and mostly come in pairs around a limit. For paclen, 40 and
// 255 are stored, while 30, 256 and -40 give 0 with a correction text; 0 itself is valid and
// leaves no trace. When a limit changes, both sides of the pair have to move with it.
TEST_F(InitLineTest, LinesApplyTheirValuesWithCorrections) {
  // Untouched defaults, captured by reference in the entries whose line must be refused, so they
  // can show that the address did not change. The lambdas run only inside this function, so the
  // reference stays valid.
  const config_t d{};
  // Some expected numbers are results of conversion rather than the number typed. "userquota
  // 70000" ends as 4464, because 70000 - 65536 = 4464 is what remains in 16 bits. "maxbids 1000"
  // is raised to 131072, yet 4000000000 is kept, so that value has to stay unsigned. "oldestbeacon
  // 5000" falls to 1 while 1000 is stored as it is, and 0 for infolife or oldestfwd turns into
  // 999.
  const std::vector<line_case_t> cases = {
      // Keys and abbreviations.
      {{},
       "boxadresse QX0BOX.#NRW.DEU.EU",
       1,
       0,
       [&](const config_t& c) { return !strcmp(c.boxaddress, d.boxaddress); },
       nullptr},
      {{},
       "box=qx0box.#nrw.deu.eu ; comment",
       1,
       1,
       [](const config_t& c) {
         // "box" also begins BOXHEADER, but the abbreviation must reach the address, just as "MAX
         // 3" must set maxlogins and leave maxbids alone. Adding or moving keys can change which
         // one a short form finds. The blank before the semicolon must not end up in the stored
         // address.
         return !strcmp(c.boxaddress, "QX0BOX.#NRW.DEU.EU") && !strcmp(c.boxcall, "QX0BOX");
       },
       nullptr},
      {{},
       "boxaddress qx0box-3.#nrw",
       1,
       1,
       [](const config_t& c) {
         // The SSID stays in the address but is cut from the call: "QX0BOX-3.#NRW" gives "QX0BOX".
         // The call ends at the dash or the dot and holds at most six characters, so the next
         // entry's db0abcdef becomes DB0ABC.
         return !strcmp(c.boxaddress, "QX0BOX-3.#NRW") && !strcmp(c.boxcall, "QX0BOX");
       },
       nullptr},
      {{},
       "BOXADRESS db0abcdef.#x",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.boxcall, "DB0ABC"); },
       nullptr},
      {{}, "boxaddressx QX0BOX", 1, 0, [](const config_t&) { return true; }, nullptr},
      {{},
       "MAX 3",
       1,
       1,
       [](const config_t& c) { return c.maxlogins == 3 && c.maxbids == 8388608; },
       nullptr},
      {{},
       "def (x)>",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.defprompt, "(x)>"); },
       nullptr},
      {{},
       "TIME 0",
       1,
       1,
       [](const config_t& c) { return c.timeoutwarning == 1 && kernel_settings().timeslot == 2; },
       nullptr},
      {{},
       "m_f = filter.sh",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.m_filter, "filter.sh"); },
       nullptr},
      {{},
       "  ,,sysopcall=dl1abcde",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.sysopcall, "DL1ABC"); },
       nullptr},
      {{}, "frobnicate 5", 1, 0, [](const config_t&) { return true; }, nullptr},
      {{},
       "= QX0BOX",
       1,
       0,
       [&](const config_t& c) { return !strcmp(c.boxaddress, d.boxaddress); },
       nullptr},
      // Lines without effect.
      {{}, "", 1, 1, [](const config_t&) { return true; }, nullptr},
      {{}, "; userlife 5", 1, 1, [](const config_t& c) { return c.userlife == 999; }, nullptr},
      {{}, "[mailbox]", 1, 1, [](const config_t&) { return true; }, nullptr},
      {{}, "userlife", 1, 1, [](const config_t& c) { return c.userlife == 999; }, nullptr},
      {{}, "userlife =   ", 1, 1, [](const config_t& c) { return c.userlife == 999; }, nullptr},
      {{}, "userlife ;5", 1, 1, [](const config_t& c) { return c.userlife == 999; }, nullptr},
      // Numbers.
      {{}, "userlife 14", 1, 1, [](const config_t& c) { return c.userlife == 14; }, nullptr},
      {{}, "userlife 14days", 1, 1, [](const config_t& c) { return c.userlife == 14; }, nullptr},
      {{},
       "watchdog none",
       1,
       1,
       [](const config_t&) { return kernel_settings().watchdog == 0; },
       nullptr},
      {{}, "userquota 70000", 1, 1, [](const config_t& c) { return c.userquota == 4464; }, nullptr},
      {{}, "sysopbell -1", 1, 1, [](const config_t& c) { return c.sysopbell == -1; }, nullptr},
      {{},
       "stimeoffset +2",
       1,
       1,
       [](const config_t&) { return kernel_settings().stimeoffset == 2; },
       nullptr},
      {{}, "infolife 0", 1, 1, [](const config_t& c) { return c.infolife == 999; }, nullptr},
      {{}, "oldestfwd 0", 1, 1, [](const config_t& c) { return c.oldestfwd == 999; }, nullptr},
      {{},
       "oldestbeacon 5000",
       1,
       1,
       [](const config_t& c) { return c.oldestbeacon == 1; },
       nullptr},
      {{},
       "oldestbeacon 1000",
       1,
       1,
       [](const config_t& c) { return c.oldestbeacon == 1000; },
       nullptr},
      {{}, "maxbids 1000", 1, 1, [](const config_t& c) { return c.maxbids == 131072; }, nullptr},
      {{},
       "maxbids 4000000000",
       1,
       1,
       [](const config_t& c) { return c.maxbids == 4000000000u; },
       nullptr},
      {{}, "bidoffset 4", 1, 1, [](const config_t& c) { return c.bidoffset == 0; }, nullptr},
      {{}, "bidoffset 3", 1, 1, [](const config_t& c) { return c.bidoffset == 3; }, nullptr},
      {{}, "ltquery 3", 1, 1, [](const config_t& c) { return c.ltquery == 0; }, nullptr},
      {{}, "tellmode 3", 1, 1, [](const config_t& c) { return c.tellmode == 2; }, nullptr},
      {{}, "tellmode 1", 1, 1, [](const config_t& c) { return c.tellmode == 1; }, nullptr},
      // Packet lengths.
      {{},
       "paclen 30",
       1,
       1,
       [](const config_t& c) { return c.paclen == 0; },
       "paclen only between 40-255 or 0"},
      {{},
       "paclen 256",
       1,
       1,
       [](const config_t& c) { return c.paclen == 0; },
       "paclen only between 40-255 or 0"},
      {{},
       "paclen -40",
       1,
       1,
       [](const config_t& c) { return c.paclen == 0; },
       "paclen only between 40-255 or 0"},
      {{}, "paclen 0", 1, 1, [](const config_t& c) { return c.paclen == 0; }, nullptr},
      {{}, "paclen 40", 1, 1, [](const config_t& c) { return c.paclen == 40; }, nullptr},
      {{}, "paclen 255", 1, 1, [](const config_t& c) { return c.paclen == 255; }, nullptr},
      {{},
       "minpaclen 39",
       1,
       1,
       [](const config_t& c) { return c.minpaclen == 40; },
       "minpaclen too small, now 40"},
      {{},
       "minpaclen -100",
       1,
       1,
       [](const config_t& c) { return c.minpaclen == 40; },
       "minpaclen too small, now 40"},
      {{},
       "maxpaclen 40",
       1,
       1,
       [](const config_t& c) { return c.maxpaclen == 256; },
       "maxpaclen <= minpaclen, now 256"},
      {{},
       "maxpaclen 300",
       1,
       1,
       [](const config_t& c) { return c.maxpaclen == 256; },
       "maxpaclen too big, now 256"},
      {{}, "maxpaclen 41", 1, 1, [](const config_t& c) { return c.maxpaclen == 41; }, nullptr},
      {{"minpaclen 100"},
       "maxpaclen 80",
       1,
       1,
       [](const config_t& c) { return c.maxpaclen == 256; },
       "maxpaclen <= minpaclen, now 256"},
      // Summer time and call-sign format.
      {{},
       "summertime 2",
       1,
       1,
       [](const config_t&) { return kernel_settings().summertime == 1; },
       "summertime only 0 or 1, set to 1"},
      {{},
       "summertime 0",
       1,
       1,
       [](const config_t&) { return kernel_settings().summertime == 0; },
       nullptr},
      {{"boxaddress qx0box.#nrw"},
       "callformat 1",
       1,
       1,
       [](const config_t& c) { return c.callformat == 1; },
       nullptr},
      {{"boxaddress w1aw.#ma"},
       "callformat 1",
       1,
       1,
       [](const config_t& c) { return c.callformat == 2; },
       "box callformat wrong, not saved"},
      {{"boxaddress w1aw.#ma"},
       "callformat 3",
       1,
       1,
       [](const config_t& c) { return c.callformat == 0; },
       nullptr},
      {{"boxaddress w1aw.#ma"},
       "callformat -1",
       1,
       1,
       [](const config_t& c) { return c.callformat == 0; },
       nullptr},
      // Texts.
      {{},
       "boxheader  My  Box \t ",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.boxheader, "My  Box"); },
       nullptr},
      {{},
       "boxheader 123456789012345678901234567890123456789012345678",
       1,
       1,
       [](const config_t& c) {
         // The 48 digits typed are cut to 44. The entry before shows the blanks: those around the
         // text go, the two between the words stay.
         return !strcmp(c.boxheader, "12345678901234567890123456789012345678901234");
       },
       nullptr},
      {{}, "defcmd l", 1, 1, [](const config_t& c) { return !strcmp(c.defcmd, "L"); }, nullptr},
      {{},
       "defprompt %b>",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.defprompt, "%b>"); },
       nullptr},
      // Option letters are only ever added.
      {{},
       "defidir B",
       1,
       1,
       [](const config_t& c) { return c.defopts[kOptIdir] == letters("ABDEKLMWYZ"); },
       nullptr},
      {{},
       "defps a1-z",
       1,
       1,
       [](const config_t& c) { return c.defopts[kOptPs] == letters("AZ"); },
       nullptr},
      {{},
       "defcheck x",
       1,
       1,
       [](const config_t& c) { return c.defopts[kOptCheck] == letters("ABDEJLMWXY"); },
       nullptr},
      // MYCALL.
      {{},
       "mycall qx0box-1 qx0box-2",
       1,
       1,
       [](const config_t& c) {
         // Calls are stored in upper case in the order typed. The entries below fix the limits: of
         // five calls four are kept, a call is cut to nine characters, and a shorter list replaces
         // a longer one completely, so the old second call must be empty afterwards.
         return c.mycalls == 2 && !strcmp(c.mycall[0], "QX0BOX-1") &&
                !strcmp(c.mycall[1], "QX0BOX-2");
       },
       nullptr},
      {{},
       "mycall a b c d e",
       1,
       1,
       [](const config_t& c) { return c.mycalls == 4 && !strcmp(c.mycall[3], "D"); },
       nullptr},
      {{},
       "mycall abcdefghijkl",
       1,
       1,
       [](const config_t& c) { return c.mycalls == 1 && !strcmp(c.mycall[0], "ABCDEFGHI"); },
       nullptr},
      {{"mycall a b c"},
       "mycall x",
       1,
       1,
       [](const config_t& c) { return c.mycalls == 1 && c.mycall[1][0] == 0; },
       nullptr},
      // Paths.
      {{},
       "userpath Mail\\Users\\",
       1,
       1,
       [](const config_t& c) {
         // Backslashes become slashes, letters become lower case and the trailing separator goes.
         // The directory must exist once the line has been parsed, looked up relative to the
         // working directory. The two entries below are paths that leave the home: they return 1
         // as well, but keep the old value and say so in the trace.
         return !strcmp(c.userpath, "mail/users") && std::filesystem::is_directory("mail/users");
       },
       nullptr},
      {{},
       "infopath ../boards",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.infopath, "info"); },
       "path ../boards outside home, not changed"},
      {{},
       "infopath /var/boards",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.infopath, "info"); },
       "path /var/boards outside home, not changed"},
      // File lines and sysop lines.
      {{}, "\tpaclen 100", 1, 1, [](const config_t& c) { return c.paclen == 100; }, nullptr},
      {{}, "paclen\t100", 1, 1, [](const config_t& c) { return c.paclen == 100; }, nullptr},
      {{}, "paclen\t100", 0, 0, [](const config_t& c) { return c.paclen == 0; }, nullptr},
      {{},
       "boxheader a;b",
       0,
       1,
       [](const config_t& c) { return !strcmp(c.boxheader, "a;b"); },
       nullptr},
      {{},
       "boxheader a;b",
       1,
       1,
       [](const config_t& c) { return !strcmp(c.boxheader, "a"); },
       nullptr},
      {{},
       "boxaddress qx0box.#nrw",
       0,
       1,
       [](const config_t& c) { return c.disable == 0; },
       nullptr},
      {{}, "box qx0box.#nrw", 0, 1, [](const config_t& c) { return c.disable == 0; }, nullptr},
      {{},
       "boxaddress qx0box.#nrw",
       1,
       1,
       [](const config_t& c) { return c.disable == 1; },
       nullptr},
      {{},
       "boxaddress mybox.#nrw",
       0,
       1,
       [](const config_t& c) { return c.disable == 1; },
       nullptr},
      {{"disable 0"}, "disable 1", 0, 1, [](const config_t& c) { return c.disable == 1; }, nullptr},
  };
  for (const line_case_t& tc : cases) {
    // All entries share the same few assertions, so this text is what tells which line failed in
    // the test output.
    SCOPED_TRACE(std::string(tc.line) + " fromfile=" + std::to_string(tc.fromfile));
    // Entries must not see each other's values. The sysop's "box" entry leaves disable at 0, for
    // instance, and the file line right after it expects 1.
    cfg() = config_t{};
    // An ASSERT, since the check of an entry means nothing if its preparation was refused; it ends
    // the whole test, not just this entry.
    for (const char* b : tc.before) ASSERT_EQ(parse(b), 1);
    // Set after the preparatory lines, so that only output of the line under test is searched
    // below.
    trace_mark mark;
    // Must come before the check, which reads what this call left in cfg().
    EXPECT_EQ(parse(tc.line, tc.fromfile), tc.result);
    EXPECT_TRUE(tc.check(cfg()));
    std::string traced = mark.since();
    if (tc.trace) {
      // A search instead of a comparison, so other output in the same stretch of trace does no
      // harm.
      EXPECT_NE(traced.find(std::string("mbinitbef: ") + tc.trace), std::string::npos) << traced;
    } else {
      // An entry without a correction text demands silence: any message naming mbinitbef fails it,
      // even if the stored value is right.
      EXPECT_EQ(traced.find("mbinitbef"), std::string::npos) << traced;
    }
  }
}

// Only the return code is tested here, so this shows that a key is known and not what it does with
// the value. cfg() is not reset between keys, and the values pile up.
TEST_F(InitLineTest, EveryKeyOfTheTableIsAcceptedInFullAndInLowerCase) {
  // Written out by hand, so a key added to the parser is tested only after it is added here too.
  // Both spellings of the box address belong in the list.
  const char* const keys[] = {
      "BOXADRESS",      "BOXADDRESS",     "BOXHEADER",      "SYSOPCALL",    "SYSOPBELL",
      "INFOLIFE",       "USERLIFE",       "OLDESTFWD",      "OLDESTBEACON", "TRACELEVEL",
      "FWDTRACE",       "USERPATH",       "INFOPATH",       "FWDSSID",      "USERQUOTA",
      "USVSENSE",       "WATCHDOG",       "MAXLOGINS",      "DISABLE",      "DEFPROMPT",
      "DEFHELP",        "DEFLINES",       "DEFLF",          "DEFSWAPLF",    "DEFCMD",
      "DEFSPEECH",      "DEFIDIR",        "DEFUDIR",        "DEFILIST",     "DEFULIST",
      "MAILBEACON",     "PURGEHOUR",      "DEFIREAD",       "DEFUREAD",     "DEFCHECK",
      "DEFPS",          "READLOCK",       "NEXTBID",        "NEXTFILE",     "SCROLLDELAY",
      "TIMESLOT",       "DOSINPUT",       "HADRSTORE",      "USERPW",       "REMERASE",
      "ERASELOG",       "CREATEBOARD",    "MAXBIDS",        "FWDTIMEOUT",   "USRTIMEOUT",
      "MYCALL",         "NOPURGE",        "SAVEBROKEN",     "BIDOFFSET",    "CALLFORMAT",
      "PACLEN",         "MINPACLEN",      "MAXPACLEN",      "ALTBOARDINFO", "TIMEOUTWARNING",
      "NOUNKNOWNROUTE", "ASKLOGIN",       "SMOOTHHEADER",   "SFONLY",       "M_FILTER",
      "OLDUMAIL",       "LTQUERY",        "DEFSTATUS",      "TELLMODE",     "NOPOPSMTP",
      "HTTPACCOUNT",    "DEFHTTPSURFACE", "HTTPGUESTFIRST", "HTTPTTYPW",    "HTTPROBOTS",
      "UNSECURETTYPW",  "HOLDTIME",       "DEFREA",         "DEFHOLD",      "SUMMERTIME",
      "CRTSAVE",        "PCISUTC",        "STIMEOFFSET"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    std::string lower(key);
    // tolower is undefined for negative values, and char may be signed, hence the cast.
    for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(parse((std::string(key) + " 1").c_str()), 1);
    // Covers two things at once, the lower-case spelling and the equals sign without blanks.
    EXPECT_EQ(parse((lower + "=1").c_str()), 1);
    // A key may be shortened but not extended: "paclens 1" must fail. A new key that begins with
    // an existing one plus "s" would make this line fail.
    EXPECT_EQ(parse((lower + "s 1").c_str()), 0);  // longer than the key
  }
}

// The keys are accepted with 1 like any other, so the return code gives no hint that the 9 was
// dropped; only the values below show it.
TEST_F(InitLineTest, FixedValuesCannotBeChangedThroughTheirKeys) {
  for (const char* line : {"timeslot 9", "scrolldelay 9", "defhttpsurface 9", "hadrstore 9"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse(line), 1);
  }
  // This one is held in the kernel settings and the other three in cfg(). All four expected values
  // differ from 9, so a line that took effect would be noticed.
  EXPECT_EQ(kernel_settings().timeslot, 2);
  EXPECT_EQ(cfg().scrolldelay, 1);
  EXPECT_EQ(cfg().defhttpsurface, 1);
  EXPECT_EQ(cfg().hadrstore, 2);
}

}  // namespace
}  // namespace velmora
