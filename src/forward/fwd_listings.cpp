// DIR PATH, DIR DESTINATIONS and STATUS FORWARD over the partner and destination tables and
// the queue files.
#include "forward/fwd_listings.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "kernel/task.h"
#include "util/time.h"
#include "util/words.h"

namespace velmora {

namespace {

struct listing_state_t {
  int (*state_of)(const char* call) = nullptr;
};
listing_state_t g_list;

// Gives other tasks a turn between rows; the loops test the table's count again afterwards.
void yield() { waitfor(kEventSlice); }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 299 characters is cut, so long values are appended by the callers as strings.
std::string fmt(const char* f, ...) {
  char buf[300];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

bool matches(const char* call, const char* filter) {
  return !filter || !*filter || stristr(call, filter) != nullptr;
}

// The digits in the heading stand above the time mask, one for each local hour from 0 to 23. The
// block starts with a line break and ends without one; the caller supplies the last.
std::string partner_block(int i, bool sysop) {
  const fwd_table_t& t = fwdtable();
  const fwdpartner_t& p = t.partners[size_t(i)];
  std::string path = sysop ? std::string(p.path) : mask_path_secrets(p.path);
  std::string s = "\n; BBS  012345678901234567890123 Path\n" +
                  fmt("%-6s %s %s", p.call, p.timemask, path.c_str());
  if (p.options) {
    s += "\n";
    for (int b = 0; b < 26; ++b) {
      if (!(p.options & (1u << b))) continue;
      s += fmt(" -%c", 'A' + b);
      // Option B is the one with a value: a maxsize of 5000 shows as " -B5000".
      if (b == 'B' - 'A') s += fmt("%ld", long(p.maxsize));
    }
  }
  size_t col = 0;
  bool first = true;
  for (int d = 0; d < t.dest_count(); ++d) {
    if (!(t.masks[size_t(d)] & (1u << i))) continue;
    const std::string& name = t.dests[size_t(d)];
    // `first` puts the names on a line of their own, and a partner without destinations gets no
    // such line. Later breaks keep to 78 columns: at column 70 a name of 7 characters still fits,
    // at 71 it wraps.
    if (first || col + 1 + name.size() > 78) {
      s += "\n";
      col = 0;
      first = false;
    }
    s += " " + name;
    col += 1 + name.size();
  }
  return s;
}

}  // namespace

// Splits the path at '/' and hides what follows a leading '=' or "%=" in a hop, inner blanks
// included. "A/%=pw 1 /B" becomes "A/%=*** /B", which doesn't show the length of the hidden text
// either.
std::string mask_path_secrets(const char* path) {
  std::string in(path), out;
  size_t pos = 0;
  // `<=` lets an empty path or one ending in '/' yield a last empty hop; the loop leaves by the
  // break there.
  while (pos <= in.size()) {
    size_t end = in.find('/', pos);
    std::string hop = in.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t k = hop.find_first_not_of(' ');
    if (k != std::string::npos && hop[k] == '%') ++k;
    if (k < hop.size() && hop[k] == '=') {
      // Always found, since the '=' itself is not blank; the blanks after it are kept.
      size_t tail = hop.find_last_not_of(' ');
      hop = hop.substr(0, k) + "=***" + hop.substr(tail + 1);
    }
    out += hop;
    if (end == std::string::npos) break;
    out += '/';
    pos = end + 1;
  }
  return out;
}

void printfwdlist(const char* filter, bool sysop, const fwd_sink& out) {
  const fwd_table_t& t = fwdtable();
  for (int i = 0; i < t.partner_count; ++i) {
    if (!matches(t.partners[size_t(i)].call, filter)) continue;
    // A stopped listing ends without the closing line break.
    if (!out(partner_block(i, sysop))) return;
    yield();
  }
  out("\n");
}

void dirfwdlist(const char* arg, const fwd_sink& out) {
  const fwd_table_t& t = fwdtable();
  if (!arg || !*arg) {
    int n = 0;
    std::string line;
    for (int d = 0; d < t.dest_count(); ++d) {
      // The plain listing leaves out names without a partner; the listing with an argument shows
      // them with an empty partner list.
      if (!t.masks[size_t(d)]) continue;
      line += fmt("%-19s", t.dests[size_t(d)].c_str());
      // Four cells of 19 and three blanks make 79 columns; longer names widen the row.
      if (++n % 4) {
        line += " ";
        continue;
      }
      line += "\n";
      if (!out(line)) return;
      line.clear();
      yield();
    }
    // Sends the incomplete last row: of six names, the last two.
    if (!line.empty()) out(line + "\n");
    return;
  }
  const bool all = strcmp(arg, "+") == 0;
  for (int d = 0; d < t.dest_count(); ++d) {
    const std::string& name = t.dests[size_t(d)];
    if (!all && name.find(arg) == std::string::npos) continue;
    std::string s = "\n" + fmt("%19s : ", name.c_str());
    int n = 0;
    for (int i = 0; i < t.partner_count; ++i) {
      if (!(t.masks[size_t(d)] & (1u << i))) continue;
      // Eight calls of 7 columns after the 22 of the name give 78. The test of `n` prevents a
      // break before the first call.
      if (n && n % 8 == 0) s += "\n" + std::string(23, ' ');
      s += fmt("%-6s ", t.partners[size_t(i)].call);
      ++n;
    }
    if (!out(s)) return;
    yield();
  }
  out("\n");
}

// Only the pointer is kept; with nullptr the status comes from the partner table alone.
void set_fwd_state_query(int (*state_of)(const char* call)) { g_list.state_of = state_of; }

namespace {

// A running session's state goes before the table; states not listed fall through to it. Every
// text is 8 characters wide, which keeps the columns of status_row in line.
const char* status_text(const fwdpartner_t& p) {
  int st = g_list.state_of ? g_list.state_of(p.call) : 0;
  switch (st) {
    case 6:
      return "f sendp ";
    case 7:
      return "f send  ";
    case 8:
      return "f delay ";
    case 9:
      return "f recvp ";
    case 10:
      return "f recv  ";
    case 11:
    case 12:
      return "f end   ";
    case 2:
      return "a send  ";
    case 1:
      return "setup   ";
    case 4:
      return "a recv  ";
    default:
      break;
  }
  if (!p.path[0]) return "        ";
  // A FILE path is tested before linkok, so such a partner never shows as "ok" or "no link".
  if (strncasecmp(p.path, "FILE", 4) == 0) return "filefwd ";
  return p.linkok ? "ok      " : "no link ";
}

std::string since(vtime_t t) { return format_duration(int32_t(clock_now() - t), 1); }

// Zero becomes blanks of the same width, so the columns after it stay in place.
std::string mails(long n) { return n > 0 ? fmt("%6ld ", n) : std::string(7, ' '); }
std::string entries(long n) { return n > 0 ? fmt(" %7ld", n) : std::string(8, ' '); }

// Divisions cut off: 10238 is shown in full, 10239 as 9k and 10485759 as 9M.
std::string bytes(long sum) {
  if (sum >= 10485759) return fmt(" %6ldM", sum / 1048576);
  if (sum >= 10239) return fmt(" %6ldk", sum / 1024);
  if (sum) return fmt(" %6ld", sum);
  return "";
}

struct totals_t {
  long tx = 0, rx = 0, u = 0, i = 0, w = 0, bytes = 0;
};

// Builds one row and adds its numbers to `tot`, so the totals cover just the partners that the
// filter let through.
std::string status_row(const fwdpartner_t& p, totals_t& tot) {
  std::string s = fmt("\n%-6s ", p.call) + status_text(p);
  s += fmt("%5s ", since(p.lastin).c_str());
  s += fmt("%5s ", since(p.lastout).c_str());
  s += mails(p.mailtx) + mails(p.mailrx);
  s += p.rtt ? fmt("%4s", format_duration(p.rtt, 1)) : std::string(4, ' ');
  queue_count_t u = queue_count(queue_path('u', p.call), true);
  queue_count_t i = queue_count(queue_path('i', p.call), true);
  queue_count_t w = queue_count(queue_path('w', p.call), false);
  // The m-file is counted only when there is no w-file; the two are never added together.
  if (!w.exists) w = queue_count(queue_path('m', p.call), false);
  s += entries(u.entries) + entries(i.entries) + entries(w.entries);
  long sum = u.bytes + i.bytes + w.bytes;
  s += bytes(sum);
  tot.tx += p.mailtx;
  tot.rx += p.mailrx;
  tot.u += u.entries;
  tot.i += i.entries;
  tot.w += w.entries;
  tot.bytes += sum;
  return s;
}

}  // namespace

void fwdstat(const char* filter, const fwd_sink& out) {
  const std::string rule(79, '-');
  if (!out("   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes\n" + rule))
    return;
  totals_t tot;
  const fwd_table_t& t = fwdtable();
  for (int i = 0; i < t.partner_count; ++i) {
    const fwdpartner_t& p = t.partners[size_t(i)];
    // DUMMY entries are skipped before their queue files are looked at.
    if (strcmp(p.call, "DUMMY") == 0 || !matches(p.call, filter)) continue;
    if (!out(status_row(p, tot))) return;
    yield();
  }
  std::string s = "\n" + rule + fmt("\nTotal (%s):   ", format_time(stopstate().starttime, 10));
  s += mails(tot.tx) + mails(tot.rx);
  // With no queued bytes the queue columns are left out; the four blanks fill the RTT column,
  // which has no total.
  if (tot.bytes) s += "    " + entries(tot.u) + entries(tot.i) + entries(tot.w) + bytes(tot.bytes);
  out(s + "\n");
}

}  // namespace velmora
