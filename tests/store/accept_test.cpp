/*
 * Checks how an offered mail is judged before its text is taken: the parsing of reject rules, the
 * rewriting of addresses, and the final verdict with its reason. Most tests write a rule file,
 * load it where a loader exists (cvtload, readtree), let mail() parse a send line, and then call
 * the function under test. The parsed header and the session are shared state that mail() fills
 * and searchreject() and wantmail() read, so the order matters. Session options are set
 * separately, because mail() leaves them alone.
 */
#include "store/accept.h"

#include <gtest/gtest.h>

#include "store/mail_header.h"
#include "store_fixture.h"

namespace velmora {
namespace {

using testing::StoreTest;
// Prepares the shared mail context and session for one send line. The session kind, type and login
// call are set before the parser runs. The login call is fixed to DL1ABC, so a line with another
// sender tests a foreign call.
class AcceptTest : public StoreTest {
 protected:
  void mail(const char* line, int fwd = kFwdUser) {
    mail_ctx_t& m = mctx();
    msess().fwd = fwd;
    m.hdr.type = '?';  // a plain S: the parser decides
    snprintf(msess().call, sizeof msess().call, "DL1ABC");
    mbsend_parse(line, kParseSend);
  }
};

// The result is a mask of the fields found: < gives 1 and > gives 2, so a rule with both gives 3.
// Zero means no usable rule, as for a comment, an unknown action, empty fields or a control
// character. The action is stored as one capital letter, also for REJ or h.
TEST(ParseRej, FieldsAndMask) {
  struct c_t {
    const char* line;
    int mask;
    char action;
  } cases[] = {
      {"R <DL1ABC >ALL\n", 3, 'R'},
      {"REJ $BID1 @WW .B\n", 4 | 8 | 16, 'R'},
      {"R\n", 0, 0},
      {"; R <X\n", 0, 0},
      {"X <DL1ABC\n", 0, 0},
      {"h >!(ALL,TEST) ; note\n", 2, 'H'},
      {"G < >\n", 0, 0},
      {"P .\x01\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rejrule_t r;
    EXPECT_EQ(parse_rej(r, c.line), c.mask);
    // Without a field there is no rule, so the action is not looked at.
    if (c.mask) {
      EXPECT_EQ(r.action, c.action);
    }
  }
  // The list is kept as text with its negation, and the trailing comment is cut off.
  rejrule_t r;
  parse_rej(r, "H >!(ALL,TEST) ; note\n");
  EXPECT_STREQ(r.to, "!(ALL,TEST)");
}

// TECH is in the list of the first rule, so the negated R rule lets it pass and the H rule catches
// it. FOO is outside the list and refused.
TEST_F(AcceptTest, RejectRulesWithNegationAndLists) {
  spit("reject.vel",
       "; rules\n"
       "R >!(ALL,TECH) .B\n"
       "H <DL1ABC >TECH\n"
       "L $^SPAM\n"
       "F @EU\n");
  struct c_t {
    const char* line;
    int fwd;
    char action;
  } cases[] = {
      {"FOO < DL1ABC", kFwdUser, 'R'},  // not in the list: refused
      {"ALL < DL1ABC", kFwdUser, 0},
      {"TECH < DL1ABC", kFwdUser, 'H'},
      {"ALL < DL1ABC $SPAM1", kFwdUser, 'L'},
      {"ALL < DL1ABC $XSPAM1", kFwdUser, 0},  // anchored
      {"ALL @ EU.X < DL1ABC", kFwdUser, 0},   // F only for forwarding
      {"ALL @ EU.X < DL1ABC", kFwdPartner, 'F'},
      {"ALL @ EUR < DL1ABC", kFwdPartner, 'F'},  // unanchored substring
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    mail(c.line, c.fwd);
    EXPECT_EQ(searchreject(), c.action);
  }
}

// ABCDEFGH falls under the pattern ABCDEF* and becomes ABC. The ~TEST condition looks for a whole
// word in the title: "A TEST title" moves the mail to TEST with lifetime 30, TESTING does not.
TEST_F(AcceptTest, ConvertTable) {
  spit("convert.vel",
       "ABCDEF* ABC\n"
       "* TEST 30 ~TEST\n"
       "* * 0 $\n");
  cvtload();
  EXPECT_EQ(cvtcount(), 3);
  struct c_t {
    const char* line;
    int fwd;
    const char* to;
    int life;
  } cases[] = {
      {"ABCDEFGH < DL1ABC x", kFwdUser, "ABC", 0},
      {"ALL < DL1ABC A TEST title", kFwdUser, "TEST", 30},
      {"ALL < DL1ABC TESTING", kFwdUser, "ALL", 0},
      {"ALL < DL1ABC TEST", kFwdPartner, "ALL", 0},  // stopped by "* * 0 $"? no: TEST first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    mail(c.line, c.fwd);
    int life = 0;
    // Room for eight characters and the terminator; convert() rewrites the name in place.
    char name[9];
    snprintf(name, sizeof name, "%s", mctx().hdr.origto);
    convert(name, life);
    if (c.fwd == kFwdPartner) {
      EXPECT_STREQ(name, "TEST");
    } else {
      EXPECT_STREQ(name, c.to);
      EXPECT_EQ(life, c.life);
    }
  }
}

// The result of one line is looked up again: eu becomes WW, and WW becomes ALL. Case does not
// matter.
TEST_F(AcceptTest, ConvatChains) {
  spit("convat.vel", "EU WW\nWW ALL ; comment\n");
  char at[40] = "eu";
  convat(at);
  EXPECT_STREQ(at, "ALL");
}

TEST_F(AcceptTest, VerdictsPerSessionKind) {
  spit("bulletin.vel", "all 30 1\n");
  readtree("info");
  // Registers the BID beforehand, so the first case is a duplicate.
  bidrein("KNOWN1", "ALL/X");
  struct c_t {
    const char* line;
    int fwd;
    uint32_t options;
    char verdict;
    const char* reason;
  } cases[] = {
      {"ALL < DL1ABC $KNOWN1 t", kFwdPartner, 0, '-', "BID already received"},
      {"ALL < DL2XYZ $B2 t", kFwdUser, 0, '-', "only from login call"},
      {"ALL < DL1ABC $B3 t", kFwdUser, 0, '+', ""},
      {"ALL < DL1ABC $B4 t", kFwdPartner, 0, '+', ""},
      {"DL2XYZ < DL1ABC $B5 t", kFwdPartner, 1u << ('R' - 'A'), '+', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    mail(c.line, c.fwd);
    // Set on every round, because the session keeps the options of the case before.
    msess().sid = c.options;
    std::string reason;
    EXPECT_EQ(wantmail(&reason), c.verdict);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(AcceptTest, RefusalRegistersBidAndPartnerAnswers) {
  spit("bulletin.vel", "all 30 1\n");
  readtree("info");
  spit("reject.vel", "R >ALL\n");
  mail("ALL < DL1ABC $R1 t", kFwdPartner);
  // With this option the partner gets R for a refused mail; without it, below, the answer is a
  // plain minus.
  msess().sid = 1u << ('R' - 'A');
  std::string reason;
  EXPECT_EQ(wantmail(&reason), 'R');
  EXPECT_EQ(reason, "not wanted");
  EXPECT_TRUE(bidexists("R1"));
  mail("ALL < DL1ABC $R2 t", kFwdPartner);
  msess().sid = 0;
  EXPECT_EQ(wantmail(&reason), '-');
  // The reject rule still matches R1, but the reason is now the known BID, so the duplicate check
  // comes first.
  mail("ALL < DL1ABC $R1 t", kFwdPartner);
  EXPECT_EQ(wantmail(&reason), '-');
  EXPECT_EQ(reason, "BID already received");
  EXPECT_NE(slurp("trace/rejlog.vel").find("not wanted"), std::string::npos);
}

TEST_F(AcceptTest, HeldBackBulletinsGetLaterInsteadOfWaitingForEver) {
  spit("bulletin.vel", "all 30 1\n");
  readtree("info");
  cfg().disable = 1;
  mail("ALL < DL1ABC $H1 t", kFwdPartner);
  // With both options set, a full disk is answered with L rather than a final refusal.
  msess().sid = (1u << ('R' - 'A')) | (1u << ('F' - 'A'));
  std::string reason;
  EXPECT_EQ(wantmail(&reason), 'L');
  EXPECT_EQ(reason, "disk is full");
}

TEST_F(AcceptTest, UnknownBoardGoesToTmpOrIsRefused) {
  spit("bulletin.vel", "all 30 1\n");
  readtree("info");
  // With createboard 0 an unknown board is replaced by TMP, with 1 it is created, and with 2 a
  // partner is refused while a user's mail goes to TMP. BAD.X is refused and its name stays as
  // given.
  struct c_t {
    int createboard;
    int fwd;
    const char* to;
    char verdict;
    const char* origto;
  } cases[] = {
      {0, kFwdUser, "NEWB", '+', "TMP"},     {1, kFwdUser, "NEWC", '+', "NEWC"},
      {2, kFwdPartner, "NEWD", '-', "NEWD"}, {2, kFwdUser, "NEWE", '+', "TMP"},
      {0, kFwdUser, "BAD.X", '-', "BAD.X"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    cfg().createboard = int16_t(c.createboard);
    // Each case gets a fresh BID, U1 to U5, so none is refused as a duplicate.
    std::string line = std::string(c.to) + " < DL1ABC $U" + std::to_string(++n) + " t";
    mail(line.c_str(), c.fwd);
    std::string reason;
    EXPECT_EQ(wantmail(&reason), c.verdict);
    EXPECT_STREQ(mctx().hdr.origto, c.origto);
  }
  // The board created in the second case must now be found, below TMP.
  char probe[] = "NEWC";
  EXPECT_GT(findboard(probe, true), 0);
  EXPECT_STREQ(mctx().board.boardpath, "TMP/NEWC");
}

}  // namespace
}  // namespace velmora
