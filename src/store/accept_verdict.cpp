// wantmail: the verdict on the session's mail, its checks in order and the answers each
// session kind gets.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/accept.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {

namespace {

// Decides which answer the mail in the session header gets. With a reason string, wantmail runs
// checks, where the first failing test sets both reason and verdict, and then prepare; without one
// it goes straight to prepare. Both work on the shared mctx() header and prepare changes it in
// place, so the name conversion must come before the board lookup. A verdict of 0 means undecided,
// and a refusal is logged before it is reduced to a code that the other side understands.
constexpr int kHoldBackTries = 10;  // waits of 2330 ms while bulletins are held back

bool is_call(const char* s) {
  char b[16];
  if (strlen(s) > 6) return false;
  snprintf(b, sizeof b, "%s", s);
  return store_deps::callok(b) != 0;
}

// Bulletins wait while mails are purged or the box is disabled; bounded, so that a session
// gets LATER instead of waiting for ever.
bool held_back(std::string& why) {
  for (int i = 0;; ++i) {
    bool purge = testlock("sendlock") != 0;
    bool disabled = cfg().disable != 0;
    if (!purge && !disabled) return false;
    // Ten waits at most, about 23 seconds; the state is tested once more after the last one, and a
    // nonzero wdelay also ends the loop.
    if (i >= kHoldBackTries || wdelay(2330)) {
      why = purge ? "mails are being purged" : "disk is full";
      return true;
    }
  }
}

bool one_letter(const char* origto, std::string* reason) {
  const mail_ctx_t& m = mctx();
  // Sysop sessions and forward partners pass with one-letter names. A user session is answered by
  // message 1 and leaves the reason empty, while a station gets the reason text.
  if (strlen(origto) != 1 || msess().sysop || msess().fwd == kFwdPartner) return false;
  if (msess().fwd == kFwdUser) putv(msgf(1, m.hdr.to));
  if (msess().fwd == kFwdStation && reason) *reason = "board not wanted";
  return true;
}

char checks(std::string& reason, char action, bool personal) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  const session_facts_t& s = msess();
  user_info_t u;
  if (h.bid[0] && bidexists(h.bid)) return reason = "BID already received", kNotWanted;
  if (tmpbid_find(h.bid)) return reason = "already receiving BID", kReceiving;
  if (strcmp(h.from, s.call) != 0 && (s.fwd == kFwdStation || (s.fwd == kFwdUser && !s.sysop)))
    return reason = "only from login call", kRefused;
  if (!h.from[0]) return reason = "no sender", kRefused;
  if (h.type == 'T') return reason = "NTS not supported", kRefused;
  if (h.type == 'A' && s.fwd == kFwdUser && !s.sysop) return reason = "SA not allowed", kRefused;
  if (!h.to[0]) return reason = "destination missing", kRefused;
  if (personal && s.fwd == kFwdUser && strcmp(s.uplink, "Import") != 0 && !h.at[0] &&
      (!store_user(h.to, u) || !u.mybbs[0]))
    return reason = kUserUnknown, kRefused;
  // The test for a nonzero action is needed because strchr also finds the terminating zero, so
  // action 0 would count as a match.
  if (cfg().userpw >= 2 && (cfg().holdtime == 0 || (action && strchr("RGF", action))) &&
      s.fwd != kFwdPartner && !s.pwok && !s.sysop) {
    char fl[kFwdLineLen + 1];
    if (store_route(h, fl, sizeof fl) != 2) return reason = "only local messages", kRefused;
  }
  if (s.fwd != kFwdPartner && h.type == 'B' && store_hooks().quotacheck &&
      store_hooks().quotacheck())
    return reason = "user quota exceeded", kLater;
  if (diskfull()) return reason = "disk is full", kLater;
  waitfor(kEventSlice);
  if (!personal) {
    std::string why;
    if (held_back(why)) return reason = why, kLater;
  }
  // Under action G, mail to SYSOP or the sysop's call passes only without an address: SYSOP with
  // an empty at field goes on, SYSOP with an address is refused unless the session's call is the
  // box's own.
  if (action == 'G' &&
      ((strcmp(h.to, cfg().sysopcall) != 0 && strcmp(h.to, "SYSOP") != 0) || h.at[0]) &&
      strcmp(s.call, cfg().boxcall) != 0)
    return reason = "only message to SYSOP without AX25PW", kRefused;
  if (action == 'R') return reason = "not wanted", kRefused;
  if (h.type != 'B' && h.at[0] && store_deps::destkind(h.at) != 1 && strcmp(h.to, "SYSOP") != 0)
    return reason = "invalid address", kRefused;
  if (h.type == 'B' && personal) return reason = "bulletin to user", kRefused;
  if (!is_call(h.from)) return reason = "invalid source call", kRefused;
  return 0;
}

// Conversion, board and lifetime; kAccept or a refusal.
char prepare(std::string* reason, bool personal) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  int cvlife = 0;
  if (!personal) {
    convert(h.origto, cvlife);
  } else {
    // A user's name is converted only when that user's home mailbox is this box.
    user_info_t u;
    if (store_user(h.origto, u) && strcmp(u.mybbs, cfg().boxaddress) == 0)
      convert(h.origto, cvlife);
  }
  // Tested again because convert may have turned a longer name into a single letter.
  if (reason && one_letter(h.origto, reason)) return kRefused;
  if (!testmaildirectory()) {
    if (reason) *reason = "board not wanted";
    return kRefused;
  }
  char name[16];
  snprintf(name, sizeof name, "%s", h.origto);
  findboard(name, msess().sysop);
  if (!m.board.boarddir[0] || store_deps::xmkdir(m.board.boarddir) != 0) {
    trace(kTraceError, "wantmail", "mkdir %s error", m.board.boarddir);
    if (reason) *reason = "invalid board name";
    return kRefused;
  }
  if (cvlife > 0) h.lifetime = int16_t(cvlife);
  mail_lifetime(0);
  if (h.type == 'B' && store_deps::destkind(h.at) == 2 && msess().fwd != kFwdPartner) convat(h.at);
  return kAccept;
}

}  // namespace

char wantmail(std::string* reason) {
  lastfunc("wantmail");
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  bool personal = is_call(h.to);
  if (personal) {
    for (char* c = h.to; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
  }
  char action = searchreject();
  char verdict = 0;
  std::string local;
  std::string& why = reason ? *reason : local;
  why.clear();
  if (reason) {
    verdict = checks(why, action, personal);
    // SYSOP with no address, or with this box's own, becomes personal mail to the sysop's call.
    // This follows checks, whose exemptions compare h.to with SYSOP, and setting personal makes
    // prepare look the name up as a user.
    if (!verdict && strcmp(h.origto, "SYSOP") == 0) {
      std::string full = store_expand_hadr(h.at, 3);
      if (full.empty() || strcasecmp(full.c_str(), cfg().boxaddress) == 0) {
        snprintf(h.to, sizeof h.to, "%s", cfg().sysopcall);
        snprintf(h.origto, sizeof h.origto, "%s", cfg().sysopcall);
        h.type = 'P';
        personal = true;
      }
    }
    if (!verdict && one_letter(h.origto, reason)) verdict = kRefused;
    if (!verdict && cfg().nounknownroute && msess().fwd == kFwdPartner && h.type != 'B') {
      char fl[kFwdLineLen + 1];
      if (store_route(h, fl, sizeof fl) == 0) {
        why = "unknown @region";
        add_unknown();
        verdict = kRefused;
      }
    }
  }
  if (!verdict) verdict = prepare(reason, personal);
  if (verdict == kAccept) return kAccept;
  if (verdict == kRefused) {
    // Recording the BID of a refused mail lets a repeated offer end at the first test of checks;
    // kLater and kReceiving record nothing here, so the mail can be offered again.
    if (h.bid[0] && !bidexists(h.bid)) bidrein(h.bid, h.to);
    rejlog(reason ? why.c_str() : "-");
  }
  // A peer without R in its SID is not sent L or R: kLater becomes '=' if the SID has F and '-' if
  // not, and a refusal becomes '-' in both cases.
  if (msess().fwd != kFwdUser && !has_opt(msess().sid, 'R')) {
    if (verdict == kReceiving || verdict == kLater)
      verdict = has_opt(msess().sid, 'F') ? kReceiving : kNotWanted;
    else if (verdict == kRefused)
      verdict = kNotWanted;
  }
  if (msess().fwd == kFwdUser) verdict = kNotWanted;
  return verdict;
}

}  // namespace velmora
