// Whether the system may send an automatic notice (held, unroutable, read, expired ...) to
// the sender of a mail, and whether a session's uplink is a plain user link.
#pragma once

#include "util/time.h"

namespace velmora {

// The parts of the mail header and of the mail's place that the test needs.
struct autoreply_mail_t {
  const char* title = "";
  const char* from = "";
  const char* to = "";
  char type = 'P';
  bool usermail = false;  // the mail lies in a personal mail box
  // The H-address database's time for a call; non-zero when the call is known as a mailbox.
  vtime_t (*hadr_time)(const char* call) = nullptr;
};

// 1 when a notice to the sender is allowed; 0 for the system's own notices, senders that are
// no call sign, mails to oneself, bulletins and senders that are mailboxes.
[[nodiscard]] int autoreplyok(const autoreply_mail_t& mail);

// 0 for the uplinks of imports and gateways ("Import", "TCP/IP", "HTTP", "POP3", "SMTP",
// "NNTP"), else 1.
[[nodiscard]] int plainuplink(const char* uplink);

}  // namespace velmora
