// A whole station on the simulated link and the virtual clock: a forward partner logs in by
// radio and asks for the station's mail; the times of the turns are measured on the kernel's
// clock, so the full waits are checked without waiting them out.
#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "app/wiring.h"
#include "config/config.h"
#include "db/bid_db.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_queue.h"
#include "kernel/task.h"
#include "link/sim.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/board_tree.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::run_kernel;
using testing::write_file;

class ForwardSim : public testing::kernel_test {
 protected:
  void SetUp() override {
    kernel_test::SetUp();
    write_file("init.vel",
               "boxaddress QX0AAA.#LOCAL.USA.NOAM\r\nsysopcall QX9SYS\r\ndisable 0\r\n"
               "mycall QX0AAA\r\nfwdtrace 1\r\n");
    write_file("bulletin.vel", "all 30 1\n");
    write_file("link.vel", "sim\n");
    write_file("fwd.vel", "QX0PPP - QX0PPP\n  QX0PPP WW\n");
    sim::reset();
    reset();
  }
  void TearDown() override {
    reset();
    kernel_test::TearDown();
  }
  // What one station start leaves in memory.
  static void reset() {
    cfg() = config_t{};
    user_db_reset();
    boardtree_reset();
    bid_reset_for_tests();
    hadr_reset_for_tests();
    fwd_queue_reset();
  }
  static int64_t now() { return platform::clock().monotonic_ms(); }
  // Waits (kernel time) until the station sent `text` on the link since the last wait.
  bool expect(int link, const char* text, int ms = 30000) {
    seen_.clear();
    return sim::wait_for(link, text, seen_, ms);
  }
  // A user of the station writes a bulletin to all, which is queued for the partner.
  void write_bulletin(const char* title) {
    int u = sim::connect_in("QX9USR", "QX0AAA");
    ASSERT_TRUE(expect(u, "-->")) << seen_;
    sim::type(u, "SB ALL @ WW\r");
    ASSERT_TRUE(expect(u, ":")) << seen_;
    sim::type(u, std::string(title) + "\r");
    wdelay(1000);
    sim::type(u, "the text\r/EX\r");
    ASSERT_TRUE(expect(u, "-->")) << seen_;
    sim::disconnect(u);
    wdelay(2000);
  }
  // The partner logs in by radio: the station's SID and prompt, the partner's SID, the
  // station's prompt of its receiving turn.
  int partner_login() {
    int p = sim::connect_in("QX0PPP", "QX0AAA");
    EXPECT_TRUE(expect(p, "$]\r>\r")) << seen_;
    EXPECT_NE(seen_.find("[Velmora-"), std::string::npos) << seen_;
    sim::type(p, "[XYZ-1.0-HM$]\r");
    EXPECT_TRUE(expect(p, ">\r")) << seen_;
    return p;
  }
  // The kernel time from the partner's last line ("F>", or its prompt after the mail it
  // took) to the station's "***done"; -1 when the dialogue failed.
  int64_t turn_time(bool queued) {
    int64_t took = -1;
    run_kernel([&] {
      install_task_services();
      mkworkdirs();
      mbmainbegin();
      wdelay(1000);
      if (queued) {
        write_bulletin("Queued one");
        ASSERT_TRUE(platform::exists("fwd/i_qx0ppp.vel"));
      }
      int p = partner_login();
      int64_t t0 = now();
      sim::type(p, "F>\r");
      if (queued) {
        ASSERT_TRUE(expect(p, "\r")) << seen_;
        ASSERT_EQ(seen_.find("SB ALL @ WW < QX9USR $"), 0u) << seen_;
        sim::type(p, "OK\r");
        ASSERT_TRUE(expect(p, "\x1a")) << seen_;
        EXPECT_NE(seen_.find("Queued one\r"), std::string::npos) << seen_;
        t0 = now();
        sim::type(p, ">\r");
      }
      ASSERT_TRUE(expect(p, "***done\r", 400000)) << seen_;
      took = now() - t0;
      EXPECT_EQ(seen_.find("F>"), std::string::npos) << seen_;  // the called side ends
    });
    return took;
  }
  std::string seen_;
};

// After it sent a mail, a listed partner's side keeps the turn for 300 delay rounds looking
// for new mail before it ends the session: about 200 seconds, a little more as the kernel's
// delays last whole ticks.
TEST_F(ForwardSim, TurnIsKeptAboutTwoHundredSecondsAfterSending) {
  int64_t took = turn_time(true);
  EXPECT_GE(took, 199000);
  EXPECT_LE(took, 220000);
}

// With nothing sent, the turn ends at once.
TEST_F(ForwardSim, TurnEndsAtOnceWithNothingSent) {
  int64_t took = turn_time(false);
  EXPECT_GE(took, 0);
  EXPECT_LE(took, 2000);
}

}  // namespace
}  // namespace velmora
