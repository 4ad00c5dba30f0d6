// The current task, session, user record and window, as the task switch sets them. Code that
// serves a user reaches its state only through current(); never keep these across a wait.
#pragma once

#include "kernel/task.h"

namespace velmora {

struct current_t {
  task_t* task = nullptr;        // running task, nullptr in the main loop
  int tid = -1;                  // its id, -1 in the main loop
  session_t* session = nullptr;
  task_io_t* io = nullptr;  // the session's I/O state
  user_t* user = nullptr;
  window_t* window = nullptr;
};

// Read-only view; only the kernel's switch rewrites it.
const current_t& current();

namespace kernel_internal {
current_t& current_mut();
}

}  // namespace velmora
