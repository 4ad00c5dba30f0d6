// The m-queue of a partner: single lines (erase and White Pages lines) sent as whole mails,
// each marked done in place once it went out, and the route-quality measurement that every
// sent mail feeds.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/hadr_db.h"
#include "forward/fwd_queue.h"
#include "forward/sid.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/fwd_send.h"
#include "session/fwd_session.h"
#include "session/session.h"
#include "session/wp.h"
#include "store/mail_ctx.h"
#include "store/mail_header.h"
#include "util/time.h"

namespace velmora {

namespace {

// Compared with "greater than", so the twelfth unanswered mail is the one that starts the wait.
constexpr int kMaxOutstanding = 11;

void yield() { waitfor(kEventSlice); }

// The line to send for one m-queue line, empty when nothing of it is sent.
std::string mqueue_text(std::string line, bool thebox, bool option_e) {
  // For TheBox an M line loses everything from its first dot to the next blank: "M AB.CD EF"
  // becomes "M AB EF". Without a later blank the rest of the line goes.
  if (thebox && !line.empty() && line[0] == 'M') {
    size_t dot = line.find('.');
    if (dot != std::string::npos) {
      size_t blank = line.find(' ', dot);
      line.erase(dot, blank == std::string::npos ? std::string::npos : blank - dot);
    }
  }
  if (!option_e) return "S " + line + " ";
  size_t dollar = line.find('$');
  if (dollar == std::string::npos) return "";
  size_t blank = line.find(' ', dollar);
  // The blank after the '$' field becomes a line feed, so "X $ID REST" is sent as "S X $ID" with
  // "REST" on the next line.
  if (blank != std::string::npos) line[blank] = '\n';
  return "S " + line + "\n\n";
}

// Collects one prompt per mail sent ahead and counts the caller's variable down; after success it
// is 0.
bool wait_prompts(int& outstanding) {
  char buf[130];
  for (; outstanding > 0; --outstanding)
    if (!waitfwdprompt(buf)) return false;
  return true;
}

}  // namespace

// Returns 0 when the pass ended or was stopped, 1 when there is no queue file, and 4 when a prompt
// failed to come or the file could not be marked.
int scan_emfile(const char* prefix) {
  lastfunc("scan_emfile");
  fwdpartner_t* p = fwd_partner();
  p->queuekind = 0;
  session_t* s = cur_session();
  std::string queue = std::string(prefix) + s->call + ".vel";
  for (auto& c : queue) c = char(tolower(static_cast<unsigned char>(c)));
  killforwarded(queue);
  if (!platform::exists(queue.c_str())) return 1;
  // For TheBox up to version 17 the queue is deleted without sending anything.
  if (s->sidfamily == kSidTheBox && s->sidversion <= 17) {
    platform::remove_file(queue.c_str());
    return 0;
  }
  long pos = 0;
  int outstanding = 0;
  bool stopped = false;
  for (;;) {
    std::string line;
    long start = pos;
    {
      // The file is opened anew for each line and only the position is kept, so it is not held
      // open while waiting for the partner.
      guarded_file f(queue.c_str(), "srb");
      if (!f || fseek(f.get(), pos, SEEK_SET) != 0) break;
      char buf[164];
      if (!fgets(buf, sizeof buf, f.get())) break;
      pos = ftell(f.get());
      line = buf;
    }
    // A leading blank is the done mark set further down, so a later pass skips such lines.
    if (line.empty() || static_cast<unsigned char>(line[0]) <= ' ') continue;
    size_t full = line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    // The length counts the line end, as it was taken before trimming. Lines outside 41 to 69 are
    // not sent but are still marked done.
    if (full >= 41 && full <= 69) {
      lastcmd(line.c_str());
      s = cur_session();
      p = fwd_partner();
      bool thebox = s->sidfamily == kSidTheBox;
      bool opt_e = fwd_has_option(*p, 'E');
      std::string text = mqueue_text(line, thebox, opt_e);
      if (!text.empty()) putv(text);
      putv("\x1a\n");
      fwdtrace("S ", line.c_str(), 'S');
      ++outstanding;
      // TheBox and option E partners must answer each mail before the next; others get mails ahead
      // up to the limit. On failure the line in hand stays unmarked and is offered again.
      if ((outstanding > kMaxOutstanding || thebox || opt_e) && !wait_prompts(outstanding))
        return 4;
    }
    yield();
    {
      guarded_file f(queue.c_str(), "sr+b");
      if (!f) return 4;
      // Overwrites just the first byte, so the positions of the following lines do not move.
      if (fseek(f.get(), start, SEEK_SET) == 0) fputc(' ', f.get());
    }
    // It was set to 0 at the start, so another value was set during the pass. That ends the pass
    // early and keeps the file with its remaining lines.
    if (fwd_partner()->queuekind != 0) {
      stopped = true;
      break;
    }
  }
  // The outstanding prompts are collected before the file is deleted; a link lost here leaves it
  // in place.
  if (!wait_prompts(outstanding)) return 4;
  if (!stopped) platform::remove_file(queue.c_str());
  return 0;
}

bool mqueue_due(const char* call) {
  return sid_has(cur_session()->sid, 'D') && isforwardtime(call, 2);
}

// Uses the current mail context as work space, so its header is overwritten even on failure, while
// out is then left alone. Type and size are set after parsing.
bool mqueue_mail(const std::string& line, header_t& out) {
  mail_ctx_t& m = mctx();
  m.hdr = header_t{};
  if (!mbsend_parse(line.c_str(), kParseStored)) return false;
  m.hdr.type = 'B';
  m.hdr.size = 80;
  out = m.hdr;
  return true;
}

// Keeps a running cost per byte, where lower is better: 10 seconds for 2000 bytes give 500.
void quality_update(fwdpartner_t& p, long bytes, long seconds) {
  vtime_t now = clock_now();
  const char* own = cur_session() ? cur_session()->call : "";
  // 32767 marks a stale value. Zeroing qsince makes the elapsed time huge, so quality becomes 0
  // below and the first new sample replaces it entirely.
  if (p.quality == 32767) p.qsamples = p.qsince = p.qreport = 0;
  long elapsed = now - p.qsince;
  // Small mails count only if the last sample is over an hour old. Requiring bytes above 0 also
  // protects the division.
  if (bytes > 0 && (bytes > 512 || elapsed > 3600)) {
    p.qsamples++;
    unsigned long q = (unsigned long)(seconds)*100000ul / (unsigned long)bytes;
    p.qlast = int32_t(q < 1 ? 1 : q);
    char line[200];
    snprintf(line, sizeof line, "M %-6.6s %-6.6s %s (%ld) 10 1   %-5ld (%ldm/%-5ldg)\n", p.call,
             own, format_time(now, 12), long(now), long(p.qlast), long(p.qsamples),
             long(p.quality));
    wlog(line, p.call);
    if (elapsed <= 86400) {
      for (long i = 1; i <= 11; ++i) {
        // At most one i matches. After 7300 seconds i is 2, and a quality of 500 rises by 2 * 500
        // / 5 to 700.
        if (i * 3600 < elapsed && elapsed < (i + 1) * 3600) {
          int32_t before = p.quality;
          p.quality += int32_t(i * p.quality / 5);
          // For small values the division gives 0, so i is added instead: quality 2 with i = 1
          // becomes 3.
          if (p.quality == before) p.quality += int32_t(i);
        }
      }
    } else {
      p.quality = elapsed > 259200 ? 0 : 32767;
    }
    snprintf(line, sizeof line, "A %-6.6s %-6.6s %s (%ld/%ld) (%-5ldg) %ldb\n", p.call, own,
             format_time(p.qsince, 12), long(p.qsince), elapsed, long(p.quality), bytes);
    wlog(line, p.call);
    // Weighted mean with the new sample: quality 700, four samples and a last value of 500 give
    // (2100 + 500) / 4 = 650.
    long nq = (long(p.quality) * (p.qsamples - 1) + p.qlast) / p.qsamples;
    p.quality = int32_t(nq < 1 ? 1 : nq);
    p.qsince = now;
    snprintf(line, sizeof line, "N %-6.6s %-6.6s %s (%ld) 10 1   %-5ld\n", p.call, own,
             format_time(p.qsince, 12), long(p.qsince), long(p.quality));
    wlog(line, p.call);
  }
  if (now - p.qreport > 18000) {
    // The measured route goes to the route publisher: the address database takes it over
    // and the route line is queued for the partners that take "$WP".
    wprec_t r;
    snprintf(r.call, sizeof r.call, "%s", p.call);
    r.time = p.qsince;
    r.hops = 1;
    r.version = kWpVersion;
    r.quality = p.quality;
    p.qreport = p.qsince;
    wlog("C ", p.call);
    (void)wp_route(r);
    // After a report the old mean weighs as one sample, so the next measurement counts for half.
    p.qsamples = 1;
  }
}

}  // namespace velmora
