// Holds: the log line, the sender's notice and scanheader, the last look at a mail before it
// leaves. A hold code set here is written into the mail's flags so that it stays held.
#include "forward/fwd_hold.h"

#include <cstring>

#include "config/calls.h"
#include "config/config.h"
#include "db/hadr_db.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/mail_ctx.h"
#include "store/send.h"
#include "util/rline.h"

namespace velmora {

namespace {

bool begins(const char* s, const char* p) { return strncmp(s, p, strlen(p)) == 0; }

// The length is tested on the whole string, so a word that the 16-byte copy cuts short can't pass
// as a call.
bool is_call(const char* s) {
  char c[16];
  snprintf(c, sizeof c, "%s", s);
  return strlen(s) <= 6 && callok(c);
}

// The code goes into the header first, because add_hold logs the code it finds there;
// writemailflags then stores it with the mail.
void set_hold(char code, const char* reason, bool notify) {
  mctx().hdr.hold = code;
  add_hold(reason, notify);
  writemailflags();
}

// Reads one line of at most `max` characters (CR LF cut); false at the end.
bool next_line(FILE* f, char* buf, int max) {
  if (!fgets(buf, max, f)) return false;
  size_t n = strcspn(buf, "\r\n");
  // No line end in the buffer also happens on a last line without one; the skip loop then meets
  // EOF at once.
  if (buf[n] == 0) {  // too long: the rest of the line is not needed
    int c;
    while ((c = getc(f)) != EOF && c != '\n') {
    }
  }
  buf[n] = 0;
  return true;
}

}  // namespace

std::string hold_log_line(vtime_t now, char code, const char* partner, const header_t& h,
                          const char* reason) {
  char buf[300];
  snprintf(buf, sizeof buf, "%s #%c %-6s:%-6s > %-6s @ %s $%s %s\r\n", format_time(now, 11), code,
           partner, h.from, h.to, h.at, h.bid, reason);
  return buf;
}

// Takes code, addresses and BID from the running task's header, so the hold code must be set
// before the call.
void write_hold_log(const char* reason) {
  const mail_ctx_t& m = mctx();
  std::string line = hold_log_line(clock_now(), m.hdr.hold, msess().call, m.hdr, reason);
  FILE* f = s_fopen(kHoldLog, "sab");
  if (!f) f = s_fopen(kHoldLog, "swb");
  if (!f) {
    trace(kTraceError, "add_hold", "fopen %s", kHoldLog);
    return;
  }
  if (fputs(line.c_str(), f) < 0) trace(kTraceError, "add_hold", "write %s", kHoldLog);
  s_fclose(f);
}

// Refuses titles with the listed beginnings, senders that are no call, mails to oneself and
// bulletins. The look-up of the sender comes last, so it's made only when the header has passed.
bool hold_notice_allowed(const header_t& h) {
  for (const char* p : {"UNKNOWN", "HOLD", "CP ", "New cal"})
    if (begins(h.title, p)) return false;
  if (!is_call(h.from) || strcmp(h.from, h.to) == 0) return false;
  if (!h.usermail) return false;
  return hadr_lastheard(h.from) == 0;
}

// The log line is written in every case; the conditions below only decide about the notice to the
// sender.
void add_hold(const char* reason, bool notify) {
  lastfunc("add_hold");
  write_hold_log(reason);
  const mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  if (!notify || msess().fwd != kFwdPartner || !hold_notice_allowed(h) || !store_hooks().genmail)
    return;
  char sl[120], text[400];
  // The text after the box call begins with HOLD, a title beginning that hold_notice_allowed
  // refuses, so a notice that is itself held doesn't bring forth another one.
  snprintf(sl, sizeof sl, "SP %s < %s HOLD: Your mail for %s", h.from, cfg().boxcall, h.origto);
  snprintf(text, sizeof text,
           "Your msg for %s @ %s $%s could\nnot be forwarded from %s to %s.\nReason: %s.", h.origto,
           h.at, h.bid, cfg().boxcall, msess().call, reason);
  store_hooks().genmail(sl, text);
}

fwd_peer_t fwd_peer_current() {
  fwd_peer_t p;
  p.fwd_session = msess().fwd != kFwdUser;
  p.sid_letters = msess().sid;
  return p;
}

namespace {

bool takes_binary(const fwdpartner_t& p, const fwd_peer_t& peer, bool personal) {
  auto sid = [&](char c) { return (peer.sid_letters & (1u << (c - 'A'))) != 0; };
  return !peer.fwd_session || sid('D') || peer.thebox19 || (sid('B') && personal) ||
         (fwdpartner_find(p.call) >= 0 && fwd_has_option(p, 'I'));
}

// The checks on the header line alone; -1 when they let the mail pass.
int header_checks(const fwdpartner_t& p, const fwd_peer_t& peer) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  const bool personal = h.usermail != 0;
  // A limit below 1024 has no effect, and a mail of exactly maxsize still passes. With 5000, a
  // mail of 5001 bytes is stopped.
  if (fwd_has_option(p, 'B') && h.size > p.maxsize && p.maxsize >= 1024) {
    // Only a mail still marked '!' is held, so a later offer doesn't repeat hold and notice.
    // Bulletins fail hold_notice_allowed and are just not sent.
    if (hold_notice_allowed(h) && h.hold == '!') {
      if (store_hooks().genmail) {
        // This mail goes to the addressee; the sender's notice comes from set_hold below.
        char sl[160], text[120];
        snprintf(sl, sizeof sl, "SP %s @ %s < %s Mail at %s\n", h.to, h.at, h.from,
                 cfg().boxaddress);
        snprintf(text, sizeof text, "Message too large, no forward to %s.\n", p.call);
        store_hooks().genmail(sl, text);
      }
      set_hold('S', "too large", true);
    }
    return 0;
  }
  if (h.binstart && !takes_binary(p, peer, personal)) {
    if (personal && h.hold == '!') set_hold('B', "no binary fwd", true);
    return 0;
  }
  if (!personal && strcmp(h.fwdfrom, p.call) == 0) return 0;
  if (!personal && fwd_has_option(p, 'K') && h.binstart) return 0;
  // Options K and M pass over bulletins without a trace, while L and N hold personal mails, under
  // the codes K and M.
  if (personal && fwd_has_option(p, 'L') && h.binstart) {
    set_hold('K', "no bin fwd", true);
    return 0;
  }
  const bool sevenplus = h.content == '6' || h.content == '7';
  if (!personal && fwd_has_option(p, 'M') && sevenplus) return 0;
  if (personal && fwd_has_option(p, 'N') && sevenplus) {
    set_hold('M', "no 7plus fwd", true);
    return 0;
  }
  if (!personal && !h.bid[0]) {
    trace(kTraceError, "scanheader", "bid missing %s>%s", h.from, h.to);
    // For a bulletin hold_notice_allowed says no, so despite `true` this hold is only logged.
    set_hold('E', "no bid", true);
    return 0;
  }
  return -1;
}

}  // namespace

int scanheader(FILE* f, const fwdpartner_t& p, const fwd_peer_t& peer) {
  lastfunc("scanheader");
  // The guard owns `f` from here on, so the early returns close it too.
  guarded_file file;
  file.reset(f);
  char line[kHeaderLineMax + 2];
  rewind(f);
  if (!next_line(f, line, sizeof line)) return 0;
  // header_checks and the hold functions work on the header in mctx(), so the stored line has to
  // be parsed before them.
  mbsend_parse(line, kParseStored);
  if (int r = header_checks(p, peer); r >= 0) return r;
  header_t& h = mctx().hdr;
  const bool personal = h.usermail != 0;
  if (!next_line(f, line, sizeof line) || line[0] == '*') return 0;
  // Two more lines are passed over to reach the R: lines; a file that ends before them isn't sent.
  for (int i = 0; i < 2; ++i)
    if (!next_line(f, line, sizeof line)) return 0;
  const vtime_t now = clock_now();
  vtime_t oldest = now;
  int own = 0;
  while (next_line(f, line, sizeof line) && begins(line, "R:")) {
    vtime_t t = personal ? 0 : rline_time(line);
    // Overwritten on each pass, so the last R: line decides the age. Personal mails and unreadable
    // times count as now and thus don't age.
    oldest = t ? t : now;
    // In "R:990101/1200z" the 'z' is at index 13; the length test keeps the access inside the
    // text.
    if (strlen(line) > 13 && line[13] == 'z' && rline_addr(line) == cfg().boxaddress) ++own;
  }
  file.close();
  // A bulletin stops at its second own R: line, a personal mail at its fourth. Only the personal
  // mail is held; the bulletin is skipped.
  if (h.hold == '!' && own > (personal ? 3 : 1)) {
    if (personal) {
      trace(kTraceNote, "scanheader", "loop %s>%s @ %s", h.from, h.to, h.at);
      set_hold('L', "fwd loop", true);
    }
    return 0;
  }
  // The limit is in days: 30 gives 2592000 seconds, and a mail of exactly that age still goes.
  if (oldest < now - int32_t(cfg().oldestfwd) * 86400) {
    trace(kTraceNote, "scanheader", "too old %s>%s $%s", h.from, h.to, h.bid);
    return 0;
  }
  return 1;
}

}  // namespace velmora
