// The AGW back end against a scripted packet engine on 127.0.0.1: registrations, incoming
// links with clean and dirty calls, paced data, a disconnect that waits for acknowledgement,
// outgoing connects through digipeaters and raw monitor frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/link_config.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::fork_task;
using testing::run_kernel;

struct agw_msg {
  char kind = 0;
  std::string from, to, data;
  uint8_t pid = 0;
};

std::string pad10(const std::string& s) {
  std::string o = s;
  o.resize(10, '\0');
  return o;
}

// The engine's side of one client connection.
struct engine {
  int lfd = -1, fd = -1;
  int port = 0;
  std::string in;
  std::vector<agw_msg> got;
  ~engine() {
    platform::net_close(fd);
    platform::net_close(lfd);
  }
  bool listen() {
    std::string err;
    lfd = platform::tcp_listen("127.0.0.1", 0, err);
    port = platform::tcp_local_port(lfd);
    return lfd >= 0;
  }
  void pump() {
    if (fd < 0) fd = platform::tcp_accept(lfd);
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
      long n = platform::net_read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, size_t(n));
    }
    while (in.size() >= 36) {
      uint32_t len = uint8_t(in[28]) | uint8_t(in[29]) << 8 | uint8_t(in[30]) << 16 |
                     uint32_t(uint8_t(in[31])) << 24;
      if (in.size() < 36 + len) break;
      agw_msg m;
      m.kind = in[4];
      m.pid = uint8_t(in[6]);
      m.to = std::string(in.data() + 18, strnlen(in.data() + 18, 10));
      m.from = std::string(in.data() + 8, strnlen(in.data() + 8, 10));
      m.data = in.substr(36, len);
      got.push_back(m);
      in.erase(0, 36 + len);
    }
  }
  void send(char kind, const std::string& from, const std::string& to, const std::string& data) {
    std::string m(4, '\0');
    m += kind;
    m += '\0';
    m += '\0';
    m += '\0';
    m += pad10(from) + pad10(to);
    uint32_t n = uint32_t(data.size());
    for (int i = 0; i < 4; ++i) m += char((n >> (8 * i)) & 0xff);
    m.append(4, '\0');
    m += data;
    while (!m.empty()) {
      long w = platform::net_write(fd, m.data(), m.size());
      if (w > 0)
        m.erase(0, size_t(w));
      else
        wdelay(5);
    }
  }
  // Waits (kernel time) for a message of `kind` after position `from_pos`.
  const agw_msg* wait(char kind, size_t& pos, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
      pump();
      for (; pos < got.size(); ++pos) {
        if (got[pos].kind == kind) return &got[pos++];
      }
      wdelay(20);
    }
    return nullptr;
  }
  int count(char kind) const {
    int n = 0;
    for (const auto& m : got) n += m.kind == kind;
    return n;
  }
};

std::vector<std::string>* g_texts = nullptr;
void agw_session(char* arg) {
  if (g_texts) g_texts->push_back(arg);
  l2_attach();
  std::string hello = std::string("hello ") + arg + "\r";
  for (char c : hello) l2_putc(c);
  char line[100];
  l2_getline(line, 80, 1);
  std::string reply = std::string("got ") + line + "\r";
  for (char c : reply) l2_putc(c);
  l2_disconnect(1);
}

std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  return s;
}

class LinkAgw : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg() = config_t{};
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BOX");
    ASSERT_TRUE(eng_.listen());
    link_config_t conf;
    conf.agw = true;
    conf.agw_port = eng_.port;
    std::vector<std::unique_ptr<l2_driver>> b;
    b.push_back(make_agw_driver(conf));
    l2_use_driver(make_facade(std::move(b)));
    l2_set_session_entry(agw_session);
    g_texts = &texts_;
  }
  void TearDown() override {
    l2_use_driver(nullptr);
    l2_set_session_entry(nullptr);
    g_texts = nullptr;
  }
  void start() {
    t_fork(0, 0, logind, "logind");
    ASSERT_TRUE(l2().present);
  }
  void stop() {
    stopreq("test");
    while (!stopstate().stopped) wdelay(20);
  }
  engine eng_;
  std::vector<std::string> texts_;
};

TEST_F(LinkAgw, IncomingLinkServedAndTakenDownAfterAcknowledgement) {
  run_kernel([&] {
    start();
    size_t pos = 0;
    // Both own calls are registered before anything else is asked of the engine.
    const agw_msg* x1 = eng_.wait('X', pos);
    const agw_msg* x2 = eng_.wait('X', pos);
    ASSERT_TRUE(x1 && x2);
    EXPECT_EQ(x1->from, "N0BOX-8");
    EXPECT_EQ(x2->from, "N0BOX-7");
    eng_.send('C', "DL1ABC-2", "N0BOX-8", "*** CONNECTED To Station DL1ABC-2\r");
    size_t dpos = pos;
    const agw_msg* d = eng_.wait('D', dpos);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from, "N0BOX-8");
    EXPECT_EQ(d->to, "DL1ABC-2");
    EXPECT_EQ(d->pid, 0xF0);
    EXPECT_EQ(d->data, "hello DL1ABC-2\r");
    eng_.send('D', "DL1ABC-2", "N0BOX-8", "q\r");
    const agw_msg* d2 = eng_.wait('D', dpos);
    ASSERT_TRUE(d2);
    EXPECT_EQ(d2->data, "got q\r");
    // The mailbox asks for outstanding frames and disconnects only when none is left.
    size_t ypos = pos;
    ASSERT_TRUE(eng_.wait('Y', ypos));
    eng_.send('Y', "N0BOX-8", "DL1ABC-2", u32(2));
    wdelay(700);
    EXPECT_EQ(eng_.count('d'), 0);
    eng_.send('Y', "N0BOX-8", "DL1ABC-2", u32(0));
    size_t dd = pos;
    const agw_msg* disc = eng_.wait('d', dd);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->to, "DL1ABC-2");
    eng_.send('d', "DL1ABC-2", "N0BOX-8", "*** DISCONNECTED From Station DL1ABC-2\r");
    wdelay(300);
    for (int j = 1; j <= kUsedChannels; ++j) EXPECT_EQ(l2().chan[j].state, L2_FREE);
    stop();
  });
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0], "DL1ABC-2");
}

TEST_F(LinkAgw, DirtyCallsAreRefused) {
  run_kernel([&] {
    start();
    size_t pos = 0;
    ASSERT_TRUE(eng_.wait('X', pos));
    for (const char* bad : {"DL1ABC-99", "DL1;ABC", "../..", "dl1\x01"}) {
      eng_.send('C', bad, "N0BOX-8", "*** CONNECTED To Station x\r");
      const agw_msg* d = eng_.wait('d', pos);
      ASSERT_TRUE(d) << bad;
      EXPECT_EQ(d->to, bad);
    }
    wdelay(300);
    stop();
  });
  EXPECT_TRUE(texts_.empty());
}

// Reads nothing for 30 s; arriving data wakes it, but it sleeps on.
void sleepy_session(char*) {
  l2_attach();
  for (int64_t end = platform::clock().monotonic_ms() + 30000;
       platform::clock().monotonic_ms() < end;)
    wdelay(1000);
  l2_disconnect(1);
}

TEST_F(LinkAgw, LinkSendingFarMoreThanTheMailboxReadsIsDropped) {
  l2_set_session_entry(sleepy_session);
  bool dropped = false;
  run_kernel([&] {
    start();
    size_t pos = 0;
    ASSERT_TRUE(eng_.wait('X', pos));
    eng_.send('C', "DL1ABC", "N0BOX-8", "*** CONNECTED To Station DL1ABC\r");
    wdelay(300);
    std::string block(256, 'x');
    for (int i = 0; i < 1200 && eng_.count('d') == 0; ++i) {
      eng_.send('D', "DL1ABC", "N0BOX-8", block);
      if (i % 64 == 63) eng_.pump();
    }
    const agw_msg* d = eng_.wait('d', pos);
    dropped = d && d->to == "DL1ABC";
    stop();
  });
  EXPECT_TRUE(dropped);
}

TEST_F(LinkAgw, OutgoingConnectWithDigipeatersAndRawMonitor) {
  int result = -1;
  std::string shown;
  run_kernel([&] {
    start();
    size_t pos = 0;
    ASSERT_TRUE(eng_.wait('X', pos));
    fork_task([&] { result = makeconn("N0BOX-8", "DB0PAR DB0AAA DB0BBB-2"); }, "fwd");
    size_t vpos = 0;
    const agw_msg* v = eng_.wait('v', vpos);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->from, "N0BOX-8");
    EXPECT_EQ(v->to, "DB0PAR");
    EXPECT_EQ(v->data, std::string("\x02") + pad10("DB0AAA") + pad10("DB0BBB-2"));
    eng_.send('C', "DB0PAR", "N0BOX-8", "*** CONNECTED With Station DB0PAR\r");
    for (int i = 0; i < 50 && result < 0; ++i) wdelay(100);
    // Raw frames: switched on once, decoded for the monitor.
    l2_tncanswer("TRACE -");
    l2_driver* d = l2_drv();
    ASSERT_TRUE(d->monitor_start(l2().filter));
    size_t kpos = 0;
    ASSERT_TRUE(eng_.wait('k', kpos));
    std::string ui;
    auto addr = [](const char* c, int ssid, bool last) {
      std::string o = c;
      o.resize(6, ' ');
      for (auto& ch : o) ch = char(uint8_t(ch) << 1);
      return o + char(0x60 | ssid << 1 | (last ? 1 : 0));
    };
    ui = std::string(1, '\0') + addr("BEACON", 0, false) + addr("DL1ABC", 0, true) +
         "\x03\xf0"
         "hi";
    eng_.send('K', "DL1ABC", "BEACON", ui);
    for (int i = 0; i < 50 && shown.empty(); ++i) {
      wdelay(50);
      if (const l2frame_t* f = d->monitor_next()) {
        shown = l2_frametext(*f);
        d->monitor_giveback();
      }
    }
    stop();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shown, "\nR0 DL1ABC>BEACON>UI,R,F0\nhi");
}

// An engine that is not there is no silent state: every try is traced with the reason, the
// pauses between tries double, the link status says so, and the engine is taken once it runs.
TEST(LinkAgwDial, UnreachableEngineIsTracedRetriedWithBackOffAndShown) {
  testing::temp_home home;
  cfg() = config_t{};
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BOX");
  engine later;
  ASSERT_TRUE(later.listen());
  const int port = later.port;
  platform::net_close(later.lfd);  // nobody listens there now
  later.lfd = -1;
  link_config_t conf;
  conf.agw = true;
  conf.agw_port = port;
  conf.agw_redial_ms = 100;
  conf.agw_redial_max_ms = 400;
  std::vector<std::unique_ptr<l2_driver>> b;
  b.push_back(make_agw_driver(conf));
  l2_use_driver(make_facade(std::move(b)));
  std::string down, up;
  run_kernel([&] {
    t_fork(0, 0, logind, "logind");
    ASSERT_TRUE(l2().present);
    wdelay(1500);
    down = l2_versiontext();
    std::string err;
    later.lfd = platform::tcp_listen("127.0.0.1", port, err);
    ASSERT_GE(later.lfd, 0) << err;
    size_t pos = 0;
    EXPECT_TRUE(later.wait('X', pos, 3000));
    up = l2_versiontext();
    stopreq("test");
    while (!stopstate().stopped) wdelay(20);
  });
  l2_use_driver(nullptr);
  const std::string where = "packet engine 127.0.0.1:" + std::to_string(port);
  std::string log = testing::read_file("trace/syslog.vel");
  size_t tries = 0;
  for (size_t at = 0; (at = log.find(where + ": ", at)) != std::string::npos; ++at) ++tries;
  // Tries after 0, 0.1, 0.3, 0.7, 1.1 and 1.5 s: doubled pauses, at most the longest.
  EXPECT_GE(tries, 3u) << log;
  EXPECT_LE(tries, 7u) << log;
  EXPECT_NE(log.find(where + ": Connection refused; next try in 1 s"), std::string::npos) << log;
  EXPECT_NE(down.find("  agw: " + where + " not reachable (Connection refused), "),
            std::string::npos)
      << down;
  EXPECT_NE(up.find("  agw: " + where + " connected\n"), std::string::npos) << up;
  EXPECT_NE(log.find("agw: connected to 127.0.0.1:" + std::to_string(port)), std::string::npos);
  cfg() = config_t{};
}

}  // namespace
}  // namespace velmora
