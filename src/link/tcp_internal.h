// The TCP back end's connection record and driver, shared by its two files: tcp.cpp runs
// the driver operations, the sockets and their buffers; tcp_login.cpp the login dialogues.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "link/l2.h"
#include "link/link_config.h"
#include "link/link_rx.h"
#include "link/tcp_guard.h"
#include "link/telnet.h"

namespace velmora::tcp_detail {

// Connections that have not logged in (strangers) have a quota of their own, in all (as many
// as there are seats) and per address, so that they can never take the seats of the sessions.
constexpr int kMaxStrangers = kUsedChannels;
constexpr int kMaxStrangersPerAddress = 8;
// Sockets at most: every session, the strangers and some taking leave; more are told "busy".
constexpr int kMaxConns = kUsedChannels + kMaxStrangers + 50;
constexpr int kPeerPromptMs = 3000;  // an outgoing link without a login prompt is up then
constexpr int kCloseMs = 10000;      // a closing link's last output waits at most this long
// A handle the channel code has seen is not reused before this: a channel that still holds
// it must find the link down, not a new one. Handles nobody saw are free at once.
constexpr int kTombstoneMs = 30000;
constexpr size_t kOutLimit = 4096;  // no room above this many unsent bytes
// Above this many unsent bytes the peer is not read: it does not read the answers to its own
// requests either, and they must not pile up.
constexpr size_t kOutCap = 2 * kOutLimit;
constexpr size_t kLineLimit = 64;      // login lines longer than this are cut
constexpr size_t kPromptLimit = 4096;  // a far side talking longer without a prompt is up
constexpr size_t kRxLimit = 65536;     // unread bytes at most; then the socket is not read
constexpr size_t kDecodeStep = 1024;   // wire bytes decoded at a time (bounds the replies)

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

// The phases of a connection whose far side has not logged in.
inline bool stranger(phase p) {
  return p == phase::call || p == phase::password || p == phase::check || p == phase::failed;
}

struct conn_t {
  class tcp_driver* drv = nullptr;
  uint16_t handle = 0;
  int fd = -1;
  phase ph = phase::down;
  bool incoming = true;
  bool transparent = false;
  bool given = false;   // the handle went to the channel code (listen or connect)
  bool pinned = false;  // a wait of poll() holds a reference: not reaped
  short events = 0;     // what the main loop watches the socket for
  std::string addr;     // the far address (its key), for the per-address limits
  telnet_rx_t rx_state;
  std::string line;  // login line being typed, or prompt text of the far side
  std::string call;  // checked call of the login
  std::string password;
  bool control_typed = false;     // a control character came in the login line being typed
  bool password_refused = false;  // the password held one: refused, never read without it
  int tries = 0;
  // Bytes for the mailbox: in.wire as they came, decoded into in.data as the mailbox reads.
  // Kept for the reader after the far side left while the link was up.
  link_rx_t in;
  std::string out;       // wire bytes not yet written
  int64_t deadline = 0;  // of the current phase
  int64_t started = 0;   // of the connection
  int64_t closed_at = 0;
  l2desc_t desc;
  std::string route_password;
  std::string answer_call;
  bool answered_call = false;
};

int64_t now_ms();

class tcp_driver final : public l2_driver {
 public:
  explicit tcp_driver(const link_config_t& c) : conf_(c), backoff_(c.backoff_ms) {}
  ~tcp_driver() override { release(); }

  std::string_view kind() const override { return "tcp"; }
  bool open(const l2_notify_t& n) override;
  void release() override;
  std::string version() const override { return "tcp"; }
  int state(uint16_t h) override;
  const l2desc_t* descriptor(uint16_t h) override;
  uint16_t find(const l2frame_t& b) override;
  l2block_t getblock(uint16_t h) override;
  bool room(uint16_t h, unsigned bytes) override;
  void putc(uint16_t h, uint8_t ch) override;
  int control(int code, uint16_t h) override;
  bool reaches(const l2frame_t& b) override { return route_of(b) != nullptr; }
  uint16_t connect(const l2frame_t& b) override;
  void send_frame(const l2frame_t&) override {}
  uint16_t listen(std::string_view call) override;
  bool monitor_start(const l2filter_t&) override { return false; }
  void monitor_stop() override {}
  bool monitor_running() override { return false; }
  const l2frame_t* monitor_next() override { return nullptr; }
  void monitor_giveback() override {}
  // Login checks (they read the user database and may wait) and time-outs, in logind's task.
  void poll() override;
  // Milliseconds until poll() has a check or a time-out to serve; -1 when none.
  int poll_due_ms() override;

  // Socket events, from the main loop.
  void accept_all();
  void event(conn_t& c, short ev);

 private:
  // --- tcp.cpp: connections, sockets, buffers ---
  conn_t* get(uint16_t h);
  void reap(int64_t now);
  conn_t* add(int fd);
  const tcp_route_t* route_of(const l2frame_t& b) const;
  void notify(conn_t& c);
  void send_text(conn_t& c, const char* text);
  void watch(conn_t& c);
  short wanted(const conn_t& c) const;
  void set_events(conn_t& c);
  void write_out(conn_t& c);
  void read_in(conn_t& c);
  void feed(conn_t& c, const uint8_t* p, size_t n);
  void start_close(conn_t& c);
  void close_now(conn_t& c);
  void lost(conn_t& c);
  void drained(conn_t& c);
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

  // --- tcp_login.cpp: the dialogues before a link is up ---
  const char* admission(const std::string& addr) const;
  void take_in_waiting();
  void login_bytes(conn_t& c, const std::string& data);
  void login_line(conn_t& c);
  void check_password(conn_t& c);
  void peer_prompt(conn_t& c, const std::string& data);
  void become_up(conn_t& c, const std::string& pending);
  void timeout(conn_t& c);

  link_config_t conf_;
  l2_notify_t up_;
  int lfd_ = -1;
  bool demo_pending_ = false;
  uint16_t next_ = 0;
  std::map<uint16_t, conn_t> conns_;  // node-based: the main loop keeps pointers to entries
  conn_t* last_ = nullptr;            // the entry get() found last
  tcp_backoff backoff_;
};

}  // namespace velmora::tcp_detail
