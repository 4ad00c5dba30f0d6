// The AGW back end against a scripted packet engine on 127.0.0.1: registrations, incoming
// links with clean and dirty calls, paced data, a disconnect that waits for acknowledgement,
// outgoing connects through digipeaters and raw monitor frames, and a window that frames an
// earlier link left counted in the engine does not hold shut.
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
    conf_.agw = true;
    conf_.agw_port = eng_.port;
    l2_set_session_entry(agw_session);
    g_texts = &texts_;
  }
  void TearDown() override {
    l2_use_driver(nullptr);
    l2_set_session_entry(nullptr);
    g_texts = nullptr;
  }
  // The back end is made here, so that a test can change conf_ first.
  void start() {
    std::vector<std::unique_ptr<l2_driver>> b;
    b.push_back(make_agw_driver(conf_));
    l2_use_driver(make_facade(std::move(b)));
    t_fork(0, 0, logind, "logind");
    ASSERT_TRUE(l2().present);
  }
  void stop() {
    stopreq("test");
    while (!stopstate().stopped) wdelay(20);
  }
  link_config_t conf_;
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

// A user who calls again while the mailbox still waits for the engine to deliver its last
// frames of the earlier link (the engine knows one link per pair of calls, the new one) is
// served on the new link: its lines reach the new session, and the earlier link sends nothing
// more, not even its disconnect, which would end the new one.
TEST_F(LinkAgw, CallingAgainWhileTheEarlierLinkClosesReachesTheNewSession) {
  run_kernel([&] {
    start();
    size_t pos = 0;
    ASSERT_TRUE(eng_.wait('X', pos) && eng_.wait('X', pos));
    eng_.send('C', "DL1ABC-2", "N0BOX-8", "*** CONNECTED To Station DL1ABC-2\r");
    size_t dpos = pos;
    ASSERT_TRUE(eng_.wait('D', dpos));
    eng_.send('D', "DL1ABC-2", "N0BOX-8", "q\r");
    const agw_msg* got = eng_.wait('D', dpos);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "got q\r");
    // The session has disconnected; its frames are still outstanding at the engine.
    size_t ypos = dpos;
    ASSERT_TRUE(eng_.wait('Y', ypos));
    eng_.send('Y', "N0BOX-8", "DL1ABC-2", u32(2));
    wdelay(300);
    ASSERT_EQ(eng_.count('d'), 0);
    const size_t again = eng_.got.size();
    eng_.send('C', "DL1ABC-2", "N0BOX-8", "*** CONNECTED To Station DL1ABC-2\r");
    const agw_msg* hello = eng_.wait('D', dpos);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->data, "hello DL1ABC-2\r");
    eng_.send('D', "DL1ABC-2", "N0BOX-8", "second\r");
    got = eng_.wait('D', dpos);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "got second\r");
    // The new session's own disconnect follows once the engine has delivered its frames.
    size_t yy = dpos, dd = again;
    for (int i = 0; i < 20 && eng_.count('d') == 0; ++i) {
      if (eng_.wait('Y', yy, 500)) eng_.send('Y', "N0BOX-8", "DL1ABC-2", u32(0));
    }
    ASSERT_TRUE(eng_.wait('d', dd));
    eng_.send('d', "DL1ABC-2", "N0BOX-8", "*** DISCONNECTED From Station DL1ABC-2\r");
    wdelay(300);
    EXPECT_EQ(eng_.count('d'), 1);
    for (int j = 1; j <= kUsedChannels; ++j) EXPECT_EQ(l2().chan[j].state, L2_FREE);
    stop();
  });
  ASSERT_EQ(texts_.size(), 2u);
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

int64_t now_ms() { return platform::clock().monotonic_ms(); }

// True when a session holds a channel.
bool session_on_a_channel() {
  for (int j = 1; j <= kUsedChannels; ++j)
    if (l2().chan[j].state == L2_SESSION) return true;
  return false;
}

// What the "slow" session read of a far side that sent its bytes and left at once.
struct slow_read_t {
  bool started = false;
  int got = 0;
  unsigned sum = 0;
  bool ended = false;     // the link was reported down after the last byte
  bool finished = false;  // the task is over, whether it ended or was killed
  int64_t write_ms = -1;  // how long its answer into the gone link took
};
slow_read_t g_slow;
bool g_far_gone = false;  // the far side's disconnect has reached the mailbox

// Set when the task is over however it ends: a kill unwinds its stack as well.
struct finished_mark {
  ~finished_mark() { g_slow.finished = true; }
};

// Sleeps until the far side has sent its bytes and left, answers into the gone link (which
// must not hold the writer), then reads slowly until the link is down.
void slow_session(char*) {
  finished_mark mark;
  l2_attach();
  g_slow.started = true;
  while (!g_far_gone) wdelay(20);
  int64_t t0 = now_ms();
  for (int i = 0; i < 20000; ++i) l2_putc('w');
  l2_flush();
  g_slow.write_ms = now_ms() - t0;
  for (int b; (b = l2_readbyte()) >= 0;) {
    g_slow.sum = g_slow.sum * 31 + unsigned(b);
    if (++g_slow.got % 4096 == 0) wdelay(20);
  }
  g_slow.ended = true;
  l2_disconnect(1);
}

// Every byte value, and their sum as the "slow" session computes it.
std::string pattern(int n, unsigned& sum) {
  std::string data;
  sum = 0;
  for (int i = 0; i < n; ++i) {
    char ch = char((i * 13 + i / 97) & 0xff);
    data += ch;
    sum = sum * 31 + static_cast<unsigned char>(ch);
  }
  return data;
}

// The far side sends data frames and disconnects at once (or the engine goes away), while the
// session sleeps: every byte that arrived before is still read, and only then is the link
// down. Sizes from one byte to several frames and to most of what a link may keep unread.
TEST_F(LinkAgw, BytesSentBeforeTheFarSideLeftAreAllReadThenTheLinkIsDown) {
  conf_.agw_redial_ms = 100;  // after a lost engine, the next case comes soon
  l2_set_session_entry(slow_session);
  struct {
    int size;
    bool engine_lost;  // the engine's connection closes instead of a disconnect frame
  } const cases[] = {{1, false},     {256, false},    {257, false}, {3000, false},
                     {60000, false}, {200000, false}, {3000, true}, {1, false}};
  std::vector<slow_read_t> seen;
  std::vector<unsigned> sums;
  std::vector<int> answers;  // data frames the engine got after the far side left
  run_kernel([&] {
    start();
    l2().timeout_ms = 60000;  // a writer held by the gone link would show
    size_t pos = 0;
    bool dialled = true;  // a new engine connection: wait until the own calls are registered
    for (auto [n, engine_lost] : cases) {
      if (dialled) {
        ASSERT_TRUE(eng_.wait('X', pos)) << n;
      }
      dialled = engine_lost;
      g_slow = slow_read_t{};
      g_far_gone = false;
      unsigned sum = 0;
      std::string data = pattern(n, sum);
      sums.push_back(sum);
      eng_.send('C', "DL1ABC", "N0BOX-8", "*** CONNECTED To Station DL1ABC\r");
      for (int i = 0; i < 250 && !g_slow.started; ++i) wdelay(20);
      ASSERT_TRUE(g_slow.started) << n;
      for (size_t at = 0; at < data.size(); at += 256)
        eng_.send('D', "DL1ABC", "N0BOX-8", data.substr(at, 256));
      eng_.pump();
      int before = eng_.count('D');
      if (engine_lost) {
        pos = eng_.got.size();
        platform::net_close(eng_.fd);
        eng_.fd = -1;
        eng_.in.clear();
      } else {
        eng_.send('d', "DL1ABC", "N0BOX-8", "*** DISCONNECTED From Station DL1ABC\r");
      }
      wdelay(300);  // the mailbox has taken in the frames and the disconnect
      g_far_gone = true;
      for (int i = 0; i < 1000 && !g_slow.finished; ++i) wdelay(20);
      eng_.pump();
      answers.push_back(eng_.count('D') - before);
      seen.push_back(g_slow);
    }
    stop();
  });
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    SCOPED_TRACE(cases[i].engine_lost ? "engine lost" : "disconnect frame");
    EXPECT_EQ(seen[i].got, cases[i].size);
    EXPECT_EQ(seen[i].sum, sums[i]);
    EXPECT_TRUE(seen[i].ended);
    EXPECT_GE(seen[i].write_ms, 0);
    EXPECT_LT(seen[i].write_ms, 10000);
    EXPECT_EQ(answers[i], 0);  // nothing goes out on a link that is gone
  }
}

// Bytes of a gone link that its session never reads keep the channel for the link time-out,
// and not longer.
TEST_F(LinkAgw, UnreadBytesOfAGoneLinkKeepTheChannelForTheLinkTimeoutAtMost) {
  conf_.timeout_ms = 1500;
  l2_set_session_entry(sleepy_session);
  int64_t held_ms = -1;
  run_kernel([&] {
    start();
    size_t pos = 0;
    ASSERT_TRUE(eng_.wait('X', pos));
    eng_.send('C', "DL1ABC", "N0BOX-8", "*** CONNECTED To Station DL1ABC\r");
    for (int i = 0; i < 250 && !session_on_a_channel(); ++i) wdelay(20);
    ASSERT_TRUE(session_on_a_channel());
    eng_.send('D', "DL1ABC", "N0BOX-8", std::string(256, 'x'));
    eng_.send('d', "DL1ABC", "N0BOX-8", "*** DISCONNECTED From Station DL1ABC\r");
    int64_t t0 = now_ms();
    while (session_on_a_channel() && now_ms() - t0 < 20000) wdelay(20);
    held_ms = now_ms() - t0;
    stop();
  });
  EXPECT_GE(held_ms, 1500);
  EXPECT_LT(held_ms, 6000);
}

// The greeting and a long answer, then a disconnect that waits until they are acknowledged.
const int kAnswerBytes = 6000;
void long_answer_session(char* arg) {
  l2_attach();
  unsigned sum = 0;
  std::string text = std::string("hello ") + arg + "\r" + pattern(kAnswerBytes, sum);
  for (char c : text) l2_putc(c);
  l2_flush();
  l2_disconnect(1);
}

// What the scripted engine saw of one link.
struct counted_link_t {
  std::string got;        // our data, in order
  unsigned held_max = 0;  // most of our frames outstanding while it held them
  size_t held_bytes = 0;  // our bytes it had when it stopped holding them
  int64_t disc_ms = -1;   // when our disconnect came, from the connect
};

// The engine counts outstanding frames per pair of calls. It may go on counting frames of an
// earlier link between the same calls that the far side cut while they were queued (`stale`,
// forgotten after that many answers when `stale_answers` is not negative). Our frames are all
// acknowledged at each answer, except for the first `hold_ms` (a slow channel), when none is.
// While they are held, the window of 8 may be overrun by `slack` frames: once the engine
// forgets the earlier link's frames, its count cannot tell ours from them.
struct count_case_t {
  const char* what;
  unsigned stale;
  int stale_answers;
  int hold_ms;
  unsigned slack;
};

TEST_F(LinkAgw, StaleOutstandingCountOfAnEarlierLinkDoesNotHoldANewOne) {
  l2_set_session_entry(long_answer_session);
  const count_case_t cases[] = {
      {"a new link", 0, -1, 0, 0},
      {"8 frames of an earlier link", 8, -1, 0, 0},
      {"8 frames of an earlier link, forgotten later", 8, 6, 0, 0},
      {"a slow channel", 0, -1, 2000, 0},
      {"a slow channel and 8 frames of an earlier link", 8, -1, 2000, 0},
      {"a slow channel and 8 frames of an earlier link forgotten at once", 8, 1, 2000, 8},
  };
  std::vector<counted_link_t> seen;
  run_kernel([&] {
    start();
    l2().timeout_ms = 60000;  // a writer held for good would show as missing data
    size_t pos = 0;
    ASSERT_TRUE(eng_.wait('X', pos));
    for (const count_case_t& c : cases) {
      counted_link_t r;
      pos = eng_.got.size();
      eng_.send('C', "DL1ABC", "N0BOX-8", "*** CONNECTED To Station DL1ABC\r");
      int64_t t0 = now_ms();
      unsigned ours = 0;  // our frames not yet acknowledged
      int answers = 0;
      while (r.disc_ms < 0 && now_ms() - t0 < 10000) {
        eng_.pump();
        bool holding = now_ms() - t0 < c.hold_ms;
        for (; pos < eng_.got.size(); ++pos) {
          const agw_msg& m = eng_.got[pos];
          if (m.kind == 'D') {
            r.got += m.data;
            ++ours;
          } else if (m.kind == 'd') {
            r.disc_ms = now_ms() - t0;
          } else if (m.kind == 'Y') {
            bool forgotten = c.stale_answers >= 0 && answers >= c.stale_answers;
            eng_.send('Y', "N0BOX-8", "DL1ABC", u32((forgotten ? 0 : c.stale) + ours));
            ++answers;
            if (!holding) ours = 0;
          }
        }
        if (holding) {
          r.held_max = std::max(r.held_max, ours);
          r.held_bytes = r.got.size();
        }
        wdelay(20);
      }
      seen.push_back(r);
      eng_.send('d', "DL1ABC", "N0BOX-8", "*** DISCONNECTED From Station DL1ABC\r");
      for (int i = 0; i < 250 && session_on_a_channel(); ++i) wdelay(20);
      ASSERT_FALSE(session_on_a_channel()) << c.what;
    }
    stop();
  });
  unsigned sum = 0;
  const std::string want = "hello DL1ABC\r" + pattern(kAnswerBytes, sum);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(seen[i].got.size(), want.size());
    EXPECT_TRUE(seen[i].got == want);
    EXPECT_GE(seen[i].disc_ms, 0);  // ours were all acknowledged: the link is let go
    if (cases[i].hold_ms > 0) {
      // Held back at the window while the engine holds our frames, and on again after.
      EXPECT_LE(seen[i].held_max, 8u + cases[i].slack);
      EXPECT_GT(seen[i].held_bytes, 0u);
      EXPECT_LE(seen[i].held_bytes, (8u + cases[i].slack) * 256);
      EXPECT_LT(seen[i].held_bytes, want.size());
    }
  }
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
