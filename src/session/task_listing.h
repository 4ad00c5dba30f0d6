// Views of other tasks through the task table: the PS list, the USERS session list, counting a
// call's sessions, the live MONITOR copy of another task's traffic, and inactivity timeouts.
#pragma once

#include <cstdint>

namespace velmora {

void listprocess(uint32_t flags);  // may wait
int listsessions(int kind);        // may wait
int countcall(const char* call, int job, bool all);
int monitor(int tid, uint32_t mask);  // may wait
void t_setkilltime(int minutes);
void test_killtime();  // may wait
// Starts a small task that runs test_killtime when the earliest inactivity time is due (and
// every 2514 ms while a passed one waits for its task to come back to a prompt), until the
// periodic-job daemon does it in its rounds. Once per run.
void killtime_service_install();  // may wait
// How long the checker may sleep: until the earliest warning or kill time of a task.
unsigned killtime_sleep_ms();
// The checker task; a kill or warning time set for any task wakes it.
void killtime_checker(int tid);
void killtime_changed();

// How a timed-out session is told (the convers message call of the talk part).
void set_timeout_notice(void (*fn)(int tid, const char* text));

}  // namespace velmora
