// ASCII forwarding: both sides take turns; "F>" hands the turn over, a line beginning with '*'
// ends the exchange. One function per state of the machine.
#include "session/ascii_fwd.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/fwd_send.h"
#include "session/fwd_session.h"
#include "session/session.h"
#include "session/store_commands.h"
#include "session/task_listing.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {

namespace {

enum state_t { kSend = 0, kDelay = 1, kReceive = 2, kPrompt = 3, kDone = 4, kEnd = 5 };

constexpr unsigned kStepMs = 156;
constexpr unsigned kLingerMs = 510;
constexpr int kLingerRounds = 300;
constexpr int kMaxPrompts = 5;

// The delay rounds a listed partner's side keeps the turn after it sent something (300 rounds,
// about 200 seconds). Test seam of the binary: VELMORA_TEST_FWDLINGER holds a smaller count
// (0 to 300), so that system tests need not wait that long; stations in service leave it unset.
int linger_rounds() {
  static const int rounds = [] {
    const char* e = getenv("VELMORA_TEST_FWDLINGER");
    if (!e || !*e) return kLingerRounds;
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    return *end || v < 0 || v > kLingerRounds ? kLingerRounds : int(v);
  }();
  return rounds;
}

struct machine_t {
  bool outgoing = false;
  bool sent = false;
  bool end = false;
  int linger = 0;
};

void line(const char* text) {
  fwd_putline(text);
  flushout();
}

state_t step_send(machine_t& m) {
  lastcmd("fwd_send");
  cur_session()->job = kFwdJobSend;
  uint16_t before = cur_session()->txmails;
  int r = fwdputfiles();
  // The sent flag: a mail went out in this session.
  if (cur_session()->txmails != before) m.sent = true;
  switch (r) {
    case 0:
    case 3:
      return kSend;
    case 1:
      m.linger = 0;
      return kDelay;
    case 2:
      line("***send_2connects");
      return kEnd;
    default:
      line("***send_error");
      return kEnd;
  }
}

state_t step_delay(machine_t& m) {
  lastcmd("fwd_delay");
  session_t* s = cur_session();
  s->job = kFwdJobSend;
  if (m.end) return kDone;
  const bool listed = s->fwd != kFwdStation;
  if (!listed) m.end = true;
  std::string call = s->call;
  if (chkforward(call.c_str())) return kSend;
  if (listed && m.sent) wdelay(kLingerMs);
  int old = m.linger++;
  if (old < linger_rounds() && listed && m.sent) return kDelay;
  if (countcall(call.c_str(), kFwdJobLogin, false) ||
      countcall(call.c_str(), kFwdJobReceive, false))
    return kDone;
  if (!m.outgoing) return kDone;
  line("F>");
  return kReceive;
}

state_t step_receive(machine_t& m) {
  lastcmd("fwd_rec");
  switch (fwdcmd()) {
    case 0:
      return kPrompt;
    case 1:
      m.linger = 0;
      return kDelay;
    case 2:
      return kEnd;
    default:
      line("***syntax_error");
      return kEnd;
  }
}

// The keyword of a partner's line: the first word as an abbreviation, in table order.
int keyword(const std::string& word) {
  static const char* const kWords[] = {"SEND", "SB", "SP", "ST", "SA", "F>", ">"};
  if (word.empty()) return -1;
  for (int i = 0; i < 7; ++i) {
    const char* k = kWords[i];
    if (word.size() <= strlen(k) && strncasecmp(k, word.c_str(), word.size()) == 0) return i;
  }
  return -1;
}

// A send line: the store's dialogue in forward mode answers, reads and stores the mail.
// False when the mail was taken but could not be stored: the partner counts a mail as
// delivered at our next prompt, so the session ends with an error line instead.
bool receive_mail(int which, const char* rest) {
  session_t* s = cur_session();
  s->job = kFwdJobReceive;
  mail_ctx_t& m = mctx();
  fwdpartner_t* p = fwd_partner();
  s->partner_e = s->fwd == kFwdPartner && fwd_has_option(*p, 'E');
  m.hdr = header_t{};
  m.hdr.type = "?BPTA"[which];
  int stored = mbsend(rest, true);
  if (stored) fwd_partner()->mailrx++;
  s = cur_session();
  s->job = kFwdJobLogin;
  s->errors = 0;
  if (!mctx().store_failed) return true;
  trace(kTraceError, "fwd_rec", "$%s from %s not stored", mctx().hdr.bid, s->call);
  line("*** mail not stored");
  return false;
}

}  // namespace

int fwdcmd() {
  lastfunc("fwdcmd");
  session_t* s = cur_session();
  s->nopaging = 1;
  s->job = kFwdJobLogin;
  char buf[130];
  if (!fwd_getline(buf, 118)) return 2;
  const char* l = buf + strspn(buf, " ");
  if (!*l) return 0;
  s = cur_session();
  trace(kTraceRoutine, s->call, "%s", l);
  lastcmd(l);
  if (*l == '[') return 0;
  if (*l == '*') return 2;
  size_t n = strcspn(l, " ");
  int k = keyword(std::string(l, n));
  const char* rest = l + n + strspn(l + n, " ");
  if (k >= 0 && k <= 4) return receive_mail(k, rest) ? 0 : 2;
  if (k == 5) return 1;
  if (k == 6) {
    s = cur_session();
    return s->errors++ > kMaxPrompts ? 3 : 0;
  }
  return 3;
}

void ascii_fwdmachine(bool outgoing) {
  lastfunc("ascii_fwdmachine");
  lastcmd("fwd_loop");
  machine_t m;
  m.outgoing = outgoing;
  state_t st = outgoing ? kSend : kPrompt;
  while (st != kEnd) {
    switch (st) {
      case kSend:
        st = step_send(m);
        break;
      case kDelay:
        st = step_delay(m);
        break;
      case kReceive:
        st = step_receive(m);
        break;
      case kPrompt:
        lastcmd("fwd_pro");
        line(">");
        st = kReceive;
        break;
      case kDone:
        line("***done");
        st = kEnd;
        break;
      default:
        st = kEnd;
        break;
    }
    wdelay(kStepMs);
  }
  flushout();
  wdelay(5000);
}

}  // namespace velmora
