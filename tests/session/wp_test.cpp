// White Pages through the kernel: statements reach the queues of the partners that fwd.vel
// gives for "$EM" and "$WP" and never go back where they came from; a White Pages mail is
// packed for a partner in its form; received White Pages mails teach the user and address
// databases; an erase request is carried out only for the mail's own sender.
#include "session/wp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../forward/fwd_fixture.h"
#include "db/bid_db.h"
#include "db/user_db.h"
#include "forward/forward_install.h"
#include "forward/fwd_config.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "session/change.h"
#include "session/home_mailbox.h"
#include "session/session.h"
#include "session/store_install.h"
#include "store/board_index.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {
namespace {

using testing::FwdTest;
using testing::script;

constexpr const char* kFwdConfig =
    "DB0AAA - DB0AAA\n"
    " EU $WP $EM\n"
    "DB0BBB - DB0BBB\n"
    " EU $WP\n"
    "DB0CCC - DB0CCC\n"
    " EU\n";

void ignore(int) {}

class WpTest : public FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    spit("fwd.vel", kFwdConfig);
    output_devices_t d;
    d.console = ignore;
    set_output_devices(d);
    wp_reset_for_tests();
  }
  void TearDown() override {
    set_output_devices(output_devices_t{});
    set_fwd_queue(nullptr);
    FwdTest::TearDown();
  }
  // `body` in a session task of the given kind and call, with forwarding started.
  void in_session(int fwd, const char* call, uint32_t sid, const std::function<void()>& body) {
    testing::run_kernel([&] {
      session_services_install();
      forward_start();
      wp_install();
      bool done = false;
      int tid = testing::fork_task(
          [&] {
            current().task->outdev = 1;
            session_t* s = cur_session();
            snprintf(s->call, sizeof s->call, "%s", call);
            s->fwd = uint16_t(fwd);
            s->sid = sid;
            body();
            done = true;
          },
          "wp", kForkSession);
      for (int i = 0; i < 20000 && !done && t_task(tid); ++i) wdelay(55);
    });
  }
  // A whole send in such a session: the send line, then the lines of the dialogue.
  int send(const char* cmd, int fwd, const char* call, std::vector<std::string> input,
           uint32_t sid = 0) {
    int result = -1;
    script().lines.clear();
    for (auto& l : input) script().lines.push_back(l + "\n");
    in_session(fwd, call, sid, [&] {
      mctx().hdr.type = cmd[1] == 'B' ? 'B' : 'P';
      result = mbsend(cmd + 3, true);
    });
    return result;
  }
  static std::string home_of(const char* call) {
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    user_t u;
    if (!loaduser(c, u, false)) return "";
    return u.mybbs;
  }
  // Line 2 of the only mail of a board directory.
  static std::string line2(const std::string& dir) {
    auto names = dirsort(dir.c_str(), false);
    if (names.size() != 1) return "?";
    std::string f = slurp(dir + "/" + names[0]);
    size_t a = f.find("\r\n") + 2;
    return f.substr(a, f.find("\r\n", a) - a);
  }
};

constexpr uint32_t kSidW = 1u << ('W' - 'A');

wprec_t statement(const char* call, const char* home) {
  wprec_t e;
  snprintf(e.call, sizeof e.call, "%s", call);
  snprintf(e.home, sizeof e.home, "%s", home);
  snprintf(e.bid, sizeof e.bid, "%s", "123456DB0XYZ");
  snprintf(e.source, sizeof e.source, "%s", "DB0XYZ");
  strcpy(e.name, "?");
  strcpy(e.zip, "?");
  strcpy(e.qth, "?");
  e.time = testing::kXmas2005 - 100;
  e.hops = 1;
  return e;
}

TEST_F(WpTest, StatementsGoWhereFwdVelSaysButNotBack) {
  struct {
    const char* from;
    bool m_aaa, w_aaa, w_bbb;
  } cases[] = {
      {"DL1ABC", true, true, true},    // a user: every partner that takes it
      {"DB0AAA", false, false, true},  // from DB0AAA: never back to it
      {"DB0BBB", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    for (const char* q : {"fwd/m_db0aaa.vel", "fwd/w_db0aaa.vel", "fwd/w_db0bbb.vel",
                          "fwd/m_db0bbb.vel", "fwd/w_db0ccc.vel", "fwd/m_db0ccc.vel"})
      (void)platform::remove_file(q);
    in_session(kFwdUser, c.from, 0, [] { wp_mybbs(statement("DL1ABC", "DB0XYZ.#BAY.DEU.EU")); });
    EXPECT_EQ(platform::exists("fwd/m_db0aaa.vel"), c.m_aaa);
    EXPECT_EQ(platform::exists("fwd/w_db0aaa.vel"), c.w_aaa);
    EXPECT_EQ(platform::exists("fwd/w_db0bbb.vel"), c.w_bbb);
    EXPECT_FALSE(platform::exists("fwd/m_db0bbb.vel"));  // no $EM for DB0BBB
    EXPECT_FALSE(platform::exists("fwd/w_db0ccc.vel"));
  }
  EXPECT_EQ(live("fwd/m_db0aaa.vel"),
            (std::vector<std::string>{em_line_m(statement("DL1ABC", "DB0XYZ.#BAY.DEU.EU"))}));
  EXPECT_EQ(live("fwd/w_db0aaa.vel"),
            (std::vector<std::string>{wp_line_m(statement("DL1ABC", "DB0XYZ.#BAY.DEU.EU"))}));
}

TEST_F(WpTest, LineNamingThePartnerIsNotQueuedForIt) {
  in_session(kFwdUser, "DL1ABC", 0, [] {
    (void)add_emfile("12 M DL1ABC DB0BBB 123456DB0XYZ 1 DB0XYZ 1 \"?\" ? \"?\"", "DL1ABC", 'W', "M",
                     "$WP");
  });
  EXPECT_TRUE(platform::exists("fwd/w_db0aaa.vel"));
  EXPECT_FALSE(platform::exists("fwd/w_db0bbb.vel"));
}

// The FBB form carries home mailboxes only, and only hierarchical ones; the m-queue stays for
// the erase requests. The WPROT form carries everything and takes the m-queue's place.
TEST_F(WpTest, WhitePagesMailInTheFormOfThePartner) {
  std::vector<std::string> queue = {
      wp_line_m(statement("DL1ABC", "DB0XYZ.#BAY.DEU.EU")),
      wp_line_m(statement("DL2ABC", "DB0XYZ")),  // not hierarchical: not in the FBB form
      "C0 E THEBOX DL1ABC E1234DB0AAA 4711DB0AAA DB0AAA 1 \"#E\"",
      "short line",
  };
  struct {
    bool wprot;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
    bool m_queue_left;
  } cases[] = {
      {false,
       {"SP WP@DB0AAA\r\nWP Update\r\n", "On 051224 DL1ABC/U @ DB0XYZ.#BAY.DEU.EU zip ? ? ?\r\n",
        "\r\nnnnn\r\nimpdel\r\n"},
       {"DL2ABC", "THEBOX", "short line"},
       true},
      {true,
       {"SP W@DB0AAA #4\r\nWPROT Update\r\nD7 V 10\r\n", queue[0] + "\r\n", queue[1] + "\r\n",
        queue[2] + "\r\n"},
       {"short line", "On "},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wprot ? "wprot" : "fbb");
    std::string text;
    for (auto& l : queue) text += l + "\r\n";
    spit("fwd/w_db0aaa.vel", text);
    spit("fwd/m_db0aaa.vel", "E @ THEBOX < DL1ABC $E1234DB0AAA 4711DB0AAA\r\n");
    std::string name;
    int lines = -1;
    in_session(kFwdUser, "", 0, [&] {
      wp_peer_t peer;
      peer.call = "DB0AAA";
      peer.wprot_sid = c.wprot;
      lines = wpmail_file(peer, name);
    });
    ASSERT_GT(lines, 0);
    std::string mail = slurp(name);
    for (const auto& h : c.has) EXPECT_NE(mail.find(h), std::string::npos) << h << "\n" << mail;
    for (const auto& h : c.lacks) EXPECT_EQ(mail.find(h), std::string::npos) << h << "\n" << mail;
    EXPECT_FALSE(platform::exists("fwd/w_db0aaa.vel"));
    EXPECT_EQ(platform::exists("fwd/m_db0aaa.vel"), c.m_queue_left);
    (void)platform::remove_file(name.c_str());
  }
}

TEST_F(WpTest, WhitePagesMailWaitsUnlessManyLinesWait) {
  struct {
    int lines;
    vtime_t since_last;
    bool made;
  } cases[] = {
      {1, 60, false},
      {50, 60, false},
      {51, 60, true},
      {1, 301, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string text;
    for (int i = 0; i < c.lines; ++i)
      text += wp_line_m(statement("DL1ABC", "DB0XYZ.#BAY.DEU.EU")) + "\r\n";
    spit("fwd/w_db0bbb.vel", text);
    std::string name;
    int made = 0;
    in_session(kFwdUser, "", 0, [&] {
      fwdpartner(fwdpartner_find("DB0BBB"))->lastwp = clock_now() - c.since_last;
      wp_peer_t peer;
      peer.call = "DB0BBB";
      made = wpmail_file(peer, name);
    });
    EXPECT_EQ(made > 0, c.made);
    EXPECT_EQ(platform::exists("fwd/w_db0bbb.vel"), !c.made);
    if (made) (void)platform::remove_file(name.c_str());
  }
}

// The whole way: the White Pages mail is stored by its import job as a mail to the partner
// and queued for it, and the import file is gone.
TEST_F(WpTest, WhitePagesMailIsStoredForThePartner) {
  spit("fwd/w_db0aaa.vel", wp_line_m(statement("DL1ABC", "DB0XYZ.#BAY.DEU.EU")) + "\r\n");
  int made = 0;
  in_session(kFwdUser, "", 0, [&] {
    store_install();  // the import job reads its file as a session does
    forward_start();
    wp_install();
    wp_peer_t peer;
    peer.call = "DB0AAA";
    peer.wprot_sid = true;
    made = gen_wpmail(peer);
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::string> left;
      (void)platform::list_dir("temp", left);
      if (left.empty()) break;
      wdelay(55);
    }
  });
  ASSERT_EQ(made, 1);
  std::vector<std::string> left;
  (void)platform::list_dir("temp", left);
  EXPECT_TRUE(left.empty());
  std::string q = slurp("fwd/u_db0aaa.vel") + slurp("fwd/i_db0aaa.vel");
  EXPECT_FALSE(q.empty());
  std::vector<std::string> boards;
  (void)platform::list_dir("info", boards);
  bool stored = false;
  for (const auto& b : boards) {
    for (const auto& n : dirsort(("info/" + b).c_str(), false)) {
      std::string mail = slurp("info/" + b + "/" + n);
      stored =
          stored || mail.find(" M DL1ABC DB0XYZ.#BAY.DEU.EU 123456DB0XYZ") != std::string::npos;
    }
  }
  EXPECT_TRUE(stored) << q;
}

std::vector<std::string> wp_mail(std::vector<std::string> lines) {
  std::vector<std::string> in = {"Update", "R:051224/1100z @:DB0AAA.#BAY.DEU.EU",
                                 "R:051224/1000z @:DB0FAR.#X.DEU.EU", ""};
  in.insert(in.end(), lines.begin(), lines.end());
  in.push_back("\x1a");
  return in;
}

TEST_F(WpTest, ReceivedWprotMailTeachesHomesAndRoutes) {
  const std::string ts = std::to_string(long(testing::kXmas2005 - 18000 - 600));
  ASSERT_EQ(send("SP W < DB0AAA $WPMAIL0001", kFwdPartner, "DB0AAA",
                 wp_mail({wp_line_v(),
                          wp_line("M DL1ABC DB0XYZ.#BAY.DEU.EU 123456DB0XYZ " + ts +
                                  " DB0XYZ 1 \"Hans\" 80000 \"Munich\""),
                          wp_line("R DB0FAR 10 " + ts + " 2 500")}),
                 kSidW),
            1);
  EXPECT_EQ(home_of("DL1ABC"), "DB0XYZ.#BAY.DEU.EU");
  // Passed on to the other $WP partner, never back to DB0AAA.
  std::vector<std::string> w = live("fwd/w_db0bbb.vel");
  ASSERT_FALSE(w.empty());
  EXPECT_NE(w[0].find(" M DL1ABC DB0XYZ.#BAY.DEU.EU 123456DB0XYZ"), std::string::npos);
  ASSERT_EQ(w.size(), 2u);
  // A route of two hops and quality 500 is passed on with quality 650 and one hop more.
  EXPECT_EQ(w[1].substr(2), " R DB0FAR 10 " + ts + " 3 650");
  EXPECT_NE(slurp("fwd/wlog/r_db0far.vel").find(" UPDATE HADR"), std::string::npos);
  EXPECT_FALSE(platform::exists("fwd/w_db0aaa.vel"));
  // The White Pages mail itself (in TMP, as this station has no board W) is erased at once.
  EXPECT_EQ(line2("info/tmp/w").substr(0, 2), "*W");
}

TEST_F(WpTest, WhitePagesFromUsersOrInTheWrongFormAreNotEvaluated) {
  const std::string ts = std::to_string(long(testing::kXmas2005 - 18000 - 600));
  const std::string m = wp_line("M DL1ABC DB0XYZ.#BAY.DEU.EU 123456DB0XYZ " + ts + " DB0XYZ 1");
  struct {
    const char* what;
    const char* cmd;
    int fwd;
    const char* call;
    uint32_t sid;
  } cases[] = {
      {"a user", "SP W", kFwdUser, "DL9XYZ", 0},
      {"WPROT without W", "SP W < DB0AAA $WPMAIL0002", kFwdPartner, "DB0AAA", 0},
      {"FBB form with W", "SP WP < DB0AAA $WPMAIL0003", kFwdPartner, "DB0AAA", kSidW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)send(c.cmd, c.fwd, c.call, wp_mail({wp_line_v(), m}), c.sid);
    EXPECT_EQ(home_of("DL1ABC"), "");
  }
}

TEST_F(WpTest, FbbWhitePagesMailTeachesHomes) {
  ASSERT_EQ(send("SP WP < DB0AAA $WPMAIL0004", kFwdPartner, "DB0AAA",
                 wp_mail({"On 051223 DL3ABC/U @ DB0XYZ.#BAY.DEU.EU zip 80000 Eva Munich"})),
            1);
  EXPECT_EQ(home_of("DL3ABC"), "DB0XYZ.#BAY.DEU.EU");
}

// A home mailbox that comes as an E/M line (an m-queue line sent as a mail) is recorded like
// one from a White Pages mail and passed on to the other partners; the same BID again changes
// nothing.
TEST_F(WpTest, EmStatementFromAPartnerTeachesTheHomeAndIsPassedOn) {
  const std::string ts = std::to_string(long(testing::kXmas2005 - 18000 - 600));
  ASSERT_EQ(send("SB M @ THEBOX < DL4ABC $123456DB0XYZ", kFwdPartner, "DB0AAA",
                 {"DB0XYZ.#BAY.DEU.EU " + ts, "\x1a"}),
            1);
  EXPECT_EQ(home_of("DL4ABC"), "DB0XYZ.#BAY.DEU.EU");
  {
    char c[8] = "DL4ABC";
    user_t u;
    ASSERT_TRUE(loaduser(c, u, false));
    EXPECT_EQ(u.mybbstime, testing::kXmas2005 - 600);  // the time stated, not five hours less
  }
  std::vector<std::string> w = live("fwd/w_db0bbb.vel");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find(" M DL4ABC DB0XYZ.#BAY.DEU.EU 123456DB0XYZ"), std::string::npos);
  EXPECT_FALSE(platform::exists("fwd/w_db0aaa.vel"));
  (void)send("SB M @ THEBOX < DL4ABC $123456DB0XYZ", kFwdPartner, "DB0BBB",
             {"DB0QQQ.#BAY.DEU.EU " + ts, "\x1a"});
  EXPECT_EQ(home_of("DL4ABC"), "DB0XYZ.#BAY.DEU.EU");
}

// The mailbox a mail was entered at becomes its sender's home only while nobody stated one.
TEST_F(WpTest, HomeLearnedFromMailTrafficNeverReplacesAStatement) {
  in_session(kFwdPartner, "DB0AAA", 0, [] {
    store_hooks().set_mybbs("DL5ABC", "DB0FAR.#X.DEU.EU", 0, "", 2);
    store_hooks().set_mybbs("DL5ABC", "DB0NEW.#X.DEU.EU", 0, "", 2);
  });
  EXPECT_EQ(home_of("DL5ABC"), "DB0NEW.#X.DEU.EU");  // learned, so a newer one replaces it
  in_session(kFwdUser, "DL6ABC", 0, [] {
    set_mybbs("DL6ABC", "DB0XYZ.#BAY.DEU.EU", 0, nullptr, "DL6ABC", 0, nullptr);
    store_hooks().set_mybbs("DL6ABC", "DB0FAR.#X.DEU.EU", 0, "", 2);
  });
  EXPECT_EQ(home_of("DL6ABC"), "DB0XYZ.#BAY.DEU.EU");
}

// An erase request is carried out for the mail's own sender or the mailbox it was entered at
// (its BID carries that call); a stranger's request leaves the mail and is logged.
TEST_F(WpTest, EraseRequestOnlyFromTheSenderOrItsMailbox) {
  struct {
    const char* board;
    const char* bid;
    const char* sender;
    const char* request;
    bool erased;
  } cases[] = {
      {"tech", "T4711DB0XYZ", "DB0EVL", "E0001DB0AAA", false},
      {"rare", "R4711DB0XYZ", "DB0XYZ", "E0002DB0AAA", true},
      {"all", "A4711DB0XYZ", "DL1ABC", "E0003DB0AAA", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    std::string bul = std::string("SB ") + c.board + " @ EU < DL1ABC $" + c.bid;
    ASSERT_EQ(send(bul.c_str(), kFwdPartner, "DB0BBB",
                   {"Tour", "R:051224/1100z @:DB0XYZ.#BAY.DEU.EU", "text", "\x1a"}),
              1);
    const std::string dir = std::string("info/") + c.board;
    ASSERT_NE(line2(dir)[0], '*');
    std::string cmd = std::string("SB E @ THEBOX < ") + c.sender + " $" + c.request;
    (void)send(cmd.c_str(), kFwdPartner, "DB0AAA", {c.bid, "\x1a"});
    EXPECT_EQ(line2(dir)[0] == '*', c.erased) << line2(dir);
    // Registered either way, so that it is never taken twice.
    EXPECT_TRUE(bidexists(c.request));
  }
  EXPECT_NE(slurp("trace/syslog.vel").find("refused: asked by DB0EVL"), std::string::npos);
  // Passed on to the $EM partner it did not come from: none here (DB0AAA sent them).
  EXPECT_FALSE(platform::exists("fwd/m_db0aaa.vel"));
}

// A forwarded bulletin its sender erases here: the other mailboxes are asked to erase it too.
TEST_F(WpTest, ErasingAForwardedBulletinAsksTheOthers) {
  ASSERT_EQ(send("SB ALL @ EU", kFwdUser, "DL1ABC", {"Tour", "text", "/EX"}), 1);
  auto names = dirsort("info/all", false);
  ASSERT_EQ(names.size(), 1u);
  std::string path = "info/all/" + names[0];
  std::string f = slurp(path);
  size_t a = f.find("\r\n") + 2;
  f[f.find(' ', a) - 1] = '*';  // as sent to its first partner
  spit(path, f);
  std::string up = names[0];
  for (auto& ch : up) ch = char(toupper(static_cast<unsigned char>(ch)));
  in_session(kFwdUser, "DL1ABC", 0, [&] {
    session_t* s = cur_session();
    snprintf(s->mailpath, sizeof s->mailpath, "%s", path.c_str());
    snprintf(s->listpath, sizeof s->listpath, "info/all/list.vel");
    snprintf(s->mailname, sizeof s->mailname, "%s", up.c_str());
    snprintf(s->boardname, sizeof s->boardname, "ALL");
    EXPECT_EQ(markerased('E', false, true), 1);
  });
  std::vector<std::string> m = live("fwd/m_db0aaa.vel");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].substr(0, 21), "E @ THEBOX < N0CALL $");
  std::vector<std::string> w = live("fwd/w_db0bbb.vel");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find(" E EU N0CALL "), std::string::npos) << w[0];
}

}  // namespace
}  // namespace velmora
