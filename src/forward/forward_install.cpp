// The store's routing seams served by forwarding: the decision at SEND, the address
// completion, learning from routing lines, the queue entry when a mail is stored, the queue
// again after FORWARD, a hold's release and TRANSFER, and the log of a filter's hold.
#include "forward/forward_install.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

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
#include "kernel/trace.h"
#include "store/board_index.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "store/mail_header.h"
#include "store/store_journal.h"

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

// Reads line 1 of the mail file into the session's header; false when it is not there.
bool read_stored_head(const std::string& path) {
  guarded_file f(path.c_str(), "srt");
  if (!f) return false;
  char line[kHeaderLineMax + 2];
  if (!fgets(line, sizeof line, f.get())) return false;
  line[strcspn(line, "\r\n")] = 0;
  return mbsend_parse(line, kParseStored) != 0 && mctx().hdr.size > 0;
}

// A store a kill interrupted before its queue entries: the board's first use enters the mail
// in its index when it is missing there, and the mail is routed and queued as a new one,
// leaving the queues that hold it already as they are.
void requeue_pending(const pending_store_t& p) {
  char board[kBoardDirLen + 1];
  snprintf(board, sizeof board, "%s", p.board.c_str());
  if (FILE* ix = preparedir(board, false)) s_fclose(ix);
  mail_ctx_t& m = mctx();
  if (!m.boardnum) return;
  std::string name = p.name;
  for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
  const std::string path = std::string(m.board.boarddir) + "/" + name;
  if (!read_stored_head(path)) return;  // gone, or removed as a duplicate
  header_t& h = m.hdr;
  route_env_t env = route_env_current();
  env.fwd_session = h.fwdfrom[0] != 0;
  h.fwdline[0] = 0;
  weiterleiten(0, destination_of(h), h, env);
  trace(kTraceNote, "requeue", "%s/%s $%s after an interrupted store", m.board.boardname,
        p.name.c_str(), h.bid);
  fwd_mail_t mail;
  mail.board = m.board.boardname;
  mail.name = p.name.c_str();
  mail.hdr = &h;
  mail.keep_queued = true;
  add_fwdfile(mail, h.fwdfrom[0] ? h.fwdfrom : nullptr, h.fwdfrom[0] ? 0 : fwd_delay(h.from),
              false);
}

}  // namespace

void forward_requeue_interrupted() {
  lastfunc("forward_requeue_interrupted");
  const std::vector<pending_store_t> left = pending_stores();
  if (left.empty()) return;
  for (const auto& p : left) requeue_pending(p);
  pending_stores_clear();
}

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
