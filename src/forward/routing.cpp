// The routing decision over the destination table. A mail for a mailbox name goes to the
// partners of the longest matching destination; "*" destinations add partners for personal
// mail and, for bulletins, name what option-R partners receive exclusively.
#include "forward/routing.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/calls.h"
#include "config/config.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "kernel/task.h"
#include "store/accept.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace {

constexpr int kBestLenCall = 39;
constexpr size_t kFwdLineMaxUsed = 167;  // the list stays below 168 characters

void yield() { waitfor(kEventSlice); }

bool is_call(const std::string& s) {
  if (s.empty() || s.size() > size_t(kCallLen)) return false;
  char c[kCallLen + 1];
  snprintf(c, sizeof c, "%s", s.c_str());
  return callok(c) != 0;
}

// First component of an address: up to the first dot, cut at '-' when it holds the own call.
std::string first_component(const char* at) {
  std::string f(at, strcspn(at, "."));
  if (cfg().boxcall[0] && f.find(cfg().boxcall) != std::string::npos) f = f.substr(0, f.find('-'));
  for (auto& c : f) c = char(toupper(static_cast<unsigned char>(c)));
  return f;
}

void append_call(char* fwdline, const char* call) {
  size_t n = strlen(fwdline), c = strlen(call);
  if (n + c + 1 > kFwdLineMaxUsed) return;
  memcpy(fwdline + n, call, c);
  fwdline[n + c] = ' ';
  fwdline[n + c + 1] = 0;
}

struct sets_t {
  uint32_t best = 0;
  uint32_t star = 0;
  size_t bestlen = 0;
};

void match_destinations(const std::string& pattern, const std::string& first,
                        const std::string& rest, sets_t& s) {
  const fwd_table_t& t = fwdtable();
  for (int i = 0; i < t.dest_count(); ++i) {
    const std::string& d = t.dests[size_t(i)];
    const uint32_t mask = t.masks[size_t(i)];
    yield();
    if ((!pattern.empty() && d == pattern) || (d.size() > 1 && d[0] == '*' && d.substr(1) == first))
      s.star = mask;
    if (!mask) continue;
    // The mailbox named by its call wins wherever it stands in the table: an element of the
    // same length met before it (".ASIA" before "QX7AC") must not hide it.
    if (d == first && s.bestlen < kBestLenCall) {
      s.best = mask;
      s.bestlen = kBestLenCall;
      continue;
    }
    if (d.size() <= s.bestlen) continue;
    if (d == rest) {
      s.best = mask;
      s.bestlen = d.size();
    } else if (d.size() < rest.size() && (d[0] == '.' || destkind(d.c_str()) == kDestCall) &&
               rest.compare(rest.size() - d.size(), d.size(), d) == 0) {
      s.best = mask;
      s.bestlen = d.size();
    }
  }
}

// "**" and "prefix*" destinations for an address that matched nothing else.
void match_fallbacks(const std::string& head, sets_t& s) {
  const fwd_table_t& t = fwdtable();
  for (int i = 0; i < t.dest_count(); ++i) {
    const std::string& d = t.dests[size_t(i)];
    const uint32_t mask = t.masks[size_t(i)];
    if (d == "**") {
      if (s.bestlen == 0) s.best = mask;
      continue;
    }
    if (d.size() < 2 || d.back() != '*') continue;
    std::string prefix = d.substr(0, d.size() - 1);
    if (head.compare(0, prefix.size(), prefix) == 0 && prefix.size() > s.bestlen) {
      s.best = mask;
      s.bestlen = prefix.size();
    }
  }
}

// The active route of the address database; true when it names a configured partner.
bool active_route(const std::string& first, char* fwdline) {
  hadr_files f;
  hadr_t r;
  if (!hadr_find(f, first.c_str(), r, false)) return false;
  if (strstr(cfg().boxaddress, "DLNET") && strstr(r.address, "DLNET")) return false;
  const vtime_t now = clock_now();
  if (r.rquality <= 0 || r.rquality >= 32767 || r.rtime > now || r.rtime <= now - 259200)
    return false;
  if (!r.rneighbour[0]) return false;
  append_call(fwdline, r.rneighbour);
  return fwdpartner_find(r.rneighbour) >= 0;
}

void choose_partners(const sets_t& s, bool personal, char* fwdline) {
  const fwd_table_t& t = fwdtable();
  uint32_t best = s.best;
  for (int i = 0; i < t.partner_count; ++i) {
    const uint32_t bit = 1u << i;
    const fwdpartner_t& p = t.partners[size_t(i)];
    yield();
    if (s.star & bit) best &= ~bit;
    if (!((s.star | best) & bit)) continue;
    const bool r = fwd_has_option(p, 'R');
    if (personal || ((s.star & bit) && r) || ((best & bit) && !r)) append_call(fwdline, p.call);
  }
}

}  // namespace

int weiterleiten4(int mybbs_mode, const char* destination, header_t& h, const route_env_t& env,
                  int level) {
  lastfunc("weiterleiten4");
  h.fwdline[0] = 0;
  const bool personal = is_call(destination);
  if (h.at[0] && destkind(h.at) == kDestBad) return kRouteNone;
  if (personal && destkind(h.at) == kDestBoard) return kRouteNone;
  std::string first = first_component(h.at);
  if (is_call(first) && first == cfg().boxcall && env.fwd_session) h.at[0] = 0;
  if (personal && (!h.at[0] || mybbs_mode != 0)) {
    char home[40] = {};
    bool known = env.home_of && env.home_of(destination, home) && home[0];
    if (!h.at[0] && known) {
      snprintf(h.at, sizeof h.at, "%s", home);
    } else if (mybbs_mode == 1 && !known && h.at[0] && env.learn_home) {
      env.learn_home(destination, h.at);
    }
  }
  if (!h.at[0]) return personal ? kRouteNone : kRouteHere;
  first = first_component(h.at);
  std::string rest;
  if (is_call(first)) {
    if (first == cfg().boxcall) return kRouteHere;
    char full[kHadrAddrLen + 1];
    snprintf(full, sizeof full, "%s", h.at);
    expand_hadr(full, level);
    if (strchr(full, '.')) snprintf(h.at, sizeof h.at, "%s", full);
    char shortened[kHadrAddrLen + 1];
    snprintf(shortened, sizeof shortened, "%s", h.at);
    strip_hadr(shortened);
    // The rest is what follows the first dot: a region kept in fwd.vel as "#OTHER" (from
    // "#OTHER.USA.NOAM") is then the rest of "DB0XYZ.#OTHER.USA.NOAM" too.
    const char* dot = strchr(shortened, '.');
    rest = dot ? dot + 1 : shortened;
  } else {
    rest = h.at;
  }
  std::string pattern;
  if (!personal) pattern = "*" + std::string(destination).substr(0, 8);
  sets_t s;
  match_destinations(pattern, first, rest, s);
  // The active route serves mailboxes the configuration does not name: one named by its own
  // call (a partner, or a mailbox listed under one) keeps the partner it is listed with, so a
  // learned route never sends a partner's mail round a detour.
  const bool named = s.bestlen == kBestLenCall;
  if (is_call(first) && !named && active_route(first, h.fwdline)) return kRouteActive;
  if (!s.best) {
    std::string head(h.at, strcspn(h.at, "."));
    if (head.empty()) return kRouteNone;
    match_fallbacks(head, s);
    if (!s.best) return kRouteNone;
  }
  choose_partners(s, personal, h.fwdline);
  return h.fwdline[0] ? kRoutePartners : kRouteNone;
}

int weiterleiten(int mybbs_mode, const char* destination, header_t& h, const route_env_t& env) {
  lastfunc("weiterleiten");
  int r = weiterleiten4(mybbs_mode, destination, h, env, cfg().hadrstore);
  if (r || destkind(h.at) == kDestBad) return r;
  char saved[sizeof h.at];
  memcpy(saved, h.at, sizeof saved);
  char converted[sizeof h.at];
  memcpy(converted, h.at, sizeof converted);
  convat(converted);
  if (strcmp(converted, saved) != 0) {
    memcpy(h.at, converted, sizeof h.at);
    r = weiterleiten4(mybbs_mode, destination, h, env, 3);
    if (r) return r;
  }
  memcpy(h.at, saved, sizeof h.at);
  char home[40] = {};
  if (is_call(destination) && env.home_of && env.home_of(destination, home) && home[0]) {
    snprintf(h.at, sizeof h.at, "%s", home);
    r = weiterleiten4(mybbs_mode, destination, h, env, 3);
    if (r) return r;
    memcpy(h.at, saved, sizeof h.at);
  }
  return kRouteNone;
}

namespace {

bool home_from_db(const char* call, char* out) {
  char c[16];
  snprintf(c, sizeof c, "%s", call);
  if (strlen(c) > 6 || !callok(c)) return false;
  user_t u;
  if (!loaduser(c, u, false)) return false;
  snprintf(out, 40, "%s", u.mybbs);
  return true;
}

}  // namespace

route_env_t route_env_current() {
  route_env_t e;
  e.fwd_session = msess().fwd != kFwdUser;
  e.home_of = home_from_db;
  return e;
}

}  // namespace velmora
