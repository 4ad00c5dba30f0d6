// PATH, FIND, FWDCHECK and the H-address listings.
#include "forward/route_display.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/messages.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "forward/routing.h"
#include "kernel/task.h"
#include "store/mail_ctx.h"
#include "util/callsign.h"
#include "util/options.h"
#include "util/time.h"
#include "util/words.h"

namespace velmora {

namespace {

// Start value of smallest_delay: it is the result when no named slot holds a smaller delay.
constexpr int32_t kNoDelay = 8640000;

void yield() { waitfor(kEventSlice); }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Output is cut silently at 319 characters, so a caller with longer text has to join several
// results, as show_hadr does.
std::string fmt(const char* f, ...) {
  char buf[320];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Option letters map to bits from A = bit 0, so 'R' tests bit 17 (0x20000). Only capitals A to Z
// are valid.
bool opt(uint32_t options, char c) { return options & (1u << (c - 'A')); }

void upcase(char* s) {
  for (; *s; ++s) *s = char(toupper(static_cast<unsigned char>(*s)));
}

// Skips one '@' and the spaces on either side of it: " @ ABC" gives "ABC". The result points into
// the caller's buffer, which showpath and fwdcheck then edit in place.
char* skip_at(char* p) {
  while (*p == ' ') ++p;
  if (*p == '@') ++p;
  while (*p == ' ') ++p;
  return p;
}

// Routes the text as destination and `at`, as a user's mail to it would be.
int route_text(const char* text, const char* destination) {
  // The header belongs to the shared mail context, so each call overwrites the last result.
  // Callers must read `at` and `fwdline` from it before routing anything else.
  header_t& h = mctx().hdr;
  snprintf(h.at, sizeof h.at, "%.39s", text);
  h.at[strcspn(h.at, " ")] = 0;
  return weiterleiten(0, destination, h, route_env_current());
}

bool listed(const char* call) { return call[0] && fwdpartner_find(call) >= 0; }

// Takes the minimum over every named slot, including neighbours that are not forward partners and
// get no row. With delays 300 (not a partner) and 500 (partner), the only row shows +200.
int32_t smallest_delay(const hadr_t& r) {
  int32_t m = kNoDelay;
  for (int i = 0; i < kHadrSlots; ++i)
    if (r.neighbour[size_t(i)][0] && r.delay[size_t(i)] < m) m = r.delay[size_t(i)];
  return m;
}

std::string neighbour_row(const hadr_t& r, int i, int32_t m) {
  size_t s = size_t(i);
  std::string upd = format_duration(int32_t(clock_now() - r.heard[s]), 1);
  std::string dly = format_duration(r.delay[s] - m, 1);
  return fmt("%-9s%6d%7s%7s%5d\n", r.neighbour[s].data(), r.count[s], upd.c_str(), dly.c_str(),
             r.hops[s]);
}

// The files are held only during the lookup; the record stays usable afterwards because it lives
// in the caller's `r`.
bool find_record(const char* address, hadr_t& r) {
  hadr_files f;
  return hadr_find(f, address, r, false) != 0;
}

}  // namespace

// Prints nothing when the address has no record. A false return from `out` ends the listing at
// once, here and in the functions below.
void show_hadr(const char* address, uint32_t options, const fwd_sink& out) {
  hadr_t r;
  if (!find_record(address, r)) return;
  std::string s = fmt("\nH-Addr:      %s\n", r.address) + fmt("R-Header:    %s\n", r.rheader);
  if (r.lastbid[0]) s += fmt("Last BID:    %s\n", r.lastbid);
  if (r.lastboard[0]) s += fmt("Last Board:  %s\n", r.lastboard);
  if (r.lastuser[0]) s += fmt("Last User:   %s\n", r.lastuser);
  s += fmt("Header Date: %s\n", format_time(r.hdate, 12));
  if (r.sysop[0]) {
    char call[8];
    // The user lookup gets the call cut to 7 characters, while the line below prints it as stored.
    snprintf(call, sizeof call, "%s", r.sysop);
    user_t u;
    const char* name = loaduser(call, u, false) ? u.name : "";
    s += fmt("Sysop:       %s %s\n", r.sysop, name);
  }
  if (r.hwkind[0] && r.hwaddress[0]) s += fmt("HW-Address:  %s: %s\n", r.hwkind, r.hwaddress);
  if (r.bversion && r.version[0] && r.wptime)
    s += fmt("BVersion:    %ld %s (%s)\n", long(r.bversion), r.version, format_time(r.wptime, 12));
  if (r.bulletins) s += fmt("Bulletins:   %ld\n", long(r.bulletins));
  if (r.usermails) s += fmt("Usermails:   %ld\n", long(r.usermails));
  if (!out(s)) return;
  const int32_t m = smallest_delay(r);
  bool head = false;
  for (int i = 0; i < kHadrSlots; ++i) {
    if (!listed(r.neighbour[size_t(i)].data())) continue;
    // The heading travels with the first listed neighbour, so a record without any forward partner
    // gets no empty table.
    std::string row = head ? "" : "Neighbour Count Update +Delay Hops\n";
    head = true;
    if (!out(row + neighbour_row(r, i, m))) return;
  }
  // A zero rtime hides this block, which is the state edit_hadr leaves behind with option W.
  if (opt(options, 'R') && r.rtime)
    out(fmt("WPROT Routing Info:\n%-6.6s hops: %d, quality: %ld (%s)\n", r.rneighbour, r.rhops,
            long(r.rquality), format_time(r.rtime, 12)));
}

// Modes 1 and 2 read options and give the worded answer; other modes leave options at 0 and print
// little more than the partner list. The record follows in mode 2, and in mode 1 only with option
// A.
void showpath(char* arg, int mode, bool sysop, const fwd_sink& out) {
  uint32_t options = 0;
  if (mode == 1 || mode == 2) {
    optmasks_t m;
    getoptions(arg, m);
    options = m.on;
    // S is tested before E, so browsing wins if both are given. E from a non-sysop is ignored and
    // the path is shown as usual.
    if (opt(options, 'S')) {
      browse_hadr(arg, options, out);
      return;
    }
    if (sysop && opt(options, 'E')) {
      edit_hadr(options, arg, out);
      return;
    }
  }
  char* p = skip_at(arg);
  if (!*p) {
    out(msgf(17));
    return;
  }
  upcase(p);
  p[strcspn(p, " ")] = 0;
  // The same word serves as destination and as `at`, unlike in browse_hadr, which routes with a
  // fixed destination.
  int r = route_text(p, p);
  const header_t& h = mctx().hdr;
  std::string s;
  if (mode == 1 || mode == 2 || r == kRouteNone) s += msgf(12, h.at);
  if (r == kRouteNone) {
    s += msgf(13);
  } else if (r == kRoutePartners || r == kRouteActive) {
    if (mode == 1 || mode == 2) s += msgf(14);
    // A list of 38 characters or more starts on a line of its own.
    if (strlen(h.fwdline) > 37) s += ":\n";
    s += h.fwdline;
    if (r == kRouteActive) s += " (Active Routing)";
    s += "\n";
  } else if (r == kRouteHere && (mode == 1 || mode == 2)) {
    s += msgf(16);
  }
  if (!out(s)) return;
  if (mode == 2 || (mode == 1 && opt(options, 'A'))) show_hadr(p, options, out);
}

// Sets the partner line that routing yields now against the listed neighbours with the fewest hops
// in the address record, and prints a hint when the two texts differ.
void fwdcheck(char* arg, const fwd_sink& out) {
  optmasks_t m;
  getoptions(arg, m);
  const uint32_t options = m.on;
  char* p = skip_at(arg);
  if (!*p) return;
  upcase(p);
  p[strcspn(p, " ")] = 0;
  int r = route_text(p, p);
  if (r == kRouteNone || r == kRouteHere) {
    out(fmt("%s ", p) + msgf(r == kRouteNone ? 13 : 16));
    return;
  }
  // The cut at 199 keeps the labelled line within the limit of fmt. Trailing spaces go because the
  // comparison at the end is textual.
  std::string current = std::string(mctx().hdr.fwdline).substr(0, 199);
  while (!current.empty() && current.back() == ' ') current.pop_back();
  std::string best;
  hadr_t rec;
  if (find_record(p, rec)) {
    if (!out(fmt("Fwd-Check:        %s (%s)\n\n", p, rec.address))) return;
    const int32_t mn = smallest_delay(rec);
    int d = 1000;
    bool head = false;
    for (int i = 0; i < kHadrSlots; ++i) {
      const char* n = rec.neighbour[size_t(i)].data();
      if (!listed(n)) continue;
      if (opt(options, 'A')) {
        if (!out(std::string(head ? "" : "Neighbour Count Update +Delay Hops\n") +
                 neighbour_row(rec, i, mn)))
          return;
        head = true;
      }
      // Ties are appended and a smaller hop count starts the list afresh: hops 3, 2, 2 for A, B, C
      // give "A", then "B", then "B C".
      if (rec.hops[size_t(i)] == d) {
        best += std::string(" ") + n;
      } else if (rec.hops[size_t(i)] < d) {
        d = rec.hops[size_t(i)];
        best = n;
      }
    }
    if (opt(options, 'A')) out("\n");
  }
  std::string s = fmt("Current Routing:        %s\n", current.c_str()) +
                  fmt("Possible best Routing:  %s\n", best.c_str());
  if (current != best) s += "\nChange fwd.vel or switch on autorouter!\n";
  out(s);
}

// Only one change is made per call, the first set option in the order D, W, H, A, T. Without any
// of them a record that is found is written back as read and then shown.
void edit_hadr(uint32_t options, const char* arg, const fwd_sink& out) {
  const vtime_t now = clock_now();
  char key[kHadrAddrLen + 1] = {};
  const char* rest = getword(arg, key, kHadrAddrLen);
  upcase(key);
  {
    // This block ends the life of the file handles before show_hadr looks the record up through
    // its own.
    hadr_files f;
    hadr_t r;
    uint32_t n = hadr_find(f, key, r, false);
    if (n) {
      if (opt(options, 'D')) {
        // The record is blanked in place, not removed; browse_hadr skips records with an empty
        // address.
        r.address[0] = r.rheader[0] = 0;
      } else if (opt(options, 'W')) {
        r.rtime = r.rreserved = 0;
        snprintf(r.rneighbour, sizeof r.rneighbour, "%.6s", key);
        r.bversion = 10;
        r.rhops = 1;
        r.rquality = 0;
      } else if (opt(options, 'H')) {
        snprintf(r.rheader, sizeof r.rheader, "%.60s", rest);
        r.hdate = now;
      } else if (opt(options, 'A')) {
        snprintf(r.address, sizeof r.address, "%.39s", key);
        r.hdate = now;
      } else if (opt(options, 'T')) {
        char date[40];
        snprintf(date, sizeof date, "%s", rest);
        r.hdate = parse_date(date);
      }
      (void)hadr_write(f.rec(), n, r);
    } else if (opt(options, 'A')) {
      // Reached only after the plain lookup found nothing. Nothing is written if this one returns
      // 0 as well.
      if (uint32_t k = hadr_find(f, key, r, true)) {
        r.hdate = now;
        (void)hadr_write(f.rec(), k, r);
      }
    } else {
      out(fmt("edit_hadr: %s not found.\n", key));
    }
  }
  show_hadr(key, options, out);
}

namespace {

struct browse_counts_t {
  long routed[5] = {};  // by routing result 0, 1, 2, 4 (slot 3 unused)
  unsigned searched = 0, found = 0;
};

// Tests R, then F, then H, the same precedence as browse_row; change both together or the columns
// no longer match the heading.
std::string browse_head(uint32_t options) {
  if (opt(options, 'R'))
    return "   Time  Address                                 Forward  Qlty Hops\n";
  std::string s = "Mails Since Address";
  if (opt(options, 'F')) return s + "                                Forward\n";
  if (opt(options, 'H')) return s + "                Header\n";
  return s + "/Header\n";
}

// `route` counts only with option F. The partner list comes from the mail context, so the row must
// be built before the next route_text call.
std::string browse_row(const hadr_t& r, int route, uint32_t options) {
  const vtime_t now = clock_now();
  const char* list = mctx().hdr.fwdline;
  if (opt(options, 'R'))
    return fmt("%7s: %-39s %-6.6s  %5ld %3d\n", format_duration(int32_t(now - r.rtime), 1),
               r.address, list, long(r.rquality), r.rhops);
  vtime_t latest = 0;
  for (int i = 0; i < kHadrSlots; ++i)
    if (r.neighbour[size_t(i)][0] && r.heard[size_t(i)] > latest) latest = r.heard[size_t(i)];
  std::string since = format_duration(int32_t(now - latest), 1);
  long mails = long(r.bulletins) + long(r.usermails);
  std::string s = opt(options, 'H') ? fmt("%5ld%5s: %-22.22s", mails, since.c_str(), r.address)
                                    : fmt("%5ld%5s: %-39s", mails, since.c_str(), r.address);
  if (opt(options, 'F')) {
    switch (route) {
      case kRouteNone:
        return s + "-unknown-\n";
      case kRoutePartners:
        return s + list + "\n";
      case kRouteHere:
        return s + "-here-\n";
      case kRouteActive:
        return s + fmt("%s (Active Routing)\n", list);
      default:
        return s + "???\n";
    }
  }
  if (opt(options, 'H')) return s + fmt(" %1.44s\n", r.rheader);
  return s + fmt("\n            %1.44s\n", r.rheader);
}

}  // namespace

void browse_hadr(const char* text_in, uint32_t options, const fwd_sink& out) {
  char text[80];
  const char* t0 = text_in;
  while (*t0 == ' ') ++t0;
  snprintf(text, sizeof text, "%s", t0);
  upcase(text);
  text[strcspn(text, "\r\n")] = 0;
  guarded_file f(kHadrFile, "lrb");
  if (!f) return;
  browse_counts_t c;
  bool shown_any = false;
  unsigned char raw[kHadrRecordSize];
  // Reading starts at the second record-sized slot; the first is not treated as an address record.
  fseek(f.get(), long(kHadrRecordSize), SEEK_SET);
  while (fread(raw, 1, kHadrRecordSize, f.get()) == kHadrRecordSize) {
    hadr_t r;
    if (!hadr_decode(raw, r) || !r.address[0]) continue;
    ++c.searched;
    // P limits the search to addresses and H to headers, so a text with both matches nothing. With
    // R every record passes here, as the text is compared with the partner list further down.
    bool match = !text[0] || opt(options, 'R') ||
                 (!opt(options, 'P') && stristr(r.rheader, text)) ||
                 (!opt(options, 'H') && stristr(r.address, text));
    if (match) {
      int route = -1;
      if (opt(options, 'F') || opt(options, 'R')) {
        // Routing runs in the middle of the scan, so the position is restored to make the next
        // fread continue with the following record.
        long pos = ftell(f.get());
        route = route_text(r.address, "3DA");
        fseek(f.get(), pos, SEEK_SET);
        if (route >= 0 && route <= 4) ++c.routed[route];
      }
      bool skip = opt(options, 'R') && route != kRouteActive;
      // R keeps only actively routed records. N keeps only unroutable ones and needs F to know
      // them; without F it hides every row.
      bool shown = !skip && (!opt(options, 'N') || (opt(options, 'F') && route == kRouteNone));
      if (opt(options, 'R') && text[0] && !strstr(mctx().hdr.fwdline, text)) shown = false;
      // Counted before N, C and the partner text of R take effect, so "found" can exceed the rows
      // shown; with C just the totals appear.
      if (!skip) ++c.found;
      if (shown && !opt(options, 'C')) {
        std::string s = shown_any ? "" : browse_head(options);
        shown_any = true;
        if (!out(s + browse_row(r, route, options))) return;
      }
    }
    yield();
  }
  std::string s;
  if (opt(options, 'F') && shown_any)
    s += fmt("%ld active-routing, %ld fwd, %ld unknown, %ld nofwd, ", c.routed[4], c.routed[1],
             c.routed[0], c.routed[2]);
  s += fmt("\n%u searched, %u found.\n", c.searched, c.found);
  out(s);
}

}  // namespace velmora
