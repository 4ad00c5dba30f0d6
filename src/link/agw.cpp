// The AGW back end: a client of a packet engine (a software TNC) over its TCP protocol. The
// engine runs the AX.25 links; this file maps its messages onto the driver operations.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kernel/trace.h"
#include "link/ax25_decode.h"
#include "link/link_config.h"
#include "link/link_rx.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace velmora {

namespace {

constexpr size_t kHeader = 36;
constexpr size_t kPaclen = 256;       // larger data would be segmented by the engine
constexpr unsigned kWindow = 8;       // frames outstanding at most before room is refused
constexpr size_t kQueueLimit = 2048;  // bytes written but not yet handed to the engine
constexpr int kQueryMs = 300;         // outstanding-frame queries while frames are in flight
constexpr int kCloseMs = 30000;       // a link that does not go down is forgotten then
// A handle the channel code has seen is not reused before this; others are free at once.
constexpr int kTombstoneMs = 30000;
constexpr size_t kMaxFrames = 500;
// Received bytes of one link the mailbox has not read; more than a radio link carries in
// minutes. The engine's socket serves every link, so a link past it is dropped, not paused.
constexpr size_t kRxCap = 262144;
// Bytes for the engine that its socket has not taken: above the limit no link gets room and
// no query is sent; a engine that leaves them above the cap is taken for lost.
constexpr size_t kEngineLimit = 65536;
constexpr size_t kEngineCap = 1 << 20;
constexpr size_t kReadStep = 8192;

enum class phase { waiting, listened, connecting, up, draining, closing, down };

struct link_t {
  uint16_t handle = 0;
  phase ph = phase::down;
  bool incoming = false;
  bool given = false;       // the handle went to the channel code (listen or connect)
  std::string own, remote;  // call texts as the engine names them
  l2desc_t desc;
  link_rx_t in;  // kept for the reader after the far side left while the link was up
  std::string queued;
  unsigned outstanding = 0;  // our frames the engine has not had acknowledged
  // The engine counts outstanding frames per pair of calls, and it may go on counting frames of
  // an earlier link between the same calls that the far side cut while they were queued. Its
  // count when this link came up (asked before any data of ours, lowered whenever it reports
  // fewer) is not ours, so the window is not held shut by it.
  unsigned baseline = 0;
  bool baseline_asked = false;  // the next answer is the baseline
  int64_t next_query = 0;
  int64_t deadline = 0;
  int64_t closed_at = 0;
};

struct monframe_t {
  l2frame_t f;
  std::string info;
};

int64_t now_ms() { return platform::clock().monotonic_ms(); }

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
std::string callz(const uint8_t* p) {
  size_t n = 0;
  while (n < 10 && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void on_engine(int fd, short ev, void* arg);

class agw_driver final : public l2_driver {
 public:
  explicit agw_driver(const link_config_t& c) : conf_(c) {}
  ~agw_driver() override { release(); }

  std::string_view kind() const override { return "agw"; }
  bool open(const l2_notify_t& n) override {
    up_ = n;
    dial();
    return true;  // an engine that is not there yet is dialled again from poll()
  }
  void release() override {
    if (fd_ >= 0) {
      platform::unwatch_fd(fd_);
      platform::net_close(fd_);
      fd_ = -1;
    }
    connected_ = false;
  }
  std::string version() const override { return version_; }
  std::string status() const override {
    std::string where = conf_.agw_host + ":" + std::to_string(conf_.agw_port);
    if (connected_) return "packet engine " + where + " connected";
    if (failures_ == 0) return "packet engine " + where + " being dialled";
    int64_t wait = std::max<int64_t>(0, redial_at_ - now_ms());
    return "packet engine " + where + " not reachable (" + last_error_ + "), " +
           std::to_string(failures_) + (failures_ == 1 ? " failure" : " failures") +
           ", next try in " + std::to_string((wait + 999) / 1000) + " s";
  }

  int state(uint16_t h) override {
    link_t* l = get(h);
    if (!l) return kLinkDown;
    if (l->ph == phase::up) return kLinkUp;
    if (l->ph == phase::down) return l->in.kept(now_ms()) ? kLinkUp : kLinkDown;
    return kLinkSetup;
  }
  const l2desc_t* descriptor(uint16_t h) override {
    link_t* l = get(h);
    return l ? &l->desc : nullptr;
  }
  uint16_t find(const l2frame_t& b) override {
    std::string own = l2_fieldtext(b.from), remote = l2_fieldtext(b.to);
    for (auto& [h, l] : links_)
      if (l.ph != phase::down && l.own == own && l.remote == remote) return h;
    return 0;
  }
  l2block_t getblock(uint16_t h) override {
    link_t* l = get(h);
    return l ? l->in.take() : l2block_t{};
  }
  // A link kept for its reader after the far side left takes a writer's bytes and drops them.
  bool room(uint16_t h, unsigned bytes) override {
    link_t* l = get(h);
    if (l && l->ph == phase::down) return l->in.kept(now_ms());
    return l && l->ph == phase::up && l->outstanding < kWindow &&
           l->queued.size() + bytes <= kQueueLimit && outbuf_.size() <= kEngineLimit;
  }
  void putc(uint16_t h, uint8_t c) override {
    link_t* l = get(h);
    if (!l || l->ph != phase::up) return;
    l->queued += char(c);
    if (l->queued.size() >= kPaclen) send_data(*l);
  }
  int control(int code, uint16_t h) override {
    link_t* l = get(h);
    if (!l) return 0;
    switch (code) {
      case kCtlAccept:
        if (l->ph == phase::listened) {
          l->ph = phase::up;
          l->deadline = 0;
        }
        break;
      case kCtlRefuse:
        send_msg('d', l->own, l->remote);
        l->ph = phase::closing;
        l->deadline = now_ms() + kCloseMs;
        break;
      case kCtlDisconnect:
        if (l->ph == phase::up || l->ph == phase::listened || l->ph == phase::waiting) {
          send_data(*l);
          // The engine drops unsent frames on a disconnect: wait until all are acknowledged.
          l->ph = phase::draining;
          l->next_query = 0;
          l->deadline = now_ms() + kCloseMs;
          poll_link(*l, now_ms());
        } else if (l->ph == phase::connecting) {
          send_msg('d', l->own, l->remote);
          l->ph = phase::closing;
          l->deadline = now_ms() + kCloseMs;
        }
        if (l->in.stop_keeping()) drained(*l);  // the reader wants no more of it
        break;
      case kCtlDropStale:
        down(*l);
        if (l->in.stop_keeping()) drained(*l);
        break;
      case kCtlFlush:
        send_data(*l);
        break;
      case kCtlBlockDone:
        if (l->in.give_back()) drained(*l);
        break;
      default:
        break;  // the engine passes bytes unchanged: no text mode to switch
    }
    return 1;
  }
  bool reaches(const l2frame_t&) override { return connected_; }
  uint16_t connect(const l2frame_t& b) override {
    if (!connected_) return 0;
    link_t* l = add();
    if (!l) return 0;
    l->given = true;
    l->own = l2_fieldtext(b.from);
    l->remote = l2_fieldtext(b.to);
    l->desc.local = b.from;
    l->desc.remote = b.to;
    l->desc.ndigi = b.ndigi;
    l->desc.digi = b.digi;
    l->ph = phase::connecting;
    l->deadline = 0;  // the engine reports the outcome (RETRYOUT at the latest)
    register_call(l->own);
    if (b.ndigi == 0) {
      send_msg('C', l->own, l->remote);
    } else {
      std::string data(1, char(b.ndigi));
      for (int k = 0; k < b.ndigi; ++k) data += padded(l2_fieldtext(b.digi[size_t(k)]));
      send_msg('v', l->own, l->remote, data);
    }
    return l->handle;
  }
  void send_frame(const l2frame_t& b) override {
    if (!connected_) return;
    std::string text(reinterpret_cast<const char*>(b.info), b.infolen);
    if (b.ndigi == 0) {
      send_msg('M', l2_fieldtext(b.from), l2_fieldtext(b.to), text, 0xF0);
    } else {
      std::string data(1, char(b.ndigi));
      for (int k = 0; k < b.ndigi; ++k) data += padded(l2_fieldtext(b.digi[size_t(k)]));
      send_msg('V', l2_fieldtext(b.from), l2_fieldtext(b.to), data + text, 0xF0);
    }
  }
  uint16_t listen(std::string_view call) override {
    std::string c(call);
    register_call(c);
    for (auto& [h, l] : links_) {
      if (l.ph == phase::waiting && l.own == c) {
        l.ph = phase::listened;
        l.given = true;
        return h;
      }
    }
    return 0;
  }
  bool monitor_start(const l2filter_t&) override {
    want_monitor_ = true;
    if (connected_ && !raw_on_) {
      send_msg('k', "", "");  // a toggle: sent once to switch raw frames on
      raw_on_ = true;
    }
    return connected_;
  }
  void monitor_stop() override {
    want_monitor_ = false;
    if (connected_ && raw_on_) send_msg('k', "", "");
    raw_on_ = false;
    frames_.clear();
  }
  bool monitor_running() override { return connected_ && raw_on_; }
  const l2frame_t* monitor_next() override {
    if (frames_.empty()) return nullptr;
    lent_ = std::move(frames_.front());
    frames_.pop_front();
    lent_.f.info = reinterpret_cast<const uint8_t*>(lent_.info.data());
    lent_.f.infolen = uint16_t(lent_.info.size());
    return &lent_.f;
  }
  void monitor_giveback() override { lent_ = monframe_t{}; }

  void poll() override {
    int64_t now = now_ms();
    if (fd_ < 0 && now >= redial_at_) dial();
    for (auto& [h, l] : links_) poll_link(l, now);
    reap(now);
  }

  // --- engine socket (main loop) ---
  void event(short ev) {
    if (!connected_ && (ev & (platform::kPollOut | platform::kPollErr | platform::kPollHup))) {
      if (int e = platform::tcp_connect_error(fd_); e != 0) {
        release();
        dial_failed(platform::error_text(e));
        return;
      }
      connected_ = true;
      failures_ = 0;
      pause_ms_ = conf_.agw_redial_ms;
      trace(kTraceNote, "agw", "connected to %s:%d", conf_.agw_host.c_str(), conf_.agw_port);
      send_msg('R', "", "");
      registered_.clear();
      if (want_monitor_) monitor_start(l2filter_t{});
    }
    if (ev & (platform::kPollIn | platform::kPollErr | platform::kPollHup)) read_in();
    if (fd_ >= 0) write_out();
  }

 private:
  static std::string padded(const std::string& call) {
    std::string s = call.substr(0, 9);
    s.resize(10, '\0');
    return s;
  }
  link_t* get(uint16_t h) {
    auto it = links_.find(h);
    return it == links_.end() ? nullptr : &it->second;
  }
  void reap(int64_t now) {
    for (auto it = links_.begin(); it != links_.end();) {
      const link_t& l = it->second;
      bool gone = l.ph == phase::down && !l.in.kept(now) &&
                  (!l.given || now - std::max(l.closed_at, l.in.kept_until()) >= kTombstoneMs);
      it = gone ? links_.erase(it) : std::next(it);
    }
  }
  link_t* add() {
    reap(now_ms());
    for (int tries = 0; tries < 4095; ++tries) {
      next_ = uint16_t(next_ % 4095 + 1);
      if (!links_.count(next_)) {
        link_t& l = links_[next_];
        l.handle = next_;
        return &l;
      }
    }
    return nullptr;
  }
  link_t* by_calls(const std::string& own, const std::string& remote) {
    for (auto& [h, l] : links_)
      if (l.ph != phase::down && l.own == own && l.remote == remote) return &l;
    return nullptr;
  }
  void notify(link_t& l) {
    if (up_.data) up_.data(l.handle);
  }
  void down(link_t& l) {
    l.ph = phase::down;
    l.closed_at = now_ms();
    l.queued.clear();
    notify(l);
  }
  // The far side left, or the engine was lost: bytes that arrived before are still the reader's
  // (link_rx_t says for how long).
  void far_gone(link_t& l) {
    if (l.ph == phase::up) l.in.far_gone(now_ms(), conf_.timeout_ms);
    down(l);
  }
  // The reader has everything (or wants nothing more): the link is down for it now, and its
  // handle is not reused before the tombstone time from here.
  void drained(link_t& l) {
    l.closed_at = now_ms();
    notify(l);
  }

  void dial() {
    std::string err;
    fd_ = platform::tcp_connect(conf_.agw_host.c_str(), conf_.agw_port, err);
    redial_at_ = now_ms() + pause_ms_;
    if (fd_ < 0) {
      dial_failed(err);
      return;
    }
    connected_ = false;
    platform::watch_fd(fd_, platform::kPollIn | platform::kPollOut, on_engine, this);
  }
  // An engine that does not answer is told to the sysop at every try, with the reason, and
  // dialled again after a pause that doubles up to the longest: never silent, never hammered.
  void dial_failed(const std::string& why) {
    last_error_ = why;
    ++failures_;
    redial_at_ = now_ms() + pause_ms_;
    trace(kTraceError, "agw", "packet engine %s:%d: %s; next try in %d s", conf_.agw_host.c_str(),
          conf_.agw_port, why.c_str(), (pause_ms_ + 999) / 1000);
    pause_ms_ = std::min(pause_ms_ * 2, std::max(conf_.agw_redial_max_ms, conf_.agw_redial_ms));
  }
  void lost() {
    if (connected_) trace(kTraceError, "agw", "packet engine connection lost");
    release();
    inbuf_.clear();
    outbuf_.clear();
    raw_on_ = false;
    registered_.clear();
    redial_at_ = now_ms() + pause_ms_;
    // The engine drops every link of a client that goes away.
    for (auto& [h, l] : links_)
      if (l.ph != phase::down) far_gone(l);
  }

  void register_call(const std::string& call) {
    if (!connected_ || call.empty() || registered_.count(call)) return;
    registered_.insert(call);
    send_msg('X', call, "");
  }
  void send_msg(char kind, const std::string& from, const std::string& to,
                const std::string& data = "", uint8_t pid = 0) {
    if (fd_ < 0) return;
    std::string m;
    m += char(conf_.agw_radio);
    m.append(3, '\0');
    m += kind;
    m += '\0';
    m += char(pid);
    m += '\0';
    m += padded(from);
    m += padded(to);
    put32(m, uint32_t(data.size()));
    put32(m, 0);
    m += data;
    outbuf_ += m;
    write_out();
    if (fd_ >= 0 && outbuf_.size() > kEngineCap) {
      trace(kTraceError, "agw", "the packet engine takes nothing (%zu bytes waiting)",
            outbuf_.size());
      lost();
    }
  }
  void send_data(link_t& l) {
    while (!l.queued.empty() && l.ph == phase::up) {
      size_t n = std::min(l.queued.size(), kPaclen);
      send_msg('D', l.own, l.remote, l.queued.substr(0, n), 0xF0);
      l.queued.erase(0, n);
      l.outstanding++;
    }
    l.next_query = 0;
  }
  void poll_link(link_t& l, int64_t now) {
    if (l.deadline && now >= l.deadline && l.ph != phase::down) {
      if (l.ph == phase::draining) {
        send_msg('d', l.own, l.remote);
        l.ph = phase::closing;
        l.deadline = now + kCloseMs;
      } else if (l.ph == phase::waiting || l.ph == phase::listened) {
        send_msg('d', l.own, l.remote);
        down(l);
      } else {
        down(l);
      }
      return;
    }
    bool asking = (l.ph == phase::up && l.outstanding > 0) || l.ph == phase::draining;
    // Queries wait while the engine has not taken what it was sent.
    if (asking && now >= l.next_query && outbuf_.size() <= kEngineLimit) {
      send_msg('Y', l.own, l.remote);
      l.next_query = now + kQueryMs;
    }
  }

  void write_out() {
    if (fd_ < 0) return;
    bool was_full = outbuf_.size() > kEngineLimit;
    if (connected_) {
      while (!outbuf_.empty()) {
        long n = platform::net_write(fd_, outbuf_.data(), outbuf_.size());
        if (n == -1) break;
        if (n < 0) {
          lost();
          return;
        }
        outbuf_.erase(0, size_t(n));
      }
    }
    short want = platform::kPollIn;
    if (!connected_ || !outbuf_.empty()) want |= platform::kPollOut;
    platform::watch_events(fd_, want);
    if (was_full && outbuf_.size() <= kEngineLimit / 2) {
      for (auto& [h, l] : links_)
        if (l.ph == phase::up) notify(l);  // room again
    }
  }
  // Reads a step at a time and takes the whole messages out after each, so that the buffer
  // never holds more than one message and one step.
  void read_in() {
    uint8_t buf[kReadStep];
    for (;;) {
      if (fd_ < 0) return;
      long n = platform::net_read(fd_, buf, sizeof buf);
      if (n == -1) return;
      if (n <= 0) {
        lost();
        return;
      }
      inbuf_.append(reinterpret_cast<const char*>(buf), size_t(n));
      if (!take_messages()) return;
    }
  }
  // False when the engine was given up.
  bool take_messages() {
    while (inbuf_.size() >= kHeader) {
      const auto* h = reinterpret_cast<const uint8_t*>(inbuf_.data());
      uint32_t len = get32(h + 28);
      if (len > 65536) {
        trace(kTraceError, "agw", "frame of %u bytes from the engine", unsigned(len));
        lost();
        return false;
      }
      if (inbuf_.size() < kHeader + len) break;
      std::string data = inbuf_.substr(kHeader, len);
      message(char(h[4]), callz(h + 8), callz(h + 18), data);
      if (fd_ < 0) return false;
      inbuf_.erase(0, kHeader + len);
    }
    return true;
  }

  void message(char kind, const std::string& from, const std::string& to, const std::string& data) {
    switch (kind) {
      case 'R':
        if (data.size() >= 8) {
          const auto* p = reinterpret_cast<const uint8_t*>(data.data());
          version_ = "agw " + std::to_string(get32(p)) + "." + std::to_string(get32(p + 4));
        }
        break;
      case 'X':
        if (data.empty() || data[0] != 1)
          trace(kTraceError, "agw", "%s not registered", from.c_str());
        break;
      case 'C':
        connected_msg(from, to, data);
        break;
      case 'D':
        if (link_t* l = by_calls(to, from)) {
          if (l->ph == phase::up || l->ph == phase::waiting || l->ph == phase::listened) {
            if (l->in.data.size() + data.size() > kRxCap) {
              trace(kTraceError, "agw", "%s sends more than the mailbox reads: dropped",
                    l->remote.c_str());
              send_msg('d', l->own, l->remote);
              down(*l);
              break;
            }
            l->in.data += data;
            notify(*l);
          }
        }
        break;
      case 'd':
        if (link_t* l = by_calls(to, from)) far_gone(*l);
        break;
      case 'Y':
        if (link_t* l = by_calls(from, to); l && data.size() >= 4) {
          counted(*l, get32(reinterpret_cast<const uint8_t*>(data.data())));
          if (l->ph == phase::draining && l->outstanding == 0) {
            send_msg('d', l->own, l->remote);
            l->ph = phase::closing;
            l->deadline = now_ms() + kCloseMs;
          }
          if (l->outstanding < kWindow) notify(*l);
        }
        break;
      case 'K':
        raw_frame(data);
        break;
      default:
        break;
    }
  }
  // Asked when the engine reports the link up, before any data of ours can go out on it: the
  // engine answers in order, so the answer counts none of our frames.
  void ask_baseline(link_t& l) {
    l.baseline_asked = true;
    send_msg('Y', l.own, l.remote);
    l.next_query = now_ms() + kQueryMs;
  }
  // The engine's count of outstanding frames for the link's pair of calls. Frames sent since
  // the baseline was asked stay counted by send_data until the next answer.
  void counted(link_t& l, unsigned n) {
    if (l.baseline_asked) {
      l.baseline_asked = false;
      l.baseline = n;
      if (n > 0)
        trace(kTraceNote, "agw", "%s: the engine still counts %u frames of an earlier link",
              l.remote.c_str(), n);
      return;
    }
    l.baseline = std::min(l.baseline, n);
    l.outstanding = n - l.baseline;
  }
  void connected_msg(const std::string& remote, const std::string& own, const std::string& text) {
    if (link_t* l = by_calls(own, remote); l && l->ph == phase::connecting) {
      l->ph = phase::up;
      ask_baseline(*l);
      notify(*l);
      return;
    }
    // The engine holds one link per pair of calls, so a link we still have with this pair is
    // gone there: its end did not reach us, or ours was still closing. Left in place, it would
    // take the new link's data and its disconnect.
    while (link_t* old = by_calls(own, remote)) {
      trace(kTraceNote, "agw", "%s calls again: the earlier link is gone", remote.c_str());
      if (old->ph == phase::up) {
        far_gone(*old);
      } else {
        down(*old);
      }
    }
    // An incoming link: the engine has already answered it. Only clean calls pass.
    l2desc_t d;
    if (!l2_textfield(remote, d.remote) || !l2_textfield(own, d.local)) {
      trace(kTraceError, "agw", "refused a call of %zu bytes", remote.size());
      send_msg('d', own, remote);
      return;
    }
    link_t* l = add();
    if (!l) {
      send_msg('d', own, remote);
      return;
    }
    l->incoming = true;
    l->own = l2_fieldtext(d.local);
    l->remote = l2_fieldtext(d.remote);
    l->desc = d;
    l->ph = phase::waiting;
    l->deadline = now_ms() + kCloseMs;  // logind must take it or it is let go
    ask_baseline(*l);
    if (up_.incoming) up_.incoming();
  }
  void raw_frame(const std::string& data) {
    if (!raw_on_ || data.size() < 2) return;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + 1;
    size_t n = data.size() - 1;
    monframe_t m;
    std::string key = pair_key(p, n);
    if (ax25_is_sabme(p, n)) mod128_.insert(key);
    if (!ax25_decode(p, n, mod128_.count(key) > 0, m.f, m.info)) return;
    m.f.port = uint8_t(data[0]);
    if (frames_.size() >= kMaxFrames) frames_.pop_front();
    frames_.push_back(std::move(m));
  }
  // The two stations of a frame, in either direction.
  static std::string pair_key(const uint8_t* p, size_t n) {
    if (n < 14) return "";
    std::string a(reinterpret_cast<const char*>(p), 6), b(reinterpret_cast<const char*>(p + 7), 6);
    a += char((p[6] >> 1) & 15);
    b += char((p[13] >> 1) & 15);
    return a < b ? a + b : b + a;
  }

  link_config_t conf_;
  l2_notify_t up_;
  int fd_ = -1;
  bool connected_ = false;
  int failures_ = 0;        // dials in a row that came to nothing
  std::string last_error_;  // why the last one did
  int pause_ms_ = conf_.agw_redial_ms;
  int64_t redial_at_ = 0;
  std::string inbuf_, outbuf_;
  std::string version_ = "agw";
  std::set<std::string> registered_;
  std::map<uint16_t, link_t> links_;
  uint16_t next_ = 0;
  bool want_monitor_ = false, raw_on_ = false;
  std::deque<monframe_t> frames_;
  monframe_t lent_;
  std::set<std::string> mod128_;

  friend void on_engine(int, short, void*);
};

void on_engine(int, short ev, void* arg) { static_cast<agw_driver*>(arg)->event(ev); }

}  // namespace

std::unique_ptr<l2_driver> make_agw_driver(const link_config_t& conf) {
  return std::make_unique<agw_driver>(conf);
}

}  // namespace velmora
