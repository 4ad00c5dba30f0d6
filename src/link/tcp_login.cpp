// The TCP logins: a stranger is asked "Call:" and "Password:" under time limits and quotas,
// wrong passwords are answered slower and slower, and an outgoing link answers the far side's
// prompts with the own call and the route password.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/calls.h"
#include "config/config.h"
#include "db/user_db.h"
#include "kernel/trace.h"
#include "link/tcp_internal.h"
#include "platform/net.h"

namespace velmora {

namespace tcp_detail {

namespace {

struct login_check_t {
  bool (*has)(const char*) = nullptr;
  bool (*matches)(const char*, std::string_view) = nullptr;
};
login_check_t& checker() {
  static login_check_t s;
  return s;
}
bool has_password(const char* call) {
  return checker().has ? checker().has(call) : user_has_password(call);
}
bool password_matches(const char* call, std::string_view pw) {
  return checker().matches ? checker().matches(call, pw) : user_password_matches(call, pw);
}

std::string base_call(const conn_t& c) { return c.call.substr(0, c.call.find('-')); }

// A call sign as the station checks one (SSID aside): "X" or "HELLO" are no calls.
bool station_call(const std::string& call) {
  std::string base = call.substr(0, call.find('-'));
  char text[8];
  if (base.empty() || base.size() >= sizeof text) return false;
  snprintf(text, sizeof text, "%s", base.c_str());
  return callok(text) != 0;
}

// A caller without a login password learns whom to ask and how it is set.
std::string no_password_text(const std::string& call) {
  const char* sysop = cfg().sysopcall;
  return "Sorry, " + call +
         " has no password for logins over the Internet.\r\n"
         "Ask the sysop" +
         (sysop[0] ? " " + std::string(sysop) : std::string()) +
         " to set one for you; over radio or at the console you can\r\n"
         "set it yourself with ALTER PW.\r\n";
}

}  // namespace

// Login checks (they read the user database and may wait) and time-outs, in logind's task.
void tcp_driver::poll() {
  // Once the configuration names the sysop, the demo station gives it a password.
  if (demo_pending_ && tcp_demo_password()) demo_pending_ = false;
  int64_t now = now_ms();
  reap(now);
  backoff_.expire(now);
  for (auto& [h, c] : conns_) {
    if (c.ph == phase::check && now_ms() >= backoff_.ready_at(base_call(c), c.addr)) {
      // The check may wait: the entry stays while it runs, whatever its socket does.
      c.pinned = true;
      check_password(c);
      c.pinned = false;
    }
    if (c.deadline && now_ms() >= c.deadline) timeout(c);
  }
}

void tcp_driver::accept_all() {
  // The sockets are read once until another connection is taken: a flood of refused ones
  // costs no more than one look at them per round.
  bool taken_in = false;
  for (;;) {
    std::string addr;
    int fd = platform::tcp_accept(lfd_, &addr);
    if (fd < 0) return;
    const char* refusal = admission(addr);
    if (refusal && !taken_in) {
      take_in_waiting();
      taken_in = true;
      refusal = admission(addr);
    }
    conn_t* c = refusal ? nullptr : add(fd);
    taken_in = taken_in && !c;
    if (!c) {
      if (!refusal) refusal = "Sorry, all channels are busy.\r\n";
      (void)platform::net_write(fd, refusal, strlen(refusal));
      platform::net_close(fd);
      continue;
    }
    c->addr = addr;
    c->ph = phase::call;
    c->started = now_ms();
    c->deadline = c->started + conf_.first_line_ms;
    watch(*c);
    send_text(*c, "Call:");
    wake_poll();
  }
}

int tcp_driver::poll_due_ms() {
  if (demo_pending_) return kLogindPollMs;
  int64_t now = now_ms();
  int64_t due = -1;
  for (const auto& [h, c] : conns_) {
    int64_t at = c.deadline;
    if (c.ph == phase::check) at = std::max(now, backoff_.ready_at(base_call(c), c.addr));
    if (c.ph == phase::down && c.fd < 0)
      at = c.given ? std::max(c.closed_at, c.in.kept_until()) + kTombstoneMs : now;
    if (c.in.kept(now)) at = c.in.kept_until();
    if (at && (due < 0 || at < due)) due = at;
  }
  if (due < 0) return -1;
  return int(std::clamp<int64_t>(due - now, 0, INT32_MAX));
}

// A station that fell behind accepts a whole queue of connections at once, and those whose
// far side has already left still count until their sockets are read. Before a refusal for
// the quotas, the sockets of strangers and of closing links are read as their events would
// read them, so the ones that are gone are closed and make room.
void tcp_driver::take_in_waiting() {
  for (auto& [h, c] : conns_)
    if (c.fd >= 0 && (stranger(c.ph) || c.ph == phase::closing)) read_in(c);
}

// Why a new connection from `addr` is refused, or nullptr when it is taken.
const char* tcp_driver::admission(const std::string& addr) const {
  int open = 0, strangers = 0, here = 0;
  for (const auto& [h, c] : conns_) {
    open += c.fd >= 0;
    if (c.fd < 0 || !stranger(c.ph)) continue;
    ++strangers;
    here += c.addr == addr;
  }
  if (open >= kMaxConns || strangers >= kMaxStrangers) return "Sorry, all channels are busy.\r\n";
  if (here >= kMaxStrangersPerAddress)
    return "Sorry, too many logins from your address at once.\r\n";
  return nullptr;
}

void tcp_driver::login_bytes(conn_t& c, const std::string& data) {
  for (char ch : data) {
    if (c.ph != phase::call && c.ph != phase::password) return;
    if (ch == '\r') {
      login_line(c);
    } else if (ch == 8 || ch == 127) {
      if (!c.line.empty()) c.line.pop_back();
    } else if (static_cast<unsigned char>(ch) < 32) {
      c.control_typed = true;
    } else if (c.line.size() < kLineLimit) {
      c.line += ch;
    }
  }
}

void tcp_driver::login_line(conn_t& c) {
  std::string text;
  text.swap(c.line);
  bool control = c.control_typed;
  c.control_typed = false;
  if (c.ph == phase::call) {
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    std::string call = b == std::string::npos ? "" : l2_cleancall(text.substr(b, e - b + 1));
    if (call.empty() || !station_call(call)) {
      if (++c.tries >= 3) {
        send_text(c, "Invalid call sign.\r\n");
        start_close(c);
      } else {
        send_text(c, "Invalid call sign.\r\nCall:");
      }
      return;
    }
    c.call = call;
    c.ph = phase::password;
    c.deadline = c.started + conf_.login_ms;
    // The terminal shows no password: it leaves the echo to us, and we give none.
    telnet_offer_echo(c.rx_state, c.out);
    send_text(c, "Password:");
  } else {
    // A terminal that left the echo to us did not show the Return either, nor did a far side
    // that never answered the offer (a program typing its lines ahead of the prompts): the
    // line end puts what follows, a forward partner's SID above all, at the start of a line.
    // Only a terminal that refused the echo showed its own Return.
    bool agreed = c.rx_state.echo != telnet_echo::off;
    telnet_withdraw_echo(c.rx_state, c.out);
    send_text(c, agreed ? "\r\n" : "");
    c.password.swap(text);
    c.password_refused = control;
    c.ph = phase::check;
    // A check may have to wait for the pause of earlier failures of this call or address.
    c.deadline = now_ms() + kBackoffMaxMs + conf_.login_ms;
    if (up_.incoming) up_.incoming();  // logind's round runs the check
  }
}

void tcp_driver::check_password(conn_t& c) {
  std::string base = base_call(c);
  // The text is wiped whatever the outcome; it never reaches a log.
  std::string pw;
  pw.swap(c.password);
  // Both look-ups may wait; the far side may leave meanwhile.
  bool has = has_password(base.c_str());
  bool right = has && !c.password_refused && password_matches(base.c_str(), pw);
  for (auto& ch : pw) ch = 0;
  if (c.fd < 0 || c.ph != phase::check) return;
  if (!has) {
    send_text(c, no_password_text(c.call).c_str());
    trace(kTraceNote, "tcp", "%s from %s refused: no login password", c.call.c_str(),
          c.addr.c_str());
    pwlog(base.c_str(), "TCP", "tcp login without password");
    start_close(c);
  } else if (!right) {
    int failures = 0;
    int64_t pause = backoff_.failed(base, c.addr, now_ms(), failures);
    trace(kTraceNote, "tcp", "%s from %s: wrong password, %d failures, next check after %lld ms",
          c.call.c_str(), c.addr.c_str(), failures, static_cast<long long>(pause));
    pwlog(base.c_str(), "TCP", "tcp password failure");
    c.ph = phase::failed;
    c.deadline = now_ms() + pause;
  } else {
    backoff_.succeeded(base);
    if (!l2_textfield(c.call, c.desc.remote)) {
      start_close(c);
    } else {
      snprintf(c.desc.uplink, sizeof c.desc.uplink, "TCP");
      c.desc.verified = true;
      c.ph = phase::waiting;
      c.deadline = now_ms() + conf_.offer_ms;
      if (up_.incoming) up_.incoming();
    }
  }
}

namespace {

// The word a far side's prompt asks with: the last word before a closing ':', lower case
// ("Callsign : " gives "callsign"); empty when the text does not end in a prompt.
std::string prompt_word(const std::string& text) {
  std::string low;
  for (char ch : text) low += char(tolower(static_cast<unsigned char>(ch)));
  auto trim = [&] {
    while (!low.empty() && (low.back() == ' ' || low.back() == '\r' || low.back() == '\n'))
      low.pop_back();
  };
  trim();
  if (low.empty() || low.back() != ':') return "";
  low.pop_back();
  trim();
  size_t b = low.find_last_of(" \r\n\t>");
  return b == std::string::npos ? low : low.substr(b + 1);
}

}  // namespace

void tcp_driver::peer_prompt(conn_t& c, const std::string& data) {
  c.line += data;
  if (c.line.size() > kPromptLimit) {
    // So much without a prompt: the far side talks to us as it is.
    become_up(c, c.line);
    return;
  }
  static const char* const kCallWords[] = {"call", "callsign", "login", "user", "username"};
  std::string word = prompt_word(c.line);
  bool call_prompt = false;
  for (const char* w : kCallWords) call_prompt = call_prompt || word == w;
  if (!c.answered_call && call_prompt) {
    c.answered_call = true;
    c.line.clear();
    c.out += c.answer_call + "\r\n";
    write_out(c);
    c.deadline = now_ms() + kPeerPromptMs;
    // Without a password to give, whatever follows is the far side's session.
    if (c.route_password.empty()) become_up(c, "");
  } else if (word == "password" && !c.route_password.empty()) {
    c.line.clear();
    c.out += c.route_password + "\r\n";
    write_out(c);
    become_up(c, "");
  }
}

void tcp_driver::become_up(conn_t& c, const std::string& pending) {
  c.ph = phase::up;
  c.deadline = 0;
  c.in.data += pending;
  c.line.clear();
  notify(c);
}

void tcp_driver::timeout(conn_t& c) {
  switch (c.ph) {
    case phase::peerlogin:
      // No (more) prompt: the far side talks to us as it is; what it said is data.
      become_up(c, c.line);
      break;
    case phase::waiting:
    case phase::listened:
      send_text(c, "Sorry, all channels are busy.\r\n");
      start_close(c);
      break;
    case phase::failed:
      send_text(c, "Wrong call sign or password.\r\n");
      start_close(c);
      break;
    case phase::call:
    case phase::password:
    case phase::check:
    case phase::connecting:
      start_close(c);
      break;
    case phase::closing:
      close_now(c);
      break;
    default:
      c.deadline = 0;
      break;
  }
}

}  // namespace tcp_detail

void tcp_set_login_check(bool (*has)(const char*), bool (*matches)(const char*, std::string_view)) {
  tcp_detail::checker().has = has;
  tcp_detail::checker().matches = matches;
}

}  // namespace velmora
