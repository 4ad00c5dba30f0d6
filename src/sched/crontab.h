// crontab.vel: its lines (five time fields and a command word), the matching of a field
// against a value, the default file, and the run of one minute's lines.
#pragma once

#include <string>

#include "util/time.h"

namespace velmora {

constexpr const char* kCrontabFile = "crontab.vel";
constexpr int kCrontabLineMax = 200;  // longer lines are discarded whole
constexpr int kCrontabWordMax = 50;

// 1 when the field ("*", "*/n", or a list of numbers and ranges) matches the value, else 0.
[[nodiscard]] int cronmatch(const char* field, int value);

// One used line of the file.
struct cron_line_t {
  std::string minute, hour, day, month, weekday, command;
};
enum class cron_parse_t { skipped, ok, syntax };
// Reads one line (without its line end): comments, blank-led and short lines are skipped;
// fewer than six words is a syntax error.
[[nodiscard]] cron_parse_t cron_parse(const std::string& line, cron_line_t& out);
// The line's time fields against the local time (month counted from 0, as broken down).
[[nodiscard]] bool cron_due(const cron_line_t& l, const caltime_t& local);

// A command word may only be made of letters, digits, '_' and '-': it names a batch and an
// import file in the home directory.
[[nodiscard]] bool cron_word_safe(const std::string& word);

// The default crontab.vel, as a new station gets it.
std::string crontab_default();

// What the crontab's command words start; the daemon installs these, tests record them.
struct cron_jobs_t {
  void (*beacon)() = nullptr;
  void (*purge)() = nullptr;
  void (*forward)() = nullptr;
  void (*postfwd)() = nullptr;
  void (*reorg)(const char* letters) = nullptr;
  void (*batch)(const char* name) = nullptr;
  void (*sysinfo)() = nullptr;  // the monthly information mail
};
void set_cron_jobs(const cron_jobs_t& jobs);

// Carries out one command word of a due line.
void cron_command(const std::string& word);
// Runs crontab.vel for one minute of local time, creating the default file when it is
// missing (may wait).
void crontab(const caltime_t& local);

}  // namespace velmora
