// Kernel internals shared by the kernel's own files (task memory, semaphores, trace, watchdog)
// and by tests. Nothing outside src/kernel and tests includes this.
#pragma once

#include "kernel/current.h"
#include "kernel/task.h"

namespace velmora {

struct monitor_ring_t;

void stack_check(task_t* t);
void kernel_install_fault_handler();
// Writes nothing more and ends the process abnormally (a restart of the station).
[[noreturn]] void abnormal_end(const char* why);
int& kill_how();
// Frees the blocks of a killed task; its record `held` is kept until t_freeheld, which frees
// the records of every task killed since the main loop last had control.
void t_allfree_holding(int tid, void* held);
int monitor_owner(const monitor_ring_t* ring);

namespace kernel_internal {
current_t& current_mut();
int& tjob();
// Forgets every task and table (the tasks' stacks are abandoned). Tests only.
void reset_for_tests();
}  // namespace kernel_internal

}  // namespace velmora
