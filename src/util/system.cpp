// Free space, free memory and the processor speed index.
#include "util/system.h"

#include <cstdio>

#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace velmora {

namespace {

struct sys_t {
  int32_t speed = 0;
  char mem[24] = {};
  char info[48] = {};
};
sys_t& sy() {
  static sys_t s;
  return s;
}

}  // namespace

uint64_t diskfree(const char* path, int total) { return platform::disk_kb(path, total != 0); }

const char* freemem() {
  snprintf(sy().mem, sizeof sy().mem, "%llu",
           static_cast<unsigned long long>(platform::available_memory_kb()));
  return sy().mem;
}

void cpuspeed() {
  // Count loops of 1200 empty steps during one whole tick; keep the best count ever seen.
  // A virtual clock stands still while nothing waits, so there is no tick to count in.
  if (platform::clock().is_virtual()) return;
  uint32_t start = ticks();
  uint32_t t;
  while ((t = ticks()) == start) {
  }
  int32_t count = 0;
  uint32_t now;
  while ((now = ticks()) == t) {
    for (int i = 0; i < 1200; ++i) {
      __asm__ volatile("");
    }
    ++count;
  }
  if (now - t == 1 && count > sy().speed) sy().speed = count;
}

int32_t cpu_speed_index() { return sy().speed; }

const char* cpuinfo() {
  if (!sy().speed) {
    snprintf(sy().info, sizeof sy().info, "CPU: ??");
  } else {
    snprintf(sy().info, sizeof sy().info, "CPU: %s  Index: %ld", "80686", long(sy().speed));
  }
  return sy().info;
}

}  // namespace velmora
