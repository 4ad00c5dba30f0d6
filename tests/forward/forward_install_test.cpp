// Whole stores through the kernel with forwarding in place: a user's bulletin and personal
// mails land in the right queues and line 2 names the partners, a partner's bulletin is not
// queued back to it, and loops and old mails are held when they come up for sending.
#include "forward/forward_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forward/fwd_hold.h"
#include "forward/fwd_queue.h"
#include "fwd_fixture.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "store/board_index.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {
namespace {

using testing::FwdTest;
using testing::script;

// All three partners list EU, so option R alone is what can keep DB0RRR out of an ordinary EU
// bulletin. DB0NBB stands under one partner, so personal mail addressed there has a single
// possible route.
constexpr const char* kFwdConfig =
    "DB0AAA - DB0AAA\n"
    " EU DB0FAR\n"
    "DB0BBB - DB0BBB\n"
    " EU DB0NBB\n"
    "DB0RRR - DB0RRR\n"
    " EU *TECH\n"
    " -R\n";

// Lives outside the fixture because capture is a plain function with no state of its own. The
// string outlives each test, so SetUp has to clear it.
std::string& screen() {
  static std::string s;
  return s;
}
void capture(int c) { screen() += char(c); }

class FlowTest : public FwdTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because it makes the temporary home that fwd.vel is written
    // into. It also installs an empty table, so the partners take effect only when a test runs
    // forward_start.
    FwdTest::SetUp();
    spit("fwd.vel", kFwdConfig);
    output_devices_t d;
    d.console = capture;
    set_output_devices(d);
    screen().clear();
  }
  void TearDown() override {
    set_output_devices(output_devices_t{});
    // The output devices and the queue hook are not part of the fixture object, so they are put
    // back here, before the base fixture takes down the store they work on.
    set_fwd_queue(nullptr);
    FwdTest::TearDown();
  }
  // One send in a task of the given session kind, with forwarding started first.
  int send(const char* cmd, int fwd, const char* call, std::vector<std::string> input) {
    // The second letter of the command gives the mail type, and the command word with its blank is
    // skipped: "SB ALL @ EU" becomes type 'B' and the line "ALL @ EU".
    const char type = cmd[1] == 'B' ? 'B' : 'P';
    const char* line = cmd + 3;
    // Stays -1 if the task never gets as far as mbsend, so a test expecting 1 cannot pass by
    // accident.
    int result = -1;
    script().lines.clear();
    // Title, routing lines and text are queued before the task starts. The input must carry its
    // own end mark, "/EX" from a user or \x1a from a partner.
    for (auto& l : input) script().lines.push_back(l + "\n");
    testing::run_kernel([&] {
      forward_start();
      current().task->outdev = 1;
      mail_ctx_t& m = mctx();
      msess().fwd = fwd;
      snprintf(msess().call, sizeof msess().call, "%s", call);
      m.hdr.type = type;
      result = mbsend(line, true);
    });
    return result;
  }
  static std::string line2(const std::string& dir) {
    auto names = dirsort(dir.c_str(), false);
    // The directory has to hold exactly one mail, otherwise names[0] could be a different one. An
    // empty directory fails the test here and returns "" instead of indexing past the end.
    EXPECT_EQ(names.size(), 1u);
    if (names.empty()) return "";
    std::string f = slurp(dir + "/" + names[0]);
    // Steps over the CR LF that ends the header line. The result runs up to the next CR LF and
    // leaves it out.
    size_t a = f.find("\r\n") + 2;
    return f.substr(a, f.find("\r\n", a) - a);
  }
  // Gives the name a queue line starts with, such as "ALL/5OCC001". File names are upper-cased
  // because the queue writes them so, whatever case the directory listing returns.
  static std::string entry(const std::string& dir, const char* board) {
    auto names = dirsort(dir.c_str(), false);
    std::string up = names.empty() ? "" : names[0];
    for (auto& c : up) c = char(toupper(static_cast<unsigned char>(c)));
    return std::string(board) + "/" + up;
  }
};

TEST_F(FlowTest, UsersBulletinGoesToItsPartners) {
  ASSERT_EQ(send("SB ALL @ EU", kFwdUser, "DL1ABC", {"Tour", "text", "/EX"}), 1);
  std::string e = entry("info/all", "ALL");
  ASSERT_EQ(live("fwd/i_db0aaa.vel").size(), 1u);
  // One character more than the entry is compared, so the blank after the name must be there and a
  // longer name with the same beginning does not match.
  EXPECT_EQ(live("fwd/i_db0aaa.vel")[0].substr(0, e.size() + 1), e + " ");
  EXPECT_EQ(live("fwd/i_db0bbb.vel").size(), 1u);
  EXPECT_FALSE(platform::exists("fwd/i_db0rrr.vel"));  // option R: only by its star board
  // The two calls with their blanks take 14 characters and dots fill the other 154, so the partner
  // field keeps its full 168 characters.
  EXPECT_EQ(line2("info/all"), "DB0AAA DB0BBB " + std::string(168 - 14, '.'));
  EXPECT_NE(screen().find("Route to EU: via DB0AAA DB0BBB \n"), std::string::npos) << screen();
}

TEST_F(FlowTest, StarBoardReachesTheOptionRPartner) {
  ASSERT_EQ(send("SB TECH @ EU", kFwdUser, "DL1ABC", {"Tech", "text", "/EX"}), 1);
  EXPECT_EQ(live("fwd/i_db0rrr.vel").size(), 1u);
  // Three calls of six letters with a blank each make 21 characters. The first two partners come
  // in through EU, the third through *TECH.
  EXPECT_EQ(line2("info/tech").substr(0, 21), "DB0AAA DB0BBB DB0RRR ");
}

TEST_F(FlowTest, UsersPersonalMailGoesToTheOnePartner) {
  ASSERT_EQ(send("SP DL2XYZ @ DB0NBB", kFwdUser, "DL1ABC", {"Hi", "text", "/EX"}), 1);
  std::string e = entry("user/dl2xyz", "DL2XYZ");
  std::vector<std::string> q = live("fwd/u_db0bbb.vel");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].substr(0, e.size()), e);
  // Personal mail goes to a "u_" file and bulletins to an "i_" file, so these two checks rule out
  // both the wrong partner and the wrong kind of queue.
  EXPECT_FALSE(platform::exists("fwd/u_db0aaa.vel"));
  EXPECT_FALSE(platform::exists("fwd/i_db0bbb.vel"));
  EXPECT_EQ(line2("user/dl2xyz").substr(0, 8), "DB0BBB .");
}

TEST_F(FlowTest, PartnersBulletinIsNotQueuedBackToIt) {
  ASSERT_EQ(send("SB ALL @ EU < DL9XX $PBUL1", kFwdPartner, "DB0AAA",
                 {"Title", "R:051224/1100z @:DB0FAR.#X.DEU.EU", "text", "\x1a"}),
            1);
  // DB0AAA lists EU and would match, but it is the session the bulletin came from, so not even an
  // empty queue file may appear for it.
  EXPECT_FALSE(platform::exists("fwd/i_db0aaa.vel"));
  EXPECT_EQ(live("fwd/i_db0bbb.vel").size(), 1u);
  // Its routing line taught the address database, through the partner that delivered it.
  hadr_files f;
  hadr_t r;
  ASSERT_NE(hadr_find(f, "DB0FAR", r, false), 0u);
  EXPECT_STREQ(r.address, "DB0FAR.#X.DEU.EU");
  EXPECT_STREQ(r.neighbour[0].data(), "DB0AAA");
  EXPECT_EQ(r.bulletins, 1);
}

TEST_F(FlowTest, MailForThisMailboxIsNotQueued) {
  // N0CALL is the station's own call, so the mail has already arrived. The one name allowed under
  // fwd is the wlog directory made by the fixture.
  ASSERT_EQ(send("SP DL2XYZ @ N0CALL", kFwdUser, "DL1ABC", {"Hi", "text", "/EX"}), 1);
  std::vector<std::string> files;
  platform::list_dir("fwd", files);
  for (const auto& f : files) EXPECT_TRUE(f == "wlog") << f;
}

// What the sending side will do with an entry: take it, find its mail, check it.
int offer(const char* partner, char kind) {
  // Each early failure has its own negative code, so a test that expects 0, a refusal by
  // scanheader, cannot be satisfied by a missing queue entry, a bad path or an unreadable mail.
  std::vector<std::string> out;
  if (getfwdlistentry(partner, kind, 1, out) != 1) return -1;
  if (!setfullpath(out[0].c_str())) return -2;
  FILE* f = s_fopen(mctx().mailpath, "lrb");
  if (!f) return -3;
  const fwdpartner_t* p = fpara(partner, 1);
  return scanheader(f, *p, fwd_peer_current());
}

TEST_F(FlowTest, LoopingBulletinIsNotSentAgain) {
  // The own call stands in two routing lines with another station between them. For a bulletin the
  // second pass is already a loop, while a single own line would be let through.
  const std::vector<std::string> text = {"Title",
                                         "R:051224/1100z @:N0CALL.#LOCAL.USA.NOAM",
                                         "R:051224/1000z @:DB0FAR.#X.DEU.EU",
                                         "R:051224/0900z @:N0CALL.#LOCAL.USA.NOAM",
                                         "text",
                                         "\x1a"};
  // From a partner the reception refuses it already: nothing is queued.
  send("SB ALL @ EU < DL9XX $PLOOP1", kFwdPartner, "DB0AAA", text);
  EXPECT_FALSE(platform::exists("fwd/i_db0bbb.vel"));
  // Stored under the own call, it is queued but refused when it comes up for sending.
  ASSERT_EQ(send("SB ALL @ EU < DL9XX $PLOOP1", kFwdPartner, "N0CALL", text), 1);
  ASSERT_EQ(live("fwd/i_db0bbb.vel").size(), 1u);
  // offer cannot return -9, so this value surviving would show that the task did not run to its
  // end.
  int r = -9;
  testing::run_kernel([&] {
    msess().fwd = kFwdPartner;
    snprintf(msess().call, sizeof msess().call, "DB0BBB");
    r = offer("DB0BBB", 'i');
  });
  EXPECT_EQ(r, 0);
}

TEST_F(FlowTest, LoopingPersonalMailIsHeld) {
  std::vector<std::string> in = {"Title"};
  // Four own lines are the smallest loop for personal mail, which may pass three times. Unlike the
  // bulletin above it is accepted from the partner, and is stopped only when offered to the next
  // one.
  for (int i = 0; i < 4; ++i) in.push_back("R:051224/1100z @:N0CALL.#LOCAL.USA.NOAM");
  in.insert(in.end(), {"text", "\x1a"});
  ASSERT_EQ(send("SP DL2XYZ @ DB0NBB < DL9XX $PLOOP2", kFwdPartner, "DB0AAA", in), 1);
  int r = -9;
  testing::run_kernel([&] {
    msess().fwd = kFwdPartner;
    snprintf(msess().call, sizeof msess().call, "DB0BBB");
    r = offer("DB0BBB", 'u');
  });
  EXPECT_EQ(r, 0);
  EXPECT_NE(slurp(kHoldLog).find(" #L DB0BBB:DL9XX  > DL2XYZ @ DB0NBB $PLOOP2 fwd loop\r\n"),
            std::string::npos)
      << slurp(kHoldLog);
  // The hold must also reach the directory's list, where the type letter P is followed by the hold
  // letter L.
  EXPECT_NE(slurp("user/dl2xyz/list.vel").find("|PL"), std::string::npos);
}

TEST_F(FlowTest, OldBulletinIsNotSent) {
  // The bulletin is stored and queued without complaint. Its age comes from the date in the
  // routing line, 051001, and not from the moment it was stored here, so it is refused only when
  // offered.
  cfg().oldestfwd = 30;
  ASSERT_EQ(send("SB ALL @ EU < DL9XX $POLD1", kFwdPartner, "DB0AAA",
                 {"Title", "R:051001/1900z @:DB0FAR.#X.DEU.EU", "text", "\x1a"}),
            1);
  int r = -9;
  testing::run_kernel([&] {
    msess().fwd = kFwdPartner;
    r = offer("DB0BBB", 'i');
  });
  EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// STATUS LIMITS counts the partners and destinations that fwd.vel gave.
TEST_F(FlowTest, LimitsCountThePartnersAndDestinations) {
  testing::run_kernel([&] {
    forward_start();
    current().task->outdev = 1;
    showlimits();
  });
  EXPECT_NE(screen().find("fwdpartners        3          24\n"), std::string::npos) << screen();
  // The destination figures are taken from the table itself, so a change to kFwdConfig does not
  // break them. Only the partner count of 3 and the limits 24, 250 and 3000 are fixed here.
  const fwd_table_t& t = fwdtable();
  ASSERT_GT(t.dest_count(), 0);
  char dest[80], len[80];
  snprintf(dest, sizeof dest, "fwddest     %8d %11u\n", t.dest_count(), 250u);
  snprintf(len, sizeof len, "fwddestlen  %8zu %11u\n", t.dest_text.size(), 3000u);
  EXPECT_NE(screen().find(dest), std::string::npos) << screen();
  EXPECT_NE(screen().find(len), std::string::npos) << screen();
}

}  // namespace
}  // namespace velmora
