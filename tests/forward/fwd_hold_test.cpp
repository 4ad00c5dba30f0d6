// Holds: the hold log line, holds the reject rules ask for at queue time, and the checks of
// scanheader with the hold each sets.
#include "forward/fwd_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwd_fixture.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "store/mail_ctx.h"

namespace velmora {
namespace {

using testing::FwdTest;

// Collects the mails that scanheader has generated, one string each. It outlives the tests, so
// SetUp clears it.
std::vector<std::string>& mails() {
  static std::vector<std::string> m;
  return m;
}
void capture_mail(const char* sendline, const char* text) {
  // The command line and the text are joined with a bar, so one comparison covers both.
  mails().push_back(std::string(sendline) + "|" + text);
}
std::string& screen() {
  static std::string s;
  return s;
}
void capture(int c) { screen() += char(c); }

// write_mail puts a mail on disk and makes it the current one, and scan then offers it to a
// partner. Tests look at the return value, the hold code in mctx().hdr, the hold log and the
// generated mails.
class HoldTest : public FwdTest {
 protected:
  void SetUp() override {
    FwdTest::SetUp();
    // The tests pick partners by index. Partner 0 restricts size and content, partner 1 has only
    // option I, and partner 2 has no options, so there the capabilities of the peer alone decide.
    // All have a path.
    config(
        "DB0AAA - NODE\n EU\n -B2000 -L -N -K -M\nDB0BBB - NODE\n EU\n -I\nDB0CCC - NODE\n EU\n");
    mails().clear();
    screen().clear();
    // The present hooks are copied and only genmail is replaced, so the other hooks keep working.
    store_hooks_t h = store_hooks();
    h.genmail = capture_mail;
    set_store_hooks(h);
    platform::make_dir("info");
    platform::make_dir("info/all");
    platform::make_dir("user");
    platform::make_dir("user/dl2xyz");
  }
  // Writes a mail with the given header and routing lines and makes it the current mail.
  void write_mail(const header_t& h, const std::vector<std::string>& rlines,
                  const char* line2 = "DB0AAA .....") {
    mail_ctx_t& m = mctx();
    // The directory follows the usermail flag and not the type letter, so a header changed from
    // personal to bulletin must change both.
    const char* dir = h.usermail ? "user/dl2xyz" : "info/all";
    snprintf(m.mailpath, sizeof m.mailpath, "%s/5occ001", dir);
    snprintf(m.listpath, sizeof m.listpath, "%s/list.vel", dir);
    snprintf(m.mailname, sizeof m.mailname, "5OCC001");
    std::string line1 = header_line(h, true);
    char flags[16];
    header_flags(h, flags);
    line1.replace(line1.find(" |") + 2, 16, flags, 16);  // as writemailflags leaves it
    // The layout is that of a stored mail: header, partner line, a line with a dot, the title,
    // then the routing lines directly ahead of the text.
    std::string text = line1 + "\r\n" + line2 + "\r\n.\r\n" + h.title + "\r\n";
    for (const auto& r : rlines) text += r + "\r\n";
    text += "From: x\r\n\r\ntext\r\n";
    spit(m.mailpath, text);
  }
  // The default peer is a partner session with no SID letters, the case in which a binary mail
  // depends on the options of the partner alone.
  int scan(const fwdpartner_t& p, const fwd_peer_t& peer = fwd_peer_t{true, 0, false}) {
    FILE* f = s_fopen(mctx().mailpath, "lrb");
    EXPECT_NE(f, nullptr);
    return scanheader(f, p, peer);
  }
  static std::string rline(int64_t t, const char* addr, char mark = 'z') {
    caltime_t c{};
    breakdown(t, c);
    char buf[100];
    // The month counts from 0, hence the plus one. Time 1766000000 with the default mark gives
    // "R:251217/1933z @:" and the address. The mark is a parameter because own lines without the z
    // do not count as a loop.
    snprintf(buf, sizeof buf, "R:%02d%02d%02d/%02d%02d%c @:%s", c.year % 100, c.mon + 1, c.mday,
             c.hour, c.min, mark, addr);
    return buf;
  }
  // This header passes the checks of scanheader: 500 bytes, plain content and a BID. Cases change
  // one property of it, so a refusal can be put down to that property.
  static header_t personal() {
    header_t h;
    h.type = 'P';
    snprintf(h.to, sizeof h.to, "DL2XYZ");
    snprintf(h.origto, sizeof h.origto, "DL2XYZ");
    snprintf(h.from, sizeof h.from, "DL1ABC");
    snprintf(h.at, sizeof h.at, "DB0XYZ");
    snprintf(h.bid, sizeof h.bid, "ABC_N0CALL1");
    snprintf(h.title, sizeof h.title, "Hello");
    h.usermail = 1;
    h.size = 500;
    return h;
  }
  // Besides the type, usermail goes to 0, which moves the file to info/all in write_mail.
  static header_t bulletin() {
    header_t h = personal();
    h.type = 'B';
    snprintf(h.to, sizeof h.to, "ALL");
    snprintf(h.origto, sizeof h.origto, "ALL");
    snprintf(h.at, sizeof h.at, "EU");
    h.usermail = 0;
    return h;
  }
  std::string holdlog() { return slurp(kHoldLog); }
};

TEST_F(HoldTest, LogLineLayout) {
  header_t h = personal();
  std::string want = std::string(format_time(1766000000, 11)) +
                     " #L DB0AAA:DL1ABC > DL2XYZ @ DB0XYZ $ABC_N0CALL1 fwd loop\r\n";
  EXPECT_EQ(hold_log_line(1766000000, 'L', "DB0AAA", h, "fwd loop"), want);
  // Short calls show the padding: sender and addressee are filled to six characters, and an empty
  // partner call leaves six blanks ahead of the colon.
  snprintf(h.from, sizeof h.from, "X");
  snprintf(h.to, sizeof h.to, "Y");
  EXPECT_NE(hold_log_line(1766000000, 'H', "", h, "r").find(" #H       :X      > Y      @ "),
            std::string::npos);
}

TEST_F(HoldTest, QueueTimeHoldsOfTheRejectRules) {
  // The hold time is in hours; 2 gives the 7200 seconds added in the queue entry below.
  cfg().holdtime = 2;
  output_devices_t d;
  d.console = capture;
  set_output_devices(d);
  struct {
    const char* rule;
    char code;
    const char* reason;
    const char* notice;
  } cases[] = {
      {"H >ALL\n", 'H', "general hold", "Message on hold for 2 hours\n"},
      {"L >ALL\n", 'L', "local hold", "Local message on hold for 2 hours\n"},
      {"P >ALL\n", 'P', "hold w/o PW", "Message without AX25PW on hold for 2 hours\n"},
      {"R >ALL\n", '!', nullptr, ""},
  };
  testing::run_kernel([&] {
    current().task->outdev = 1;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rule);
      spit("reject.vel", c.rule);
      // The log and the queue of the previous case must go, because the checks below want exactly
      // one queue line, and no log at all for the last rule.
      platform::remove_file(kHoldLog);
      platform::remove_file("fwd/i_db0aaa.vel");
      screen().clear();
      mail_ctx_t& m = mctx();
      m.hdr = bulletin();
      // The calls in this field decide which queue files get the entry. Together with the board
      // and file name it gives "ALL/5OCC001 500", the number being the mail's size.
      snprintf(m.hdr.fwdline, sizeof m.hdr.fwdline, "DB0AAA ");
      snprintf(m.board.boardname, sizeof m.board.boardname, "ALL");
      snprintf(m.mailname, sizeof m.mailname, "5OCC001");
      snprintf(msess().call, sizeof msess().call, "DL1ABC");
      add_fwdfile_current(nullptr, 0, false);
      EXPECT_EQ(m.hdr.hold, c.code);
      std::vector<std::string> q = live("fwd/i_db0aaa.vel");
      ASSERT_EQ(q.size(), 1u);
      if (c.reason) {
        // A held mail is still queued at once, with the time of its release as a third field. An
        // entry without that field, as in the other branch, is free to go.
        EXPECT_EQ(q[0], "ALL/5OCC001 500 " + std::to_string(clock_now() + 7200));
        EXPECT_NE(holdlog().find(std::string(" #") + c.code +
                                 " DL1ABC:DL1ABC > ALL    @ EU "
                                 "$ABC_N0CALL1 " +
                                 c.reason + "\r\n"),
                  std::string::npos);
      } else {
        EXPECT_EQ(q[0], "ALL/5OCC001 500");
        EXPECT_FALSE(platform::exists(kHoldLog));
      }
      EXPECT_EQ(screen(), c.notice);
    }
  });
  // An ASSERT that fails inside the lambda leaves only the lambda, so the devices are still put
  // back here.
  set_output_devices(output_devices_t{});
}

TEST_F(HoldTest, SysopAndEmptyAddressAreNotHeld) {
  cfg().holdtime = 2;
  spit("reject.vel", "H >ALL\n");
  mail_ctx_t& m = mctx();
  m.hdr = bulletin();
  // The rule is one that holds the mail of an ordinary user, as the test above shows, so the sysop
  // flag is the only reason for '!', the code for no hold.
  msess().sysop = true;
  snprintf(m.hdr.fwdline, sizeof m.hdr.fwdline, "DB0AAA ");
  snprintf(m.board.boardname, sizeof m.board.boardname, "ALL");
  snprintf(m.mailname, sizeof m.mailname, "5OCC001");
  add_fwdfile_current(nullptr, 0, false);
  EXPECT_EQ(m.hdr.hold, '!');
  // The flag is cleared again so that the second half depends on the empty address alone.
  msess().sysop = false;
  m.hdr.at[0] = 0;
  add_fwdfile_current(nullptr, 0, false);
  EXPECT_EQ(m.hdr.hold, '!');
}

// Bulletins and personal mails are treated differently. A bulletin stops at the second own routing
// line or when too old, mostly without a hold, since other partners may still take it. A personal
// mail stops only at the fourth own line and is then held with a log entry; age does not stop it.
TEST_F(HoldTest, ScanCases) {
  // Taken once, so that all the routing lines are dated against the same moment.
  const vtime_t now = clock_now();
  const fwdpartner_t& a = *fwdpartner(0);  // B2000 K L M N
  const fwdpartner_t& b = *fwdpartner(1);  // I
  struct {
    const char* name;
    header_t h;
    std::vector<std::string> rlines;
    const fwdpartner_t* p;
    int result;
    char hold;
    const char* reason;  // in the hold log, nullptr for none
  } cases[] = {
      {"plain personal", personal(), {rline(now - 60, "DB0NB1")}, &a, 1, '!', nullptr},
      {"too large",
       [] {
         header_t h = personal();
         // 3000 bytes is above the 2000 that partner 0 accepts through -B2000.
         h.size = 3000;
         return h;
       }(),
       {},
       &a,
       0,
       'S',
       "too large"},
      {"binary to a partner without I",
       [] {
         header_t h = personal();
         h.binstart = 100;
         h.content = 'B';
         return h;
       }(),
       {},
       &a,
       0,
       'B',
       "no binary fwd"},
      {"binary bulletin to a partner with I",
       [] {
         header_t h = bulletin();
         h.binstart = 100;
         return h;
       }(),
       {},
       &b,
       1,
       '!',
       nullptr},
      {"bulletin back to where it came from",
       [] {
         header_t h = bulletin();
         // The same bulletin would pass if fwdfrom were empty; the refusal comes from its being
         // equal to the call of the partner it is offered to.
         snprintf(h.fwdfrom, sizeof h.fwdfrom, "DB0BBB");
         return h;
       }(),
       {},
       &b,
       0,
       '!',
       nullptr},
      {"7plus bulletin, option M",
       [] {
         header_t h = bulletin();
         h.content = '7';
         return h;
       }(),
       {},
       &a,
       0,
       '!',
       nullptr},
      {"7plus personal, option N",
       [] {
         header_t h = personal();
         // Content '6' falls under the 7plus option just as '7' does. For personal mail the
         // refusal also sets hold M, while the bulletin above is merely skipped.
         h.content = '6';
         return h;
       }(),
       {},
       &a,
       0,
       'M',
       "no 7plus fwd"},
      {"bulletin without BID",
       [] {
         header_t h = bulletin();
         h.bid[0] = 0;
         return h;
       }(),
       {},
       &b,
       0,
       'E',
       "no bid"},
      {"bulletin through here twice",
       bulletin(),
       {rline(now - 60, "N0CALL.#LOCAL.USA.NOAM"), rline(now - 120, "N0CALL.#LOCAL.USA.NOAM")},
       &b,
       0,
       '!',
       nullptr},
      {"bulletin through here once",
       bulletin(),
       {rline(now - 60, "N0CALL.#LOCAL.USA.NOAM")},
       &b,
       1,
       '!',
       nullptr},
      {"own lines without the UTC mark",
       bulletin(),
       {rline(now - 60, "N0CALL.#LOCAL.USA.NOAM", ' '),
        rline(now - 120, "N0CALL.#LOCAL.USA.NOAM", ' ')},
       &b,
       1,
       '!',
       nullptr},
      {"personal through here three times",
       personal(),
       {rline(now, "N0CALL.#LOCAL.USA.NOAM"), rline(now, "N0CALL.#LOCAL.USA.NOAM"),
        rline(now, "N0CALL.#LOCAL.USA.NOAM")},
       &b,
       1,
       '!',
       nullptr},
      {"personal loop",
       personal(),
       {rline(now, "N0CALL.#LOCAL.USA.NOAM"), rline(now, "N0CALL.#LOCAL.USA.NOAM"),
        rline(now, "N0CALL.#LOCAL.USA.NOAM"), rline(now, "N0CALL.#LOCAL.USA.NOAM")},
       &b,
       0,
       'L',
       "fwd loop"},
      {"old bulletin", bulletin(), {rline(now - 31 * 86400, "DB0OLD")}, &b, 0, '!', nullptr},
      {"old personal mail goes on",
       personal(),
       {rline(now - 31 * 86400, "DB0OLD")},
       &b,
       1,
       '!',
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed for every case, because those without a reason require that no log file
    // was made.
    platform::remove_file(kHoldLog);
    write_mail(c.h, c.rlines);
    EXPECT_EQ(scan(*c.p), c.result);
    // A case that expects '!' can follow one that was held, so the code has to come from the mail
    // just scanned and not be left over from the one before.
    EXPECT_EQ(mctx().hdr.hold, c.hold);
    if (c.reason) {
      EXPECT_NE(holdlog().find(std::string(" ") + c.reason + "\r\n"), std::string::npos);
      // The hold is in the mail's flags, so it stays held.
      std::string file = slurp(mctx().mailpath);
      header_t back;
      parse_facts_t f;
      // Only the first line of the file is parsed, into a fresh header, so the hold code found
      // there can have come from nowhere but the disk.
      mbsend_parse_into(back, file.substr(0, file.find('\r')).c_str(), kParseStored, f);
      EXPECT_EQ(back.hold, c.hold);
    } else {
      EXPECT_FALSE(platform::exists(kHoldLog));
    }
  }
}

TEST_F(HoldTest, ErasedMailIsNotSent) {
  // The *E ahead of the partner names marks the mail as erased. Apart from that, partner 1 would
  // accept this bulletin.
  write_mail(bulletin(), {}, "*EDB0AAA ....");
  EXPECT_EQ(scan(*fwdpartner(1)), 0);
}

TEST_F(HoldTest, LimitNeedsAtLeast1024) {
  // A size below 1024 sets no limit, which is why 100000 bytes still pass here.
  config("DB0AAA - NODE\n EU -B1023\n");
  header_t h = personal();
  h.size = 100000;
  write_mail(h, {});
  EXPECT_EQ(scan(*fwdpartner(0)), 1);
}

TEST_F(HoldTest, BinaryByTheSid) {
  header_t h = personal();
  h.binstart = 50;
  write_mail(h, {});
  // This partner lacks option I, so the results below differ only through the peer.
  const fwdpartner_t& plain = *fwdpartner(2);
  // The SID letters are kept as bits counted from A, so D is bit 3 and B is bit 1. Either one is
  // enough to let binary mail through.
  EXPECT_EQ(scan(plain, fwd_peer_t{true, 1u << ('D' - 'A'), false}), 1);
  EXPECT_EQ(scan(plain, fwd_peer_t{true, 1u << ('B' - 'A'), false}), 1);
  EXPECT_EQ(scan(plain, fwd_peer_t{false, 0, false}), 1);  // a user fetching it
  EXPECT_EQ(scan(plain, fwd_peer_t{true, 0, true}), 1);
  // This has to be the last scan, because it writes hold B into the mail that the scans above
  // share.
  EXPECT_EQ(scan(plain, fwd_peer_t{true, 0, false}), 0);
  EXPECT_EQ(mctx().hdr.hold, 'B');
}

TEST_F(HoldTest, SenderIsToldOnlyFromAPartnerSession) {
  header_t h = personal();
  h.content = '7';
  write_mail(h, {});
  // The notice to the sender depends on the session being a partner's, so the session is set up
  // before the scan.
  msess().fwd = kFwdPartner;
  snprintf(msess().call, sizeof msess().call, "DB0AAA");
  EXPECT_EQ(scan(*fwdpartner(0)), 0);
  ASSERT_EQ(mails().size(), 1u);
  EXPECT_EQ(mails()[0],
            "SP DL1ABC < N0CALL HOLD: Your mail for DL2XYZ|Your msg for DL2XYZ @ DB0XYZ "
            "$ABC_N0CALL1 could\nnot be forwarded from N0CALL to DB0AAA.\nReason: no 7plus fwd.");
  // A mailbox as sender is not told.
  mails().clear();
  // Written anew because the first scan left its hold in the flags of the file.
  write_mail(h, {});
  {
    // The block ends the use of the address database before the scan below needs it.
    hadr_files f;
    hadr_t r;
    uint32_t n = hadr_find(f, "DL1ABC", r, true);
    // A current hdate makes DL1ABC known as a mailbox. The mail is refused as before, but no
    // notice is generated.
    r.hdate = clock_now();
    ASSERT_TRUE(hadr_write(f.rec(), n, r));
  }
  EXPECT_EQ(scan(*fwdpartner(0)), 0);
  EXPECT_TRUE(mails().empty());
}

}  // namespace
}  // namespace velmora
