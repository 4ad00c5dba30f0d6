// The TCP back end: users and partners log in over telnet with call sign and password before
// logind sees them; outgoing connects reach a call through the route table of link.vel. This
// file holds the driver operations, the sockets and their buffers; tcp_login.cpp the logins.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "config/station.h"
#include "kernel/start_options.h"
#include "kernel/trace.h"
#include "link/tcp_internal.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/net.h"

namespace velmora {

namespace tcp_detail {

namespace {

int& listen_port() {
  static int port = 0;
  return port;
}

void on_listen(int, short, void* arg) { static_cast<tcp_driver*>(arg)->accept_all(); }
void on_conn(int, short ev, void* arg) {
  auto* c = static_cast<conn_t*>(arg);
  c->drv->event(*c, ev);
}

}  // namespace

int64_t now_ms() { return platform::clock().monotonic_ms(); }

bool tcp_driver::open(const l2_notify_t& n) {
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
  std::string where =
      "over TCP with telnet " + conf_.tcp_host + " " + std::to_string(listen_port());
  if (start_options().demo) {
    station_add_login_hint(
        "tcp", where +
                   ": the sysop's call sign, then the password in demopw.vel (change it "
                   "with ALTER PW)");
    demo_pending_ = true;
  } else {
    station_add_login_hint("tcp", where + ": your call sign, then your login password");
  }
  trace(kTraceNote, "tcp", "listening on %s:%d", conf_.tcp_host.c_str(),
        platform::tcp_local_port(lfd_));
  return true;
}

void tcp_driver::release() {
  for (auto& [h, c] : conns_) close_now(c);
  conns_.clear();
  last_ = nullptr;
  if (lfd_ >= 0) {
    platform::unwatch_fd(lfd_);
    platform::net_close(lfd_);
    lfd_ = -1;
    station_drop_login_hint("tcp");
  }
}

int tcp_driver::state(uint16_t h) {
  conn_t* c = get(h);
  if (!c) return kLinkDown;
  switch (c->ph) {
    case phase::up:
      return kLinkUp;
    case phase::down:
      return c->in.kept(now_ms()) ? kLinkUp : kLinkDown;
    default:
      return kLinkSetup;
  }
}

const l2desc_t* tcp_driver::descriptor(uint16_t h) {
  conn_t* c = get(h);
  return c ? &c->desc : nullptr;
}

uint16_t tcp_driver::find(const l2frame_t& b) {
  for (auto& [h, c] : conns_) {
    if (!c.incoming && c.ph != phase::down && c.desc.local == b.from && c.desc.remote == b.to)
      return h;
  }
  return 0;
}

l2block_t tcp_driver::getblock(uint16_t h) {
  conn_t* c = get(h);
  if (!c) return {};
  // Step by step, so that option requests are answered only as far as the peer reads
  // the answers.
  bool decoded = false;
  link_rx_t& in = c->in;
  while (in.data.empty() && !in.wire.empty() && (c->fd < 0 || c->out.size() < kOutCap)) {
    std::string reply;
    size_t used = telnet_decode(c->rx_state, reinterpret_cast<const uint8_t*>(in.wire.data()),
                                std::min(in.wire.size(), kDecodeStep), !c->transparent, in.data,
                                reply, 256, true);
    in.wire.erase(0, used);
    c->out += reply;
    decoded = true;
  }
  if (decoded && c->fd < 0) c->out.clear();  // nobody is left to answer
  if (decoded) write_out(*c);                // answers go out, and a full buffer is read again
  return in.take();
}

// Room counts every unsent byte as it will be on the wire: each may take two (0xFF doubled,
// CR LF). The socket is written only by the main loop, so a task with much to say waits for
// room after every kOutLimit bytes and the other sessions get their turn meanwhile. A link
// whose far side left while its reader still has bytes to read takes (and drops) everything,
// so that a writer never waits for it.
bool tcp_driver::room(uint16_t h, unsigned bytes) {
  conn_t* c = get(h);
  if (!c) return false;
  if (c->ph == phase::down) return c->in.kept(now_ms());
  return c->ph == phase::up && c->out.size() + 2 * size_t(bytes) <= kOutLimit;
}

// Queued bytes go out as the socket takes them: the main loop watches it for writing.
void tcp_driver::putc(uint16_t h, uint8_t ch) {
  conn_t* c = get(h);
  if (!c || c->ph != phase::up) return;
  telnet_encode(ch, !c->transparent, c->out);
  if (!(c->events & platform::kPollOut)) set_events(*c);
}

int tcp_driver::control(int code, uint16_t h) {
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
      if (c->in.stop_keeping()) drained(*c);  // the reader wants no more of it
      break;
    case kCtlDropStale:
      close_now(*c);
      if (c->in.stop_keeping()) drained(*c);
      break;
    case kCtlFlush:
      set_events(*c);  // the main loop writes at its next look at the sockets
      break;
    case kCtlBlockDone:
      if (c->in.give_back()) drained(*c);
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

uint16_t tcp_driver::connect(const l2frame_t& b) {
  const tcp_route_t* r = route_of(b);
  if (!r) return 0;
  std::string err;
  int fd = platform::tcp_connect(r->host.c_str(), r->port, err);
  if (fd < 0) {
    trace(kTraceError, "tcp", "%s", err.c_str());
    return 0;
  }
  conn_t* c = add(fd);
  if (!c) {
    platform::net_close(fd);
    return 0;
  }
  c->incoming = false;
  c->given = true;
  c->ph = phase::connecting;
  c->desc.remote = b.to;
  c->desc.local = b.from;
  snprintf(c->desc.uplink, sizeof c->desc.uplink, "TCP");
  c->route_password = r->password;
  c->answer_call = l2_fieldtext(b.from);
  c->deadline = now_ms() + conf_.login_ms;
  watch(*c);
  wake_poll();
  return c->handle;
}

uint16_t tcp_driver::listen(std::string_view call) {
  for (auto& [h, c] : conns_) {
    if (c.ph == phase::waiting) {
      if (!l2_textfield(call, c.desc.local)) return 0;
      c.ph = phase::listened;
      c.given = true;
      return h;
    }
  }
  return 0;
}

void tcp_driver::event(conn_t& c, short ev) {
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

// Every byte of output asks for its connection: the last one found is kept at hand.
conn_t* tcp_driver::get(uint16_t h) {
  if (last_ && last_->handle == h) return last_;
  auto it = conns_.find(h);
  if (it == conns_.end()) return nullptr;
  last_ = &it->second;
  return last_;
}

// Forgets closed connections: at once when the channel code never saw the handle, else
// after the tombstone time.
void tcp_driver::reap(int64_t now) {
  for (auto it = conns_.begin(); it != conns_.end();) {
    const conn_t& c = it->second;
    bool gone = c.ph == phase::down && c.fd < 0 && !c.pinned && !c.in.kept(now) &&
                (!c.given || now - std::max(c.closed_at, c.in.kept_until()) >= kTombstoneMs);
    if (gone && last_ == &it->second) last_ = nullptr;
    it = gone ? conns_.erase(it) : std::next(it);
  }
}

conn_t* tcp_driver::add(int fd) {
  reap(now_ms());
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
  return nullptr;  // the caller closes the socket
}

const tcp_route_t* tcp_driver::route_of(const l2frame_t& b) const {
  std::string to = l2_fieldtext(b.to);
  for (const auto& r : conf_.routes)
    if (r.call == to) return &r;
  return nullptr;
}

void tcp_driver::notify(conn_t& c) {
  if (up_.data) up_.data(c.handle);
}

void tcp_driver::send_text(conn_t& c, const char* text) {
  c.out += text;
  write_out(c);
}

void tcp_driver::watch(conn_t& c) {
  c.events = wanted(c);
  platform::watch_fd(c.fd, c.events, on_conn, &c);
}

short tcp_driver::wanted(const conn_t& c) const {
  // A sender faster than the mailbox reads, or one that does not read the answers to its
  // own requests, waits in its own socket buffers.
  short want = 0;
  if (c.in.wire.size() + c.in.data.size() < kRxLimit && c.out.size() < kOutCap)
    want |= platform::kPollIn;
  if (!c.out.empty() || c.ph == phase::connecting) want |= platform::kPollOut;
  return want;
}

void tcp_driver::set_events(conn_t& c) {
  if (c.fd < 0) return;
  short want = wanted(c);
  if (want == c.events) return;
  c.events = want;
  platform::watch_events(c.fd, want);
}

void tcp_driver::write_out(conn_t& c) {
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
  set_events(c);
  // The owner may wait for room, or for bytes that wait behind unread answers.
  if (was_full && c.out.size() <= kOutLimit / 2) notify(c);
}

void tcp_driver::read_in(conn_t& c) {
  uint8_t buf[4096];
  for (;;) {
    if (c.fd < 0) return;
    if (c.in.wire.size() + c.in.data.size() >= kRxLimit || c.out.size() >= kOutCap) break;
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
void tcp_driver::feed(conn_t& c, const uint8_t* p, size_t n) {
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
        c.in.wire.append(reinterpret_cast<const char*>(p), n);
        if (c.ph == phase::up) notify(c);
        return;
      default:
        return;  // a failed login or a link going down reads nothing more
    }
  }
}

// The far side closed or the socket failed. Bytes that came before are still the reader's
// (link_rx_t says for how long).
void tcp_driver::lost(conn_t& c) {
  if (c.ph == phase::up) c.in.far_gone(now_ms(), conf_.timeout_ms);
  c.out.clear();
  close_now(c);
}

// The reader has everything (or wants nothing more): the link is down for it now, and its
// handle is not reused before the tombstone time from here.
void tcp_driver::drained(conn_t& c) {
  c.closed_at = now_ms();
  notify(c);
  wake_poll();  // logind takes the session off its channel
}

void tcp_driver::start_close(conn_t& c) {
  if (c.fd < 0) {
    c.ph = phase::down;
    return;
  }
  c.ph = phase::closing;
  // A peer that reads nothing is not waited for longer.
  c.deadline = now_ms() + std::min(kCloseMs, conf_.timeout_ms);
  wake_poll();
  write_out(c);
}

void tcp_driver::close_now(conn_t& c) {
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

}  // namespace tcp_detail

int tcp_listen_port() { return tcp_detail::listen_port(); }

std::unique_ptr<l2_driver> make_tcp_driver(const link_config_t& conf) {
  return std::make_unique<tcp_detail::tcp_driver>(conf);
}

}  // namespace velmora
