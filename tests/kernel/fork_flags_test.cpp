// What t_fork's flags give a new task, and what the kill does with its session and channel.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

// Stands for the session record: the kernel only passes its pointer around.
struct fake_session_t {
  // Shows where a session came from: a session without a parent gets its creation number, a copy
  // gets its parent's marker plus 100.
  int marker = 0;
};
// Valid only for pointers that the session_create hook below handed out, since those really point
// to a fake_session_t.
fake_session_t* fake(const session_t* s) {
  return reinterpret_cast<fake_session_t*>(const_cast<session_t*>(s));
}

// Record of the service calls the kernel makes. It is global, so SetUp must empty it or counts
// from one test would leak into the next.
struct calls_t {
  std::vector<const session_t*> created_from;
  std::vector<int> logouts;
  std::vector<int> disconnects;
  int windows = 0, closed = 0;
} g;

// The hook takes the next entry without a bounds check, so one test may create at most eight
// sessions.
fake_session_t g_sessions[8];
char g_window[16];
int g_next_session = 0;

class ForkFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    g = calls_t{};
    g_next_session = 0;
  }
  // Detaches the clock before the fixture, which owns clock_, is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  // Replaces the task services with recording ones. The tests call it inside run_kernel before
  // their first fork, so that every session or window they ask for goes through these hooks.
  static void install() {
    task_services_t s;
    s.session_create = [](task_t*, const session_t* parent) {
      g.created_from.push_back(parent);
      fake_session_t* n = &g_sessions[g_next_session++];
      // g_next_session has already been raised here, so the first session without a parent gets
      // marker 1 and a copy of it 101.
      n->marker = parent ? fake(parent)->marker + 100 : g_next_session;
      return reinterpret_cast<session_t*>(n);
    };
    s.logout = [](int how) { g.logouts.push_back(how); };
    s.disconnect = [](int port) { g.disconnects.push_back(port); };
    s.window_create = [](task_t*) {
      g.windows++;
      return reinterpret_cast<window_t*>(g_window);
    };
    s.window_close = [](task_t*) { g.closed++; };
    set_task_services(s);
  }
  platform::manual_clock clock_;
  testing::temp_home home_;
};

TEST_F(ForkFlagsTest, FlagsGiveWindowSessionFocusAndDevices) {
  testing::run_kernel([&] {
    install();
    // The endless wait keeps the task alive, so t_task() still finds it when its fields are
    // checked after the fork.
    int w = testing::fork_task([] { for (;;) wdelay(10000); }, "win", kForkWindow | kForkFocus);
    EXPECT_EQ(t_task(w)->indev, kDevConsole);
    EXPECT_EQ(t_task(w)->outdev, kDevConsole);
    EXPECT_EQ(g.windows, 1);
    EXPECT_EQ(focus_tid(), w);
    int l = testing::fork_task([] { for (;;) wdelay(10000); }, "link", kForkSession, 7);
    EXPECT_EQ(t_task(l)->port, 7);
    EXPECT_EQ(t_task(l)->indev, kDevLink);
    ASSERT_NE(t_task(l)->session, nullptr);
    // The forking body has no session of its own, so the hook gets a null parent.
    EXPECT_EQ(g.created_from.back(), nullptr);
    int d = testing::fork_task([] { for (;;) wdelay(10000); }, "daemon", 0);
    EXPECT_EQ(t_task(d)->session, nullptr);
    EXPECT_EQ(t_task(d)->indev, kDevNone);
    killtask(w, 0);
    EXPECT_EQ(g.closed, 1);
  });
}

TEST_F(ForkFlagsTest, SessionCopyCarriesTheCallersSessionWithoutItsLink) {
  testing::run_kernel([&] {
    install();
    int parent = testing::fork_task([] {
      // A session task starts a job that carries on its session.
      int job = testing::fork_task([] { for (;;) wdelay(10000); }, "job",
                                   kForkSession | kForkNoLogout);
      // The job is inspected from inside the user task because current().session must be the
      // parent's. The user was forked on port 3, yet the job gets port 0 and no devices.
      task_t* j = t_task(job);
      EXPECT_EQ(g.created_from.back(), current().session);
      EXPECT_EQ(fake(j->session)->marker, fake(current().session)->marker + 100);
      EXPECT_EQ(j->port, 0);
      EXPECT_EQ(j->indev, kDevNone);
      EXPECT_EQ(j->outdev, kDevNone);
      for (;;) wdelay(10000);
    }, "user", kForkSession, 3);
    (void)parent;
  });
}

TEST_F(ForkFlagsTest, KillLogsOutAndDisconnectsUnlessNoLogout) {
  testing::run_kernel([&] {
    install();
    int user = testing::fork_task([] { for (;;) wdelay(10000); }, "user", kForkSession, 5);
    int job = testing::fork_task([] { for (;;) wdelay(10000); }, "job", kForkSession | 0x08 | 0x10);
    killtask(user, 1);
    ASSERT_EQ(g.logouts.size(), 1u);
    EXPECT_EQ(g.logouts[0], 2);  // the logout gets how + 1
    ASSERT_EQ(g.disconnects.size(), 1u);
    EXPECT_EQ(g.disconnects[0], 5);
    // The logout count stays at 1 from the user's kill: this task's flags suppress its own logout.
    killtask(job, 0);
    EXPECT_EQ(g.logouts.size(), 1u);
    EXPECT_EQ(killport(5), 0);  // the channel's task is gone
  });
}

TEST_F(ForkFlagsTest, LockedTaskDoesNotWaitForABusyFile) {
  testing::run_kernel([&] {
    // The fork returns once the holder first waits, so busy.txt is already open for writing when
    // the lock is taken.
    testing::fork_task([] {
      guarded_file w("busy.txt", "swt");
      for (;;) wdelay(10000);
    }, "holder");
    // Without the lock, s_fopen would wait for the writer to close the file, and this holder never
    // does.
    t_lock();
    // Nobody could release the file while this task holds the processor: fail at once.
    EXPECT_EQ(s_fopen("busy.txt", "srt"), nullptr);
    t_unlock();
  });
}

}  // namespace
}  // namespace velmora
