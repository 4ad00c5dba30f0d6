// The automatic-notice test and the special uplinks.
#include "store/autoreply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velmora {
namespace {

// Only DB0XYZ gets a nonzero time, so this lookup makes that one call count as a mailbox; the base
// sender gets 0.
vtime_t mailbox_time(const char* call) { return std::strcmp(call, "DB0XYZ") == 0 ? 1000 : 0; }

TEST(AutoReply, Cases) {
  autoreply_mail_t base;
  base.title = "Hello";
  base.from = "dl1abc";
  base.to = "DL2ABC";
  base.type = 'P';
  base.usermail = true;
  base.hadr_time = mailbox_time;
  // The unchanged base has to pass first. Each refusal below alters one field of it, so a 0 can
  // then only come from that field.
  EXPECT_EQ(autoreplyok(base), 1);
  struct Case {
    const char* what;
    autoreply_mail_t mail;
  };
  std::vector<Case> cases;
  for (const char* t : {"UNKNOWN x", "HOLD: y", "CP DL1ABC", "New call"}) {
    autoreply_mail_t m = base;
    m.title = t;
    cases.push_back({t, m});
  }
  autoreply_mail_t m = base;
  m.from = "ALL";
  cases.push_back({"sender no call", m});
  m = base;
  // The base sender is written dl1abc, so this refusal also shows that the two calls are compared
  // without regard to case.
  m.to = "DL1ABC";
  cases.push_back({"to oneself", m});
  m = base;
  m.usermail = false;
  cases.push_back({"not in a personal box", m});
  m = base;
  m.type = 'B';
  cases.push_back({"bulletin", m});
  m = base;
  m.from = "DB0XYZ";
  cases.push_back({"sender is a mailbox", m});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(autoreplyok(c.mail), 0);
  }
  m = base;
  m.title = "hold me";  // case-sensitive
  EXPECT_EQ(autoreplyok(m), 1);
}

TEST(PlainUplink, Cases) {
  for (const char* u : {"Import", "TCP/IP", "HTTP", "POP3", "SMTP", "NNTP"})
    EXPECT_EQ(plainuplink(u), 0) << u;
  // "import" shows that the match is case-sensitive, and "TCP" that the start of a special name is
  // not enough.
  for (const char* u : {"", "DB0XYZ", "import", "TCP"}) EXPECT_EQ(plainuplink(u), 1) << u;
}

}  // namespace
}  // namespace velmora
