// The store's routing seams served by forwarding: the decision at SEND, the address
// completion, learning from routing lines, the queue entry when a mail is stored, the queue
// again after FORWARD, a hold's release and TRANSFER, and the log of a filter's hold.
#include "forward/forward_install.h"

#include <cstring>
#include <string>

#include "config/calls.h"
#include "config/config.h"
#include "config/init_file.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_hold.h"
#include "forward/fwd_queue.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "store/mail_header.h"

namespace velmora {

namespace {

const char* destination_of(const header_t& h) { return h.origto[0] ? h.origto : h.to; }

int route(header_t& h, char* fwdline, size_t size) {
  int r = weiterleiten(0, destination_of(h), h, route_env_current());
  if (fwdline != h.fwdline && size) snprintf(fwdline, size, "%s", h.fwdline);
  return r;
}

std::string expand(const char* address, int level) {
  char a[kHadrAddrLen + 1];
  snprintf(a, sizeof a, "%s", address);
  expand_hadr(a, level);
  return a;
}

void learn(const char* rline, int position, int flag) {
  const mail_ctx_t& m = mctx();
  hadr_mail_t mail;
  mail.personal = m.hdr.usermail != 0;
  mail.board = m.hdr.usermail ? m.hdr.origto : m.board.boardname;
  mail.bid = m.hdr.bid;
  mail.fwdfrom = m.hdr.fwdfrom[0] ? m.hdr.fwdfrom : msess().call;
  (void)update_hadr(rline, position, flag, mail);
}

// The forward delay of a mail stored now by `call`: the user's delay in a user dialogue,
// and the user's hold hours for bulletins of users who are not sysops.
int fwd_delay(const char* call) {
  char c[16];
  snprintf(c, sizeof c, "%s", call);
  user_t u;
  if (strlen(c) > 6 || !callok(c) || !loaduser(c, u, false)) return 0;
  const mail_ctx_t& m = mctx();
  int minutes = msess().fwd == kFwdUser ? u.fdelay : 0;
  if (!msess().sysop && !m.hdr.usermail) minutes += 60 * u.fhold;
  return minutes;
}

// A stored mail enters the forward queues.
void queue_stored(const mail_event_t& e) {
  if (e.what != mail_change::stored) return;
  mail_ctx_t& m = mctx();
  // The store hands over its own header; the queue may set its hold code, which the store
  // writes into the flags next.
  add_fwdfile_current(msess().call, fwd_delay(m.hdr.from), false);
}

void hold(const char* reason) { add_hold(reason, false); }

void queue_again(header_t& h, const char* board, const char* name, int delay_min, bool requeue,
                 const char* oldboard) {
  if (!h.fwdline[0]) weiterleiten(0, board, h, route_env_current());
  fwd_mail_t mail;
  mail.board = board;
  mail.name = name;
  mail.oldboard = oldboard;
  mail.hdr = &h;
  add_fwdfile(mail, nullptr, delay_min, requeue);
}

// The own routing line, as every mail entered here carries it.
void own_entry() {
  header_t h;
  std::string line = make_rline(h, true, clock_now());
  (void)update_hadr(line.c_str(), -1, 0, hadr_mail_t{});
}

bool is_partner(const char* call) { return fwdpartner_find(call) >= 0; }

// A full address database asks for its reorganisation: it runs as a task of its own, one at a
// time and never beside the purge or the other reorganisations.
void reorg_task(char*) {
  named_lock l("purgereorg");
  if (l.held()) reorghadr();
}
// STATUS LIMITS: the tables as fwd.vel filled them.
void forward_counts(unsigned& partners, unsigned& dests, unsigned& destlen) {
  const fwd_table_t& t = fwdtable();
  partners = unsigned(t.partner_count);
  dests = unsigned(t.dest_count());
  destlen = unsigned(t.dest_text.size());
}

void reorg_request() {
  if (!testlock("purgereorg")) (void)t_fork(kForkBackground, 0, reorg_task, "Reorg");
}

}  // namespace

void forward_start() {
  lastfunc("forward_start");
  hadr_convert();
  { hadr_files first; }  // the first open of the run creates what is missing
  own_entry();
  set_config_own_entry(own_entry);
  initfwdlist();
  set_user_partner_check(is_partner);
  set_hadr_reorg_request(reorg_request);
  store_hooks_t h = store_hooks();
  h.route = route;
  h.expand_hadr = expand;
  h.update_hadr = learn;
  h.hold = hold;
  h.forward_counts = forward_counts;
  set_store_hooks(h);
  set_fwd_queue(queue_again);
  subscribe_mail_events(queue_stored);
}

}  // namespace velmora
