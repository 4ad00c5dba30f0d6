// Storing a mail: the send dialogue and a partner's send line, the lifetime, the mail file
// with its head, text and index record, the answers, E/M messages and in-place updates.
#include "store/send.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "store/accept.h"
#include "store/board_complete.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/disk_guard.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "store/mail_file.h"
#include "store/receive.h"
#include "store/store_journal.h"

namespace velmora {

namespace {

void yield() { waitfor(kEventSlice); }

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool in_list(const char* uplink, std::initializer_list<const char*> l) {
  for (const char* x : l)
    if (strcmp(uplink, x) == 0) return true;
  return false;
}

// One input line without its line end; false at the end of input.
bool read_line(char* out, size_t max) {
  char buf[kPieceLen + 2];
  int n = store_getline(buf, int(std::min<size_t>(max + 1, kPieceLen + 1)));
  if (n < 0) return false;
  buf[n] = 0;
  // The reader gives at most `max` characters, the line end included, so the line fits.
  const size_t len = std::min(strcspn(buf, "\r\n"), max);
  memcpy(out, buf, len);
  out[len] = 0;
  return true;
}

void lifetime_question() {
  header_t& h = mctx().hdr;
  while (h.lifereq < 1 || h.lifereq > 999) {
    putf("\nLifetime (1-999) #");
    char line[20];
    if (!read_line(line, 10)) return;
    const char* p = line[0] == '#' ? line + 1 : line;
    if (strcmp(p, "0") == 0) return;
    long v = atol(p);
    h.lifereq = int16_t((v < 0 || v > 999) ? 0 : v);
    if (h.lifereq > 0) mail_lifetime(0);
  }
}

// The title in a user dialogue; false when the user aborted.
bool title_question() {
  header_t& h = mctx().hdr;
  while (!h.title[0]) {
    putv(msgf(4));
    char line[kTitleLen + 1];
    if (!read_line(line, kTitleLen)) return false;
    if (strchr(line, 26) || strchr(line, 24)) return false;
    if (strlen(line) < 2) continue;
    snprintf(h.title, sizeof h.title, "%s", line);
  }
  return true;
}

void tell_route(int route) {
  const mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  if (route == 0) {
    putv(msgf(3));
  } else if (route == 1 || route == 4) {
    if (in_list(msess().uplink, {"SMTP", "NNTP"})) return;
    putv(msgf(12, h.at));
    putv(msgf(14));
    if (strlen(h.fwdline) > 37) putf(":\n");
    putf("%s\n", h.fwdline);
  } else if (route == 2 && h.at[0] && strcasecmp(h.at, cfg().boxaddress) != 0) {
    char part[10] = {};
    for (int i = 0; i < 9 && h.at[i] && h.at[i] != '.'; ++i) part[i] = h.at[i];
    if (strcasecmp(part, cfg().boxcall) != 0) putv(msgf(2));
  }
}

void run_filter() {
  mail_ctx_t& m = mctx();
  const char* filter = cfg().m_filter;
  if (!filter[0] || strcasecmp(filter, "off") == 0 || m.hdr.size == 0) return;
  if (!platform::exists(filter)) {
    trace(kTraceNote, "savemail", "m_filter '%s' not found!", filter);
    return;
  }
  char logline[200];
  snprintf(logline, sizeof logline, "%s %s", filter, m.mailpath);
  for (char* c = logline; *c; ++c) {
    if (*c == '(' || *c == '<') *c = '[';
    if (*c == ')' || *c == '>') *c = ']';
    if (*c == '&') *c = '+';
  }
  tracefile("m_filter.vel", logline);
  // The program gets the mail's path as its one argument; no command interpreter sees it.
  const char* argv[] = {filter, m.mailpath, nullptr};
  int rc = store_hooks().run_program ? store_hooks().run_program(argv) : -1;
  if (rc < 0) {
    trace(kTraceNote, "savemail", "m_filter '%s' cannot be started", filter);
  } else if (rc == 1) {
    m.hdr.size = 0;
  } else if (rc == 2) {
    m.hdr.hold = 'M';
    if (store_hooks().hold) store_hooks().hold("m_filter");
  }
}

}  // namespace

int mail_lifetime(int limit) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  int r = h.lifereq, l = h.lifetime, mn = m.board.minlife;
  if (r != 0 && (r < l || (limit == 0 && msess().sysop))) {
    l = r;
  } else if (limit != 0 && limit < l) {
    l = limit;
  }
  if (l < mn) l = mn;
  h.lifetime = int16_t(l);
  return l;
}

void putok() {
  if (msess().fwd != kFwdUser) store_sendline("OK");
}

namespace {
void answer(const char* word, const std::string& reason, bool import_fatal) {
  const mail_ctx_t& m = mctx();
  if (msess().fwd != kFwdUser) {
    std::string line = word;
    if (!reason.empty()) line += " - " + upper(reason);
    store_sendline(line.c_str());
  } else if (!reason.empty()) {
    putf("No, %s\n", reason.c_str());
    // The user can still send it: with the mailbox that keeps the addressee's mails.
    if (reason == kUserUnknown)
      putf(
          "No home mailbox is known for %s. Address the mail to the mailbox that\n"
          "keeps %s's mails with @, e.g. SP %s @ %s (this mailbox).\n",
          m.hdr.to, m.hdr.to, m.hdr.to, cfg().boxcall);
  }
  if (import_fatal && strcmp(msess().uplink, "Import") == 0)
    trace(kTraceTaskEnd, "mbsend", "bad import file, %s", reason.c_str());
}
}  // namespace

void putno(const std::string& reason) { answer("NO", reason, true); }
void putrej(const std::string& reason) { answer("REJ", reason, true); }
void putlater(const std::string& reason) {
  answer("LATER", reason, false);
  const char* up = msess().uplink;
  if (strcmp(up, "Import") == 0 || strcmp(up, "Mailsv") == 0)
    trace(kTraceTaskEnd, "mbsend", "failed to import, %s", reason.c_str());
}

// A forward partner learns of the full disk by the LATER answer alone: a "***" line would end
// its session as a protocol error, and the LATER keeps its queue entry for a later round.
int diskfull() {
  const mail_ctx_t& m = mctx();
  return disk_short(m.hdr.usermail) ? 1 : 0;
}

void update_mail() {
  lastfunc("update_mail");
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  bool fwd = msess().fwd != kFwdUser;
  char part[10] = {};
  for (int i = 0; i < 9 && h.at[i] && h.at[i] != '.'; ++i) part[i] = h.at[i];
  bool here = !h.at[0] || strcasecmp(part, cfg().boxcall) == 0;
  user_info_t u;
  bool known = h.usermail && store_user(h.to, u);
  if (h.usermail && (!fwd || here) && known && u.newcall[0]) {
    trace(kTraceRoutine, "update_mail", "%s new call %s ($%s)", h.to, u.newcall, h.bid);
    if (fwd && store_hooks().genmail) {
      char sl[120], text[300];
      snprintf(sl, sizeof sl, "SP %s < %s New call: %s -> %s", h.from, cfg().boxcall, h.to,
               u.newcall);
      snprintf(text, sizeof text,
               "The new callsign of %s is %s.\nYour msg $%s will be sent to %s.\n", h.to, u.newcall,
               h.bid, u.newcall);
      store_hooks().genmail(sl, text);
    } else if (!fwd) {
      putf("New call: %s -> %s\n", h.to, u.newcall);
    }
    snprintf(h.to, sizeof h.to, "%s", u.newcall);
    snprintf(h.origto, sizeof h.origto, "%s", u.newcall);
    h.at[0] = 0;
    snprintf(h.bid, sizeof h.bid, "%s", newbid());
    known = store_user(h.to, u);
  }
  if (fwd && here && h.usermail) {
    h.at[0] = 0;
    char fl[kFwdLineLen + 1];
    if (store_route(h, fl, sizeof fl) == 1) {
      bidrein(h.bid, "DUMMY");
      snprintf(h.bid, sizeof h.bid, "%s", newbid());
      trace(kTraceRoutine, "update_mail", "new adr %s@%s $%s", h.to, h.at, h.bid);
    }
  }
  if (h.usermail && known && !strstr(h.title, "is marked as away") && store_hooks().genmail) {
    char sl[120], text[600];
    if (u.away && (u.awayend == 0 || u.awayend > clock_now())) {
      snprintf(sl, sizeof sl, "SP %s < %s %s is marked as away", h.from, cfg().boxcall, h.to);
      snprintf(text, sizeof text,
               "Note: This is an automatic reply to your msg \"%s\".\n%s is currently marked "
               "as away at %s.\n\n%s\n",
               h.title, h.to, cfg().boxcall, u.awaytext);
      store_hooks().genmail(sl, text);
    }
    if (u.notify[0]) {
      snprintf(sl, sizeof sl, "SP %s < %s %s received new mail", u.notify, cfg().boxcall, h.to);
      snprintf(text, sizeof text,
               "Note: This is an automatic message generated by %s,\nbecause %s has enabled "
               "mail notification to your callsign %s.\n\nThe title of %s's new mail is:\n%s\n",
               cfg().boxcall, h.to, u.notify, h.to, h.title);
      store_hooks().genmail(sl, text);
    }
  }
}

int mbsend(const char* line, bool setboard) {
  lastfunc("mbsend");
  yield();
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  h.fwdline[0] = 0;
  m.store_failed = false;
  mbsend_parse(line, kParseSend);
  if (msess().fwd == kFwdUser && !h.usermail) {
    if (!boardcomplete_table(h.origto, sizeof h.origto) || !h.origto[0]) return 0;
  }
  update_mail();
  yield();
  if (!h.usermail) {
    int cvlife = 0;
    convert(h.origto, cvlife);
    if (cvlife > 0) h.lifetime = int16_t(cvlife);
    mail_lifetime(0);
  }
  std::string reason;
  char v = wantmail(&reason);
  tmpbid_guard slot(0);  // every way out below releases the BID being received
  switch (v) {
    case kAccept:
      if (tmpbid_find(h.bid)) {
        putno(reason);
        return 0;
      }
      tmpbid_set(0, h.bid);
      putok();
      break;
    case kNotWanted:
      putno(reason);
      return 0;
    case kReceiving:
    case kLater:
      putlater(reason);
      return 0;
    default:
      putrej(reason);
      return 0;
  }
  if (msess().fwd == kFwdPartner && (strcmp(h.to, "M") == 0 || strcmp(h.to, "E") == 0)) {
    if (!h.title[0]) read_line(h.title, kTitleLen);
    char buf[kPieceLen + 2];
    for (int n; (n = store_getline(buf, kPieceLen + 1)) >= 0;) {
      buf[n] = 0;
      if (strchr(buf, 26)) break;
    }
    save_em();
    return 1;
  }
  int route = store_route(h, h.fwdline, sizeof h.fwdline);
  if (setboard) snprintf(m.curboard, sizeof m.curboard, "%s", m.board.boardpath);
  if (msess().fwd != kFwdUser) {
    if (!read_line(h.title, kTitleLen)) return 0;
    if (msess().partner_e) putok();
  } else {
    tell_route(route);
    bool quiet = in_list(msess().uplink, {"Import", "TCP/IP", "HTTP", "POP3", "SMTP", "NNTP"});
    if (!quiet && h.lifereq == 0 && ((cfg().ltquery == 1 && !h.usermail) || cfg().ltquery == 2))
      lifetime_question();
    if (!title_question()) return 0;
    if (!in_list(msess().uplink, {"SMTP", "NNTP"})) {
      putv(msgf(5, h.to));
      if (h.at[0]) putf("@ %s ", h.at);
      user_info_t u;
      store_user(h.to, u);
      putv(msgf(6, u.name));
    }
  }
  yield();
  bool stored = savemail();
  mctx().store_failed = !stored;
  yield();
  return stored ? 1 : 0;
}

bool savemail() {
  lastfunc("savemail");
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  char fl[kFwdLineLen + 1];
  int route = store_route(h, fl, sizeof fl);
  std::string mask = boardmask(m.board.boardpath);
  snprintf(m.listmask, sizeof m.listmask, "%s", mask.c_str());
  std::string dir = mask_path(mask.c_str(), "", "savemail");
  if (dir.empty()) return false;
  store_deps::xmkdir(m.board.boarddir);
  mailfile_t mf;
  if (!create_mailfile(dir.c_str(), "lw+t", mf)) {
    // Reported, but the session goes on: the user sees that nothing was stored.
    int e = errno;
    trace(kTraceError, "savemail", "fopen %s errno=%d %s", dir.c_str(), e, platform::error_text(e));
    if (msess().fwd == kFwdUser) putv(msgf(10));
    return false;
  }
  snprintf(m.mailname, sizeof m.mailname, "%s", mf.name);
  snprintf(m.mailpath, sizeof m.mailpath, "%s", mf.path.c_str());
  // Journalled until its queue entries are written: a kill in between, which would leave it
  // indexed and its BID known but never queued, is mended at the next start. A mail file
  // whose text was not complete has no size in its head and is removed then.
  const std::string board = m.board.boardname, name = m.mailname;
  pending_store_add(board.c_str(), name.c_str());
  guarded_file f = std::move(mf.file);
  s_fsetopt(f.get(), kOptKillDelete);
  bool ok = writeheader(f.get(), false);
  yield();
  int ack = ok ? writetext(f) : 0;
  bool failed = !ok || m.write_failed;
  if (failed) {
    trace(kTraceError, "savemail", "write %s failed", m.mailpath);
    f.close();
    h.size = 0;
  }
  yield();
  if (h.size) writelines();
  yield();
  run_filter();
  int number = 0;
  if (h.size) {
    if (route == 0 && h.at[0]) add_unknown();
    // The index record is built from the file's first line, which does not carry the hold
    // code yet; the filter's verdict must reach the record and the line all the same.
    char hold = h.hold;
    number = appenddirlist(true);
    h.hold = hold;
    if (number <= 0) {
      trace(kTraceError, "savemail", "index of %s not written", m.mailpath);
      failed = true;
    } else {
      platform::crash_point("storeindexed");
    }
  }
  if (number > 0) {
    mail_event_t stored;
    stored.what = mail_change::stored;
    stored.head = &h;
    stored.board = m.board.boardname;
    stored.name = m.mailname;
    stored.number = number;
    stored.here = route == 2;
    stored.path = m.mailpath;
    publish_mail_event(stored);
    platform::crash_point("storequeued");
    pending_store_done(board.c_str(), name.c_str());
    writemailflags();
    if (msess().fwd == kFwdUser) {
      if (h.binstart) {
        if (h.size > 999999)
          putf("%ld kBytes, ", long(h.size / 1024));
        else
          putf("%ld Bytes, ", long(h.size));
      }
      if (!in_list(msess().uplink, {"SMTP", "NNTP"})) {
        putv(msgf(7, int(h.lines), m.board.boardpath));
        if (h.at[0]) putf(" @ %s", h.at);
        putf(" (%i) ", number);
        putv(msgf(8));
      }
      yield();
    }
    if (!h.usermail) {
      char probe[16];
      snprintf(probe, sizeof probe, "%s", h.origto);
      int i = findboard(probe, true);
      if (board_t* b = board_at(i - 1)) b->lastmail = int32_t(clock_now());
    }
    ++m.rxmails;
    if (route == 2 && ack) generate_ack(h.from, h.to, h.title);
  } else {
    store_deps::xunlink(m.mailpath);
    pending_store_done(board.c_str(), name.c_str());
    if (msess().fwd == kFwdUser) putv(msgf(10));
  }
  return !failed;
}

namespace {
constexpr long kEmTimeShift = 18000;
}  // namespace

void save_em() {
  header_t& h = mctx().hdr;
  if (!h.bid[0] || bidexists(h.bid) || strlen(h.title) > 75) return;
  for (char* c = h.title; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
  if (strcmp(h.to, "M") == 0) {
    bidrein(h.bid, "E/M");
    char addr[40] = {};
    const char* p = store_deps::getword(h.title, addr, 39);
    // The line carries the time less five hours, as White Pages lines do; read back as they
    // are, a statement would grow five hours older at every mailbox it passes.
    long t = atol(p) + kEmTimeShift;
    if (clock_now() - t > 2528999) return;
    if (store_hooks().set_mybbs) store_hooks().set_mybbs(h.from, addr, int32_t(t), h.bid, '?');
  } else if (strcmp(h.to, "E") == 0 && store_hooks().remote_erase) {
    char erased[16] = {};
    (void)store_deps::getword(h.title, erased, 12);
    // The message is in whole: its BID no longer counts as one being received, so that the
    // request is registered and passed on.
    tmpbid_clear(0);
    store_hooks().remote_erase("THEBOX", h.bid, h.from, erased, msess().call);
  }
}

void writelines() {
  lastfunc("writelines");
  mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  guarded_file f(m.mailpath, "sr+b");
  if (!f) {
    int e = errno;
    trace(kTraceTaskEnd, "writelines", "fopen %s errno=%d %s", m.mailpath, e,
          platform::error_text(e));
    return;
  }
  char line[kHeaderLineMax + 2];
  if (!fgets(line, sizeof line, f.get())) return;
  size_t len = strcspn(line, "\r\n");
  line[len] = 0;
  if (char* p = strstr(line, " %"); p && strlen(p) >= 7) {
    memcpy(p + 2, store_deps::dezasc(h.lines, 2).data(), 2);
    memcpy(p + 4, store_deps::dezasc(int32_t(store_deps::sizepack(uint32_t(h.size))), 3).data(), 3);
  }
  if (char* p = strstr(line, " ="); p && strlen(p) >= 5)
    memcpy(p + 2, store_deps::dezasc(h.binstart, 3).data(), 3);
  if (char* p = strstr(line, " #"); p && strlen(p) >= 9) {
    // Two fields of three digits: a value outside 0..999 must not shift the line.
    char lt[12];
    snprintf(lt, sizeof lt, "%03d %03d", std::clamp(int(h.lifereq), 0, 999),
             std::clamp(int(h.lifetime), 0, 999));
    memcpy(p + 2, lt, 7);
  }
  if (strlen(line) != len) return;  // never change the line's length
  fseek(f.get(), 0, SEEK_SET);
  fwrite(line, 1, len, f.get());
}

void writemailflags() {
  lastfunc("writemailflags");
  mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  // The six flags in use; the reserved ones stay as they stand.
  char flags[kFlagCount];
  header_flags(h, flags);
  if (!m.mailpath[0]) {
    trace(kTraceNote, "writemailflags", "no mailpath %s %s %s", h.from, h.to, h.bid);
  } else {
    guarded_file f(m.mailpath, "sr+b");
    if (!f) {
      int e = errno;
      trace(kTraceError, "writemailflags", "fopen %s errno=%d %s", m.mailpath, e,
            platform::error_text(e));
    } else {
      char line[kHeaderLineMax + 2];
      if (fgets(line, sizeof line, f.get())) {
        if (char* p = strstr(line, " |"); p && strlen(p) >= 2 + kFlagReserved) {
          fseek(f.get(), long(p - line) + 2, SEEK_SET);
          fwrite(flags, 1, kFlagReserved, f.get());
        }
      }
    }
  }
  if (!m.listpath[0]) {
    trace(kTraceNote, "writemailflags", "no listpath %s %s %s", h.from, h.to, h.bid);
    return;
  }
  guarded_file idx(m.listpath, "sr+b");
  if (!idx) return;
  // The mail was just appended, so its record is searched from the end.
  fseek(idx.get(), 0, SEEK_END);
  long n = ftell(idx.get()) / kIndexRecordSize;
  char upname[kIxName.width + 1] = {};
  for (int i = 0; i < kIxName.width && m.mailname[i]; ++i)
    upname[i] = char(toupper(static_cast<unsigned char>(m.mailname[i])));
  for (long i = n - 1; i >= 0; --i) {
    char rec[kIndexRecordSize];
    fseek(idx.get(), i * kIndexRecordSize, SEEK_SET);
    if (fread(rec, 1, kIndexRecordSize, idx.get()) != size_t(kIndexRecordSize)) break;
    if (strncmp(rec + kIxName.off, upname, size_t(kIxName.width)) == 0) {
      fseek(idx.get(), i * kIndexRecordSize + kIxFlags.off, SEEK_SET);
      fwrite(flags, 1, kFlagReserved, idx.get());
      break;
    }
  }
}

}  // namespace velmora
