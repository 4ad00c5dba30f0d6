// The progress line of long jobs: the share done and the time left from the pace so far.
#include "sched/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

std::string& link_seen() {
  static std::string s;
  return s;
}

TEST(ProgressText, ShareAndTimeLeft) {
  struct row_t {
    uint64_t done, total;
    int64_t elapsed_ms;
    const char* what;
    const char* want;
  } rows[] = {
      {0, 100, 0, "", "Reorg: 0% done, ? left"},
      {25, 100, 10000, "TECH", "Reorg: 25% done, 0:00:30 left (TECH)"},
      {50, 100, 3600000, nullptr, "Reorg: 50% done, 1:00:00 left"},
      {100, 100, 5000, "", "Reorg: 100% done, 0:00:00 left"},
      {120, 100, 5000, "", "Reorg: 100% done, 0:00:00 left"},  // a total that grew meanwhile
      {0, 0, 0, "", "Reorg: 100% done, ? left"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.want);
    char out[120];
    progress_text(out, sizeof out, "Reorg", r.done, r.total, r.elapsed_ms, r.what);
    EXPECT_EQ(std::string(out), r.want);
  }
}

using testing::fork_task;
using testing::run_kernel;

class ProgressJob : public testing::kernel_test {};

// The session that started a job sees its progress on its link, at most every interval, and a
// session that has gone (another task in its slot) sees nothing.
TEST_F(ProgressJob, StarterSeesLinesOnItsLink) {
  link_seen().clear();
  set_link_output([](int port, int c) { link_seen() += port == 7 ? char(c) : '?'; }, [](int) {});
  run_kernel([&] {
    progress_target_t to;
    int starter = fork_task([&] {
      task_t* me = current().task;
      me->outdev = kDevLink;
      me->port = 7;
      progress_offer_starter();
      to = progress_claim_starter();
      wdelay(60000);
    });
    wdelay(10);
    EXPECT_EQ(to.tid, starter);
    EXPECT_EQ(progress_claim_starter().tid, -1);  // an offer is taken once
    job_progress p("Purge", to);
    p.set_total(100);
    p.step(0, "");
    clock_.advance_ms(1000);
    p.step(10, "");
    EXPECT_EQ(link_seen(), "");
    clock_.advance_ms(job_progress::kIntervalMs);
    p.step(50, "TECH");
    EXPECT_EQ(link_seen(), "Purge: 50% done, 0:00:06 left (TECH)\r\n");
    killtask(starter, 0);
    wdelay(10);
    link_seen().clear();
    clock_.advance_ms(job_progress::kIntervalMs);
    p.step(60, "");
    EXPECT_EQ(link_seen(), "");
  });
  set_link_output(nullptr, nullptr);
}

}  // namespace
}  // namespace velmora
