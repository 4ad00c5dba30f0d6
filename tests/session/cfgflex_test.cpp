// The node configuration upload over the simulated link: answers are taken while the file
// still goes out, and the job ends the link when the node has answered every line.
#include "session/cfgflex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/link_config.h"
#include "link/sim.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::fork_task;
using testing::run_kernel;

class CfgFlex : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = 1766000000;
    platform::set_clock(&clock_);
    cfg() = config_t{};
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BOX");
    sim::reset();
    std::vector<std::unique_ptr<l2_driver>> b;
    b.push_back(make_sim_driver());
    l2_use_driver(make_facade(std::move(b)));
  }
  void TearDown() override {
    l2_use_driver(nullptr);
    platform::set_clock(nullptr);
  }
  // Starts logind and waits until the link layer is up.
  void start_logind() {
    t_fork(0, 0, logind, "logind");
    ASSERT_TRUE(l2().present);
  }
  platform::manual_clock clock_;
  testing::temp_home home_;
};

TEST_F(CfgFlex, NodeUploadCountsPromptsWhileSending) {
  {
    std::ofstream f("cfgflex.vel", std::ios::binary);
    f << "p 1\r\np 2\r\np 3\r\n";
  }
  run_kernel([&] {
    start_logind();
    sim::add_station("DB0NOD", {false, 100});
    fork_task([] { cfgflex(const_cast<char*>("DB0NOD")); }, "cfgflex");
    int link = 0;
    for (int i = 0; i < 50 && !link; ++i) {
      wdelay(100);
      link = sim::outgoing("DB0NOD");
    }
    ASSERT_NE(link, 0);
    // The node answers each line at once, while the rest of the file is still going out.
    std::string got;
    int answered = 0;
    for (int i = 0; i < 400 && answered < 3; ++i) {
      got += sim::take(link) + sim::pending(link);
      size_t lines = 0;
      for (char c : got) lines += c == '\r';
      while (answered < int(lines) && answered < 3) {
        sim::type(link, "ok " + std::to_string(++answered) + "\r=>\r");
      }
      wdelay(55);
    }
    for (int i = 0; i < 600 && sim::up(link); ++i) wdelay(100);
    EXPECT_FALSE(sim::up(link));
  });
  std::ifstream in("cfgflex.out", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "ok 1\r\n=>\r\nok 2\r\n=>\r\nok 3\r\n=>\r\n");
}

}  // namespace
}  // namespace velmora
