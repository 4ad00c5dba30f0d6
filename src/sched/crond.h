// The periodic-job daemon crond: every 2514 ms it looks at the local time, runs the hourly
// checks when the hour turns and crontab.vel when the minute turns; its jobs run as tasks of
// their own. Also the start of the scheduling part and its commands.
#pragma once

#include <cstdint>

#include "util/time.h"

namespace velmora {

// Task body of crond (flags 0); runs until the stop.
void mbcron(char* arg);
// The hourly checks; a failed one traces and sets DISABLE.
void cron();
// The daemon's decision for one round, for tests: what the round at local time `t` does.
struct cron_round_t {
  bool hourly = false;      // the hourly checks run
  bool minute = false;      // the crontab runs
  bool new_summer = false;  // the summer-time offset changed at midnight
};
struct cron_clock_t {
  int last_hour = 25;  // 25: no round yet
  int last_min = 0;
  int32_t summer = 0;  // the offset remembered at the start or the last midnight
};
cron_round_t cron_round(cron_clock_t& c, const caltime_t& local, int32_t summer_now, bool pcisutc);

// Starts crond and installs the commands and jobs of the scheduling part (in the start-up).
void sched_start();  // may wait

}  // namespace velmora
