// Holding mails that cannot be forwarded: the hold log trace/sfhold.vel, the notice to the
// sender, and the check of a mail just before it is offered to a partner.
#pragma once

#include <cstdio>
#include <string>

#include "forward/fwd_config.h"
#include "store/mail_header.h"
#include "util/time.h"

namespace velmora {

constexpr const char* kHoldLog = "trace/sfhold.vel";

// One line of the hold log, with its CR LF.
std::string hold_log_line(vtime_t now, char code, const char* partner, const header_t& h,
                          const char* reason);
// Appends the line for the running task's current mail (hold code from its header).
void write_hold_log(const char* reason);  // may wait
// Whether a notice about a held mail may go to its sender.
[[nodiscard]] bool hold_notice_allowed(const header_t& h);  // may wait
// Logs the hold of the current mail; with `notify` tells the sender by a generated mail
// when that is allowed and the session is a configured partner's (may wait).
void add_hold(const char* reason, bool notify);

// What is known of the peer a mail is about to be offered to.
struct fwd_peer_t {
  bool fwd_session = false;  // a forward session (else a user fetching mail)
  uint32_t sid_letters = 0;  // letters of its SID, bit n = 'A' + n
  bool thebox19 = false;     // its SID family takes binary mails by version
};
fwd_peer_t fwd_peer_current();
// Checks the mail whose file `f` is open (and read from its start) before sending it to
// partner `p`: 1 send it now, 0 not (a hold may have been set and logged). Closes `f`.
int scanheader(FILE* f, const fwdpartner_t& p, const fwd_peer_t& peer);  // may wait

}  // namespace velmora
