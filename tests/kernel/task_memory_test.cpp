// Task memory: blocks belong to their task and go with it, unless tagged global.
#include <gtest/gtest.h>

#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using TaskMemoryTest = testing::kernel_test;

TEST_F(TaskMemoryTest, GlobalBlocksSurviveTheirTask) {
  void* global = nullptr;
  void* local = nullptr;
  testing::run_kernel([&] {
    int before = mem_blocks_used();
    int id = testing::fork_task([&] {
      global = t_malloc(100, "*tre");
      local = t_malloc(100, "buff");
      for (;;) wdelay(10000);
    });
    EXPECT_EQ(mem_blocks_used(), before + 2 + 3);  // plus the task's record, context, argument
    killtask(id, 0);
    wdelay(10);  // the record itself goes when the main loop next has control
    EXPECT_EQ(mem_blocks_used(), before + 1);
    t_free(global);
    EXPECT_EQ(mem_blocks_used(), before);
  });
}

TEST_F(TaskMemoryTest, TableFullEndsTheTask) {
  bool went_on = false;
  testing::run_kernel([&] {
    int before = mem_blocks_used();
    testing::fork_task([&] {
      for (int i = 0; i <= kMemBlocks; ++i) t_malloc(8, "fill");
      went_on = true;
    });
    wdelay(100);
    wdelay(100);
    // Every block of the ended task is free again.
    EXPECT_EQ(mem_blocks_used(), before);
  });
  EXPECT_FALSE(went_on);
}

}  // namespace
}  // namespace velmora
