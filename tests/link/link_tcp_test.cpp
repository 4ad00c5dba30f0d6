// The TCP back end with real sockets on 127.0.0.1, inside the real kernel: the login dialogue,
// telnet bytes, binary transparency, a full channel table and an outgoing routed link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/link_config.h"
#include "link/sim.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::fork_task;
using testing::run_kernel;

bool test_has(const char* call) { return std::string(call) != "DL9NOP"; }
bool test_matches(const char* call, std::string_view pw) { return pw == "secret"; }

int g_sessions = 0;
bool g_flood_done = false;

// What the "slow" session read of a far side that sent its bytes and left at once.
struct slow_read_t {
  int got = 0;
  unsigned sum = 0;
  bool ended = false;     // the link was reported down after the last byte
  int64_t write_ms = -1;  // how long its answer to nobody took
};
slow_read_t g_slow;
bool g_slow_answers = false;

// The "slow" session: sleeps while the far side sends and leaves, answers into the gone link
// when asked to (which must not hold the writer), then reads slowly until the link is down.
void slow_reader() {
  wdelay(1000);
  l2_transparent(1);
  int64_t t0 = platform::clock().monotonic_ms();
  if (g_slow_answers) {
    for (int i = 0; i < 20000; ++i) l2_putc('w');
    l2_flush();
  }
  g_slow.write_ms = platform::clock().monotonic_ms() - t0;
  for (int b; (b = l2_readbyte()) >= 0;) {
    g_slow.sum = g_slow.sum * 31 + unsigned(b);
    if (++g_slow.got % 8192 == 0) wdelay(20);
  }
  g_slow.ended = true;
}

// A long answer: numbered lines of 60 characters, then "end".
std::string long_answer(int lines) {
  std::string out;
  char buf[80];
  for (int i = 0; i < lines; ++i) {
    snprintf(buf, sizeof buf, "%06d %s\r", i, std::string(52, char('a' + i % 26)).c_str());
    out += buf;
  }
  return out + "end\r";
}

void tcp_session(char* arg) {
  ++g_sessions;
  l2_attach();
  std::string hello = std::string("hello ") + arg + (l2_verified() ? " verified" : "") + "\r";
  for (char c : hello) l2_putc(c);
  char line[100];
  for (;;) {
    l2_getline(line, 80, 1);
    std::string s = line;
    if (s == "q") break;
    if (s == "big") {
      // Sleeps first, so that the sender runs far ahead, then reads 300000 bytes.
      wdelay(2000);
      l2_transparent(1);
      unsigned sum = 0;
      for (int i = 0; i < 300000; ++i) sum = sum * 31 + unsigned(l2_waitc());
      l2_transparent(0);
      std::string back = "sum " + std::to_string(sum) + "\r";
      for (char c : back) l2_putc(c);
      continue;
    }
    if (s == "long") {
      for (char c : long_answer(2000)) l2_putc(c);
      continue;
    }
    if (s == "flood") {
      // Far more than any socket buffers hold: only a cut link lets this end.
      for (int i = 0; i < (16 << 20); ++i) l2_putc('f');
      g_flood_done = true;
      continue;
    }
    if (s == "slow") {
      slow_reader();
      break;
    }
    if (s == "nap") {
      // Reads nothing more for 30 s; arriving data wakes it, but it sleeps on.
      for (int64_t end = platform::clock().monotonic_ms() + 30000;
           platform::clock().monotonic_ms() < end;)
        wdelay(1000);
      break;
    }
    if (s == "bin") {
      l2_transparent(1);
      for (int i = 0; i < 5; ++i) l2_putc(l2_waitc());
      l2_flush();
      l2_transparent(0);
      continue;
    }
    std::string back = "echo " + s + "\r";
    for (char c : back) l2_putc(c);
  }
  l2_disconnect(1);
}

// A user's terminal: a socket read from inside a kernel task.
struct client {
  int fd = -1;
  std::string got;
  bool closed = false;
  ~client() { platform::net_close(fd); }
  bool open(int port, const char* from = nullptr) {
    std::string err;
    fd = platform::tcp_connect("127.0.0.1", port, err, from);
    return fd >= 0;
  }
  void send(std::string_view s) {
    size_t off = 0;
    while (off < s.size()) {
      long n = platform::net_write(fd, s.data() + off, s.size() - off);
      if (n > 0)
        off += size_t(n);
      else if (n == -2)
        return;
      else
        wdelay(5);
    }
  }
  void pump() {
    char buf[2048];
    for (;;) {
      long n = platform::net_read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, size_t(n));
        continue;
      }
      if (n == 0 || n == -2) closed = true;
      return;
    }
  }
  bool wait_for(std::string_view text, int ms = 10000) {
    // By the clock: a delay of the kernel lasts at least one tick, however short it is asked.
    for (int64_t end = platform::clock().monotonic_ms() + ms;
         platform::clock().monotonic_ms() < end;) {
      pump();
      if (got.find(text) != std::string::npos) return true;
      if (closed) return false;
      wdelay(10);
    }
    return false;
  }
  bool wait_closed(int ms = 10000) {
    for (int64_t end = platform::clock().monotonic_ms() + ms;
         !closed && platform::clock().monotonic_ms() < end;) {
      pump();
      if (!closed) wdelay(10);
    }
    return closed;
  }
  bool login(const char* call, const char* pw) {
    if (!wait_for("Call:")) return false;
    send(std::string(call) + "\r\n");
    if (!wait_for("Password:")) return false;
    send(std::string(pw) + "\r\n");
    return true;
  }
};

class LinkTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg() = config_t{};
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BOX");
    link_config_t conf;
    conf.tcp = true;
    conf.tcp_port = 0;
    conf.offer_ms = 1500;
    conf.backoff_ms = 100;  // wrong passwords of one call follow each other in these tests
    tcp_route_t r;
    r.call = "DB0TCP";
    r.host = "127.0.0.1";
    r.port = 1;  // set once the listening port is known
    r.password = "secret";
    conf.routes.push_back(r);
    conf_ = conf;
    tcp_set_login_check(test_has, test_matches);
    l2_set_session_entry(tcp_session);
    g_sessions = 0;
    g_flood_done = false;
  }
  void TearDown() override {
    l2_use_driver(nullptr);
    l2_set_session_entry(nullptr);
    tcp_set_login_check(nullptr, nullptr);
  }
  void start() {
    std::vector<std::unique_ptr<l2_driver>> b;
    b.push_back(make_tcp_driver(conf_));
    l2_use_driver(make_facade(std::move(b)));
    t_fork(0, 0, logind, "logind");
    ASSERT_TRUE(l2().present);
    port_ = tcp_listen_port();
    ASSERT_GT(port_, 0);
  }
  void stop() {
    stopreq("test");
    while (!stopstate().stopped) wdelay(20);
  }
  testing::temp_home home_;
  link_config_t conf_;
  int port_ = 0;
};

TEST_F(LinkTcp, RightPasswordOpensVerifiedSession) {
  std::string got;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.login("dl1abc-2", "secret"));
    EXPECT_TRUE(c.wait_for("hello DL1ABC-2 TCP verified\r\n")) << c.got;
    c.send("one\r\n");
    EXPECT_TRUE(c.wait_for("echo one\r\n")) << c.got;
    c.send("q\r");
    EXPECT_TRUE(c.wait_closed());
    got = c.got;
    stop();
  });
  EXPECT_EQ(got.find("secret"), std::string::npos);
}

// The terminal leaves the echo to the mailbox while the password is typed, so that it shows
// nothing, and takes it back after the Return.
TEST_F(LinkTcp, PasswordIsTypedWithTheEchoLeftToTheMailbox) {
  std::string asked, answered;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.wait_for("Call:"));
    c.send("DL1ABC\r\n");
    ASSERT_TRUE(c.wait_for("Password:"));
    asked = c.got;
    c.got.clear();
    c.send("\xff\xfd\x01secret\r\n");  // DO ECHO, as a terminal answers, then the password
    ASSERT_TRUE(c.wait_for("hello DL1ABC TCP verified\r\n")) << c.got;
    answered = c.got;
    c.send("q\r");
    EXPECT_TRUE(c.wait_closed());
    stop();
  });
  EXPECT_EQ(asked, "Call:\xff\xfb\x01Password:");  // WILL ECHO, nothing echoed
  // WONT ECHO and the Return the terminal did not show; the DO ECHO is not answered.
  EXPECT_EQ(answered.substr(0, 5), "\xff\xfc\x01\r\n");
  EXPECT_EQ(answered.find("secret"), std::string::npos);
}

// Whether the Return after the password is shown by the mailbox depends on the far side's
// answer to the echo offer: a program that types call and password ahead of the prompts and
// never answers showed none, so what follows (a forward partner's SID) starts a new line; a
// terminal that refused the echo showed its own.
TEST_F(LinkTcp, LineEndAfterThePasswordFollowsTheEchoAnswer) {
  struct {
    const char* name;
    std::string before_password;  // sent right after the call line
    std::string after;            // expected right after "Password:"
  } cases[] = {
      {"typed ahead, offer never answered", "", "\xff\xfc\x01\r\nhello DL1ABC"},
      {"echo refused", "\xff\xfe\x01", "hello DL1ABC"},
      {"echo agreed", "\xff\xfd\x01", "\xff\xfc\x01\r\nhello DL1ABC"},
  };
  std::vector<std::string> got;
  run_kernel([&] {
    start();
    for (const auto& t : cases) {
      client c;
      ASSERT_TRUE(c.open(port_));
      ASSERT_TRUE(c.wait_for("Call:"));
      c.send("DL1ABC\r\n" + t.before_password + "secret\r\n");
      c.wait_for("verified\r\n");
      got.push_back(c.got);
      c.send("q\r");
      c.wait_closed();
    }
    stop();
  });
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    size_t at = got[i].find("Password:");
    ASSERT_NE(at, std::string::npos) << got[i];
    EXPECT_EQ(got[i].substr(at + 9, cases[i].after.size()), cases[i].after) << got[i];
  }
}

// Who is connected when the mailbox stops is told why the link goes down.
TEST_F(LinkTcp, SessionsAtTheStopAreToldOfIt) {
  std::string got;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.login("DL1ABC", "secret"));
    ASSERT_TRUE(c.wait_for("verified\r\n"));
    // The kernel runs until logind has taken every link down; the body ends with it.
    stopreq("test");
    EXPECT_TRUE(c.wait_closed());
    got = c.got;
    while (!stopstate().stopped) wdelay(20);
  });
  EXPECT_NE(got.find("\r\nMailbox shutdown.\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Mailbox shutdown."), got.rfind("Mailbox shutdown."));
}

TEST_F(LinkTcp, RefusedLogins) {
  struct {
    const char* name;
    std::vector<std::string> lines;
    const char* answer;
  } cases[] = {
      {"wrong password", {"DL1ABC", "guess"}, "Wrong call sign or password.\r\n"},
      {"no password", {"DL9NOP", "x"}, "has no password"},
      {"bad call three times", {"DL1ABC-99", "ME;SYSOP", "../X"}, "Invalid call sign.\r\n"},
      // Only what the station takes for a call sign is asked for a password.
      {"no call signs", {"x", "HELLO", "12ABC"}, "Invalid call sign.\r\n"},
      // A control character is refused, not dropped: "sec\0ret" is not "secret".
      {"NUL in the password",
       {"DL1ABC", std::string("sec\0ret", 7)},
       "Wrong call sign or password.\r\n"},
      {"tab in the password", {"DL1ABC", "sec\tret"}, "Wrong call sign or password.\r\n"},
      {"escape in the password", {"DL1ABC", "secret\x1b"}, "Wrong call sign or password.\r\n"},
  };
  run_kernel([&] {
    start();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      client cl;
      ASSERT_TRUE(cl.open(port_));
      ASSERT_TRUE(cl.wait_for("Call:"));
      for (const auto& l : c.lines) {
        cl.send(l + "\r\n");
        wdelay(50);
      }
      EXPECT_TRUE(cl.wait_for(c.answer)) << cl.got;
      EXPECT_TRUE(cl.wait_closed()) << cl.got;
    }
    stop();
  });
  EXPECT_EQ(g_sessions, 0);
}

TEST_F(LinkTcp, TelnetOptionsAnsweredAndStrippedBinaryPassesUnchanged) {
  std::string got, echoed;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.wait_for("Call:"));
    // DO ECHO, WILL NAWS with its subnegotiation, WONT LINEMODE (no answer), inside the call.
    c.send(
        std::string("\xff\xfd\x01"
                    "DL\xff\xfb\x1f"
                    "1ABC\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
                    "\xff\xfc\x22\r\n",
                    25));
    ASSERT_TRUE(c.wait_for("Password:")) << c.got;
    got = c.got;
    c.send("secret\r");
    ASSERT_TRUE(c.wait_for("hello DL1ABC TCP verified\r\n")) << c.got;
    c.send("bin\r\n");
    wdelay(200);
    c.got.clear();
    // Five bytes in transparent mode: CR, LF, 0xFF (doubled on the wire), NUL, 'x'.
    c.send(std::string("\r\n\xff\xff\x00x", 6));
    ASSERT_TRUE(c.wait_for(std::string("x", 1))) << c.got;
    echoed = c.got;
    stop();
  });
  EXPECT_NE(got.find("\xff\xfc\x01"), std::string::npos);  // WONT ECHO
  EXPECT_NE(got.find("\xff\xfe\x1f"), std::string::npos);  // DONT NAWS
  EXPECT_EQ(got.find("\xff\xfe\x22"), std::string::npos);  // a refusal is not answered
  EXPECT_EQ(echoed, std::string("\r\n\xff\xff\x00x", 6));
}

TEST_F(LinkTcp, FastSenderLosesNothing) {
  std::string want, got;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.login("DL1ABC", "secret"));
    ASSERT_TRUE(c.wait_for("verified\r\n"));
    std::string data;
    unsigned sum = 0;
    for (int i = 0; i < 300000; ++i) {
      char ch = char((i * 7 + i / 251) & 0xff);
      if (ch == '\xff') ch = 'x';  // keep the wire free of telnet commands
      data += ch;
      sum = sum * 31 + static_cast<unsigned char>(ch);
    }
    want = "sum " + std::to_string(sum) + "\r\n";
    c.send("big\r\n");
    c.send(data);
    c.wait_for(want, 30000);
    got = c.got;
    stop();
  });
  EXPECT_NE(got.find(want), std::string::npos)
      << got.substr(got.size() > 200 ? got.size() - 200 : 0);
}

int64_t now_ms() { return platform::clock().monotonic_ms(); }

// Bytes free of telnet commands, and their sum as the "slow" session computes it.
std::string pattern(int n, unsigned& sum) {
  std::string data;
  sum = 0;
  for (int i = 0; i < n; ++i) {
    char ch = char((i * 13 + i / 97) & 0xff);
    if (ch == '\xff') ch = 'y';
    data += ch;
    sum = sum * 31 + static_cast<unsigned char>(ch);
  }
  return data;
}

// The far side sends and closes at once while the session sleeps: what arrived before the
// close is still read, whole, and only then is the link down. Sizes below and above what the
// back end keeps unread (the rest waits in the socket). The session answers only where the
// far side has surely left before: an answer that reaches a peer which closes without reading
// it makes its system reset the connection and drop what it had not yet sent.
TEST_F(LinkTcp, BytesSentBeforeTheFarSideLeftAreAllReadThenTheLinkIsDown) {
  struct {
    int size;
    bool answer;
  } const cases[] = {{1, true}, {3000, true}, {60000, true}, {200000, false}};
  std::vector<slow_read_t> seen;
  run_kernel([&] {
    start();
    l2().timeout_ms = 60000;  // a writer held by the gone link would show
    for (auto [n, answer] : cases) {
      g_slow = slow_read_t{};
      g_slow_answers = answer;
      unsigned sum = 0;
      std::string data = pattern(n, sum);
      client c;
      ASSERT_TRUE(c.open(port_));
      ASSERT_TRUE(c.login("DL1ABC", "secret"));
      ASSERT_TRUE(c.wait_for("verified\r\n"));
      c.send("slow\r\n");
      c.send(data);
      platform::net_close(c.fd);
      c.fd = -1;
      for (int i = 0; i < 1000 && !g_slow.ended; ++i) wdelay(20);
      seen.push_back(g_slow);
      EXPECT_EQ(g_slow.sum, sum) << n;
    }
    stop();
  });
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    EXPECT_EQ(seen[i].got, cases[i].size);
    EXPECT_TRUE(seen[i].ended);
    EXPECT_GE(seen[i].write_ms, 0);
    EXPECT_LT(seen[i].write_ms, 10000);
  }
}

bool session_on_a_channel() {
  for (int j = 1; j <= kUsedChannels; ++j)
    if (l2().chan[j].state == L2_SESSION) return true;
  return false;
}

// Bytes of a gone link that its session never reads keep the channel for the link time-out,
// and not longer.
TEST_F(LinkTcp, UnreadBytesOfAGoneLinkKeepTheChannelForTheLinkTimeoutAtMost) {
  conf_.timeout_ms = 1500;
  int64_t held_ms = -1;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.login("DL1ABC", "secret"));
    ASSERT_TRUE(c.wait_for("verified\r\n"));
    c.send("nap\r\n");
    wdelay(300);
    c.send("never read\r\n");
    platform::net_close(c.fd);
    c.fd = -1;
    int64_t t0 = now_ms();
    while (session_on_a_channel() && now_ms() - t0 < 20000) wdelay(20);
    held_ms = now_ms() - t0;
    stop();
  });
  EXPECT_GE(held_ms, 1500);
  EXPECT_LT(held_ms, 6000);
}

// The wire form of the mailbox's text: every Return goes out as CR LF.
std::string on_the_wire(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST_F(LinkTcp, AnswerFarLongerThanTheSendBufferArrivesWhole) {
  std::string got;
  run_kernel([&] {
    start();
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.login("DL1ABC", "secret"));
    ASSERT_TRUE(c.wait_for("verified\r\n"));
    c.got.clear();
    c.send("long\r\n");
    c.wait_for("end\r\n", 20000);
    got = c.got;
    stop();
  });
  std::string want = on_the_wire(long_answer(2000));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(LinkTcp, PeerThatStopsReadingIsCutAfterTheLinkTimeoutOthersAreServed) {
  conf_.timeout_ms = 1000;
  bool other_served = false, closed = false;
  int64_t flood_ms = -1;
  run_kernel([&] {
    start();
    l2().timeout_ms = 1000;
    client stuck, other;
    ASSERT_TRUE(stuck.open(port_));
    ASSERT_TRUE(stuck.login("DL1ABC", "secret"));
    ASSERT_TRUE(stuck.wait_for("verified\r\n"));
    ASSERT_TRUE(other.open(port_));
    ASSERT_TRUE(other.login("DL2XYZ", "secret"));
    ASSERT_TRUE(other.wait_for("verified\r\n"));
    int64_t t0 = now_ms();
    stuck.send("flood\r\n");  // and never read again until the end
    wdelay(300);
    other.send("one\r\n");
    other_served = other.wait_for("echo one\r\n");
    for (int i = 0; i < 100 && !g_flood_done; ++i) wdelay(100);
    if (g_flood_done) flood_ms = now_ms() - t0;
    closed = stuck.wait_closed(20000);
    stop();
  });
  EXPECT_TRUE(other_served);
  EXPECT_GE(flood_ms, 1000);  // not before the time-out
  EXPECT_LT(flood_ms, 8000);
  EXPECT_TRUE(closed);
}

// A stranger's storm, from a thread of its own: `pairs` connections one after the other, each
// closed as soon as the mailbox has answered it. Returns how many were greeted with "Call:".
int connect_close_storm(int port, int pairs) {
  int greeted = 0;
  for (int i = 0; i < pairs; ++i) {
    std::string err, from = "127.0.0." + std::to_string(20 + i % 6), got;
    int fd = platform::tcp_connect("127.0.0.1", port, err, from.c_str());
    if (fd < 0) return greeted;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.empty() && std::chrono::steady_clock::now() < end) {
      char buf[256];
      long n = platform::net_read(fd, buf, sizeof buf);
      if (n > 0) got.assign(buf, size_t(n));
      if (n == 0 || n == -2) break;
      std::this_thread::yield();
    }
    greeted += got.find("Call:") != std::string::npos;
    platform::net_close(fd);
  }
  return greeted;
}

TEST_F(LinkTcp, ConnectCloseStormLeavesLoginsOpen) {
  bool served = false;
  int greeted = 0;
  run_kernel([&] {
    start();
    // Far faster than a closed handle's tombstone time would ever let them go.
    std::atomic<bool> done{false};
    std::thread storm([&] {
      greeted = connect_close_storm(port_, 4200);
      done = true;
    });
    while (!done) wdelay(50);
    storm.join();
    wdelay(300);
    client c;
    ASSERT_TRUE(c.open(port_));
    ASSERT_TRUE(c.login("DL1ABC", "secret"));
    served = c.wait_for("hello", 3000);
    stop();
  });
  EXPECT_GE(greeted, 4100);
  EXPECT_TRUE(served);
}

TEST_F(LinkTcp, SilentStrangersNeitherKeepAUserOutNorStay) {
  conf_.first_line_ms = 1500;
  int admitted = 0, refused = 0, closed_later = 0;
  bool served = false;
  run_kernel([&] {
    start();
    std::vector<std::unique_ptr<client>> silent;
    for (int i = 0; i < 100; ++i) {
      silent.push_back(std::make_unique<client>());
      ASSERT_TRUE(silent.back()->open(port_, "127.0.0.2"));
    }
    wdelay(500);
    for (auto& s : silent) {
      s->pump();
      admitted += s->got.find("Call:") != std::string::npos;
      refused += s->got.find("too many logins from your address") != std::string::npos;
    }
    client user;
    ASSERT_TRUE(user.open(port_));
    ASSERT_TRUE(user.login("DL1ABC", "secret"));
    served = user.wait_for("hello", 2000);
    for (auto& s : silent) {
      if (s->got.find("Call:") != std::string::npos) closed_later += s->wait_closed(5000);
    }
    stop();
  });
  EXPECT_TRUE(served);
  EXPECT_GT(admitted, 0);
  EXPECT_LE(admitted, 10);
  EXPECT_EQ(admitted + refused, 100);
  EXPECT_EQ(closed_later, admitted);  // the first-line time-out ends them
}

TEST_F(LinkTcp, ParallelWrongGuessesAreAnsweredOneAfterTheOther) {
  conf_.backoff_ms = 100;
  std::vector<int64_t> answered;
  run_kernel([&] {
    start();
    std::vector<std::unique_ptr<client>> guessers;
    for (int i = 0; i < 4; ++i) {
      guessers.push_back(std::make_unique<client>());
      std::string from = "127.0.0." + std::to_string(3 + i);
      ASSERT_TRUE(guessers.back()->open(port_, from.c_str()));
      ASSERT_TRUE(guessers.back()->wait_for("Call:"));
      guessers.back()->send("DL1ABC\r\n");
      ASSERT_TRUE(guessers.back()->wait_for("Password:"));
    }
    for (auto& g : guessers) g->send("guess\r\n");
    int64_t t0 = now_ms();
    std::vector<bool> seen(guessers.size(), false);
    while (answered.size() < guessers.size() && now_ms() - t0 < 15000) {
      for (size_t i = 0; i < guessers.size(); ++i) {
        guessers[i]->pump();
        if (!seen[i] && guessers[i]->got.find("Wrong call sign") != std::string::npos) {
          seen[i] = true;
          answered.push_back(now_ms() - t0);
        }
      }
      waitfor(1);
    }
    stop();
  });
  ASSERT_EQ(answered.size(), 4u);
  // Pauses of 100, 200, 400 and 800 ms, one check after the other.
  EXPECT_GE(answered[0], 100);
  for (size_t i = 1; i < answered.size(); ++i) EXPECT_GE(answered[i] - answered[i - 1], 100);
  EXPECT_GE(answered[3] - answered[0], 1000);
  std::string log = testing::read_file("trace/syslog.vel");
  EXPECT_NE(log.find("DL1ABC from 127.0.0."), std::string::npos);
  EXPECT_NE(log.find("wrong password, 4 failures, next check after 800 ms"), std::string::npos);
  EXPECT_EQ(log.find("guess"), std::string::npos);
}

TEST_F(LinkTcp, SeventyUsersAndOneMore) {
  int served = 0, unharmed = 0;
  bool extra_refused = false;
  run_kernel([&] {
    start();
    std::vector<std::unique_ptr<client>> users;
    for (int i = 0; i < 70; ++i) {
      users.push_back(std::make_unique<client>());
      ASSERT_TRUE(users.back()->open(port_));
      char call[10];
      snprintf(call, sizeof call, "DL%dAA", i % 10);
      call[4] = char('A' + i / 10);
      ASSERT_TRUE(users.back()->login(call, "secret"));
      if (users.back()->wait_for("hello")) ++served;
    }
    client extra;
    ASSERT_TRUE(extra.open(port_));
    ASSERT_TRUE(extra.login("DL9ZZZ", "secret"));
    extra_refused = extra.wait_for("busy") && extra.wait_closed();
    for (auto& u : users) {
      u->got.clear();
      u->send("ping\r\n");
    }
    for (auto& u : users) unharmed += u->wait_for("echo ping\r\n");
    stop();
  });
  EXPECT_EQ(served, 70);
  EXPECT_TRUE(extra_refused);
  EXPECT_EQ(unharmed, 70);
}

TEST_F(LinkTcp, OutgoingRouteAnswersTheLoginPrompts) {
  std::string line;
  int result = -1;
  // The route leads back to this station's own listener, which asks Call: and Password:.
  std::string err;
  int probe = platform::tcp_listen("127.0.0.1", 0, err);
  ASSERT_GE(probe, 0) << err;
  int port = platform::tcp_local_port(probe);
  platform::net_close(probe);
  conf_.tcp_port = port;
  conf_.routes[0].port = port;
  run_kernel([&] {
    start();
    fork_task(
        [&] {
          result = makeconn("N0BOX-8", "DB0TCP");
          if (result != 1) return;
          l2_attach();
          char buf[100];
          l2_getline(buf, 80, 1);
          line = buf;
          l2_disconnect(1);
        },
        "fwd");
    for (int i = 0; i < 500 && line.empty(); ++i) wdelay(20);
    stop();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(line, "hello N0BOX-8 TCP verified");
}

TEST_F(LinkTcp, FacadeServesSimAndTcpAtOnce) {
  std::string tcp_seen, sim_seen;
  run_kernel([&] {
    sim::reset();
    std::vector<std::unique_ptr<l2_driver>> b;
    b.push_back(make_sim_driver());
    b.push_back(make_tcp_driver(conf_));
    l2_use_driver(make_facade(std::move(b)));
    t_fork(0, 0, logind, "logind");
    ASSERT_TRUE(l2().present);
    int port = tcp_listen_port();
    int radio = sim::connect_in("DL1RAD", "N0BOX-8", {"DB0DIG"});
    client c;
    ASSERT_TRUE(c.open(port));
    ASSERT_TRUE(c.login("DL1NET", "secret"));
    ASSERT_TRUE(sim::wait_for(radio, "hello DL1RAD DB0DIG DB0DIG\r", sim_seen, 10000)) << sim_seen;
    ASSERT_TRUE(c.wait_for("hello DL1NET TCP verified\r\n")) << c.got;
    sim::type(radio, "r\r");
    c.send("t\r\n");
    EXPECT_TRUE(sim::wait_for(radio, "echo r\r", sim_seen, 10000)) << sim_seen;
    EXPECT_TRUE(c.wait_for("echo t\r\n")) << c.got;
    tcp_seen = c.got;
    stop();
  });
  // The radio user's digipeater path grants nothing: only the TCP login is verified.
  EXPECT_EQ(sim_seen.find("verified"), std::string::npos);
  EXPECT_EQ(g_sessions, 2);
}

}  // namespace
}  // namespace velmora
