// Sending queued mails to a forward partner, shared by the protocols: what to send next, the
// queues and the partner's own mail box, one mail with its send line and answer, what an
// answer does to the mail, the m-queue lines, and the route-quality measurement.
#pragma once

#include <string>

#include "forward/fwd_config.h"

namespace velmora {

// Results of sendonemail beyond 0 (handled) and 4 (protocol error).
constexpr int kSendLeftQueued = 5;  // answered LATER or not sendable now: stays for next time

// 0 or 3 a mail was handled, 1 nothing (more) to send, 2 another session with the partner
// is active, 4 protocol error.
int fwdputfiles();  // may wait
// 1 when something is waiting for the partner (mails skipped in this session do not count).
int chkforward(const char* call);                      // may wait
int scan_userfile(const char* call, bool check_only);  // may wait
// 1 queue done, 3 a personal mail was queued meanwhile, 4 error.
int scan_fwdfile(char letter);  // may wait
// 0 done, 1 no such file, 4 error.
int scan_emfile(const char* prefix);  // may wait
// Whether the partner of the session takes its m-queue now: only with D in its SID, and in
// its time mask for that traffic. Both protocols ask it.
[[nodiscard]] bool mqueue_due(const char* call);
// An entry of the m-queue (an E/M line) as the batch protocol offers it: a bulletin of its
// own, parsed as a stored header line, with the text it travels with. False when the line
// holds no destination.
[[nodiscard]] bool mqueue_mail(const std::string& line, struct header_t& out);  // may wait
[[nodiscard]] inline bool is_mqueue_entry(const std::string& entry) {
  return entry.size() > 1 && entry[1] == ' ';
}
constexpr const char* kMqueueMailText = "\r\n***sysfile\r\n\r\n";
// 0 handled, 4 protocol error, kSendLeftQueued the mail stays queued.
int sendonemail(const char* entry);  // may wait
// 0 sent, 1 refused, 2 not sendable, 3 protocol error, 4 binary part damaged, 5 rejected,
// 6 LATER.
int fwdsendfile();  // may wait
// The partner's answer letter to the send line of the current mail.
char fwdsendbefehl();  // may wait
// After an answer: '+' sent, '-' refused, 'R' rejected.
void fwdproc_reply(char code);  // may wait
// The route-quality step after a sent mail.
void quality_update(fwdpartner_t& p, long bytes, long seconds);  // may wait

// The send line of the current mail for a partner with the given SID letters.
struct send_line_facts_t {
  uint32_t sid = 0;       // partner's SID letters
  bool listed = false;    // a configured partner
  const char* call = "";  // the partner's call
};
std::string fwd_sendline(const struct header_t& h, const send_line_facts_t& f);

// Mails of this session that stay queued (LATER): they are not offered again until the
// session ends.
void fwd_skip_mail(const char* entry);
[[nodiscard]] bool fwd_skipped(const char* entry);

}  // namespace velmora
