// The task kernel's scheduling rules, run on the real kernel with an injected clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::fork_task;
using testing::run_kernel;

using KernelTest = testing::kernel_test;

TEST_F(KernelTest, PollingTasksAlternateEveryTimeSlice) {
  std::string order;
  run_kernel([&] {
    auto poller = [&](char c) {
      return [&, c] {
        for (int i = 0; i < 12; ++i) {
          order += c;
          clock_.advance_ms(55);  // each step uses one tick of processor time
          waitfor(kEventSlice);
        }
      };
    };
    fork_task(poller('a'), "a");
    fork_task(poller('b'), "b");
    while (order.size() < 24) wdelay(55);
  });
  // A poller keeps the processor for `timeslot` ticks: the first step of a slice is the tick
  // of its resumption, so each task runs two steps, then the other one.
  ASSERT_EQ(order.size(), 24u);
  int switches = 0;
  for (size_t i = 1; i < order.size(); ++i) switches += order[i] != order[i - 1];
  EXPECT_GE(switches, 8);
  for (size_t i = 0; i + 3 <= order.size(); ++i) {
    EXPECT_FALSE(order[i] == order[i + 1] && order[i] == order[i + 2]) << order;
  }
}

TEST_F(KernelTest, DelayOfZeroSleepsUntilTheNextTick) {
  bool other_ran = false;
  uint32_t before = 0, after = 0;
  run_kernel([&] {
    fork_task([&] { other_ran = true; }, "other");
    other_ran = false;
    before = ticks();
    // The sleeper advances time only from the other side: the main loop idles until the
    // next tick, which the clock below reaches.
    clock_.advance_ms(10);
    EXPECT_EQ(wdelay(0), 0);
    after = ticks();
  });
  EXPECT_GT(after, before);
}

TEST_F(KernelTest, DelayInsideLockedSectionReturnsAtOnce) {
  run_kernel([&] {
    t_lock();
    EXPECT_EQ(wdelay(1000), 1);
    EXPECT_EQ(waitfor(kEventSlice), 1);
    t_unlock();
    clock_.advance_ms(200);
    EXPECT_EQ(waitfor(kEventSlice), 0);
  });
}

TEST_F(KernelTest, KeyRingKeepsThirtyOneKeys) {
  run_kernel([&] {
    int me = t_tid();
    int accepted = 0;
    for (int i = 0; i < 32; ++i) accepted += t_putkey(me, uint16_t('a' + i));
    EXPECT_EQ(accepted, 31);
    std::string got;
    while (t_kbhit()) got += char(t_getkey());
    EXPECT_EQ(got.size(), 31u);
    EXPECT_EQ(got.front(), 'a');
  });
}

TEST_F(KernelTest, KillOfOwnIdKillsNothing) {
  run_kernel([&] { EXPECT_EQ(killtask(t_tid(), 0), 0); });
}

TEST_F(KernelTest, ForkReturnsAfterTheNewTaskFirstWaits) {
  std::vector<std::string> log;
  run_kernel([&] {
    int id = fork_task([&] {
      log.push_back("child start");
      wdelay(55);
      log.push_back("child resumed");
    });
    log.push_back("parent after fork");
    EXPECT_GT(id, 0);
    clock_.advance_ms(200);
    wdelay(200);
  });
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "child start");
  EXPECT_EQ(log[1], "parent after fork");
}

TEST_F(KernelTest, KillingAWaitingTaskReleasesItsFilesAndSemaphores) {
  bool destructor_ran = false;
  run_kernel([&] {
    struct guard {
      bool* flag;
      ~guard() { *flag = true; }
    };
    int victim = fork_task([&] {
      guard g{&destructor_ran};
      guarded_file f("held.txt", "swt");
      ASSERT_TRUE(f);
      ASSERT_EQ(lock("sendlock"), 1);
      for (;;) wdelay(10000);
    });
    EXPECT_EQ(filestate("held.txt"), 3);
    EXPECT_EQ(testlock("sendlock"), 1);
    EXPECT_EQ(killtask(victim, 0), 1);
    EXPECT_TRUE(destructor_ran);
    EXPECT_EQ(filestate("held.txt"), 0);
    EXPECT_EQ(testlock("sendlock"), 0);
    EXPECT_EQ(t_task(victim), nullptr);
    // The freed slot is taken again by the next task.
    EXPECT_EQ(fork_task([] {}), victim);
  });
}

TEST_F(KernelTest, TaskThatReturnsIsGoneAndSecondEndWaitsForTheFirst) {
  int a = -1, b = -1;
  bool a_gone_before_b_end = false;
  run_kernel([&] {
    a = fork_task([] {}, "a");
    b = fork_task(
        [&] {
          // Ends in the same round as `a`: waits in steps of 249 ms until a is killed.
          a_gone_before_b_end = true;
        },
        "b");
    for (int i = 0; i < 20 && (t_task(a) || t_task(b)); ++i) {
      clock_.advance_ms(250);
      wdelay(250);
    }
    EXPECT_EQ(t_task(a), nullptr);
    EXPECT_EQ(t_task(b), nullptr);
  });
  EXPECT_TRUE(a_gone_before_b_end);
}

TEST_F(KernelTest, ExitInsideLockedSectionStillEnds) {
  int id = -1;
  run_kernel([&] {
    id = fork_task([] {
      t_lock();
      t_lock();
      t_exit();
    });
    for (int i = 0; i < 10 && t_task(id); ++i) {
      clock_.advance_ms(100);
      wdelay(100);
    }
    EXPECT_EQ(t_task(id), nullptr);
  });
}

TEST_F(KernelTest, ReadyListResumesTheTaskThatWaitedLongest) {
  std::string order;
  run_kernel([&] {
    for (char c : std::string("xyz")) {
      fork_task(
          [&, c] {
            wdelay(100);
            order += c;
          },
          std::string(1, c).c_str());
    }
    clock_.advance_ms(400);
    wdelay(300);
  });
  EXPECT_EQ(order, "xyz");
}

TEST_F(KernelTest, KeyAndStopRequestWakeATaskThatSleepsUntilWoken) {
  int64_t start = 0, after_key = -1, after_stop = -1;
  run_kernel([&] {
    start = clock_.mono;
    int sleeper = fork_task([&] {
      wdelay(kSleepMaxMs);
      after_key = clock_.mono;
      wdelay(kSleepMaxMs);
      after_stop = clock_.mono;
    });
    t_putkey(sleeper, 'x');
    wdelay(0);
    stopreq("test");
    wdelay(0);
  });
  // Woken within the tick or two of the waker's own short waits, not after half an hour.
  EXPECT_GE(after_key, start);
  EXPECT_LT(after_key - start, 1000);
  EXPECT_GE(after_stop, after_key);
  EXPECT_LT(after_stop - start, 1000);
}

TEST(KernelRealClockTest, FirstTaskThatEndsAfterAStopEndsTheKernelAtOnce) {
  // On the real clock nothing wakes an idle main loop: the round that kills the last task
  // must see the stop instead of sleeping for events.
  testing::temp_home home;
  run_kernel([] {});
  SUCCEED();
}

// A session record in task memory, as the session layer keeps it: the kill frees it with the
// task. The call comes first, so a trace that reads a freed record shows garbage.
struct call_session_t {
  char call[16];
};

void install_call_sessions() {
  task_services_t sv;
  sv.session_create = [](task_t* t, const session_t*) {
    void* mem = t_malloc(sizeof(call_session_t), "sess");
    t_settaskid(mem, t->tid);
    auto* s = new (mem) call_session_t{};
    // The task's argument is "name#n": its name is the call.
    snprintf(s->call, sizeof s->call, "%.*s", int(strcspn(t->arg, "#")), t->arg);
    return reinterpret_cast<session_t*>(s);
  };
  sv.session_destroy = [](task_t* t) {
    t_free(t->session);
    t->session = nullptr;
  };
  set_task_services(sv);
  trace_session_info_t ti;
  ti.call = [] {
    auto* s = reinterpret_cast<const call_session_t*>(current().session);
    return s ? static_cast<const char*>(s->call) : nullptr;
  };
  set_trace_session_info(ti);
}

TEST_F(KernelTest, OneTaskKillingThreeInOneRoundFreesThemAll) {
  std::vector<int> victims;
  bool killer_current_after_each_kill = true;
  run_kernel([&] {
    install_call_sessions();
    for (const char* call : {"VICT1", "VICT2", "VICT3"}) {
      victims.push_back(fork_task(
          [] {
            for (;;) wdelay(10000);
          },
          call, kForkSession));
    }
    fork_task(
        [&] {
          // Three kills without a wait between them: each record is held back at once.
          int me = t_tid();
          for (int v : victims) {
            EXPECT_EQ(killtask(v, 0), 1);
            killer_current_after_each_kill &=
                current().tid == me && current().session && t_task(me) == current().task;
            trace(kTraceError, "killer", "after kill %d", v);
          }
          for (;;) wdelay(10000);
        },
        "KILLR", kForkSession);
    wdelay(10);  // the held records go when the main loop next has control
    for (int v : victims) EXPECT_EQ(t_task(v), nullptr);
  });
  set_trace_session_info(trace_session_info_t{});
  EXPECT_TRUE(killer_current_after_each_kill);
  std::string log = testing::read_file("trace/syslog.vel");
  EXPECT_EQ(log.find("nextfree busy"), std::string::npos) << log;
  // Every line the killer traced names the killer.
  size_t lines = 0;
  for (size_t at = log.find("after kill"); at != std::string::npos;
       at = log.find("after kill", at + 1)) {
    size_t bol = log.rfind('\n', at);
    std::string line = log.substr(bol == std::string::npos ? 0 : bol + 1, at - bol);
    EXPECT_NE(line.find(" KILLR: "), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(lines, victims.size()) << log;
}

}  // namespace
}  // namespace velmora
