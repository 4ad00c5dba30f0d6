// Watchdog and processor load. A second thread stands for the timer interrupt's countdown: it
// sleeps until the kernel has made no progress (a watchdog() call, the end of a task's turn,
// or waking from an idle sleep) for the watchdog time, then the report goes to the system log and the process ends
// abnormally. The load figures come from the time the kernel spends under each status letter.
#pragma once

namespace velmora {

constexpr unsigned kWatchdogNormal = 5460;  // ticks, about 5 minutes
constexpr unsigned kWatchdogLong = 32760;   // about 30 minutes

// 1 normal, 2 long, 0 off.
void watchdog(int mode);
int cpuload();     // average running + screen percentage over the 8 samples
void cpustatus();  // the STATUS CPU listing to the current output
void wdreport(const char* name);

// Kernel side: the activity letter and the function being run. Leaving a running letter (a
// task's turn has ended) retriggers the watchdog: the Console task's retrigger alone would not
// come while no trace line wakes it.
void watchdog_set_status(char c);
char watchdog_status();
void watchdog_note_function(const char* name);
// The main loop sleeps for events (true) or has woken (false); waking counts as progress.
void watchdog_idle(bool idle);

// Tests: reload value in ticks and the tick length; the load samples start empty.
void watchdog_set_timing_for_tests(unsigned normal_ticks, unsigned tick_ms);
void watchdog_stop_thread();

}  // namespace velmora
