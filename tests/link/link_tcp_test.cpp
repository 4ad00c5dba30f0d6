// The TCP back end with real sockets on 127.0.0.1, inside the real kernel: the login dialogue,
// telnet bytes, binary transparency, a full channel table and an outgoing routed link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

bool test_has(const char* call) { return std::string(call) != "NOPW"; }
bool test_matches(const char* call, std::string_view pw) { return pw == "secret"; }

int g_sessions = 0;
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
  bool open(int port) {
    std::string err;
    fd = platform::tcp_connect("127.0.0.1", port, err);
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
    for (int waited = 0; waited < ms; waited += 10) {
      pump();
      if (got.find(text) != std::string::npos) return true;
      if (closed) return false;
      wdelay(10);
    }
    return false;
  }
  bool wait_closed(int ms = 10000) {
    for (int waited = 0; waited < ms && !closed; waited += 10) {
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

TEST_F(LinkTcp, RefusedLogins) {
  struct {
    const char* name;
    std::vector<std::string> lines;
    const char* answer;
  } cases[] = {
      {"wrong password", {"DL1ABC", "guess"}, "Wrong call sign or password.\r\n"},
      {"no password", {"NOPW", "x"}, "has no password"},
      {"bad call three times", {"DL1ABC-99", "ME;SYSOP", "../X"}, "Invalid call sign.\r\n"},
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
