// The two ways a forward session comes about: the forward job that calls a partner (fwdsend:
// SSID alternation, hops, "=" script lines, the failure count and the NO LINK report) and a
// partner's login (fwdmainloop); both end in the hand-over to a protocol after the SIDs.
#include "session/fwd_session.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/hadr_db.h"
#include "forward/fwd_start.h"
#include "forward/sid.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "session/ascii_fwd.h"
#include "session/command.h"
#include "session/login.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/task_listing.h"
#include "session/wp.h"
#include "store/disk_guard.h"
#include "util/callsign.h"
#include "util/time.h"

namespace velmora {

namespace {

constexpr unsigned kScriptLineMs = 1241;
constexpr int32_t kNoLink = 32767;

// Per task: whether the own SID offered the batch protocol.
struct task_state_t {
  uint32_t serial = 0;
  bool batch = false;
};
struct session_state_t {
  fwd_protocol_fn batch = nullptr;
  std::array<task_state_t, kMaxTasks + 1> tasks{};
};
session_state_t g_fs;

task_state_t& mine() {
  int tid = t_tid();
  size_t slot = (tid < 0 || tid >= kMaxTasks) ? size_t(kMaxTasks) : size_t(tid);
  task_t* t = tid >= 0 ? t_task(tid) : nullptr;
  uint32_t serial = t ? t->serial : 0;
  task_state_t& st = g_fs.tasks[slot];
  if (st.serial != serial) st = task_state_t{serial, false};
  return st;
}

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The own call of the next connection to the partner, and the alternation of its SSID.
std::string own_call(fwdpartner_t& p) {
  std::array<std::string, kMaxOwnCalls> calls;
  std::string own = l2_owncalls(calls) > 0 ? calls[0] : cfg().boxcall;
  own = own.substr(0, own.find('-'));
  if (p.ssid) own += "-" + std::to_string(p.ssid);
  unsigned base = cfg().fwdssid;
  unsigned next = p.ssid == base ? base + 1 : base;
  if (next >= 16) next = 1;
  p.ssid = uint8_t(next);
  return own;
}

// The fourth failed connect in a row: the partner counts as unreachable.
void report_no_link(fwdpartner_t& p) {
  vtime_t now = clock_now();
  p.qsince = now;
  p.qreport = now;
  p.quality = kNoLink;
  char line[200];
  snprintf(line, sizeof line, "M %-6.6s %-6.6s %s (%ld) %ld 1   %-5ld NO LINK\n", p.call,
           cfg().boxcall, format_time(now, 12), long(now), 10L, long(kNoLink));
  wlog(line, p.call);
  wlog("D ", p.call);
  // The White Pages route report: the address database takes the dead link over and the
  // route line goes to the partners that take "$WP".
  wprec_t r;
  snprintf(r.call, sizeof r.call, "%s", p.call);
  r.time = now;
  r.hops = 1;
  r.version = kWpVersion;
  r.quality = kNoLink;
  (void)wp_route(r);
}

// The "=" hop: its lines, separated by "=", sent 1241 ms apart; an empty one ends them.
void script_lines(const std::string& hop) {
  size_t pos = 1;
  bool first = true;
  while (pos <= hop.size()) {
    size_t end = hop.find('=', pos);
    std::string line = hop.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    line = trim(line);
    if (line.empty()) break;
    if (!first) wdelay(kScriptLineMs);
    first = false;
    fwd_putline(line.c_str());
    if (end == std::string::npos) break;
    pos = end + 1;
  }
}

// The hops after the first; false when one failed.
bool further_hops(const std::string& path, char* buf) {
  size_t slash = path.find('/');
  while (slash != std::string::npos) {
    size_t next = path.find('/', slash + 1);
    std::string hop =
        path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    slash = next;
    size_t k = hop.find_first_not_of(' ');
    if (k == std::string::npos) continue;
    hop = hop.substr(k);
    bool percent = hop[0] == '%';
    if (percent) hop = hop.substr(1);
    if (!hop.empty() && hop[0] == '=') {
      script_lines(trim(hop));
    } else {
      std::string c = "C " + trim(hop);
      fwd_putline(c.c_str());
    }
    flushout();
    lastcmd(trim(hop).c_str());
    if (!waitconnect(buf, percent)) return false;
  }
  return true;
}

// A White Pages mail for the partner when one is due, in the form its SID asks for.
void offer_white_pages() {
  session_t* s = cur_session();
  if (!s) return;
  wp_peer_t peer;
  peer.call = s->call;
  peer.wprot_sid = has_opt(s->sid, 'W');
  (void)gen_wpmail(peer);
}

// SID, prompt, own SID and the protocol of a connected outgoing link.
void outgoing_exchange(fwdpartner_t* p, vtime_t start, char* buf) {
  lastcmd("wait_for_sid");
  if (!sidauswert(buf)) return;
  lastcmd("wait_pr1");
  if (!waitfwdprompt(buf)) return;
  // linkok and the reset of failcount wait for the partner's first line after the own SID
  // (fwd_getline): a partner that refuses it ("***") or hangs up is no working link, is not
  // called again for every mail stored, and its failures go on counting towards NO LINK.
  cur_session()->sidanswer = kSidAnswerAwaited;
  if (!putsid(true)) return;
  p = fwd_partner();
  vtime_t now = clock_now();
  p->lastout = now;
  p->outcount++;
  p->rtt = int32_t(now - start + 1);
  offer_white_pages();
  fwd_run_protocol(true);
}

}  // namespace

void set_fwd_batch_protocol(fwd_protocol_fn fn) { g_fs.batch = fn; }

bool fwd_batch_offered() {
  session_t* s = cur_session();
  if (!g_fs.batch || !s) return false;
  // A partner marked -A in fwd.vel is served in ASCII only.
  int i = fwdpartner_find(s->call);
  bool ascii_only = i >= 0 && fwd_has_option(*fwdpartner(i), 'A');
  return mine().batch = !ascii_only;
}

fwdpartner_t* fwd_partner() {
  session_t* s = cur_session();
  return fpara(s->call, s->fwd);
}

void fwd_run_protocol(bool outgoing) {
  session_t* s = cur_session();
  bool batch = g_fs.batch && mine().batch && sid_has(s->sid, 'F');
  if (batch) {
    fwdtrace("---- ", outgoing ? "[FBB Fwd outgoing connection]" : "[FBB Fwd incoming connection]",
             '-');
    g_fs.batch(outgoing);
    return;
  }
  fwdtrace("---- ", outgoing ? "[RLI Fwd outgoing connection]" : "[RLI Fwd incoming connection]",
           '-');
  if (outgoing) {
    char buf[130];
    lastcmd("wait_pr2");
    if (!waitfwdprompt(buf)) return;
  }
  ascii_fwdmachine(outgoing);
}

void fwdsend(char* arg) {
  lastfunc("fwdsend");
  session_t* s = cur_session();
  // A box closed by a full disk opens again on its own round once there is room.
  (void)disk_reopen();
  if (!s || cfg().disable == 1) return;
  s->nopaging = 1;
  s->job = kFwdJobSetup;
  std::string call = upper(trim(arg ? arg : "")).substr(0, 6);
  snprintf(s->call, sizeof s->call, "%s", call.c_str());
  s->fwd = fwdpartner_find(s->call) >= 0 ? kFwdPartner : kFwdStation;
  if (fwd_busy(s->call)) {
    s->call[0] = 0;
    return;
  }
  fwdpartner_t* p = fwd_partner();
  std::string own = own_call(*p);
  std::string path = p->path;
  std::string first = trim(path.substr(0, path.find('/')));
  p->linkok = 0;
  trace(kTraceRoutine, "fwdsend", "%s (%s > %s)", call.c_str(), own.c_str(), first.c_str());
  lastcmd("fwd_connect");
  vtime_t start = clock_now();
  p->failcount++;
  char c[8];
  snprintf(c, sizeof c, "%s", call.c_str());
  if (callok(c) && p->failcount == 4) report_no_link(*p);
  if (first.empty() || !makeconn(own.c_str(), first.c_str())) {
    fwdtrace("---- ", "connect failed", '-');
    cur_session()->call[0] = 0;
    return;
  }
  l2_attach();
  cur_session()->call[0] = 0;
  mblogin(call.c_str(), kLoginForward, "");
  s = cur_session();
  if (!s->call[0]) return;
  s->job = kFwdJobSetup;
  s->nopaging = 1;
  fwdtrace("---- ", "connect ok", '-');
  if (cfg().fwdtimeout) t_setkilltime(cfg().fwdtimeout);
  char buf[130];
  if (further_hops(path, buf)) {
    p = fwd_partner();
    if (fwd_has_option(*p, 'F')) {
      fwd_putline("");
      flushout();
    }
    outgoing_exchange(p, start, buf);
  } else {
    mblogout(kLogoutDisconnect);
    return;
  }
  mblogout(kLogoutRegular);
}

void fwdmainloop() {
  lastfunc("fwdmainloop");
  session_t* s = cur_session();
  s->nopaging = 1;
  s->job = kFwdJobLogin;
  trace(kTraceRoutine, "fwdlogin", "%s via %s", s->call, s->uplink);
  fwdtrace("---- ", "login", '-');
  fwdpartner_t* p = fwd_partner();
  p->lastin = clock_now();
  p->incount++;
  s = cur_session();
  if (countcall(s->call, kFwdJobLogin, false)) return;
  if (fwd_has_option(*p, 'F')) {
    fwd_putline("");
    flushout();
  }
  if (!putsid(false)) return;
  lastcmd("rx_wait_sid");
  if (cfg().fwdtimeout) t_setkilltime(cfg().fwdtimeout);
  if (!fwd_has_option(*fwd_partner(), 'P')) fwd_putline(">");
  flushout();
  char buf[130];
  if (!sidauswert(buf)) return;
  offer_white_pages();
  fwd_run_protocol(false);
}

void fwd_connect_job(const char* call) {
  (void)t_fork(kForkSession | kForkBackground, 0, fwdsend, call);
}

namespace {

// F>: a station that is not a configured partner turns its session into a forward session.
void cmd_fwdmode(char*, int) {
  session_t* s = cur_session();
  s->fwd = kFwdStation;
  fwdmainloop();
  cur_session()->quit = 1;
}

}  // namespace

void fwd_session_install() {
  (void)register_command_handler("F>", cmd_fwdmode);
  set_fwd_connect(fwd_connect_job);
}

}  // namespace velmora
