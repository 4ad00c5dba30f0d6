// Watchdog and processor load. A second thread stands for the timer interrupt: every tick it
// samples the kernel's status letter for the load figures and counts down the watchdog, which
// the kernel retriggers by calling watchdog(). When the kernel makes no progress for the
// watchdog time, the report goes to the system log and the process ends abnormally.
#pragma once

namespace velmora {

constexpr unsigned kWatchdogNormal = 5460;  // ticks, about 5 minutes
constexpr unsigned kWatchdogLong = 32760;   // about 30 minutes

// 1 normal, 2 long, 0 off.
void watchdog(int mode);
int cpuload();     // average running + screen percentage over the 8 samples
void cpustatus();  // the STATUS CPU listing to the current output
void wdreport(const char* name);

// Kernel side: the activity letter and the function being run.
void watchdog_set_status(char c);
char watchdog_status();
void watchdog_note_function(const char* name);

// Tests: reload values in ticks and the tick length of the sampling thread.
void watchdog_set_timing_for_tests(unsigned normal_ticks, unsigned tick_ms);
void watchdog_stop_thread();

}  // namespace velmora
