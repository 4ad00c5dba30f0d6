// The crontab: read anew every minute, so that an edit takes effect at the next minute. A line
// that does not fit the line buffer is discarded whole, never read as two lines.
#include "sched/crontab.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace velmora {

namespace {

// Runs the lines of the crontab file that are due in a given minute. crontab reads them one by
// one, cron_parse splits a line into five time fields and a command word, cron_due checks the
// fields through cronmatch, and cron_command calls the job. The jobs are function pointers kept in
// g_cron, so set_cron_jobs must run before the first crontab call; a job left null is skipped
// without a trace.
struct cron_state_t {
  cron_jobs_t jobs;
};
cron_state_t g_cron;

// Columns of the default file's words: 1, 14, 19, 25, 33 and 37.
constexpr int kDefaultWidths[5] = {13, 5, 6, 8, 4};

const char* const kDefaultLines[][6] = {
    {"*", "*", "*", "*", "*", "minute"},
    {"*/5", "*", "*", "*", "*", "fiveminute"},
    {"0,15,30,45", "*", "*", "*", "*", "quarter"},
    {"0,30", "*", "*", "*", "*", "halfhour"},
    {"1,31", "*", "*", "*", "*", "beacon"},
    {"3,33", "*", "*", "*", "*", "forward"},
    {"5", "2", "*", "*", "*", "postfwd"},
    {"5", "3", "*", "*", "*", "purge"},
    {"35", "3", "*", "*", "*", "save"},
    {"5", "4", "*", "*", "0", "reorg"},
};

bool digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_nocase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// Reads a line of at most kCrontabLineMax characters; a longer one is read to its end and
// reported as too long. False at the end of the file.
bool read_line(FILE* f, std::string& out, bool& too_long) {
  out.clear();
  too_long = false;
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (out.size() < size_t(kCrontabLineMax))
      out += char(c);
    else
      too_long = true;
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return any;
}

}  // namespace

int cronmatch(const char* field, int value) {
  for (;;) {
    if (strcmp(field, "*") == 0) return 1;
    if (field[0] == '*' && field[1] == '/' && digit(field[2])) {
      long n = strtol(field + 2, nullptr, 10);
      return n > 0 && value % n == 0 ? 1 : 0;
    }
    // Lists are worked off from left to right by moving field forward. For "10-20,30" and value 30
    // the range fails, field becomes "20,30", where the upper bound is tried as a single number,
    // and then "30", which matches.
    const char* p = field;
    long a = 0;
    while (digit(*p) && a < 100000) a = a * 10 + (*p++ - '0');
    while (digit(*p)) ++p;
    const bool any = p != field;
    if (*p == '-') {
      long b = strtol(p + 1, nullptr, 10);
      if (any && a <= value && value <= b) return 1;
      field = p + 1;
    } else if (*p == ',') {
      if (any && value == a) return 1;
      field = p + 1;
    } else {
      return any && value == a ? 1 : 0;
    }
  }
}

cron_parse_t cron_parse(const std::string& line, cron_line_t& out) {
  if (line.empty() || !(line[0] == '*' || digit(line[0]))) return cron_parse_t::skipped;
  // Eight characters and the line end make 9, so such a line is skipped silently; from nine
  // characters on, missing words are a syntax error.
  if (line.size() + 1 < 10) return cron_parse_t::skipped;  // with its line end
  std::istringstream in(line);
  std::string w[6];
  for (auto& word : w) {
    if (!(in >> word)) return cron_parse_t::syntax;
    if (word.size() > size_t(kCrontabWordMax)) word.resize(size_t(kCrontabWordMax));
  }
  out = cron_line_t{w[0], w[1], w[2], w[3], w[4], w[5]};
  return cron_parse_t::ok;
}

bool cron_due(const cron_line_t& l, const caltime_t& t) {
  return cronmatch(l.minute.c_str(), t.min) && cronmatch(l.hour.c_str(), t.hour) &&
         cronmatch(l.month.c_str(), t.mon + 1) && cronmatch(l.day.c_str(), t.mday) &&
         cronmatch(l.weekday.c_str(), t.wday);
}

bool cron_word_safe(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string crontab_default() {
  std::string s =
      ";------------------------------------------\n"
      ";minute   hour  day month weekday   command\n"
      ";------------------------------------------\n";
  for (const auto& l : kDefaultLines) {
    std::string line;
    for (int i = 0; i < 5; ++i) {
      line += l[i];
      size_t col = 0;
      // Each field is padded to the sum of the widths so far: "0,15,30,45" has 10 characters and
      // is filled to 13, so the hour starts in column 14. A field that reaches its limit still
      // gets one blank, because cron_parse needs it to tell the words apart.
      for (int k = 0; k <= i; ++k) col += size_t(kDefaultWidths[k]);
      if (line.size() < col)
        line.resize(col, ' ');
      else
        line += ' ';
    }
    s += line + l[5] + "\n";
  }
  return s;
}

void set_cron_jobs(const cron_jobs_t& jobs) { g_cron.jobs = jobs; }

void cron_command(const std::string& word) {
  const cron_jobs_t& j = g_cron.jobs;
  if (!cron_word_safe(word)) {
    trace(kTraceError, "crontab", "command word refused");
    return;
  }
  if (strcasecmp(word.c_str(), "beacon") == 0) {
    if (j.beacon) j.beacon();
  } else if (strcasecmp(word.c_str(), "purge") == 0) {
    if (j.purge) j.purge();
  } else if (strcasecmp(word.c_str(), "forward") == 0) {
    if (j.forward) j.forward();
  } else if (strcasecmp(word.c_str(), "postfwd") == 0) {
    if (j.postfwd) j.postfwd();
  } else if (starts_with_nocase(word, "reorg")) {
    // Whatever follows the prefix is passed on as letters: "reorgn" gives "n", and plain "reorg"
    // an empty string.
    size_t k = 5;
    while (k < word.size() && word[k] == ' ') ++k;
    if (j.reorg) j.reorg(word.c_str() + k);
  } else if (j.batch) {
    j.batch(word.c_str());
  }
}

void crontab(const caltime_t& local) {
  lastfunc("crontab");
  guarded_file f(kCrontabFile, "srt");
  // This comes before the file is tested, so the monthly job starts even when crontab.vel cannot
  // be opened. It relies on the caller passing each minute once: a second call for the same
  // midnight would start it again.
  if (local.min == 0 && local.hour == 0 && local.mday == 1 && g_cron.jobs.sysinfo)
    g_cron.jobs.sysinfo();
  if (!f) {
    f.reset(s_fopen(kCrontabFile, "sw+t"));
    if (!f) return;
    std::string d = crontab_default();
    if (fwrite(d.data(), 1, d.size(), f.get()) != d.size() || fflush(f.get()) != 0) return;
    trace(kTraceNote, "cron", "crontab.vel generated");
    // Goes back to the start so that the new file is read in this same call and its due lines run
    // at once.
    rewind(f.get());
  }
  std::string line;
  bool too_long = false;
  int number = 0;
  while (read_line(f.get(), line, too_long)) {
    ++number;
    if (too_long) {
      trace(kTraceError, "crontab", "line %d too long", number);
      continue;
    }
    cron_line_t l;
    switch (cron_parse(line, l)) {
      case cron_parse_t::skipped:
        continue;
      case cron_parse_t::syntax:
        trace(kTraceError, "crontab", "syntax line %d", number);
        continue;
      case cron_parse_t::ok:
        break;
    }
    if (cron_due(l, local)) cron_command(l.command);
  }
}

}  // namespace velmora
