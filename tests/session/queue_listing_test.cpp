// DIR OUTSTANDING over real queues: mails stored through the kernel with forwarding in place,
// then listed per partner and per queue.
#include "session/queue_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../forward/fwd_fixture.h"
#include "forward/forward_install.h"
#include "kernel/current.h"
#include "kernel/task.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {
namespace {

using testing::script;

class QueueListingTest : public testing::FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    spit("fwd.vel", "DB0AAA - DB0AAA\n EU DB0FAR\nDB0BBB - DB0BBB\n EU DB0NBB\n");
  }
  // One store by a user in a task, with forwarding started first.
  int send(const char* cmd, const char* call, std::vector<std::string> input) {
    int result = -1;
    script().lines.clear();
    for (auto& l : input) script().lines.push_back(l + "\n");
    testing::run_kernel([&] {
      forward_start();
      current().task->outdev = 1;
      msess().fwd = kFwdUser;
      snprintf(msess().call, sizeof msess().call, "%s", call);
      mctx().hdr.type = cmd[1];
      result = mbsend(cmd + 3, true);
    });
    return result;
  }
};

// A partner's queued mails as listing lines, numbered across its personal and bulletin
// queues; an entry whose board is gone uses up its number, an erased mail not.
TEST_F(QueueListingTest, OutstandingListsThePartnersQueues) {
  ASSERT_EQ(send("SP DL2XYZ @ DB0NBB", "DL1ABC", {"Hi there", "text", "/EX"}), 1);
  ASSERT_EQ(send("SB ALL @ EU", "DL1ABC", {"Tour", "text", "/EX"}), 1);
  std::string u = slurp("fwd/u_db0bbb.vel");
  spit("fwd/u_db0bbb.vel", "NOSUCHB/0CP9AA0 10\r\n" + u);
  struct row_t {
    char which;
    std::vector<std::string> shown, hidden;
  } rows[] = {
      {0,
       {"\nForward queue of DB0BBB:\n", "   2  DL1ABC > DL2XYZ", "Hi there\n", "   3  DL1ABC > ALL",
        "Tour\n"},
       {"   1 "}},
      {'U', {"   2  DL1ABC > DL2XYZ"}, {"Tour"}},
      {'I', {"   1  DL1ABC > ALL"}, {"Hi there"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.which);
    std::string out;
    testing::run_kernel([&] {
      (void)dirqueue("DB0BBB", r.which, [&](std::string_view t) {
        out += t;
        return true;
      });
    });
    for (const auto& s : r.shown) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    for (const auto& s : r.hidden) EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
  }
}

}  // namespace
}  // namespace velmora
