// Learning in the H-address database: routing lines of arriving mails, route reports of
// active routing and White Pages information. Each reads, changes and writes one record
// between an open and a close, without a wait in between.
#include <cctype>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/hadr_db.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/rline.h"

namespace velmora {

namespace {

// Folds routing lines, route reports and White Pages entries into the stored mailbox records. A
// routing line may create its record, while the other two sources change existing ones only. Each
// path loads the record with hadr_find, changes the copy in memory and stores it with hadr_write
// under the number found; returning earlier drops the changes. Newness is judged by hdate for
// routing lines, rtime for active routes and wptime for White Pages.
constexpr int32_t kSilentSlot = 2529000;  // a neighbour not heard for this long may go
constexpr int kCountLimit = 50;

void yield() { waitfor(kEventSlice); }

void copy(char* out, size_t size, const char* in) { snprintf(out, size, "%s", in ? in : ""); }

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The neighbour slot for `call`: its own slot, else the first empty one, else the one to
// replace; -1 when none may be taken.
int choose_slot(const hadr_t& r, const char* call, int hop, int32_t delay, vtime_t now) {
  for (int i = 0; i < kHadrSlots; ++i)
    if (strcmp(r.neighbour[size_t(i)].data(), call) == 0) return i;
  for (int i = 0; i < kHadrSlots; ++i)
    if (!r.neighbour[size_t(i)][0]) return i;
  int chosen = -1;
  // From now on down, best follows the heard time of the slot last chosen. A slot with more hops
  // or a longer delay than the new mail competes by age; one silent for over 29 days qualifies
  // whatever its values. With now at 10000000, a slot heard at 9000000 with 5 hops can yield to a
  // mail with 2 hops.
  int32_t best = now;
  for (int i = 0; i < kHadrSlots; ++i) {
    size_t s = size_t(i);
    if ((r.heard[s] < best && (r.hops[s] > hop || r.delay[s] > delay)) ||
        r.heard[s] < now - kSilentSlot) {
      chosen = i;
      best = r.heard[s];
    }
  }
  return chosen;
}

// The text after the address in a routing line, without "$:" and "LT:" parts.
std::string header_text(const std::string& line, const std::string& addr) {
  // The search needs an upper-case copy because addr is upper case; the conversion keeps every
  // position, so the cut fits the original line and its letter case survives.
  size_t at = upper(line).find(addr);
  if (at == std::string::npos) return "";
  std::string t = line.substr(at + addr.size());
  t.erase(0, t.find_first_not_of(' '));
  for (const char* cut : {"$:", "LT:"})
    if (size_t p = t.find(cut); p != std::string::npos) t.resize(p);
  return t;
}

void learn_neighbour(hadr_t& r, int slot, int hop, int32_t delay, vtime_t now, vtime_t t) {
  size_t s = size_t(slot);
  // All slots are halved together, which roughly keeps their proportions: 51 here becomes 25 while
  // a neighbour at 20 drops to 10.
  if (++r.count[s] > kCountLimit)
    for (auto& c : r.count) c = int16_t(c >> 1);
  r.delay[s] = delay;
  r.heard[s] = now;
  r.hops[s] = int16_t(hop);
  r.hdate = t;
}

void refresh_own(hadr_t& r, vtime_t t) {
  snprintf(r.rheader, sizeof r.rheader, "[%s] VLMR1.06b53", cfg().boxheader);
  // With wptime set too, wpupdate_hadr turns down White Pages entries about this mailbox that are
  // not newer than t.
  r.hdate = r.wptime = t;
  snprintf(r.sysop, sizeof r.sysop, "%.6s", cfg().sysopcall);
  copy(r.hwkind, sizeof r.hwkind, "AX25");
  std::string calls;
  for (int i = 0; i < cfg().mycalls && i < 4; ++i) {
    if (!calls.empty()) calls += ' ';
    calls += cfg().mycall[i];
  }
  snprintf(r.hwaddress, sizeof r.hwaddress, "%.49s", calls.c_str());
  r.bversion = 10;
  copy(r.version, sizeof r.version, "0");
}

}  // namespace

int update_hadr(const char* rline, int hop, int origin, const hadr_mail_t& mail) {
  lastfunc("update_hadr");
  std::string line(rline, strcspn(rline, "\r\n"));
  vtime_t t = rline_time(line.c_str());
  const vtime_t now = clock_now();
  // Taken before t is clamped below: a line stamped 600 seconds ahead gives 6600, so the offset
  // keeps the delay positive for clocks less than two hours fast.
  const int32_t delay = now - t + 7200;
  std::string addr = upper(rline_addr(line.c_str()));
  if (addr.empty()) return 0;
  yield();
  hadr_files f;
  hadr_t r;
  uint32_t n = hadr_find(f, addr.c_str(), r, true);
  if (!n) return 0;
  if (origin) {
    if (mail.personal) {
      ++r.usermails;
      snprintf(r.lastuser, sizeof r.lastuser, "%.6s", mail.board);
    } else {
      ++r.bulletins;
      snprintf(r.lastboard, sizeof r.lastboard, "%.8s", mail.board);
    }
    std::string key(callpart(r.address));
    if (mail.bid && mail.bid[0] && !key.empty() && strstr(mail.bid, key.c_str()))
      snprintf(r.lastbid, sizeof r.lastbid, "%.12s", mail.bid);
  }
  // A future stamp kept in hdate would make the next test reject correct lines until that time had
  // come.
  if (t > now) t = now;
  if (hop >= 0 && r.hdate <= t) {
    copy(r.address, sizeof r.address, addr.c_str());
    char from[7];
    snprintf(from, sizeof from, "%.6s", mail.fwdfrom ? mail.fwdfrom : "");
    int slot = choose_slot(r, from, hop, delay, now);
    // No slot may be taken: the record is not written, so the counters raised above are not kept
    // either.
    if (slot < 0) return 0;
    if (strcmp(r.neighbour[size_t(slot)].data(), from) != 0) {
      memcpy(r.neighbour[size_t(slot)].data(), from, sizeof from);
      r.count[size_t(slot)] = 0;
    }
    learn_neighbour(r, slot, hop, delay, now, t);
    std::string text = header_text(line, addr);
    // Text bearing VLMR gives way only to the bottom line of a mail, not to one added in transit.
    if (text.size() > 10 && (origin || !strstr(r.rheader, "VLMR")))
      snprintf(r.rheader, sizeof r.rheader, "%.60s", text.c_str());
  }
  if (std::string(callpart(r.address)) == cfg().boxcall) refresh_own(r, t);
  if (!hadr_write(f.rec(), n, r)) {
    trace(kTraceError, "update_hadr", "fwrite %s", r.address);
    return 0;
  }
  return 1;
}

int route_hadr(const hadr_route_t& rr, const char* session_call, const hadr_route_partner_t& p) {
  lastfunc("route_hadr");
  char logline[200];
  snprintf(logline, sizeof logline, "%-6.6s %-6.6s %s (%ld) %ld %-3d %-5ld", rr.call, session_call,
           format_time(rr.time, 12), long(rr.time), long(rr.version), rr.hops, long(rr.quality));
  wlog(logline, rr.call);
  int taken = 0;
  {
    hadr_files f;
    hadr_t r;
    uint32_t n = hadr_find(f, rr.call, r, false);
    const vtime_t now = clock_now();
    // Smaller is better and a tie counts as better. A stored 100 through another neighbour, one
    // day old, holds off a report of 150 but not one of 100; once older than three days it yields
    // to the 150 as well.
    bool better = rr.quality <= r.rquality;
    bool keep_old = strcmp(r.rneighbour, session_call) != 0 && !better && r.rquality != 0 &&
                    r.rtime >= now - 259200;
    bool stale = r.rtime > rr.time || (r.rtime == rr.time && !better);
    bool valid = rr.quality > 0 && rr.quality <= 32767 && rr.time <= now;
    // For a configured partner the report must be more than five hours past qsince, unless qreport
    // equals qsince. With qsince 100000 and qreport 105000, a report timed 110000 is refused and
    // one timed 118001 passes.
    bool partner_ok =
        !p.listed || (rr.time >= p.qsince && (rr.time - p.qsince > 18000 || p.qreport == p.qsince));
    if (n && !keep_old && !stale && valid && partner_ok) {
      r.rtime = rr.time;
      snprintf(r.rneighbour, sizeof r.rneighbour, "%.6s", session_call);
      r.bversion = rr.version;
      r.rhops = int16_t(rr.hops);
      r.rquality = rr.quality;
      if (hadr_write(f.rec(), n, r)) {
        wlog(" UPDATE HADR", rr.call);
        taken = 1;
      }
    }
  }
  wlog("\n", rr.call);
  return taken;
}

int wpupdate_hadr(const hadr_wp_t& w) {
  lastfunc("wpupdate_hadr");
  hadr_files f;
  hadr_t r;
  uint32_t n = hadr_find(f, w.address, r, false);
  if (!n || r.wptime >= w.time) return 0;
  r.wptime = w.time;
  if (w.address[0]) copy(r.address, sizeof r.address, w.address);
  bool changed = false;
  if (w.sysop && w.sysop[0]) {
    std::string s = upper(w.sysop).substr(0, 6);
    changed = s != r.sysop;
    copy(r.sysop, sizeof r.sysop, s.c_str());
  }
  int result = changed ? 1 : 0;
  if (w.hwkind && w.hwkind[0] && w.hwaddress && w.hwaddress[0]) {
    // The comparison uses the widths that are stored, so an overlong value that was cut on storing
    // does not look changed the next time.
    if (strncmp(r.hwkind, w.hwkind, 10) != 0 || strncmp(r.hwaddress, w.hwaddress, 49) != 0)
      result = changed ? 2 : 1;
    snprintf(r.hwkind, sizeof r.hwkind, "%.10s", w.hwkind);
    snprintf(r.hwaddress, sizeof r.hwaddress, "%.49s", w.hwaddress);
  }
  if (w.version && w.version[0]) {
    snprintf(r.version, sizeof r.version, "%.20s", w.version);
    r.bversion = w.bversion;
  }
  const vtime_t now = clock_now();
  // A new sysop with new hardware data gives 2 and leaves as 3; either alone gives 1 and leaves as
  // 2. An unchanged entry still gives 1 when wpchange is over 29 days old, so it is passed on now
  // and then.
  if (result != 0 || r.wpchange < now - kSilentSlot) {
    r.wpchange = now;
    ++result;
  }
  if (!hadr_write(f.rec(), n, r)) return 0;
  // The record is stored either way; beyond 50 hops the 0 only keeps the caller from passing the
  // entry on.
  return w.hops <= 50 ? result : 0;
}

}  // namespace velmora
