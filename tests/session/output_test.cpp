// Output by device: over-long formatted text, link line ends and flushing by the send-after
// count, and paging that never waits for an answer from a file.
#include "kernel/output.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "session/login.h"
#include "session/session.h"
#include "session_harness.h"

namespace velmora {
namespace {

using testing::link_script;

// Runs the output calls inside session tasks of the harness and compares what arrives at the
// console or link device. The link test swaps in its own devices to count flushes in g_flushes,
// which the test body reads after the task has ended.
int g_flushes = 0;
std::string g_at_flush;

class Output : public testing::session_test {};

TEST_F(Output, OverlongFormattedTextIsCutAndTraced) {
  std::string out;
  run_console("", [] {
    std::string big(400, 'x');
    putf("%s", big.c_str());
  });
  EXPECT_EQ(testing::console_text(), std::string(257, 'x'));
  EXPECT_NE(testing::read_file("trace/syslog.vel").find("putf: long xxx"), std::string::npos);
}

TEST_F(Output, LinkLineEndsAreReturnsAndPacketsFollowTheSendAfterCount) {
  struct row {
    int user_paclen, global_paclen;
    int flushes;  // for 25 characters
  };
  // The text is 23 letters and 2 line ends. A user value of 10 flushes after 10 and 20 characters;
  // a user value of 0 falls back to the global 8, giving 8, 16 and 24; with both 0 nothing is
  // flushed by count.
  for (row r : {row{10, 0, 2}, row{0, 8, 3}, row{0, 0, 0}}) {
    SCOPED_TRACE(r.user_paclen * 100 + r.global_paclen);
    cfg().paclen = int16_t(r.global_paclen);
    // run_link empties the received text itself, but this counter would carry over from the
    // previous row.
    g_flushes = 0;
    run_link({}, [r] {
      output_devices_t dev;
      dev.link = [](int, int c) { link_script().received += char(c); };
      dev.link_flush = [](int) { g_flushes++; };
      set_output_devices(dev);
      cur_session()->user.paclen = uint16_t(r.user_paclen);
      putv("abcdefghijklmnopqrstuvw\n\n");
    });
    EXPECT_EQ(g_flushes, r.flushes);
    EXPECT_EQ(link_script().received, "abcdefghijklmnopqrstuvw\r\r");
  }
  cfg().paclen = 0;
}

TEST_F(Output, PagingNeverWaitsWhileInputComesFromAFile) {
  testing::write_file("temp/in.imp", "NEXT LINE\r\n");
  std::string line;
  run_console("", [&] {
    session_t* s = cur_session();
    // Six lines are printed against a page of two, so paging would prompt if input came from the
    // console.
    s->user.lines = 2;
    s->infile = s_fopen("temp/in.imp", "lrt");
    current().task->indev = kDevFile;
    for (int i = 0; i < 6; ++i) putf("line %d\n", i);
    char buf[84];
    getline(buf, 80, true);
    line = buf;
  });
  EXPECT_EQ(testing::console_text().find("+?>"), std::string::npos) << testing::console_text();
  EXPECT_EQ(line, "NEXT LINE");
}

}  // namespace
}  // namespace velmora
