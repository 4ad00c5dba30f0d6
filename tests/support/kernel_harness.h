// Test fixtures: a temporary home directory as working directory, and a run of the real task
// kernel whose first task runs a test body. When the body returns the kernel stops.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/clock.h"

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

// Whole-file helpers for fixtures and checks (binary: bytes as they are on disk).
std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& bytes);

// A test on a temporary home with the virtual clock installed: the kernel jumps over idle time,
// and `clock_` can be set and advanced by the test.
class kernel_test : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = 1766000000;
    platform::set_clock(&clock_);
  }
  void TearDown() override { platform::set_clock(nullptr); }
  platform::manual_clock clock_;
  temp_home home_;
};

}  // namespace velmora::testing
