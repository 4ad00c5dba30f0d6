// Sending queued mails to the partner of the running forward session: the queues in their
// order (personal mails overtake a bulletin pass), one mail on the wire with its send line,
// and what the partner's answer does to the mail.
//
// A mail leaves its queue only when it was handled for this partner. LATER, a protocol error
// or a lost link leave the entry where it is, so nothing is lost.
#include "session/fwd_send.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "forward/fwd_hold.h"
#include "forward/fwd_queue.h"
#include "forward/sid.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/change.h"
#include "session/fwd_session.h"
#include "session/session.h"
#include "session/store_commands.h"
#include "session/task_listing.h"
#include "store/mail_ctx.h"
#include "store/send.h"
#include "util/callsign.h"
#include "util/time.h"

namespace velmora {

namespace {

constexpr unsigned kLockRetryMs = 7079;

struct skip_state_t {
  uint32_t serial = 0;
  std::set<std::string> entries;
};
std::array<skip_state_t, kMaxTasks + 1> g_skip;

skip_state_t& skips() {
  int tid = t_tid();
  size_t slot = (tid < 0 || tid >= kMaxTasks) ? size_t(kMaxTasks) : size_t(tid);
  task_t* t = tid >= 0 ? t_task(tid) : nullptr;
  uint32_t serial = t ? t->serial : 0;
  skip_state_t& s = g_skip[slot];
  if (s.serial != serial) s = skip_state_t{serial, {}};
  return s;
}

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

void yield() { waitfor(kEventSlice); }

// One line of a binary stream without its CR LF; false at the end.
bool read_line(FILE* f, std::string& out) {
  out.clear();
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    out += char(c);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return any;
}

// Live entries of a queue that this session has not set aside.
bool has_unskipped(const std::string& queue) {
  guarded_file f(queue.c_str(), "srb");
  if (!f) return false;
  std::string line;
  while (read_line(f.get(), line)) {
    if (line.empty() || line[0] == ' ') continue;
    if (!fwd_skipped(upper(line.substr(0, line.find(' '))).c_str())) return true;
  }
  return false;
}

session_t* ses() { return cur_session(); }

// The text of the mail from the file position on, each line ended by a line feed; the bytes
// sent. A text that does not end with a line end gets one.
long send_text(FILE* f) {
  long bytes = 0;
  std::string line;
  while (read_line(f, line)) {
    if (!line.empty() && line[0] == 0x1a) break;
    line += '\n';
    putv(line);
    bytes += long(line.size());
    if (cfg().fwdtimeout) t_setkilltime(cfg().fwdtimeout);
    yield();
  }
  return bytes;
}

// Opens the mail again after scanheader closed it; for a personal mail under its named lock.
bool reopen(guarded_file& f, bool personal, bool& locked) {
  const char* path = mctx().mailpath;
  f = guarded_file(path, "lrb");
  if (!f) return false;
  if (!personal) return true;
  while (lock(path) != 1) {
    f.close();
    wdelay(kLockRetryMs);
    f = guarded_file(mctx().mailpath, "lrb");
    if (!f) return false;
  }
  locked = true;
  return true;
}

// The answer 'O' or 'H': title, text and end mark.
void send_mail(FILE* f, fwdpartner_t& p) {
  std::string title;
  read_line(f, title);
  while (!title.empty() && title.back() == ' ') title.pop_back();
  fwd_putline(title.c_str());
  session_t* s = ses();
  if (s->sidfamily == kSidTheBox) flushout();
  fwdtrace("---- ", "[text file]", 'S');
  s->job = kFwdJobSendText;
  vtime_t t0 = clock_now();
  long bytes = send_text(f);
  long seconds = clock_now() - t0;
  header_t& h = mctx().hdr;
  if (h.type != 'B') {
    count_send(h);
    writemailflags();
  }
  putv("\x1a\n");
  s = ses();
  s->job = kFwdJobSend;
  s->txbytes += uint32_t(bytes);
  s->txmails++;
  quality_update(p, bytes, seconds);
}

// The erasure works on the session's view of the current mail: it is the store's entry.
int erase_forwarded() {
  session_t* s = ses();
  const mail_ctx_t& m = mctx();
  snprintf(s->mailpath, sizeof s->mailpath, "%s", m.mailpath);
  snprintf(s->listpath, sizeof s->listpath, "%s", m.listpath);
  snprintf(s->mailname, sizeof s->mailname, "%s", m.mailname);
  snprintf(s->boardname, sizeof s->boardname, "%s", m.board.boardname);
  snprintf(s->boarddir, sizeof s->boarddir, "%s", m.board.boarddir);
  s->personal = strncmp(m.board.boarddir, "user/", 5) == 0;
  return markerased('F', false, true);
}

}  // namespace

void fwd_skip_mail(const char* entry) { skips().entries.insert(upper(entry)); }
bool fwd_skipped(const char* entry) { return skips().entries.count(upper(entry)) != 0; }

std::string fwd_sendline(const header_t& h, const send_line_facts_t& f) {
  std::string to = h.to;
  if (!sid_has(f.sid, 'D') && to.size() > 6) to.resize(6);
  char type = h.type == 'A' && !sid_has(f.sid, 'A') ? 'P' : h.type;
  std::string line = std::string("S") + type + " " + to;
  bool personal = h.usermail != 0;
  if (h.at[0] && f.listed && !(strcmp(h.at, f.call) == 0 && personal))
    line += std::string(" @ ") + h.at;
  line += std::string(" < ") + h.from + " $" + h.bid;
  if (h.lifereq && sid_has(f.sid, 'D')) line += " # " + std::to_string(h.lifereq);
  return line;
}

char fwdsendbefehl() {
  lastfunc("fwdsendbefehl");
  const header_t& h = mctx().hdr;
  char cmd[120];
  snprintf(cmd, sizeof cmd, "%s < %s @%s%s%s $%s", h.to, h.from, h.at, h.fwdfrom[0] ? " ~" : "",
           h.fwdfrom, h.bid);
  lastcmd(cmd);
  session_t* s = ses();
  send_line_facts_t f;
  f.sid = s->sid;
  f.listed = s->fwd == kFwdPartner;
  f.call = s->call;
  std::string line = fwd_sendline(h, f);
  fwd_putline(line.c_str());
  flushout();
  trace(kTraceRoutine, s->call, ">%s", line.c_str());
  char buf[48];
  for (;;) {
    if (!fwd_getline(buf, 39)) return 0;
    size_t n = strlen(buf);
    while (n && buf[n - 1] == ' ') buf[--n] = 0;
    size_t k = strspn(buf, " ");
    if (k < n && buf[n - 1] != '>') return char(toupper(static_cast<unsigned char>(buf[k])));
  }
}

void fwdproc_reply(char code) {
  lastfunc("fwdproc_reply");
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  session_t* s = ses();
  const bool to_call = destkind(h.at) == 1;
  const bool personal = h.type == 'P' || h.type == 'A';
  std::string call = s->call;
  if (code == '+') {
    if (to_call || s->fwd == kFwdStation) {
      (void)erase_forwarded();
      return;
    }
    markfwd(m.mailpath, call.c_str());
    return;
  }
  if (code == 'R') {
    h.hold = 'R';
    add_hold("rejected", true);
    if (personal) writemailflags();
    return;
  }
  char to[10];
  snprintf(to, sizeof to, "%s", h.to);
  if (personal) {
    if (h.fwdcount == '!' && s->fwd == kFwdPartner && callok(to)) {
      h.hold = 'N';
      add_hold("already rcvd", false);
      writemailflags();
    } else {
      (void)erase_forwarded();
    }
  } else if (to_call) {
    (void)erase_forwarded();
  }
  markfwd(m.mailpath, call.c_str());
}

int fwdsendfile() {
  lastfunc("fwdsendfile");
  fwdpartner_t* p = fwd_partner();
  guarded_file f(mctx().mailpath, "lrb");
  if (!f) return 2;
  FILE* raw = f.release();
  if (!scanheader(raw, *p, fwd_peer_current())) return 2;
  header_t& h = mctx().hdr;
  bool locked = false;
  if (!reopen(f, destkind(h.at) == 1, locked)) return 2;
  struct unlock_t {
    bool& on;
    ~unlock_t() {
      if (on) unlock(mctx().mailpath);
    }
  } release{locked};
  std::string l1, l2, l3;
  read_line(f.get(), l1);
  read_line(f.get(), l2);
  if (!l2.empty() && l2[0] == '*') {
    trace(kTraceRoutine, "fwdsendfile", "erased %s>%s %s", h.from, h.to, ses()->call);
    return 2;
  }
  if (!read_line(f.get(), l3)) return 2;
  if (h.binstart) {
    // Binary parts go with the batch protocol; over ASCII such a mail waits for it.
    trace(kTraceNote, "fwdsendfile", "binary %s>%s $%s not sent in ASCII", h.from, h.to, h.bid);
    return 6;
  }
  char answer = fwdsendbefehl();
  p = fwd_partner();
  bool sent = false;
  switch (answer) {
    case 'O':
      p->mailtx++;
      [[fallthrough]];
    case 'H':
      send_mail(f.get(), *p);
      sent = true;
      break;
    case 'L':
      return 6;
    case 'E':
    case 'N':
    case 'R':
      break;
    default:
      return 3;
  }
  f.close();
  char buf[130];
  switch (waitfwdprompt(buf)) {
    case 1:
      return sent ? 0 : answer == 'R' ? 5 : 1;
    case 2:
      return 0;
    default:
      return 3;
  }
}

int sendonemail(const char* entry) {
  lastfunc("sendonemail");
  if (!setfullpath(entry)) {
    std::string board(entry);
    trace(kTraceRoutine, "sendonemail", "dir %s", board.substr(0, board.find('/')).c_str());
    return 0;
  }
  mail_ctx_t& m = mctx();
  for (char* c = m.mailpath; *c; ++c) *c = char(tolower(static_cast<unsigned char>(*c)));
  int r = fwdsendfile();
  yield();
  switch (r) {
    case 0:
      fwdproc_reply('+');
      break;
    case 1:
      fwdproc_reply('-');
      break;
    case 2:
      markfwd(mctx().mailpath, ses()->call);
      break;
    case 3:
      return 4;
    case 5:
      fwdproc_reply('R');
      break;
    case 6:
      fwd_skip_mail(entry);
      return kSendLeftQueued;
    default:
      break;
  }
  yield();
  return 0;
}

int scan_fwdfile(char letter) {
  lastfunc("scan_fwdfile");
  fwdpartner_t* p = fwd_partner();
  p->queuekind = 0;
  std::string call = ses()->call;
  std::vector<std::string> got;
  while (got.clear(), getfwdlistentry(call.c_str(), letter, 1, got) > 0) {
    const std::string& e = got[0];
    if (fwd_skipped(e.c_str())) continue;
    int r = sendonemail(e.c_str());
    if (r == 4) return 4;
    if (r != kSendLeftQueued) (void)delfwdlistentry(call.c_str(), e.c_str());
    p = fwd_partner();
    if (mctx().hdr.type == 'B' && p->queuekind == 2) return 3;
    yield();
  }
  return 1;
}

int scan_userfile(const char* call, bool check_only) {
  lastfunc("scan_userfile");
  std::vector<std::string> got;
  if (check_only) {
    // The mails of the station's own box that this session has not set aside.
    while (got.clear(), getfwdlistentry(call, 'c', 1, got) > 0)
      if (!fwd_skipped(got[0].c_str())) return 1;
    return 0;
  }
  while (got.clear(), getfwdlistentry(call, 'c', 1, got) > 0) {
    if (fwd_skipped(got[0].c_str())) continue;
    int r = sendonemail(got[0].c_str());
    if (r == 4) return 4;
    // A delivered mail is erased, so the box does not offer it again; one that was not must
    // not come round in this session.
    fwd_skip_mail(got[0].c_str());
  }
  return 1;
}

int chkforward(const char* call) {
  lastfunc("chkforward");
  if (fwdpartner_find(call) < 0) return scan_userfile(call, true);
  const char letters[] = {'u', 'i', 'm'};
  for (char l : letters) {
    if (!isforwardtime(call, l == 'u' ? 0 : 1)) continue;
    std::string q = queue_path(l, call);
    killforwarded(q);
    if (!platform::exists(q.c_str())) continue;
    // The m-queue goes only to a partner whose SID has D; for any other it must not keep
    // the turn waiting for lines that are never sent.
    if (l == 'm' ? sid_has(ses()->sid, 'D') : has_unskipped(q)) return 1;
  }
  return 0;
}

int fwdputfiles() {
  lastfunc("fwdputfiles");
  session_t* s = ses();
  s->job = kFwdJobSend;
  std::string call = s->call;
  if (fwd_busy(call.c_str())) return 2;
  if (s->fwd == kFwdStation) return scan_userfile(call.c_str(), false);
  int r = scan_fwdfile('u');
  if (r != 1) return r;
  if (isforwardtime(call.c_str(), 1)) {
    r = scan_fwdfile('i');
    if (r != 1) return r;
  }
  if (mqueue_due(call.c_str())) return scan_emfile("fwd/m_");
  return 1;
}

}  // namespace velmora
