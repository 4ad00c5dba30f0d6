// The link layer on the simulated back end, inside the real kernel on virtual time: logind,
// sessions, outgoing links, the SSID search, line reading, shut-down and the node upload.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/link_config.h"
#include "link/monitor.h"
#include "link/sim.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::fork_task;
using testing::run_kernel;

// The session task of these tests: greets with its connect text, echoes lines, ends on "q".
std::vector<std::string>* g_texts = nullptr;
void echo_session(char* arg) {
  // The list keeps its own copy of the text, so the tests can compare it after the session has
  // ended. The pointer is null outside the fixture.
  if (g_texts) g_texts->push_back(arg);
  l2_attach();
  std::string hello = std::string("hello ") + arg + "\r";
  for (char c : hello) l2_putc(c);
  char line[100];
  for (;;) {
    // A limit of 80 leaves room in the buffer of 100. Flag 1 drops the Return, without which the
    // comparison with "q" would never match.
    l2_getline(line, 80, 1);
    if (std::string(line) == "q") break;
    std::string back = std::string("echo ") + line + "\r";
    for (char c : back) l2_putc(c);
  }
  l2_disconnect(1);
}

// Fixture that puts the simulated driver behind the facade and lets time be virtual, so waits of
// many seconds cost little. What must be checked after the kernel has ended is kept in variables
// outside the run_kernel body.
class LinkSim : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = 1766000000;
    platform::set_clock(&clock_);
    cfg() = config_t{};
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BOX");
    // The simulated stations and links are global; clearing them here keeps one test's partners
    // and counters out of the next.
    sim::reset();
    std::vector<std::unique_ptr<l2_driver>> b;
    b.push_back(make_sim_driver());
    l2_use_driver(make_facade(std::move(b)));
    l2_set_session_entry(echo_session);
    g_texts = &texts_;
  }
  // The driver, the session entry, the text list and the clock are reached through globals. The
  // last two point to members of this object, so they must be unset before it is destroyed.
  void TearDown() override {
    l2_use_driver(nullptr);
    l2_set_session_entry(nullptr);
    g_texts = nullptr;
    platform::set_clock(nullptr);
  }
  // Starts logind and waits until the link layer is up.
  void start_logind() {
    t_fork(0, 0, logind, "logind");
    // No delay stands between fork and check, so logind must have brought the link layer up by the
    // time t_fork returns. A failure here leaves just this helper, not the test that called it.
    ASSERT_TRUE(l2().present);
  }
  int session_tasks() {
    int n = 0;
    for (int i = 0; i < kMaxTasks; ++i) {
      const task_t* t = t_task(i);
      // A slot may be empty, so the pointer is tested first. The name test keeps logind itself out
      // of the count, and each match adds 1.
      n += t && t->port != 0 && t->session == nullptr && std::string(t->name) != "logind" &&
           t->indev == kDevLink;
    }
    return n;
  }
  platform::manual_clock clock_;
  testing::temp_home home_;
  std::vector<std::string> texts_;
};

TEST_F(LinkSim, AcceptedUserGetsSessionWithConnectText) {
  run_kernel([&] {
    start_logind();
    // The call comes in lower case and is expected in capitals, and the path AAA, BBB is expected
    // as last then first: DB0BBB DB0AAA.
    int u = sim::connect_in("dl1abc-3", "N0BOX-8", {"DB0AAA", "DB0BBB"});
    std::string seen;
    ASSERT_TRUE(sim::wait_for(u, "hello DL1ABC-3 DB0BBB DB0AAA\r", seen)) << seen;
    // The line feed after the Return must be skipped. Otherwise it would stand at the start of the
    // next line, and "q" would not be recognised.
    sim::type(u, "one\r\n");
    ASSERT_TRUE(sim::wait_for(u, "echo one\r", seen)) << seen;
    EXPECT_EQ(sim::local_call(u), "N0BOX-8");
    sim::type(u, "q\r");
    for (int i = 0; i < 100 && sim::up(u); ++i) wdelay(100);
    EXPECT_FALSE(sim::up(u));
  });
  ASSERT_EQ(texts_.size(), 1u);
}

// A session that sleeps until its link wakes it, as the mailbox's command loop does: the
// bytes of its channel must wake it from the moment it attaches, also before logind, busy
// with other logins, runs again after the fork and names it the owner.
std::vector<int>* g_owner_seen = nullptr;
void sleeping_session(char*) {
  l2_attach();
  int j = current().task->port;
  // Noted right after attaching, before this task gives up control by a flush or a delay: 1 if the
  // channel already names it as owner, 0 if not.
  if (g_owner_seen) g_owner_seen->push_back(l2().chan[j].owner == t_tid());
  for (char c : std::string("hello\r")) l2_putc(c);
  // The greeting must be sent before the sleep, because the loop below polls for input and calls
  // no reading function that would send it first.
  l2_flush();
  char line[100];
  while (!l2_inputready()) wdelay(kSleepMaxMs);
  l2_getline(line, 80, 1);
  std::string back = std::string("echo ") + line + "\r";
  for (char c : back) l2_putc(c);
  l2_disconnect(1);
}

TEST_F(LinkSim, AttachedSessionOwnsItsChannelBeforeLogindRunsAgain) {
  std::vector<int> owner_seen;
  g_owner_seen = &owner_seen;
  // Replaces the entry set by SetUp. It needs no restoring, as each test's SetUp sets its own.
  l2_set_session_entry(sleeping_session);
  std::string seen;
  bool answered = false;
  run_kernel([&] {
    start_logind();
    int u = sim::connect_in("DL1ABC", "N0BOX-8");
    ASSERT_TRUE(sim::wait_for(u, "hello\r", seen)) << seen;
    sim::type(u, "one\r");
    answered = sim::wait_for(u, "echo one\r", seen, 5000);
  });
  g_owner_seen = nullptr;
  EXPECT_TRUE(answered) << seen;
  // One element of value 1 says two things: exactly one session ran, and it owned its channel when
  // it looked.
  EXPECT_EQ(owner_seen, std::vector<int>{1});
}

TEST_F(LinkSim, SecondOwnCallIsListenedToo) {
  run_kernel([&] {
    start_logind();
    int u = sim::connect_in("DL2XYZ", "N0BOX-7");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(u, "hello DL2XYZ\r", seen)) << seen;
    int other = sim::connect_in("DL3XYZ", "N0BOX-3");  // not an own call
    wdelay(2000);
    EXPECT_FALSE(sim::up(other));
  });
}

TEST_F(LinkSim, SessionLimitRefusesAndBadCallNeverArrives) {
  run_kernel([&] {
    start_logind();
    // With a limit of 1 the first user fills the table, so the second link is refused once while
    // the first stays up.
    l2().sessions_limit = 1;
    int a = sim::connect_in("DL1AAA", "N0BOX-8");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(a, "hello DL1AAA", seen));
    int b = sim::connect_in("DL1BBB", "N0BOX-8");
    wdelay(1000);
    EXPECT_FALSE(sim::up(b));
    EXPECT_EQ(sim::control_count(b, kCtlRefuse), 1);
    EXPECT_TRUE(sim::up(a));
    // The simulation gives 0 instead of a link number when the caller or a digipeater is not a
    // valid call, so nothing reaches logind. The final count of one text confirms it.
    EXPECT_EQ(sim::connect_in("DL1ABC-99", "N0BOX-8"), 0);
    EXPECT_EQ(sim::connect_in("DL1ABC", "N0BOX-8", {"DB0<X>"}), 0);
  });
  EXPECT_EQ(texts_.size(), 1u);
}

TEST_F(LinkSim, LinkDropKillsSessionButOutgoingTaskRunsOn) {
  bool outgoing_ran_on = false;
  int port_after = -1;
  std::string line_after = "unset";
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0FWD", {false, 300});
    int u = sim::connect_in("DL1ABC", "N0BOX-8");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(u, "hello", seen));
    // Channels are numbered from 1, so 0 can stand for "not found". This must be looked up before
    // the outgoing link exists and while the user is the sole session.
    int j_user = 0;
    for (int j = 1; j <= kUsedChannels; ++j)
      if (l2().chan[j].state == L2_SESSION) j_user = j;
    ASSERT_GT(j_user, 0);
    // connected tells the test that the link is up; go holds the forked task until both links have
    // been dropped, so that it looks at its port and reads only afterwards.
    bool connected = false, go = false;
    fork_task(
        [&] {
          connected = makeconn("N0BOX-8", "DB0FWD") == 1;
          while (!go) wdelay(100);
          port_after = current().task->port;
          // Reading the dropped link gives empty lines, not a wait for ever.
          char buf[20] = "x";
          // The buffer starts as "x" and line_after as "unset", so an empty result proves that the
          // read returned and wrote an empty line.
          l2_getline(buf, 10, 1);
          line_after = buf;
          outgoing_ran_on = true;
        },
        "fwd");
    for (int i = 0; i < 50 && !connected; ++i) wdelay(100);
    ASSERT_TRUE(connected);
    int link = sim::outgoing("DB0FWD");
    sim::drop(u);
    sim::drop(link);
    wdelay(500);
    EXPECT_EQ(l2().chan[j_user].state, L2_FREE);
    // The user's session must be gone, while the outgoing task, still waiting for go, must have
    // survived the loss of its link.
    EXPECT_EQ(session_tasks(), 0);
    go = true;
    wdelay(1000);
  });
  EXPECT_TRUE(outgoing_ran_on);
  EXPECT_EQ(port_after, 0);
  EXPECT_EQ(line_after, "");
}

TEST_F(LinkSim, ShutdownKillsSessionsAndTakesLinksDown) {
  int a = 0, b = 0;
  bool after_stop = false;
  run_kernel([&] {
    start_logind();
    a = sim::connect_in("DL1AAA", "N0BOX-8");
    b = sim::connect_in("DL1BBB", "N0BOX-7");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(a, "hello", seen));
    ASSERT_TRUE(sim::wait_for(b, "hello", seen));
    stopreq("test");
    while (!stopstate().stopped) wdelay(55);
    after_stop = true;
  });
  // The main loop ends in the round that sets the final stop.
  EXPECT_FALSE(after_stop);
  // Read after the kernel has ended, since the simulation keeps its counters. At least one
  // disconnect is asked for, as a repeated one does no harm to this check.
  EXPECT_GE(sim::control_count(a, kCtlDisconnect), 1);
  EXPECT_GE(sim::control_count(b, kCtlDisconnect), 1);
  for (int j = 1; j <= kUsedChannels; ++j) EXPECT_EQ(l2().chan[j].state, L2_FREE) << j;
}

TEST_F(LinkSim, KillWhileConnectingFreesChannelAndDisconnects) {
  run_kernel([&] {
    start_logind();
    // The first value says whether the station refuses, the second is its answer delay in
    // milliseconds. At 60000 the link is still being set up when the task is killed 500 ms later.
    sim::add_station("DB0SLO", {false, 60000});
    int tid = fork_task([] { makeconn("N0BOX-8", "DB0SLO"); }, "conn");
    wdelay(500);
    int link = sim::outgoing("DB0SLO");
    ASSERT_NE(link, 0);
    int j = 0;
    for (int k = 1; k <= kUsedChannels; ++k)
      if (l2().chan[k].state == L2_CONNECTING) j = k;
    ASSERT_GT(j, 0);
    killtask(tid, 1);
    // Checked with no delay after killtask: the channel has to be freed within the kill itself and
    // not by a later round of logind.
    EXPECT_EQ(l2().chan[j].state, L2_FREE);
    EXPECT_EQ(l2().chan[j].handle, 0);
    EXPECT_EQ(sim::control_count(link, kCtlDisconnect), 1);
  });
}

TEST_F(LinkSim, UserAbortOfMakeconnDisconnectsFirst) {
  int result = -1;
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0SLO", {false, 60000});
    int tid = fork_task(
        [&] {
          // The key put below has to reach this task, so its input is set to the console before
          // makeconn starts waiting.
          current().task->indev = kDevConsole;
          result = makeconn("N0BOX-8", "DB0SLO");
        },
        "conn");
    wdelay(600);
    t_putkey(tid, 0x1C0D);
    wdelay(600);
    int link = sim::outgoing("DB0SLO");
    // Exactly one disconnect has to go out for the unfinished link. The result of 0, which started
    // as -1, shows that makeconn returned by itself and the task was not killed.
    EXPECT_EQ(sim::control_count(link, kCtlDisconnect), 1);
    for (int k = 1; k <= kUsedChannels; ++k) EXPECT_EQ(l2().chan[k].state, L2_FREE);
  });
  EXPECT_EQ(result, 0);
}

TEST_F(LinkSim, RefusedConnectFails) {
  int result = -1;
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0NO", {true, 300});
    fork_task([&] { result = makeconn("N0BOX-8", "DB0NO"); }, "conn");
    wdelay(2000);
    // A station that was never added fails just like one that refuses: makeconn returns 0 in both
    // cases.
    EXPECT_EQ(makeconn("N0BOX-8", "NOWHERE"), 0);
  });
  EXPECT_EQ(result, 0);
}

TEST_F(LinkSim, SsidSearchWrapsAndGivesUpAfterSixteen) {
  // -1 marks an attempt that never finished, so it cannot be mistaken for the 0 of the
  // seventeenth, which has to fail.
  std::vector<int> results(17, -1);
  run_kernel([&] {
    start_logind();
    // The answer after 100 ms is well within the 600 ms between two attempts, so each link is up
    // and its SSID taken before the next search begins. Starting at 15, the search goes on with 0
    // and can reach 14, which makes sixteen.
    sim::add_station("DB0PAR", {false, 100});
    bool done = false;
    // Sixteen links between the same two stations, each task holding one.
    for (int i = 0; i < 17; ++i) {
      fork_task(
          [&, i] {
            // i is captured by value because the loop has moved on while this task is still
            // running. Its own loop afterwards keeps the SSID in use until done is set.
            results[size_t(i)] = makeconn("N0BOX-15", "DB0PAR");
            while (!done) wdelay(200);
          },
          "conn");
      wdelay(600);
    }
    done = true;
    // Longer than the 200 ms sleep of the tasks, so they see done while that local variable still
    // exists.
    wdelay(400);
  });
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(results[size_t(i)], 1) << i;
  EXPECT_EQ(results[16], 0);
}

TEST_F(LinkSim, SsidFifteenBecomesZero) {
  std::string second_call;
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0PAR", {false, 100});
    bool done = false;
    for (int i = 0; i < 2; ++i) {
      fork_task(
          [&] {
            makeconn("N0BOX-15", "DB0PAR");
            while (!done) wdelay(200);
          },
          "conn");
      wdelay(600);
    }
    // Both links lead to the same station, so this check relies on the lookup giving the newer
    // one. SSID 0 is shown without a suffix, hence plain N0BOX.
    second_call = sim::local_call(sim::outgoing("DB0PAR"));
    done = true;
  });
  EXPECT_EQ(second_call, "N0BOX");
}

// Runs l2_getline on an outgoing link fed by the simulated partner.
std::vector<std::string> read_lines(const std::string& input, int limit, int flag, int count) {
  std::vector<std::string> out;
  run_kernel([&] {
    sim::add_station("DB0PAR", {false, 100});
    t_fork(0, 0, logind, "logind");
    fork_task(
        [&] {
          // If the link fails, the result stays empty and the comparison in the caller fails,
          // after the waiting loop has run out.
          if (!makeconn("N0BOX-8", "DB0PAR")) return;
          l2_attach();
          // The whole input is sent at once, so a second line has to come from what the first read
          // left over.
          sim::type(sim::outgoing("DB0PAR"), input);
          char buf[100];
          for (int i = 0; i < count; ++i) {
            l2_getline(buf, limit, flag);
            out.push_back(buf);
          }
        },
        "reader");
    for (int i = 0; i < 100 && out.size() < size_t(count); ++i) wdelay(100);
  });
  return out;
}

// A negative limit lets a semicolon end the line, but only together with flag 1. Flag 0 keeps the
// Return as "\n", so an empty line gives "\n". The string with the NUL needs its length of 7, or
// it would end at "a\nb".
TEST_F(LinkSim, GetlineModes) {
  struct {
    const char* name;
    std::string input;
    int limit, flag, count;
    std::vector<std::string> lines;
  } cases[] = {
      {"Return first, flag 0", "\rabc\r", 80, 0, 2, {"\n", "abc\n"}},
      {"flag drops Return", "abc\r", 80, 1, 1, {"abc"}},
      {"line feeds and NULs skipped", std::string("a\nb\0c\r\n", 7), 80, 1, 1, {"abc"}},
      {"semicolon mode", "sp a;sp b\r", -80, 1, 2, {"sp a", "sp b"}},
      {"semicolon kept without flag", "a;b\r", -80, 0, 1, {"a;b\n"}},
      {"semicolon kept with positive limit", "a;b\r", 80, 1, 1, {"a;b"}},
      {"limit cuts", "abcdef\r", 3, 1, 1, {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_lines(c.input, c.limit, c.flag, c.count), c.lines);
  }
}

TEST_F(LinkSim, OutputWaitsForRoomAndPromptIsFlushedBeforeReading) {
  std::string before_room, after;
  run_kernel([&] {
    start_logind();
    int u = sim::connect_in("DL1ABC", "N0BOX-8");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(u, "hello", seen));
    sim::set_room(u, false);
    sim::type(u, "x\r");
    wdelay(2000);
    // Both places are looked at: the session's echo may neither have been delivered nor be waiting
    // in the link while there is no room.
    before_room = sim::take(u) + sim::pending(u);
    sim::set_room(u, true);
    // A separate string, so that the greeting collected in seen cannot get into the exact
    // comparison of the echo.
    std::string got;
    sim::wait_for(u, "echo x\r", got, 5000);
    after = got;
  });
  EXPECT_EQ(before_room, "");
  EXPECT_EQ(after, "echo x\r");
}

TEST_F(LinkSim, LinkWithoutRoomIsCutAfterTheLinkTimeout) {
  int64_t cut_after = -1;
  bool ended = false;
  run_kernel([&] {
    start_logind();
    // Shortened to 5 s. The loop below looks every 100 ms for up to 20 s, and the upper bound of
    // 6000 ms leaves a second for that polling.
    l2().timeout_ms = 5000;
    int u = sim::connect_in("DL1ABC", "N0BOX-8");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(u, "hello", seen));
    sim::set_room(u, false);
    int64_t t0 = platform::clock().monotonic_ms();
    sim::type(u, "x\r");
    for (int i = 0; i < 200 && sim::control_count(u, kCtlDisconnect) == 0; ++i) wdelay(100);
    if (sim::control_count(u, kCtlDisconnect) > 0)
      cut_after = platform::clock().monotonic_ms() - t0;
    for (int i = 0; i < 50 && session_tasks() > 0; ++i) wdelay(100);
    ended = session_tasks() == 0;
  });
  EXPECT_GE(cut_after, 5000);
  EXPECT_LT(cut_after, 6000);
  EXPECT_TRUE(ended);  // the link went down and logind ended its session
}

TEST_F(LinkSim, ReceiveBlockGivenBackWithItsLastByte) {
  int given_after_two = -1, given_after_three = -1;
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0PAR", {false, 100});
    fork_task(
        [&] {
          if (!makeconn("N0BOX-8", "DB0PAR")) return;
          int link = sim::outgoing("DB0PAR");
          // Three bytes sent in one call arrive as one block. The count is taken after the second
          // and the third read, and must go from 0 to 1 only with the last byte.
          sim::type(link, "abc");
          l2_getc();
          l2_getc();
          given_after_two = sim::control_count(link, kCtlBlockDone);
          l2_getc();
          given_after_three = sim::control_count(link, kCtlBlockDone);
        },
        "reader");
    wdelay(2000);
  });
  EXPECT_EQ(given_after_two, 0);
  EXPECT_EQ(given_after_three, 1);
}

TEST_F(LinkSim, MonitorFramesAndUiFrame) {
  std::string shown;
  run_kernel([&] {
    start_logind();
    // Sets the mask to all ports before monitor_start is handed the filter; with no trace switched
    // on there would be nothing sure to expect below.
    l2_tncanswer("TRACE -");
    l2_driver* d = l2_drv();
    ASSERT_TRUE(d->monitor_start(l2().filter));
    l2_send_ui("N0BOX-8 MAIL DB0AAA", "Mail for: DL1ABC\r");
    int u = sim::connect_in("DL1ABC", "N0BOX-8");
    wdelay(500);
    sim::type(u, "hi\r");
    wdelay(200);
    while (const l2frame_t* f = d->monitor_next()) {
      shown += l2_frametext(*f);
      // The frame is given back after its text has been made, because l2_frametext reads the data
      // through the pointer. The loop ends when monitor_next has no more frames.
      d->monitor_giveback();
    }
  });
  auto ui = sim::sent_ui();
  ASSERT_EQ(ui.size(), 1u);
  EXPECT_EQ(ui[0].from, "N0BOX-8");
  EXPECT_EQ(ui[0].to, "MAIL");
  // T marks what this side sent and R what it received. The UI text names source, digipeater and
  // destination, though the send call gives the destination before the digipeater.
  EXPECT_NE(shown.find("\nT0 N0BOX-8/DB0AAA>MAIL>UI,C,F0\nMail for: DL1ABC"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\nR0 DL1ABC>N0BOX-8>SABM,P"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nT0 N0BOX-8>DL1ABC>UA,F"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nR0 DL1ABC>N0BOX-8>I00,C,F0\nhi"), std::string::npos) << shown;
}

TEST_F(LinkSim, WithoutDriverStreamGivesReturnsAndMonitorStops) {
  l2_use_driver(nullptr);  // link.vel of a new home names no back end
  int c = -1;
  // Starts as true and becomes false only if the body outlives the loop of about 10 s after the
  // stop request.
  bool stopped_by_monitor = true;
  run_kernel([&] {
    t_fork(0, 0, logind, "logind");
    EXPECT_FALSE(l2().present);
    // Without a driver the read must come back at once with 13, a Return, instead of waiting for a
    // link that cannot exist.
    c = l2_getc();
    EXPECT_EQ(makeconn("N0BOX-8", "DB0ABC"), 0);
    l2_send_ui("N0BOX MAIL", "x");
    fork_task([] { monitor_task(nullptr); }, "Monitor");
    stopreq("test");
    for (int i = 0; i < 100; ++i) wdelay(100);
    // Reached only when nobody made the final stop: the main loop ends in that round.
    stopped_by_monitor = false;
  });
  EXPECT_EQ(c, 13);
  EXPECT_TRUE(stopped_by_monitor);
  EXPECT_TRUE(sim::sent_ui().empty());
}

TEST_F(LinkSim, SuspendReachesEveryChannelInUse) {
  run_kernel([&] {
    start_logind();
    int a = sim::connect_in("DL1AAA", "N0BOX-8");
    int b = sim::connect_in("DL1BBB", "N0BOX-8");
    std::string seen;
    ASSERT_TRUE(sim::wait_for(a, "hello", seen));
    ASSERT_TRUE(sim::wait_for(b, "hello", seen));
    l2_suspend();
    // Each channel in use gets the request exactly once, and already within the call, as there is
    // no delay before the counts.
    EXPECT_EQ(sim::control_count(a, kCtlSuspend), 1);
    EXPECT_EQ(sim::control_count(b, kCtlSuspend), 1);
  });
}

TEST_F(LinkSim, LogindReclaimsEntryOfVanishedOwner) {
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0PAR", {false, 100});
    // A task that ends normally while its outgoing link is up, without a disconnect.
    int tid = fork_task([] { makeconn("N0BOX-8", "DB0PAR"); }, "conn");
    (void)tid;
    // Long enough for the connect after 100 ms, the end of the task and a later round of logind,
    // which has to find the entry without an owner and take the link down.
    wdelay(1500);
    int link = sim::outgoing("DB0PAR");
    ASSERT_NE(link, 0);
    EXPECT_GE(sim::control_count(link, kCtlDisconnect), 1);
    for (int j = 1; j <= kUsedChannels; ++j) EXPECT_EQ(l2().chan[j].state, L2_FREE) << j;
  });
}

TEST_F(LinkSim, VersionLine) {
  std::string line;
  run_kernel([&] {
    start_logind();
    line = std::string(l2_versiontext());
  });
  EXPECT_EQ(line, "FlexNet V1.0 (sim) digi\n");
  // The same question without a driver: a second kernel run starts a new logind, and the version
  // text shrinks to a dash.
  l2_use_driver(nullptr);
  run_kernel([&] {
    t_fork(0, 0, logind, "logind");
    line = std::string(l2_versiontext());
  });
  EXPECT_EQ(line, "-\n");
}

}  // namespace
}  // namespace velmora
