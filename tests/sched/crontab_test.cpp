// The crontab: field matching and line reading as tables, the default file, which words start
// which jobs, a minute's run over a file on disk, and the daemon's round decisions.
#include "sched/crontab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "sched/crond.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

TEST(Cronmatch, Table) {
  struct row_t {
    const char* field;
    int value;
    int want;
  } rows[] = {
      {"*", 0, 1},           {"*", 59, 1},          {"*/5", 0, 1},
      {"*/5", 55, 1},        {"*/5", 56, 0},        {"*/0", 0, 0},
      {"*/x", 0, 0},         {"*/15abc", 30, 1},    {"0,15,30,45", 15, 1},
      {"0,15,30,45", 45, 1}, {"0,15,30,45", 16, 0}, {"10-20,30", 10, 1},
      {"10-20,30", 20, 1},   {"10-20,30", 21, 0},   {"10-20,30", 30, 1},
      {"1-5,10-15", 12, 1},  {"1-5,10-15", 7, 0},   {"7", 7, 1},
      {"7", 8, 0},           {"07", 7, 1},          {"", 0, 0},
      {"x", 0, 0},           {"12", 12, 1},         {"0", 0, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.field) + " " + std::to_string(r.value));
    EXPECT_EQ(cronmatch(r.field, r.value), r.want);
  }
}

// The command ends at the first blank, so "reorgX" stays whole while "reorg X" gives only "reorg".
// The last rows mark the border between silence and an error: eight characters are skipped, nine
// with a missing field are a syntax error, and so are five fields with no command behind them.
TEST(CronParse, Table) {
  struct row_t {
    const char* line;
    cron_parse_t want;
    const char* command;
  } rows[] = {
      {"* * * * * minute", cron_parse_t::ok, "minute"},
      {"5 4 * * 0 reorgX", cron_parse_t::ok, "reorgX"},
      {"5 4 * * 0 reorg X", cron_parse_t::ok, "reorg"},
      {"0,30   *   *   *   *   halfhour  trailing words", cron_parse_t::ok, "halfhour"},
      {";minute hour day month weekday command", cron_parse_t::skipped, ""},
      {"# 1 2 3 4 5 6 7", cron_parse_t::skipped, ""},
      {" 1 * * * * beacon", cron_parse_t::skipped, ""},
      {"", cron_parse_t::skipped, ""},
      {"1 * * * ", cron_parse_t::skipped, ""},  // with its line end under 10 characters
      {"1 * * * x", cron_parse_t::syntax, ""},
      {"1 * * * * ", cron_parse_t::syntax, ""},
      {"10 * * * *", cron_parse_t::syntax, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    cron_line_t l;
    EXPECT_EQ(cron_parse(r.line, l), r.want);
    if (r.want == cron_parse_t::ok) {
      EXPECT_EQ(l.command, r.command);
    }
  }
}

// The crontab writes December as 12 while caltime_t holds 11, so the match has to add one. One
// field at a time is then made wrong, first the weekday and then the month, which gives every
// refusal a single cause.
TEST(CronDue, MonthCountsFromOneAndSundayIsZero) {
  cron_line_t l;
  ASSERT_EQ(cron_parse("5 4 * 12 0 reorg", l), cron_parse_t::ok);
  caltime_t t{};
  t.min = 5;
  t.hour = 4;
  t.mday = 27;
  t.mon = 11;  // December as broken down
  t.wday = 0;
  EXPECT_TRUE(cron_due(l, t));
  t.wday = 1;
  EXPECT_FALSE(cron_due(l, t));
  t.wday = 0;
  t.mon = 10;
  EXPECT_FALSE(cron_due(l, t));
}

// A word that names no built-in job is handed to the batch hook as a name, so path characters,
// blanks, shell signs, dots and control characters are refused here.
TEST(CronWord, OnlyPlainNamesPass) {
  for (const char* ok : {"minute", "five_min", "save-2", "A1"}) EXPECT_TRUE(cron_word_safe(ok));
  for (const char* bad : {"", "../x", "a/b", "x;rm", "a b", "$(id)", "x.bat", "\x01"})
    EXPECT_FALSE(cron_word_safe(bad)) << bad;
}

TEST(CronDefault, WordsStartInTheirColumns) {
  std::string d = crontab_default();
  std::vector<std::string> lines;
  // The walk relies on the text ending in a line feed. Without one, find returns npos, and e + 1
  // wraps round to 0.
  for (size_t p = 0; p < d.size();) {
    size_t e = d.find('\n', p);
    lines.push_back(d.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[1], ";minute   hour  day month weekday   command");
  EXPECT_EQ(lines[3], "*            *    *     *       *   minute");
  EXPECT_EQ(lines[5], "0,15,30,45   *    *     *       *   quarter");
  EXPECT_EQ(lines[12], "5            4    *     *       0   reorg");
}

struct calls_t {
  std::vector<std::string> seen;
};
// The recording lambdas capture nothing and reach the list through this function. It is one list
// for the whole program, so a test clears it before it looks at a further run.
calls_t& calls() {
  static calls_t c;
  return c;
}

// The hooks stay installed after the test that set them, so users of this function put an empty
// cron_jobs_t back when they finish. Arguments are kept behind a colon: "reorgX" shows up as
// "reorg:X".
void record_jobs() {
  calls().seen.clear();
  cron_jobs_t j;
  j.beacon = [] { calls().seen.push_back("beacon"); };
  j.purge = [] { calls().seen.push_back("purge"); };
  j.forward = [] { calls().seen.push_back("forward"); };
  j.postfwd = [] { calls().seen.push_back("postfwd"); };
  j.reorg = [](const char* l) { calls().seen.push_back(std::string("reorg:") + l); };
  j.batch = [](const char* n) { calls().seen.push_back(std::string("batch:") + n); };
  j.sysinfo = [] { calls().seen.push_back("sysinfo"); };
  set_cron_jobs(j);
}

// Ten words give eight entries, because "../evil" and "x;y" start nothing. Case does not matter
// for the job name, but what follows "reorg" is passed on as written, so "REORGi" gives "i". A
// plain word without a job of its own, such as "save", becomes a batch call.
TEST(CronCommand, WordsStartTheirJobs) {
  record_jobs();
  for (const char* w : {"BEACON", "purge", "Forward", "postfwd", "reorg", "reorgX", "REORGi",
                        "save", "../evil", "x;y"})
    cron_command(w);
  std::vector<std::string> want = {"beacon", "purge",   "forward", "postfwd",
                                   "reorg:", "reorg:X", "reorg:i", "batch:save"};
  EXPECT_EQ(calls().seen, want);
  set_cron_jobs(cron_jobs_t{});
}

class CrontabFile : public ::testing::Test {
 protected:
  void SetUp() override { record_jobs(); }
  void TearDown() override { set_cron_jobs(cron_jobs_t{}); }
  testing::temp_home home_;
};

// The weekday is taken as given and not worked out from the date, so a caller must pass 0 itself
// when the Sunday reorg line is meant to match.
caltime_t at(int mday, int hour, int min, int wday) {
  caltime_t t{};
  t.mday = mday;
  t.hour = hour;
  t.min = min;
  t.mon = 0;
  t.year = 126;
  t.wday = wday;
  return t;
}

// The default file is written and obeyed in the same call. At 03:33 only the minute and forward
// lines are due; at 04:05 on a Sunday the five-minute line and "5 4 * * 0" join the minute line.
TEST_F(CrontabFile, MissingFileIsGeneratedAndRun) {
  crontab(at(5, 3, 33, 2));
  EXPECT_EQ(testing::read_file(kCrontabFile).substr(0, 3), ";--");
  EXPECT_EQ(calls().seen, (std::vector<std::string>{"batch:minute", "forward"}));
  calls().seen.clear();
  crontab(at(7, 4, 5, 0));  // Sunday 04:05
  EXPECT_EQ(calls().seen, (std::vector<std::string>{"batch:minute", "batch:fiveminute", "reorg:"}));
}

TEST_F(CrontabFile, OverlongLineIsDiscardedWhole) {
  // The tail of a line beyond the buffer must never be read as a line of its own.
  std::string longline = "1 * * * * beacon" + std::string(300, ' ') + "2 * * * * purge";
  // The long line has 16 + 300 + 15 = 331 characters. Were its tail read as a line, purge would
  // start at minute 2 beside forward; the line after it must still be found.
  testing::write_file(kCrontabFile, longline + "\r\n2 * * * * forward\r\n");
  crontab(at(5, 3, 1, 2));
  EXPECT_TRUE(calls().seen.empty());
  crontab(at(5, 3, 2, 2));
  EXPECT_EQ(calls().seen, std::vector<std::string>{"forward"});
}

TEST_F(CrontabFile, FirstOfMonthAtMidnightBuildsTheInformationMail) {
  // With no job line in the file, the sysinfo call can only come from crontab() itself, which
  // makes it at 00:00 on day 1 and not on day 2.
  testing::write_file(kCrontabFile, "; nothing\r\n");
  crontab(at(1, 0, 0, 4));
  EXPECT_EQ(calls().seen, std::vector<std::string>{"sysinfo"});
  calls().seen.clear();
  crontab(at(2, 0, 0, 5));
  EXPECT_TRUE(calls().seen.empty());
}

// The rounds share the state in c, so their order matters: each one is judged against what the
// round before it left there.
TEST(CronRound, FirstRoundRunsHourlyChecksAndSummerTimeOnlyAtMidnight) {
  cron_clock_t c;
  c.summer = 3600;
  cron_round_t r = cron_round(c, at(26, 0, 0, 0), 3600, false);
  EXPECT_TRUE(r.hourly);
  EXPECT_FALSE(r.minute);  // the first round in minute 0 leaves the crontab out
  EXPECT_FALSE(r.new_summer);
  r = cron_round(c, at(26, 23, 59, 0), 0, false);
  EXPECT_FALSE(r.new_summer);  // the offset changed, but it is not midnight yet
  r = cron_round(c, at(27, 0, 0, 1), 0, false);
  EXPECT_TRUE(r.new_summer);
  EXPECT_EQ(c.summer, 0);
  // This is the same moment a second time. The hour and the changed offset were dealt with in the
  // round before, so nothing is due again.
  r = cron_round(c, at(27, 0, 0, 1), 0, false);
  EXPECT_FALSE(r.hourly);
  EXPECT_FALSE(r.minute);
  // With the PC clock on UTC the offset is only remembered.
  (void)cron_round(c, at(27, 23, 0, 1), 3600, true);
  r = cron_round(c, at(28, 0, 1, 2), 3600, true);
  EXPECT_FALSE(r.new_summer);
  EXPECT_EQ(c.summer, 3600);
}

}  // namespace
}  // namespace velmora
