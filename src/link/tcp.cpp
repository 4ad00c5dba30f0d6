// The TCP back end: users and partners log in over telnet with call sign and password before
// logind sees them; outgoing connects reach a call through the route table of link.vel.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "config/station.h"
#include "db/user_db.h"
#include "kernel/startup.h"
#include "kernel/trace.h"
#include "link/link_config.h"
#include "link/telnet.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/net.h"

namespace velmora {

namespace {

constexpr int kMaxConns = 100;       // sockets at most; more are told "busy" at once
constexpr int kLoginMs = 60000;      // time for the whole login dialogue
constexpr int kFailDelayMs = 2000;   // a wrong password is answered after this pause
constexpr int kPeerPromptMs = 3000;  // an outgoing link without a login prompt is up then
constexpr int kTombstoneMs = 30000;  // a closed handle is not reused before this
constexpr size_t kOutLimit = 8192;   // no room above this many unsent bytes
constexpr size_t kLineLimit = 64;    // login lines longer than this are cut
constexpr size_t kRxLimit = 65536;   // unread bytes at most; then the socket is not read

enum class phase {
  call,        // "Call:" asked
  password,    // "Password:" asked
  check,       // password line complete, checked by poll()
  failed,      // answer pending, then close
  waiting,     // checked; offered to logind
  listened,    // handed out by listen, not yet accepted
  connecting,  // outgoing TCP connect under way
  peerlogin,   // answering the far side's prompts
  up,
  closing,  // sending what is left, then close
  down,
};

struct conn_t {
  class tcp_driver* drv = nullptr;
  uint16_t handle = 0;
  int fd = -1;
  phase ph = phase::down;
  bool incoming = true;
  bool transparent = false;
  telnet_rx_t rx_state;
  std::string line;  // login line being typed, or prompt text of the far side
  std::string call;  // checked call of the login
  std::string password;
  bool control_typed = false;     // a control character came in the login line being typed
  bool password_refused = false;  // the password held one: refused, never read without it
  int tries = 0;
  std::string wire;      // bytes as they came, not yet decoded
  std::string rx;        // decoded data for the mailbox
  std::string block;     // block handed out
  std::string out;       // wire bytes not yet written
  int64_t deadline = 0;  // of the current phase
  int64_t closed_at = 0;
  l2desc_t desc;
  std::string route_password;
  std::string answer_call;
  bool answered_call = false;
};

int64_t now_ms() { return platform::clock().monotonic_ms(); }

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

int& listen_port() {
  static int port = 0;
  return port;
}

void on_conn(int fd, short ev, void* arg);
void on_listen(int fd, short ev, void* arg);

class tcp_driver final : public l2_driver {
 public:
  explicit tcp_driver(const link_config_t& c) : conf_(c) {}
  ~tcp_driver() override { release(); }

  std::string_view kind() const override { return "tcp"; }
  bool open(const l2_notify_t& n) override {
    up_ = n;
    std::string err;
    lfd_ = platform::tcp_listen(conf_.tcp_host.c_str(), conf_.tcp_port, err);
    if (lfd_ < 0) {
      trace(kTraceError, "tcp", "%s", err.c_str());
      return false;
    }
    platform::watch_fd(lfd_, platform::kPollIn, on_listen, this);
    listen_port() = platform::tcp_local_port(lfd_);
    // Only a call with a login password gets in: the hint says where that comes from.
    std::string where = "over TCP with telnet " + conf_.tcp_host + " " + std::to_string(listen_port());
    if (start_options().demo) {
      station_add_login_hint(
          "tcp", where + ": the sysop's call sign, then the password in demopw.vel (change it "
                         "with ALTER PW)");
      demo_pending_ = true;
    } else {
      station_add_login_hint("tcp", where + ": your call sign, then your login password");
    }
    trace(kTraceNote, "tcp", "listening on %s:%d", conf_.tcp_host.c_str(),
          platform::tcp_local_port(lfd_));
    return true;
  }
  void release() override {
    for (auto& [h, c] : conns_) close_now(c);
    conns_.clear();
    if (lfd_ >= 0) {
      platform::unwatch_fd(lfd_);
      platform::net_close(lfd_);
      lfd_ = -1;
      station_drop_login_hint("tcp");
    }
  }
  std::string version() const override { return "tcp"; }

  int state(uint16_t h) override {
    conn_t* c = get(h);
    if (!c) return kLinkDown;
    switch (c->ph) {
      case phase::up:
        return kLinkUp;
      case phase::down:
        return kLinkDown;
      default:
        return kLinkSetup;
    }
  }
  const l2desc_t* descriptor(uint16_t h) override {
    conn_t* c = get(h);
    return c ? &c->desc : nullptr;
  }
  uint16_t find(const l2frame_t& b) override {
    for (auto& [h, c] : conns_) {
      if (!c.incoming && c.ph != phase::down && c.desc.local == b.from && c.desc.remote == b.to)
        return h;
    }
    return 0;
  }
  l2block_t getblock(uint16_t h) override {
    conn_t* c = get(h);
    if (!c) return {};
    if (c->rx.empty() && !c->wire.empty()) {
      std::string reply;
      size_t used = telnet_decode(c->rx_state, reinterpret_cast<const uint8_t*>(c->wire.data()),
                                  c->wire.size(), !c->transparent, c->rx, reply, 256, true);
      c->wire.erase(0, used);
      c->out += reply;
      write_out(*c);  // answers go out, and a full buffer is read again
    }
    if (c->rx.empty()) return {};
    size_t n = std::min<size_t>(c->rx.size(), 256);
    c->block = c->rx.substr(0, n);
    c->rx.erase(0, n);
    return l2block_t{uint16_t(n), reinterpret_cast<const uint8_t*>(c->block.data())};
  }
  bool room(uint16_t h, unsigned bytes) override {
    conn_t* c = get(h);
    return c && c->ph == phase::up && c->out.size() + bytes <= kOutLimit;
  }
  void putc(uint16_t h, uint8_t ch) override {
    conn_t* c = get(h);
    if (!c || c->ph != phase::up) return;
    telnet_encode(ch, !c->transparent, c->out);
  }
  int control(int code, uint16_t h) override {
    conn_t* c = get(h);
    if (!c) return 0;
    switch (code) {
      case kCtlAccept:
        if (c->ph == phase::listened) c->ph = phase::up;
        break;
      case kCtlRefuse:
        send_text(*c, "Sorry, the mailbox takes no more sessions now.\r\n");
        start_close(*c);
        break;
      case kCtlDisconnect:
        if (c->ph != phase::down) start_close(*c);
        break;
      case kCtlDropStale:
        close_now(*c);
        break;
      case kCtlFlush:
        write_out(*c);
        break;
      case kCtlBlockDone:
        c->block.clear();
        break;
      case kCtlTransparent:
        c->transparent = true;
        break;
      case kCtlText:
        c->transparent = false;
        break;
      default:
        break;
    }
    return 1;
  }
  bool reaches(const l2frame_t& b) override { return route_of(b) != nullptr; }
  uint16_t connect(const l2frame_t& b) override {
    const tcp_route_t* r = route_of(b);
    if (!r) return 0;
    std::string err;
    int fd = platform::tcp_connect(r->host.c_str(), r->port, err);
    if (fd < 0) {
      trace(kTraceError, "tcp", "%s", err.c_str());
      return 0;
    }
    conn_t* c = add(fd);
    if (!c) return 0;
    c->incoming = false;
    c->ph = phase::connecting;
    c->desc.remote = b.to;
    c->desc.local = b.from;
    snprintf(c->desc.uplink, sizeof c->desc.uplink, "TCP");
    c->route_password = r->password;
    c->answer_call = l2_fieldtext(b.from);
    c->deadline = now_ms() + kLoginMs;
    platform::watch_fd(fd, platform::kPollIn | platform::kPollOut, on_conn, c);
    wake_poll();
    return c->handle;
  }
  void send_frame(const l2frame_t&) override {}
  uint16_t listen(std::string_view call) override {
    for (auto& [h, c] : conns_) {
      if (c.ph == phase::waiting) {
        if (!l2_textfield(call, c.desc.local)) return 0;
        c.ph = phase::listened;
        return h;
      }
    }
    return 0;
  }
  bool monitor_start(const l2filter_t&) override { return false; }
  void monitor_stop() override {}
  bool monitor_running() override { return false; }
  const l2frame_t* monitor_next() override { return nullptr; }
  void monitor_giveback() override {}

  // Login checks (they read the user database and may wait) and time-outs, in logind's task.
  void poll() override {
    // Once the configuration names the sysop, the demo station gives it a password.
    if (demo_pending_ && tcp_demo_password()) demo_pending_ = false;
    int64_t now = now_ms();
    for (auto it = conns_.begin(); it != conns_.end();) {
      conn_t& c = it->second;
      if (c.ph == phase::check) check_password(c);
      if (c.deadline && now >= c.deadline) timeout(c);
      if (c.ph == phase::down && c.fd < 0 && now - c.closed_at >= kTombstoneMs) {
        it = conns_.erase(it);
        continue;
      }
      ++it;
    }
  }

  // Milliseconds until poll() has a time-out to serve; -1 when none.
  int poll_due_ms() override {
    if (demo_pending_) return kLogindPollMs;
    int64_t now = now_ms();
    int64_t due = -1;
    for (const auto& [h, c] : conns_) {
      int64_t at = c.ph == phase::check ? now : c.deadline;
      if (c.ph == phase::down && c.fd < 0) at = c.closed_at + kTombstoneMs;
      if (at && (due < 0 || at < due)) due = at;
    }
    if (due < 0) return -1;
    return int(std::clamp<int64_t>(due - now, 0, INT32_MAX));
  }

  // --- socket events (main loop) ---

  void accept_all() {
    for (;;) {
      int fd = platform::tcp_accept(lfd_);
      if (fd < 0) return;
      conn_t* c = open_count() < kMaxConns ? add(fd) : nullptr;
      if (!c) {
        const char* busy = "Sorry, all channels are busy.\r\n";
        (void)platform::net_write(fd, busy, strlen(busy));
        platform::net_close(fd);
        continue;
      }
      c->ph = phase::call;
      c->deadline = now_ms() + kLoginMs;
      platform::watch_fd(fd, platform::kPollIn, on_conn, c);
      send_text(*c, "Call:");
      wake_poll();
    }
  }

  void event(conn_t& c, short ev) {
    timed_change change(*this, c);
    if (c.ph == phase::connecting &&
        (ev & (platform::kPollOut | platform::kPollErr | platform::kPollHup))) {
      int e = platform::tcp_connect_error(c.fd);
      if (e != 0) {
        lost(c);
        return;
      }
      c.ph = phase::peerlogin;
      c.deadline = now_ms() + kPeerPromptMs;
      notify(c);
    }
    if (ev & (platform::kPollIn | platform::kPollErr | platform::kPollHup)) read_in(c);
    if (c.fd >= 0 && (ev & platform::kPollOut)) write_out(c);
  }

 private:
  conn_t* get(uint16_t h) {
    auto it = conns_.find(h);
    return it == conns_.end() ? nullptr : &it->second;
  }
  int open_count() const {
    int n = 0;
    for (const auto& [h, c] : conns_) n += c.fd >= 0;
    return n;
  }
  conn_t* add(int fd) {
    for (int tries = 0; tries < 4095; ++tries) {
      next_ = uint16_t(next_ % 4095 + 1);
      if (!conns_.count(next_)) {
        conn_t& c = conns_[next_];
        c.drv = this;
        c.handle = next_;
        c.fd = fd;
        return &c;
      }
    }
    platform::net_close(fd);
    return nullptr;
  }
  const tcp_route_t* route_of(const l2frame_t& b) const {
    std::string to = l2_fieldtext(b.to);
    for (const auto& r : conf_.routes)
      if (r.call == to) return &r;
    return nullptr;
  }
  void notify(conn_t& c) {
    if (up_.data) up_.data(c.handle);
  }
  // logind sleeps until the earliest time-out it was told of: a new one wakes it.
  void wake_poll() {
    if (up_.incoming) up_.incoming();
  }
  // Wakes logind when a socket event gave a connection a new phase or time-out.
  struct timed_change {
    tcp_driver& d;
    conn_t& c;
    phase ph;
    int64_t deadline;
    timed_change(tcp_driver& drv, conn_t& conn)
        : d(drv), c(conn), ph(conn.ph), deadline(conn.deadline) {}
    ~timed_change() {
      if (c.ph != ph || c.deadline != deadline) d.wake_poll();
    }
  };
  void send_text(conn_t& c, const char* text) {
    c.out += text;
    write_out(c);
  }
  void write_out(conn_t& c) {
    if (c.fd < 0) return;
    bool was_full = c.out.size() > kOutLimit / 2;
    while (!c.out.empty()) {
      long n = platform::net_write(c.fd, c.out.data(), c.out.size());
      if (n == -1) break;
      if (n < 0) {
        lost(c);
        return;
      }
      c.out.erase(0, size_t(n));
    }
    if (c.ph == phase::closing && c.out.empty()) {
      close_now(c);
      return;
    }
    // A sender faster than the mailbox reads waits in its own socket buffers.
    short want = c.wire.size() + c.rx.size() < kRxLimit ? platform::kPollIn : 0;
    if (!c.out.empty() || c.ph == phase::connecting) want |= platform::kPollOut;
    platform::watch_events(c.fd, want);
    if (was_full && c.out.size() <= kOutLimit / 2) notify(c);
  }
  void read_in(conn_t& c) {
    uint8_t buf[4096];
    for (;;) {
      if (c.fd < 0) return;
      if (c.wire.size() + c.rx.size() >= kRxLimit) break;
      long n = platform::net_read(c.fd, buf, sizeof buf);
      if (n == -1) break;
      if (n <= 0) {
        lost(c);
        return;
      }
      feed(c, buf, size_t(n));
    }
    write_out(c);
  }
  // Login lines are decoded as they come, one line at a time; once the link is up (or a
  // checked login waits for logind) bytes are kept as they came off the wire and decoded only
  // when the mailbox reads them, so that a switch to binary takes effect at the exact byte.
  void feed(conn_t& c, const uint8_t* p, size_t n) {
    while (n > 0) {
      switch (c.ph) {
        case phase::call:
        case phase::password:
        case phase::peerlogin: {
          std::string data, reply;
          size_t used = telnet_decode(c.rx_state, p, n, true, data, reply, SIZE_MAX, true);
          c.out += reply;
          if (c.ph == phase::peerlogin)
            peer_prompt(c, data);
          else
            login_bytes(c, data);
          p += used;
          n -= used;
          break;
        }
        case phase::check:
        case phase::waiting:
        case phase::listened:
        case phase::up:
          c.wire.append(reinterpret_cast<const char*>(p), n);
          if (c.ph == phase::up) notify(c);
          return;
        default:
          return;  // a failed login or a link going down reads nothing more
      }
    }
  }
  void login_bytes(conn_t& c, const std::string& data) {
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
  void login_line(conn_t& c) {
    std::string text;
    text.swap(c.line);
    bool control = c.control_typed;
    c.control_typed = false;
    if (c.ph == phase::call) {
      size_t b = text.find_first_not_of(' ');
      size_t e = text.find_last_not_of(' ');
      std::string call = b == std::string::npos ? "" : l2_cleancall(text.substr(b, e - b + 1));
      if (call.empty()) {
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
      send_text(c, "Password:");
    } else {
      c.password.swap(text);
      c.password_refused = control;
      c.ph = phase::check;
      if (up_.incoming) up_.incoming();  // logind's round runs the check
    }
  }
  void check_password(conn_t& c) {
    std::string base = c.call.substr(0, c.call.find('-'));
    // The text is wiped whatever the outcome; it never reaches a log.
    std::string pw;
    pw.swap(c.password);
    if (!has_password(base.c_str())) {
      send_text(c,
                "Sorry, this call has no password for logins over the Internet. Set one "
                "with ALTER PW over radio or at the console.\r\n");
      trace(kTraceRoutine, "tcp", "%s refused: no password", c.call.c_str());
      start_close(c);
    } else if (c.password_refused || !password_matches(base.c_str(), pw)) {
      trace(kTraceNote, "tcp", "%s: wrong password", c.call.c_str());
      pwlog(base.c_str(), "TCP", "tcp password failure");
      c.ph = phase::failed;
      c.deadline = now_ms() + kFailDelayMs;
      return;
    } else {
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
    for (auto& ch : pw) ch = 0;
  }
  void peer_prompt(conn_t& c, const std::string& data) {
    c.line += data;
    std::string low;
    for (char ch : c.line) low += char(tolower(static_cast<unsigned char>(ch)));
    while (!low.empty() && (low.back() == ' ' || low.back() == '\r' || low.back() == '\n'))
      low.pop_back();
    auto ends = [&](const char* s) {
      size_t n = strlen(s);
      return low.size() >= n && low.compare(low.size() - n, n, s) == 0;
    };
    if (!c.answered_call && (ends("call:") || ends("login:"))) {
      c.answered_call = true;
      c.line.clear();
      c.out += c.answer_call + "\r\n";
      write_out(c);
      c.deadline = now_ms() + kPeerPromptMs;
    } else if (ends("password:") && !c.route_password.empty()) {
      c.line.clear();
      c.out += c.route_password + "\r\n";
      write_out(c);
      become_up(c, "");
    }
  }
  void become_up(conn_t& c, const std::string& pending) {
    c.ph = phase::up;
    c.deadline = 0;
    c.rx += pending;
    c.line.clear();
    notify(c);
  }
  void timeout(conn_t& c) {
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
  void start_close(conn_t& c) {
    if (c.fd < 0) {
      c.ph = phase::down;
      return;
    }
    c.ph = phase::closing;
    c.deadline = now_ms() + 10000;  // a peer that reads nothing is not waited for longer
    wake_poll();
    write_out(c);
  }
  void close_now(conn_t& c) {
    if (c.fd >= 0) {
      platform::unwatch_fd(c.fd);
      platform::net_close(c.fd);
      c.fd = -1;
    }
    c.ph = phase::down;
    c.deadline = 0;
    c.closed_at = now_ms();
    notify(c);
    wake_poll();  // logind takes a session whose link went down off its channel
  }
  void lost(conn_t& c) { close_now(c); }

  link_config_t conf_;
  l2_notify_t up_;
  int lfd_ = -1;
  bool demo_pending_ = false;
  uint16_t next_ = 0;
  std::map<uint16_t, conn_t> conns_;

  friend void on_conn(int fd, short ev, void* arg);
};

void on_listen(int, short, void* arg) { static_cast<tcp_driver*>(arg)->accept_all(); }
void on_conn(int, short ev, void* arg) {
  auto* c = static_cast<conn_t*>(arg);
  c->drv->event(*c, ev);
}

}  // namespace

int tcp_listen_port() { return listen_port(); }

void tcp_set_login_check(bool (*has)(const char*), bool (*matches)(const char*, std::string_view)) {
  checker().has = has;
  checker().matches = matches;
}

std::unique_ptr<l2_driver> make_tcp_driver(const link_config_t& conf) {
  return std::make_unique<tcp_driver>(conf);
}

}  // namespace velmora
