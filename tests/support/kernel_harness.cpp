// Test fixtures over the real kernel.
#include "support/kernel_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "kernel/files.h"
#include "kernel/kernel_internal.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/watchdog.h"
#include "store/board_index.h"
#include "store/mail_file.h"
#include "util/mailname.h"

namespace velmora::testing {

namespace {

// A task receives only a text argument, so the function to run is kept here under a key and the
// key is passed instead.
std::map<std::string, std::function<void()>>& bodies() {
  static std::map<std::string, std::function<void()>> m;
  return m;
}
// Never set back, so keys stay distinct even when several tasks share a name.
int g_next = 0;

void run_body(char* arg) {
  auto it = bodies().find(arg);
  if (it == bodies().end()) return;
  // A copy, so the running body does not depend on its entry in the map.
  auto fn = it->second;
  fn();
}

void first_task(char* arg) {
  run_body(arg);
  // Set as soon as the first body returns, even if tasks it forked have not finished.
  stopstate().stopreq = true;
  stopstate().stopped = true;
}

}  // namespace

temp_home::temp_home() {
  char tmpl[] = "/tmp/velmora-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  path_ = d ? d : "/tmp";
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  std::filesystem::create_directories("trace");
  // A new home is a new station: no name sequence of an earlier test goes on in it.
  mailfile_reset();
  mailname_reset();
  index_checks_reset();
}

temp_home::~temp_home() {
  std::error_code ec;
  // The error codes keep a failure from throwing out of the destructor. The old directory is
  // restored before the temporary one is removed.
  std::filesystem::current_path(old_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

void run_kernel(const std::function<void()>& body) {
  kernel_internal::reset_for_tests();
  // Drops the bodies of the previous run, whose captured references may no longer be valid.
  bodies().clear();
  std::string key = "first" + std::to_string(++g_next);
  bodies()[key] = body;
  maintask(first_task, key.c_str());
  watchdog(0);
  kernel_internal::reset_for_tests();
}

// The body may run after this call has returned, so whatever it captures by reference must live
// until the kernel run ends.
int fork_task(const std::function<void()>& body, const char* name, unsigned flags, unsigned port) {
  std::string key = std::string(name) + "#" + std::to_string(++g_next);
  bodies()[key] = body;
  // The task's name is the first 15 characters of its argument text.
  return t_fork(uint16_t(flags), uint16_t(port), run_body, key.c_str());
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
}

}  // namespace velmora::testing
