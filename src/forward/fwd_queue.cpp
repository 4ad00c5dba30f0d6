// Queueing a stored mail: the hold the reject rules may ask for, and one entry in the u- or
// i-file of every configured partner of its partner list. A partner with option O gets its
// queue sorted by size; every other queue is appended to.
#include <cerrno>
#include <cstring>

#include "config/config.h"
#include "forward/fwd_config.h"
#include "forward/fwd_hold.h"
#include "forward/fwd_queue_internal.h"
#include "forward/fwd_start.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "store/accept.h"
#include "store/mail_ctx.h"
#include "util/words.h"

namespace velmora {

using namespace fwdq;

namespace {

constexpr unsigned kQueuePeriod = 1542;
constexpr int kYieldLines = 201;

void yield() { waitfor(kEventSlice); }

struct hold_rule_t {
  char letter;
  const char* reason;
  const char* notice;  // to a user session, with HOLDTIME; nullptr for none
};
constexpr hold_rule_t kHoldRules[] = {
    {'F', "hold FWD w/o PW", nullptr},
    {'H', "general hold", "Message on hold for %i hours\n"},
    {'L', "local hold", "Local message on hold for %i hours\n"},
    {'P', "hold w/o PW", "Message without AX25PW on hold for %i hours\n"},
};

// The hold the reject rules ask for at queue time; the delay in minutes it gives, or
// `holdmin` when none applies.
int queue_hold(header_t& h, int holdmin) {
  if (!cfg().holdtime || !h.at[0] || msess().sysop) return holdmin;
  char letter = searchreject();
  for (const auto& r : kHoldRules) {
    if (r.letter != letter) continue;
    h.hold = letter;
    write_hold_log(r.reason);
    if (r.notice && user_dialogue()) putf(r.notice, int(cfg().holdtime));
    return int(cfg().holdtime) * 60;
  }
  return holdmin;
}

bool append_entry(const std::string& queue, const std::string& line) {
  FILE* f = s_fopen(queue.c_str(), "sab");
  if (!f) {
    platform::make_dir("fwd");
    f = s_fopen(queue.c_str(), "sab");
  }
  if (!f) {
    int e = errno;
    trace(kTraceError, "add_fwd", "fopen %s errno=%d %s", queue.c_str(), e,
          platform::error_text(e));
    return false;
  }
  bool ok = fprintf(f, "%s\r\n", line.c_str()) > 0 && fflush(f) == 0;
  s_fclose(f);
  if (!ok) trace(kTraceError, "add_fwd", "write %s", queue.c_str());
  return ok;
}

// Option O: the queue rewritten with the new entry before the first larger mail. Older
// entries of the same mail are left out, so the mail is never queued twice; with `requeue`
// nothing changes unless one was there.
bool sorted_insert(const std::string& queue, const fwd_entry_t& e, const char* oldboard,
                   bool requeue) {
  queue_index_t& x = index_of(queue);
  std::vector<std::string> lines;
  int removed = 0;
  {
    guarded_file in(queue.c_str(), "srb");
    if (!in) return false;
    ++stats().file_scans;
    long pos = 0;
    std::string line;
    const std::string name = e.name;
    int n = 0;
    while (line_at(in.get(), pos, line)) {
      if (++n % kYieldLines == 0) yield();
      if (!line.empty() && line[0] != ' ' && entry_name(line) == name) {
        std::string b = entry_board(line);
        if (b == e.board || (oldboard && b == oldboard)) {
          ++removed;
          continue;
        }
      }
      lines.push_back(line);
    }
  }
  if (requeue && removed == 0) return true;
  std::string tmp = queue;
  tmp[4 + 1] = '-';  // fwd/i_call.vel -> fwd/i-call.vel
  bool ok, inserted = false;
  {
    guarded_file out(tmp.c_str(), "lwb");
    ok = bool(out);
    for (const auto& l : lines) {
      if (!ok) break;
      fwd_entry_t old;
      if (!inserted && !l.empty() && l[0] != ' ' && fwd_entry_decode(l, old) && old.size > e.size) {
        ok = fprintf(out.get(), "%s\r\n", fwd_entry_encode(e).c_str()) > 0;
        inserted = true;
      }
      ok = ok && fprintf(out.get(), "%s\r\n", l.c_str()) > 0;
    }
    if (ok && !inserted) ok = fprintf(out.get(), "%s\r\n", fwd_entry_encode(e).c_str()) > 0;
    ok = ok && fflush(out.get()) == 0;
  }
  if (!ok || platform::rename_file(tmp.c_str(), queue.c_str()) != 0) {
    trace(kTraceError, "add_fwd", "write %s: %s", tmp.c_str(), platform::error_text(errno));
    platform::remove_file(tmp.c_str());
    return false;
  }
  cursor_forget(queue);
  x = queue_index_t{};
  for (const auto& l : lines)
    if (!l.empty() && l[0] != ' ') index_add(x, entry_name(l));
  index_add(x, e.name);
  index_sync(x, queue, true);
  return true;
}

// A live entry of the mail is in the queue (its name in the index, then its board in the file).
bool has_entry(const std::string& queue, const fwd_entry_t& e) {
  const queue_index_t& x = index_of(queue);
  auto it = x.names.find(e.name);
  if (it == x.names.end() || it->second == 0) return false;
  guarded_file in(queue.c_str(), "srb");
  if (!in) return false;
  long pos = 0;
  std::string line;
  while (line_at(in.get(), pos, line))
    if (!line.empty() && line[0] != ' ' && entry_name(line) == e.name &&
        entry_board(line) == e.board)
      return true;
  return false;
}

void queue_for(fwdpartner_t& p, const fwd_mail_t& mail, const fwd_entry_t& e, bool requeue) {
  const bool personal = mail.hdr->usermail != 0;
  p.queuekind = personal ? 2 : 1;
  const std::string queue = queue_path(personal ? 'u' : 'i', p.call);
  queue_lock l(queue, kQueuePeriod);
  if (!l.held()) return;
  if (mail.keep_queued && has_entry(queue, e)) return;
  if (fwd_has_option(p, 'O') && platform::exists(queue.c_str())) {
    sorted_insert(queue, e, mail.oldboard, requeue);
    return;
  }
  queue_index_t& x = index_of(queue);  // checked against the file before it changes
  int removed = remove_locked(queue, e.board, e.name, mail.oldboard);
  if (requeue && removed == 0) return;
  if (append_entry(queue, fwd_entry_encode(e))) {
    index_add(x, e.name);
    index_sync(x, queue, false);
  }
}

}  // namespace

void add_fwdfile(const fwd_mail_t& mail, const char* frompartner, int holdmin, bool requeue) {
  lastfunc("add_fwdfile");
  header_t& h = *mail.hdr;
  h.fwdline[strcspn(h.fwdline, ".")] = 0;
  const bool personal = h.usermail != 0;
  int delay = queue_hold(h, holdmin);
  fwd_entry_t e;
  snprintf(e.board, sizeof e.board, "%.8s", mail.board);
  snprintf(e.name, sizeof e.name, "%.7s", mail.name);
  e.size = h.size;
  e.hold = delay ? clock_now() + delay * 60 : 0;
  char list[kFwdLineLen + 1];
  snprintf(list, sizeof list, "%s", h.fwdline);
  const char* pos = list;
  char call[8];
  while (*pos) {
    pos = getword_plain(pos, call, 6);
    if (!call[0]) break;
    int i = fwdpartner_find(call);
    if (i < 0) continue;
    if (!personal && frompartner && strcmp(call, frompartner) == 0) continue;
    fwdpartner_t& p = *fwdpartner(i);
    queue_for(p, mail, e, requeue);
    yield();
    if (isforwardtime(p.call, personal ? 0 : 1) == 2 && !fwd_has_option(p, 'D'))
      fwd_start_connect(p.call);
  }
}

void add_fwdfile_current(const char* frompartner, int holdmin, bool requeue) {
  mail_ctx_t& m = mctx();
  fwd_mail_t mail;
  mail.board = m.board.boardname;
  mail.name = m.mailname;
  mail.hdr = &m.hdr;
  add_fwdfile(mail, frompartner, holdmin, requeue);
}

}  // namespace velmora
