// White Pages and E/M traffic: distribution into the m- and w-queues, the statements this
// station makes, the White Pages mail for a partner and the evaluation of received ones.
#include "session/wp.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/bid_db.h"
#include "db/hadr_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "forward/routing.h"
#include "forward/sid.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/change.h"
#include "session/home_mailbox.h"
#include "session/read.h"
#include "session/session.h"
#include "session/session_task.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "store/session_facts.h"
#include "util/callsign.h"
#include "util/fileops.h"
#include "util/mailname.h"

namespace velmora {

namespace {

struct wp_state_t {
  // Zero means that no own route has been sent since the start, which lets the first wp_ownroute
  // through.
  vtime_t last_ownroute = 0;
};
wp_state_t g_wp;

// Handed to add_emfile as the origin of a line, so that the line is not queued for the station it
// came from.
const char* session_call() { return msess().call; }

// Copies `in`, cut to the field, and ends it.
void copy_field(char* out, size_t size, const char* in) {
  // strnlen looks at no more than size - 1 bytes, so a full field without an end mark can be
  // copied too. A null `in` gives an empty string; `size` must be at least 1.
  size_t n = in ? strnlen(in, size - 1) : 0;
  if (n) memcpy(out, in, n);
  out[n] = 0;
}

// Whether `call` stands in `line` as a word followed by a blank (letter case ignored).
bool named_in(const char* line, const char* call) {
  size_t n = strlen(call);
  // After a miss the search goes on one character later: for "AB1" in "XAB1 AB1 " the first find
  // is refused and the second one counts. A call at the very end of the line, with no blank after
  // it, is not found.
  for (const char* p = line; (p = strcasestr(p, call)) != nullptr; ++p) {
    bool starts = p == line || p[-1] == ' ';
    if (starts && p[n] == ' ') return true;
  }
  return false;
}

bool append_line(const std::string& path, const char* line) {
  // A failure here is not looked at, because the open below then fails and is traced.
  if (!platform::is_dir("fwd")) (void)xmkdir("fwd");
  FILE* f = s_fopen(path.c_str(), "sat");
  if (!f) {
    // The error number is fetched before any other call can change it.
    int e = platform::last_errno();
    trace(kTraceError, "add_emfile", "fopen %s errno=%d %s", path.c_str(), e,
          platform::error_text(e));
    return false;
  }
  bool ok = fprintf(f, "%s\n", line) > 0;
  // Flushing before the close makes a full disk show up in the result. The flush stands first in
  // the expression so that it also runs after a failed fprintf.
  ok = fflush(f) == 0 && ok;
  s_fclose(f);
  if (!ok) trace(kTraceError, "add_emfile", "write %s", path.c_str());
  return ok;
}

// The session's view of the current mail, which erasing works on; kept and given back around
// the evaluation so that the store finishes the mail it was storing.
struct current_mail_t {
  // save and restore copy as many bytes as these fields hold, so their sizes must match those in
  // session_t. A longer session field would come back only in part.
  char boardname[10];
  char boarddir[51];
  uint8_t personal;
  char listpath[60];
  char mailpath[60];
  char mailname[8];
};

class keep_current {
 public:
  keep_current() : ctx_(mctx()) {
    if (session_t* s = current().session) save(*s);
  }
  // Runs on every way out of the owner's scope, so early returns there need no clean-up of their
  // own.
  ~keep_current() {
    mctx() = ctx_;
    if (session_t* s = current().session) restore(*s);
  }
  keep_current(const keep_current&) = delete;
  keep_current& operator=(const keep_current&) = delete;

 private:
  void save(const session_t& s) {
    memcpy(m_.boardname, s.boardname, sizeof m_.boardname);
    memcpy(m_.boarddir, s.boarddir, sizeof m_.boarddir);
    m_.personal = s.personal;
    memcpy(m_.listpath, s.listpath, sizeof m_.listpath);
    memcpy(m_.mailpath, s.mailpath, sizeof m_.mailpath);
    memcpy(m_.mailname, s.mailname, sizeof m_.mailname);
  }
  void restore(session_t& s) const {
    memcpy(s.boardname, m_.boardname, sizeof m_.boardname);
    memcpy(s.boarddir, m_.boarddir, sizeof m_.boarddir);
    s.personal = m_.personal;
    memcpy(s.listpath, m_.listpath, sizeof m_.listpath);
    memcpy(s.mailpath, m_.mailpath, sizeof m_.mailpath);
    memcpy(s.mailname, m_.mailname, sizeof m_.mailname);
  }
  mail_ctx_t ctx_;
  current_mail_t m_{};
};

// The store's current mail becomes the session's, for markerased.
bool store_mail_current(bool personal) {
  session_t* s = current().session;
  // Without a session there is nothing for markerased to work on; the callers then leave out the
  // erase.
  if (!s) return false;
  const mail_ctx_t& m = mctx();
  copy_field(s->boardname, sizeof s->boardname, m.board.boardname);
  copy_field(s->boarddir, sizeof s->boarddir, m.board.boarddir);
  s->personal = personal ? 1 : 0;
  copy_field(s->listpath, sizeof s->listpath, m.listpath);
  copy_field(s->mailpath, sizeof s->mailpath, m.mailpath);
  copy_field(s->mailname, sizeof s->mailname, m.mailname);
  return true;
}

// --- making a White Pages mail ---------------------------------------------------------------

bool board_ready(const char* name) {
  char probe[16];
  // findboard gets a writable copy, so the constant name passed in stays untouched.
  snprintf(probe, sizeof probe, "%s", name);
  return findboard(probe, true) != 0 || mkboard("/", name, false) == 0;
}

long queue_lines(const std::string& path) {
  guarded_file f(path.c_str(), "srt");
  if (!f) return 0;
  long n = 0;
  char line[130];
  bool at_start = true;
  while (fgets(line, sizeof line, f.get())) {
    // Lines longer than 129 characters arrive in pieces, and only the first piece counts: 300
    // characters and the line end come as 129, 129 and 43 but count once. A line that begins with
    // a blank is not counted.
    if (at_start && line[0] != ' ') ++n;
    at_start = strchr(line, '\n') != nullptr;
  }
  return n;
}

// Whether a mail is due for the partner now (steps before anything is written).
bool wpmail_due(const fwdpartner_t& p, const std::string& queue) {
  // An oversized queue is dropped whole and no mail is made from it; later statements start a new
  // one.
  if (platform::file_size(queue.c_str()) > kWpQueueMax) {
    trace(kTraceNote, "gen_wpmail", "%s too large, discarded", queue.c_str());
    (void)platform::remove_file(queue.c_str());
    return false;
  }
  long waiting = queue_lines(queue);
  if (waiting == 0) return false;
  // A short queue waits until the pause since the last mail is over. A longer one skips the pause
  // but still has to pass the forwarding time check below.
  if (waiting <= kWpQueueLinesUrgent) {
    vtime_t pause = p.wprot == 1 ? kWpIntervalWprot : kWpIntervalOther;
    if (clock_now() - p.lastwp <= pause) return false;
  }
  return isforwardtime(p.call, 1) != 0;
}

// One line of the w-queue as the partner gets it; empty when it gets nothing of it.
std::string wpmail_line(const char* line, const fwdpartner_t& p, bool wprot) {
  // The FBB form can carry only home mailboxes, so each line whose fourth character is not 'M'
  // gives an empty result.
  if (!wprot) {
    wprec_t e;
    if (strlen(line) < 4 || line[3] != 'M' || !wp_parse_m(line, clock_now(), e)) return "";
    char home[kHadrAddrLen + 1];
    snprintf(home, sizeof home, "%s", e.home);
    expand_hadr(home, 2);
    // An address that still has no dot after the expansion is not passed on.
    if (!strchr(home, '.')) return "";
    snprintf(e.home, sizeof e.home, "%s", home);
    std::string on = fbb_wp_line(e, zone_offset());
    // copy_queue adds the line end itself; a second one would put empty lines into the mail.
    if (!on.empty() && on.back() == '\n') on.pop_back();
    return on;
  }
  // A partner whose `wprot` is not 1 gets only the R lines that hold this station's call followed
  // by a blank. Other kinds of line pass unchanged.
  if (strlen(line) > 3 && line[3] == 'R') {
    std::string own = std::string(cfg().boxcall) + " ";
    if (!strstr(line, own.c_str()) && p.wprot != 1) return "";
  }
  return line;
}

// Text of an import file stays text: no line may end the mail or become a command.
std::string defused(std::string line) {
  for (char& c : line)
    if (c == 26 || static_cast<unsigned char>(c) < ' ') c = ' ';
  // wpmail_file closes the text with a line "nnnn". The blank put in front keeps a queue line that
  // starts the same way, in any letter case, from ending the mail early.
  if (strncasecmp(line.c_str(), "nnnn", 4) == 0) line.insert(line.begin(), ' ');
  return line;
}

// The w-queue lines into the mail file; the number that count.
long copy_queue(FILE* queue, FILE* out, const fwdpartner_t& p, bool wprot) {
  long counted = 0;
  char buf[300];
  while (fgets(buf, sizeof buf, queue)) {
    // Without reading on to the line end, the next fgets would take the remainder for a line of
    // its own.
    if (!strchr(buf, '\n') && !feof(queue)) {  // the rest of an over-long line
      for (int c; (c = fgetc(queue)) != EOF && c != '\n';) {
      }
    }
    buf[strcspn(buf, "\r\n")] = 0;
    // Cuts the line to 250 characters. For a shorter line this only writes behind its end, still
    // inside the buffer.
    buf[250] = 0;
    waitfor(kEventSlice);
    if (strlen(buf) < 20) continue;
    std::string line = wpmail_line(buf, p, wprot);
    // In WPROT form each line of at least 20 characters counts, even an R line that is held back;
    // in FBB form only those that were really written do. A queue of nothing but E lines therefore
    // gives an FBB partner a count of 0, and wpmail_file drops the mail.
    if (wprot) ++counted;
    if (line.empty()) continue;
    if (!wprot) ++counted;
    fprintf(out, "%s\n", defused(line).c_str());
  }
  return counted;
}

std::string own_calls() {
  std::string calls;
  // At most four calls are joined, as in "AAA,BBB"; with none configured the box call stands
  // alone.
  for (int i = 0; i < cfg().mycalls && i < 4; ++i) {
    if (!calls.empty()) calls += ",";
    calls += cfg().mycall[i];
  }
  return calls.empty() ? std::string(cfg().boxcall) : calls;
}

// --- evaluating a received White Pages mail --------------------------------------------------

enum class wp_form { none, fbb, wprot };

wp_form received_form() {
  const header_t& h = mctx().hdr;
  const session_facts_t& f = msess();
  // Statements about other users' homes are taken only from forwarding stations: a listed
  // partner, or a station sending its own White Pages mail as a user.
  bool partner = f.fwd == kFwdPartner;
  // Both the sender and the station it was forwarded from must be the session's own call; an empty
  // `fwdfrom` counts as that call.
  bool station = f.fwd == kFwdStation && strcasecmp(h.from, f.call) == 0 &&
                 strcasecmp(h.fwdfrom[0] ? h.fwdfrom : f.call, f.call) == 0;
  if (!partner && !station) return wp_form::none;
  // An empty address or this mailbox itself; a mail on its way to another mailbox is not evaluated
  // here.
  bool own_at = !h.at[0] || same_box(h.at, cfg().boxcall);
  if (!own_at) return wp_form::none;
  // The SID option fixes which form a partner may use: with W only mails to "W" are read, without
  // it only those to "WP". The wrong pairing gives `none`.
  bool w = partner && has_opt(f.sid, 'W');
  if (strcmp(h.to, "WP") == 0 && !w) return wp_form::fbb;
  if (strcmp(h.to, "W") == 0 && w) return wp_form::wprot;
  return wp_form::none;
}

void learn_texts(const wprec_t& e) {
  auto offer = [&](void (*learn)(char*, const char*), const char* text) {
    // "?" marks an unknown text, as wp_update_hook writes it, and must not be learned as a name.
    if (strcmp(text, "?") == 0) return;
    // Each learner gets a fresh copy because it takes a writable call; the extra byte makes sure
    // that the copy ends.
    char call[sizeof e.call + 1] = {};
    memcpy(call, e.call, sizeof e.call);
    learn(call, text);
  };
  offer(learn_name, e.name);
  offer(learn_zip, e.zip);
  offer(learn_qth, e.qth);
}

// A valid R line: the route log of its call and the partner's protocol.
void route_seen(const wprec_t& e) {
  const char* from = session_call();
  char log[200];
  snprintf(log, sizeof log, "G %-6.6s %-6.6s %s (%ld) %ld %-3d %-5ld\n", e.call, from,
           format_time(e.time, 12), long(e.time), long(e.version), e.hops, long(e.quality));
  wlog(log, e.call);
  int i = fwdpartner_find(from);
  if (fwdpartner_t* p = i >= 0 ? fwdpartner(i) : nullptr) {
    session_t* s = current().session;
    // 0 for a station of the kSidDp family, otherwise 1, also without a session. The value later
    // chooses the pause in wpmail_due and the R lines in wpmail_line.
    p->wprot = s && s->sidfamily == kSidDp ? 0 : 1;
  }
}

// One WPROT line; false when the rest of the mail is to be ignored.
bool wprot_line(const char* line) {
  vtime_t now = clock_now();
  // scan_lines passes on only lines of six or more characters, so the fourth one exists.
  switch (line[3]) {
    case 'V': {
      int32_t v = 0;
      // A version that cannot be read or lies outside 1 to kWpVersion ends the evaluation of the
      // mail. Faulty lines of the other kinds are merely skipped.
      return wp_parse_v(line, v) && v >= 1 && v <= kWpVersion;
    }
    case 'B': {
      wprec_t e;
      if (!wp_parse_b(line, e)) break;
      hadr_wp_t w;
      w.address = e.boxaddr;
      w.time = e.time;
      w.sysop = e.sysop;
      w.hwkind = e.hwkind;
      w.hwaddress = e.hwaddr;
      w.version = e.vtext;
      w.bversion = e.version;
      w.hops = e.hops;
      // Only a statement that changed the database travels on, with one hop more than was stored
      // here; this keeps known statements from circulating.
      if (wpupdate_hadr(w) != 0) {
        e.hops = int16_t(e.hops + 1);
        wp_bbs(e);
      }
      break;
    }
    case 'M': {
      wprec_t e;
      if (!wp_parse_m(line, now, e)) break;
      // Name, ZIP and QTH first: the statement passed on then carries what is known.
      learn_texts(e);
      set_mybbs(e.call, e.home, e.time, e.bid, e.source, e.hops, e.name);
      break;
    }
    case 'E': {
      wp_erase_t e;
      if (wp_parse_e(line, e)) remerase(e, session_call());
      break;
    }
    case 'R': {
      wprec_t e;
      if (!wp_parse_r(line, now, e)) break;
      route_seen(e);
      // A route line about this mailbox has been logged and has set the partner's protocol above,
      // but it is neither stored nor passed on.
      if (strcmp(e.call, cfg().boxcall) != 0) {
        std::string log = std::string("R ") + line + "\n";
        wlog(log.c_str(), e.call);
        (void)wp_route(e);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void fbb_line(const char* line) {
  wprec_t e;
  if (!wp_parse_on(line, clock_now(), e)) return;
  // The statement gets a BID of this station before it goes to set_mybbs.
  copy_field(e.bid, sizeof e.bid, newbid());
  // The time is set back by 86400 seconds, one day: a line dated the 10th is entered as of the
  // 9th.
  set_mybbs(e.call, e.home, e.time - 86400, e.bid, e.source, e.hops, e.name);
}

void scan_lines(FILE* f, wp_form form) {
  char buf[260];
  int n = 0;
  while (fgets(buf, sizeof buf, f)) {
    bool whole = strchr(buf, '\n') != nullptr;
    if (!whole && !feof(f)) {
      for (int c; (c = fgetc(f)) != EOF && c != '\n';) {
      }
    }
    // The first six lines are passed over. An over-long line counts once, since its remainder has
    // been read away above.
    if (++n <= 6) continue;
    buf[strcspn(buf, "\r\n")] = 0;
    waitfor(kEventSlice);
    // Statements have a blank as third character and the kind as fourth; other text in the mail is
    // skipped.
    if (strlen(buf) < 6 || buf[2] != ' ') continue;
    if (form == wp_form::wprot) {
      if (!wprot_line(buf)) return;
    } else {
      fbb_line(buf);
    }
  }
}

// Whether the request's sender may erase the mail: its own sender, or the mailbox it was
// entered at, whose call its BID carries. Anyone else's request would erase a stranger's mail.
bool may_erase(const wp_erase_t& e, const header_t& h) {
  std::string from(callpart(h.from));
  if (strcasecmp(from.c_str(), e.sender) == 0) return true;
  // Without the minimum length an empty sender would be found in every BID, and a very short one
  // in many.
  return strlen(e.sender) >= 3 && strcasestr(h.bid, e.sender) != nullptr;
}

// The erase of a mail asked for by `e`, when its sender may ask for it.
void erase_by_request(const wp_erase_t& e, const std::string& ref) {
  // Both calls move the store's current mail to the one named by `ref`; remerase holds a
  // keep_current around this.
  if (!setfullpath(ref.c_str()) || !parse_headerline()) {
    trace(kTraceRoutine, "remerase", "not found %s", e.erased);
    return;
  }
  const mail_ctx_t& m = mctx();
  if (!may_erase(e, m.hdr)) {
    trace(kTraceNote, "remerase", "%s ($%s) refused: asked by %s, sent by %s", ref.c_str(),
          e.erased, e.sender, m.hdr.from);
    logerase('X', e.sender, m.hdr.from, m.hdr.to, m.hdr.bid, m.hdr.title);
    return;
  }
  trace(kTraceRoutine, "remerase", "%s ($%s)", ref.c_str(), e.erased);
  // markerased works on the session's current mail, so the mail just found has to be put there
  // first.
  if (store_mail_current(m.hdr.usermail != 0)) (void)markerased('L', false, true);
}

// --- the installed seams ---------------------------------------------------------------------

void wp_update_hook(const char* call, const char* bid, const char* home, const char* reporter,
                    const char* origin, const char* name, const char* zip, const char* qth,
                    vtime_t time, int hops) {
  (void)reporter;  // the distribution skips the session's own call
  wprec_t e;
  copy_field(e.call, sizeof e.call, call);
  copy_field(e.bid, sizeof e.bid, bid);
  copy_field(e.home, sizeof e.home, home);
  // Without an origin this mailbox is the source of the statement. Missing texts become "?", so
  // that each field of the line is filled.
  copy_field(e.source, sizeof e.source, origin && origin[0] ? origin : cfg().boxcall);
  copy_field(e.name, sizeof e.name, name && name[0] ? name : "?");
  copy_field(e.zip, sizeof e.zip, zip && zip[0] ? zip : "?");
  copy_field(e.qth, sizeof e.qth, qth && qth[0] ? qth : "?");
  e.time = time;
  e.hops = int16_t(hops);
  wp_mybbs(e);
}

std::string newbid_hook() { return newbid(); }

void remote_erase_hook(const char* address, const char* bid, const char* sender, const char* erased,
                       const char* fromcall) {
  wp_erase_t e;
  copy_field(e.address, sizeof e.address, address);
  copy_field(e.sender, sizeof e.sender, sender);
  copy_field(e.bid, sizeof e.bid, bid);
  copy_field(e.erased, sizeof e.erased, erased);
  copy_field(e.origin, sizeof e.origin, fromcall);
  // Takes the same way as an E line of a received White Pages mail, including the passing on and
  // the check of the sender.
  remerase(e, fromcall);
}

// A home mailbox the store found: an E/M statement received (source '?'), or the address of
// the mailbox a mail was entered at (source 2), which is only learned and never replaces what
// a user stated.
void store_mybbs_hook(const char* call_in, const char* address, int32_t time, const char* bid,
                      int source) {
  char call[8];
  copy_field(call, sizeof call, call_in);
  if (source == 2) {
    // A writable copy, because get_mybbs works on the buffer it is given.
    char home[40];
    copy_field(home, sizeof home, address);
    (void)get_mybbs(call, home, 2);
    return;
  }
  // Turns the character code into a string of one character, the form set_mybbs takes.
  const char origin[2] = {char(source), 0};
  set_mybbs(call, address, time, bid, origin, 0, nullptr);
}

// A stored mail may be a White Pages mail for this station.
void scan_stored(const mail_event_t& e) {
  if (e.what == mail_change::stored) (void)scan_wp();
}

}  // namespace

void wp_erase_request(const header_t& h, char code) {
  lastfunc("wp_erase_request");
  wp_erase_t e;
  // Only the part of the address before its first dot is used, cut to 14 characters: "ABC.DE"
  // gives "ABC".
  std::string family(h.at, strcspn(h.at, "."));
  copy_field(e.address, sizeof e.address, family.substr(0, 14).c_str());
  copy_field(e.sender, sizeof e.sender, cfg().boxcall);
  copy_field(e.bid, sizeof e.bid, newbid());
  copy_field(e.erased, sizeof e.erased, h.bid);
  copy_field(e.origin, sizeof e.origin, session_call());
  snprintf(e.reason, sizeof e.reason, "#%c", code);
  // Without the mail's BID the request names nothing, and without one of its own it could not be
  // recognised when it comes back; nothing is sent then.
  if (!e.erased[0] || !e.bid[0]) return;
  (void)bidrein(e.bid, "E/M");
  // The request's own BID is stored by now, so a copy that returns from a partner is found known
  // in remerase and not distributed again.
  wp_erase(e);
  wp_erase_t em = e;
  // The E/M form goes out with its own address; the copy leaves `e` as the w-queues got it.
  copy_field(em.address, sizeof em.address, "THEBOX");
  (void)add_emfile(em_line_e(em).c_str(), session_call(), 'M', "E", "$EM");
}

// Returns the number of queues that took the line, 0 when no partner was left. The header is built
// only to ask the routing which partners serve the board and address.
int add_emfile(const char* line, const char* fromcall, char letter, const char* board,
               const char* address) {
  lastfunc("add_emfile");
  header_t h;
  h.type = 'B';
  copy_field(h.at, sizeof h.at, address);
  copy_field(h.to, sizeof h.to, board);
  route_env_t env = route_env_current();
  (void)weiterleiten(0, board, h, env);
  // The routing leaves the partners in `fwdline`, separated by blanks; the list ends at the first
  // dot. "AAA BBB.X" gives AAA and BBB.
  std::string partners(h.fwdline, strcspn(h.fwdline, "."));
  int written = 0;
  const char kind = char(tolower(static_cast<unsigned char>(letter)));
  for (size_t pos = 0; pos < partners.size();) {
    size_t end = partners.find(' ', pos);
    if (end == std::string::npos) end = partners.size();
    std::string call = partners.substr(pos, end - pos);
    pos = end + 1;
    if (call.empty() || call.size() > 6) continue;
    if (fwdpartner_find(call.c_str()) < 0) continue;
    // The station that sent the line must not get it back.
    if (fromcall && strcasecmp(call.c_str(), fromcall) == 0) continue;
    // A partner whose call already stands in the line gets no copy either.
    if (named_in(line, call.c_str())) continue;
    if (append_line(queue_path(kind, call.c_str()), line)) ++written;
    waitfor(kEventSlice);
  }
  return written;
}

// The same statement goes out twice, as an E/M line into the m-queues and as a WPROT line into the
// w-queues, each with its own routing address.
void wp_mybbs(const wprec_t& e) {
  lastfunc("wp_mybbs");
  const char* from = session_call();
  (void)add_emfile(em_line_m(e).c_str(), from, 'M', "M", "$EM");
  (void)add_emfile(wp_line_m(e).c_str(), from, 'W', "M", "$WP");
}

void wp_bbs(const wprec_t& e) {
  (void)add_emfile(wp_line_b(e).c_str(), session_call(), 'W', "B", "$WP");
}

// Serves the w-queues only; a caller that also wants the E/M form adds that line itself, as
// wp_erase_request does.
void wp_erase(const wp_erase_t& e) {
  (void)add_emfile(wp_line_e(e).c_str(), session_call(), 'W', "E", "$WP");
}

int wp_route(wprec_t e) {
  lastfunc("wp_route");
  // Beyond the first hop the figure grows by a tenth and 100 more: 500 becomes 650. `e` is a copy,
  // so the caller's record keeps the old value.
  if (e.hops > 1) e.quality = e.quality / 10 + e.quality + 100;
  const char* from = session_call();
  if (strcmp(e.call, cfg().boxcall) != 0) {
    hadr_route_t r;
    copy_field(r.call, sizeof r.call, e.call);
    r.time = e.time;
    r.hops = e.hops;
    r.quality = e.quality;
    r.version = e.version;
    hadr_route_partner_t p;
    int i = fwdpartner_find(e.call);
    fwdpartner_t* fp = i >= 0 ? fwdpartner(i) : nullptr;
    if (fp) {
      p.listed = true;
      p.qsince = fp->qsince;
      p.qreport = fp->qreport;
    }
    // A route the database does not take is not passed on, and the partner's own figures stay as
    // they are.
    if (!route_hadr(r, from, p)) return 0;
    // When the route is that of a listed partner, its measured values start afresh from this
    // statement, with a single sample.
    if (fp) {
      fp->qsamples = 1;
      fp->quality = e.quality;
      fp->qsince = e.time;
    }
  }
  return add_emfile(wp_line_r(e).c_str(), from, 'W', "R", "$WP") > 0 ? 1 : 0;
}

void wp_ownroute() {
  vtime_t now = clock_now();
  if (g_wp.last_ownroute && now - g_wp.last_ownroute < kWpOwnRouteEvery) return;
  wprec_t e;
  copy_field(e.call, sizeof e.call, cfg().boxcall);
  e.version = kWpVersion;
  e.time = now % kWpOwnRouteEvery == 0 ? now + 1 : now;
  // Noted before the distribution, which may wait: another session coming here meanwhile would
  // otherwise send the route again.
  g_wp.last_ownroute = now;
  (void)wp_route(e);
}

// Gives the number of counted lines, or 0 when there is no mail to import. `name` may be set even
// then, so only the result tells whether the file is there.
int wpmail_file(const wp_peer_t& peer, std::string& name) {
  lastfunc("gen_wpmail");
  if (testlock("purgereorg")) return 0;
  int i = fwdpartner_find(peer.call);
  fwdpartner_t* p = i >= 0 ? fwdpartner(i) : nullptr;
  if (!p || !board_ready("WP") || !board_ready("W")) return 0;
  const std::string queue = queue_path('w', p->call);
  if (!wpmail_due(*p, queue)) return 0;
  guarded_file in(queue.c_str(), "srt");
  if (!in) return 0;
  // Set before anything is written, so the pause also starts for an attempt that fails below.
  p->lastwp = clock_now();
  if (!platform::is_dir("temp") && xmkdir("temp") != 0) return 0;
  std::string base(time2fname(0));
  for (char& c : base) c = char(tolower(static_cast<unsigned char>(c)));
  name = "temp/" + base + ".imp";
  guarded_file out(name.c_str(), "swtx");
  if (!out) {
    trace(kTraceError, "gen_wpmail", "fopen %s", name.c_str());
    return 0;
  }
  const bool wprot = peer.wprot_sid;
  // The addressee tells the form to the receiver: received_form reads "W" as WPROT and "WP" as
  // FBB.
  if (wprot)
    fprintf(out.get(), "SP W@%s #4\nWPROT Update\n", p->call);
  else
    fprintf(out.get(), "SP WP@%s\nWP Update\n", p->call);
  trace(kTraceRoutine, "gen_wpmail", "%s type %s", p->call, wprot ? "w" : "fbb");
  if (wprot) {
    // The version line has to come first, because a receiver like wprot_line stops the whole mail
    // at a version it does not accept.
    fprintf(out.get(), "%s\n%s\n", wp_line_v().c_str(),
            wp_line_ownbox(cfg().boxaddress, cfg().sysopcall, own_calls().c_str(), clock_now())
                .c_str());
    // Stands before the copy so that a route line added to this partner's queue now still gets
    // into this mail.
    wp_ownroute();
  }
  long counted = copy_queue(in.get(), out.get(), *p, wprot);
  // Closed here so that the queue is no longer open when it is removed further down.
  in.close();
  bool ok = fprintf(out.get(), "\nnnnn\nimpdel\n") > 0;
  // The error flag of the file also keeps failures of the earlier writes, so this one check covers
  // the whole mail.
  ok = fflush(out.get()) == 0 && !ferror(out.get()) && ok;
  out.close();
  if (!ok) {
    // The queue stays for the next connection: nothing was lost.
    trace(kTraceError, "gen_wpmail", "write %s", name.c_str());
    (void)platform::remove_file(name.c_str());
    return 0;
  }
  (void)platform::remove_file(queue.c_str());
  // Nothing in the queue was of use to this partner. The queue is gone already, and the mail with
  // only its head is dropped.
  if (counted == 0) {
    (void)platform::remove_file(name.c_str());
    return 0;
  }
  // The m-queue's E/M lines travel in the WPROT mail; a partner that gets the FBB form gets
  // only home mailboxes there and keeps its m-queue for the erase requests.
  if (wprot) (void)platform::remove_file(queue_path('m', p->call).c_str());
  return int(counted);
}

int gen_wpmail(const wp_peer_t& peer) {
  std::string name;
  if (wpmail_file(peer, name) == 0) return 0;
  // The import runs as a background job of its own; 1 means that it was started, not that the mail
  // has been stored.
  return t_fork(kForkSession | kForkBackground, 0, mbimport, name.c_str()) >= 0 ? 1 : 0;
}

int scan_wp() {
  lastfunc("scan_wp");
  wp_form form = received_form();
  if (form == wp_form::none) return 0;
  // Must come before store_mail_current, which overwrites the session's mail fields.
  keep_current keep;
  const mail_ctx_t& m = mctx();
  // The mail is marked erased before it is read, so it does not stay behind when the open fails or
  // a line ends the evaluation.
  if (store_mail_current(m.hdr.usermail != 0)) (void)markerased('W', false, true);
  trace(kTraceRoutine, "scan_wp", "scan %s", m.mailpath);
  guarded_file f(m.mailpath, "srt");
  if (!f) return 1;
  scan_lines(f.get(), form);
  return 1;
}

void remerase(const wp_erase_t& e_in, const char* fromcall) {
  lastfunc("remerase");
  wp_erase_t e = e_in;
  // The BID to be erased is cut to 12 characters before it is looked up or passed on.
  e.erased[12] = 0;
  if (!e.erased[0]) return;
  // Only a request with a BID not seen before is stored and distributed, which stops it from going
  // round between mailboxes. The erase below is tried in any case.
  if (e.bid[0] && !bidexists(e.bid) && !tmpbid_find(e.bid)) {
    (void)bidrein(e.bid, "E/M");
    (void)add_emfile(em_line_e(e).c_str(), fromcall, 'M', "E", "$EM");
    (void)add_emfile(wp_line_e(e).c_str(), fromcall, 'W', "E", "$WP");
  }
  std::string ref;
  // "E/M" is the reference stored for requests and names no mail. It needs a test of its own,
  // since it contains the slash that marks a real board/name reference.
  if (!bidnewfilename(e.erased, nullptr, &ref) || ref.empty() || ref == "E/M" ||
      ref.find('/') == std::string::npos) {
    trace(kTraceRoutine, "remerase", "not found %s", e.erased);
    return;
  }
  keep_current keep;
  erase_by_request(e, ref);
}

void wp_install() {
  // Starts from the hooks already set and changes only its own, so those of other modules stay in
  // place.
  home_mailbox_hooks_t hm = home_mailbox_hooks();
  hm.wp_update = wp_update_hook;
  // A BID source that someone has already installed takes precedence.
  if (!hm.newbid) hm.newbid = newbid_hook;
  set_home_mailbox_hooks(hm);
  store_hooks_t st = store_hooks();
  st.remote_erase = remote_erase_hook;
  st.set_mybbs = store_mybbs_hook;
  set_store_hooks(st);
  subscribe_mail_events(scan_stored);
}

// Clears the time of the last own route, so the next wp_ownroute sends at once.
void wp_reset_for_tests() { g_wp = wp_state_t{}; }

}  // namespace velmora
