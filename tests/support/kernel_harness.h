// Test fixtures: a temporary home directory as working directory, and a run of the real task
// kernel whose first task runs a test body. When the body returns the kernel stops.
#pragma once

#include <functional>
#include <string>

namespace velmora::testing {

// Creates a fresh directory under /tmp, makes it the working directory, and removes it again.
class temp_home {
 public:
  temp_home();
  ~temp_home();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_cwd_;
};

// Runs the kernel with `body` as its first task (a plain task: no window, no session) and
// returns when the body has returned and the main loop has finished its round. Kernel state is
// reset before and after. Time runs on the real clock unless the test installed its own.
void run_kernel(const std::function<void()>& body);

// Starts another task running `body` from inside a kernel run; returns its id.
int fork_task(const std::function<void()>& body, const char* name = "test",
              unsigned flags = 0, unsigned port = 0);

}  // namespace velmora::testing
