// The channel table and the byte stream of a task's channel. All of it runs in tasks of the
// cooperative kernel; a channel entry changes only between two waits of one task.
#include "link/l2.h"

#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/start_options.h"
#include "kernel/task.h"
#include "kernel/task_io.h"
#include "kernel/trace.h"
#include "link/link_config.h"
#include "platform/clock.h"

namespace velmora {

namespace {

struct module_t {
  l2_driver* injected = nullptr;  // a test's driver
  l2_driver* drv = nullptr;       // the driver in force
  int logind_tid = -1;
};
module_t& m() {
  static module_t s;
  return s;
}

int my_channel() {
  const task_t* t = current().task;
  if (!t || t->port == 0 || t->port >= kChannels) return 0;
  return t->port;
}

void wake_owner(uint16_t handle) {
  if (handle == 0) return;
  auto& s = l2();
  for (int j = 1; j < kChannels; ++j) {
    if (s.chan[j].handle == handle && s.chan[j].owner >= 0) {
      t_wake(s.chan[j].owner);
      return;
    }
  }
}

void wake_logind() {
  if (m().logind_tid >= 0) t_wake(m().logind_tid);
}

// The peer has taken nothing for the link time-out: the session would hold its files for ever.
// The disconnection is requested; logind ends the task once the link is down.
void cut_link(int j) {
  l2chan_t& c = l2().chan[j];
  trace(kTraceNote, "l2_putc", "channel %d takes no output for %d s: link cut", j,
        l2().timeout_ms / 1000);
  c.cut = 1;
  if (c.handle) m().drv->control(kCtlDisconnect, c.handle);
}

}  // namespace

l2state_t& l2() {
  static l2state_t s;
  return s;
}

void l2_use_driver(l2_driver* driver) {
  if (l2().present && m().drv != driver) l2_release();
  m().injected = driver;
}
l2_driver* l2_drv() { return l2().present ? m().drv : nullptr; }

namespace l2_internal {
void set_logind(int tid) { m().logind_tid = tid; }
void clear_channel(int j) {
  auto& s = l2();
  s.chan[j] = l2chan_t{};
  s.peeked[j] = 0;
  s.peekc[j] = 0;
}
void stop_notice(int j) {
  auto& c = l2().chan[j];
  l2_driver* drv = m().drv;
  if (!stopstate().stopreq || c.state != L2_SESSION || c.told_stop || c.cut || !c.handle || !drv)
    return;
  c.told_stop = 1;
  drv->control(kCtlText, c.handle);
  for (const char* p = "\rMailbox shutdown.\r"; *p; ++p) drv->putc(c.handle, uint8_t(*p));
  drv->control(kCtlFlush, c.handle);
}
void claim_channel(int j, uint8_t state) {
  clear_channel(j);
  auto& c = l2().chan[j];
  c.state = state;
  if (const task_t* t = current().task) {
    c.owner = t->tid;
    c.owner_serial = t->serial;
  }
}
}  // namespace l2_internal

int init_tnc() {
  lastfunc("init_tnc");
  auto& s = l2();
  // A second start (tests) first lets go of the sockets of the first.
  if (s.present) l2_release();
  s = l2state_t{};
  l2_driver* drv = m().injected;
  if (!drv) {
    link_config_t conf;
    if (read_link_config("link.vel", conf, start_options().demo)) {
      s.sessions_limit = conf.sessions;
      s.timeout_ms = conf.timeout_ms;
      drv = make_link_facade(conf);
    }
  }
  l2_notify_t notify;
  notify.data = wake_owner;
  notify.incoming = wake_logind;
  if (!drv || !drv->open(notify)) {
    m().drv = nullptr;
    return 0;
  }
  m().drv = drv;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    atexit(l2_release);
  }
  s.present = true;
  s.kind = 2;
  s.channels = 71;
  trace(kTraceNote, "init_tnc", "FlexNet %s", drv->version().c_str());
  return s.channels;
}

void l2_release() {
  auto& s = l2();
  if (!s.present) return;
  m().drv->monitor_stop();
  m().drv->release();
  s.present = false;
  s.channels = 0;
}

int l2_getc() {
  auto& s = l2();
  if (!s.present) {
    wdelay(341);
    return 13;
  }
  int j = my_channel();
  if (j == 0) {
    // A task whose link dropped reads on: it gets Returns, as on a dead channel, instead of
    // waiting for ever.
    wdelay(341);
    return 13;
  }
  l2chan_t& c = s.chan[j];
  if (c.handle == 0) return -1;
  if (c.rxblock.count == 0 || c.rxpos >= c.rxblock.count) {
    c.rxblock = m().drv->getblock(c.handle);
    c.rxpos = 0;
    if (c.rxblock.count == 0) return -1;
  }
  int b = c.rxblock.data[c.rxpos++];
  if (c.rxpos == c.rxblock.count) {
    // Given back exactly when its last byte is read: the driver may reuse the memory.
    m().drv->control(kCtlBlockDone, c.handle);
    c.rxblock = l2block_t{};
    c.rxpos = 0;
  }
  return b;
}

int l2_inputready() {
  auto& s = l2();
  int j = my_channel();
  if (!s.peeked[j]) {
    if (!s.present || j == 0) return 0;
    int b = l2_getc();
    if (b < 0) return 0;
    s.peekc[j] = uint8_t(b);
    s.peeked[j] = 1;
  }
  return s.peekc[j] == 13 ? 13 : 1;
}

int l2_waitc() {
  lastfunc("l2_waitc");
  auto& s = l2();
  for (;;) {
    int j = my_channel();
    if (s.peeked[j]) {
      s.peeked[j] = 0;
      return s.peekc[j];
    }
    int b = l2_getc();
    if (b >= 0) return b;
    // About to wait: what was written must be on its way, or a prompt followed by a line
    // feed still waiting in the input (CR LF from a terminal) would never be seen.
    if (j && s.chan[j].sent) l2_flush();
    // A back end wakes the task as soon as bytes arrive; the delay only bounds the poll.
    wdelay(242);
  }
}

int l2_readbyte() {
  lastfunc("l2_readbyte");
  auto& s = l2();
  for (;;) {
    int j = my_channel();
    if (!s.present || j == 0 || s.chan[j].handle == 0 || s.chan[j].cut) return -1;
    if (s.peeked[j]) {
      s.peeked[j] = 0;
      return s.peekc[j];
    }
    int b = l2_getc();
    if (b >= 0) return b;
    j = my_channel();
    if (j == 0 || s.chan[j].handle == 0) return -1;
    if ((m().drv->state(s.chan[j].handle) & 7) == kLinkDown) return -1;
    if (s.chan[j].sent) l2_flush();
    // The back end wakes the task as soon as bytes arrive; the delay only bounds the poll.
    wdelay(242);
  }
}

void l2_getline(char* buf, int limit, int flag) {
  lastfunc("l2_getline");
  bool semicolon = limit < 0 && flag;
  if (limit < 0) limit = -limit;
  int j = my_channel();
  if (j && l2().chan[j].sent && !l2_inputready()) l2_flush();
  int n = 0;
  for (;;) {
    int c = l2_waitc();
    if (c == '\n' || c == 0) continue;
    if (semicolon && c == ';') break;
    if (c == '\r') {
      if (!flag && n < limit) buf[n++] = '\n';
      break;
    }
    if (n < limit) buf[n++] = char(c);
  }
  buf[n] = 0;
}

void l2_drain() {
  auto& s = l2();
  int j = my_channel();
  s.peeked[j] = 0;
  if (!s.present || j == 0) return;
  while (l2_getc() >= 0) {
  }
}

unsigned l2_room() {
  auto& s = l2();
  int j = my_channel();
  if (!s.present || j == 0) return 0;
  l2chan_t& c = s.chan[j];
  if (c.credit == 0 && c.handle && m().drv->room(c.handle, 256)) c.credit = 256;
  return c.credit;
}

void l2_putc(int ch) {
  auto& s = l2();
  if (!s.present) return;
  int j = my_channel();
  if (j == 0) return;
  if (s.chan[j].cut) return;
  s.chan[j].sent = 1;
  int64_t since = -1;
  while (l2_room() == 0) {
    // A link that went away gives no room ever; logind ends the task soon.
    if (s.chan[j].handle == 0 || s.chan[j].state == L2_FREE || s.chan[j].cut) return;
    int64_t now = platform::clock().monotonic_ms();
    if (since < 0) {
      since = now;
    } else if (now - since >= s.timeout_ms) {
      cut_link(j);
      return;
    }
    // The back end wakes the task as soon as room is free; the delay only bounds the poll.
    wdelay(167);
    j = my_channel();
    if (j == 0) return;
  }
  l2chan_t& c = s.chan[j];
  m().drv->putc(c.handle, uint8_t(ch));
  c.credit--;
}

void l2_flush() {
  if (task_io_t* io = current().io) io->linkfill = 0;
  auto& s = l2();
  int j = my_channel();
  if (j == 0) return;
  l2chan_t& c = s.chan[j];
  c.sent = 0;
  c.credit = 0;
  if (s.present && c.handle) m().drv->control(kCtlFlush, c.handle);
}

std::string l2_peercall() {
  int j = my_channel();
  auto& s = l2();
  if (!s.present || j == 0 || s.chan[j].handle == 0) return "";
  const l2desc_t* d = m().drv->descriptor(s.chan[j].handle);
  return d ? l2_fieldtext(d->local) : std::string();
}

bool l2_verified() {
  int j = my_channel();
  auto& s = l2();
  if (!s.present || j == 0 || s.chan[j].handle == 0) return false;
  const l2desc_t* d = m().drv->descriptor(s.chan[j].handle);
  return d && d->verified;
}

void l2_transparent(int on) {
  int j = my_channel();
  auto& s = l2();
  if (!s.present || j == 0 || s.chan[j].handle == 0) return;
  m().drv->control(on ? kCtlTransparent : kCtlText, s.chan[j].handle);
}

void l2_attach() {
  task_t* t = current().task;
  if (!t) return;
  t->indev = t->outdev = kDevLink;
  int j = my_channel();
  if (j == 0) return;
  l2chan_t& c = l2().chan[j];
  if (c.state == L2_FREE) return;
  if (c.state == L2_OUTGOING) c.state = L2_SESSION;
  // The task that reads the channel is the one its bytes must wake. logind names the new
  // session the owner only when it runs again after the fork; a busy station may take that
  // long, and the session, greeted and asleep until woken, would miss the first line its
  // user types for half an hour.
  c.owner = t->tid;
  c.owner_serial = t->serial;
}

void l2_disconnect(int wait) {
  lastfunc("l2_disconnect");
  auto& s = l2();
  int j = my_channel();
  if (j == 0) return;
  uint16_t h = s.chan[j].handle;
  if (s.present && h) {
    l2_internal::stop_notice(j);
    m().drv->control(kCtlDisconnect, h);
  }
  if (!wait) return;
  s.chan[j].state = L2_CLOSING;
  while (s.present && s.chan[j].handle && (m().drv->state(s.chan[j].handle) & 7) > 1) {
    wdelay(244);
  }
  l2_internal::clear_channel(j);
  // The task no longer serves the channel: a later kill or killport of the number must not
  // reach the next connection that logind puts there.
  if (task_t* t = const_cast<task_t*>(current().task)) t->port = 0;
}

void l2_newcalls() {}

void l2_suspend() {
  auto& s = l2();
  if (!s.present) return;
  for (int j = 1; j < kChannels; ++j) {
    if (s.chan[j].state != L2_FREE && s.chan[j].handle)
      m().drv->control(kCtlSuspend, s.chan[j].handle);
  }
}

int l2_freebuffers() { return 255; }

std::string l2_connecttext(const l2desc_t& d) {
  std::string out = l2_fieldtext(d.remote);
  if (d.uplink[0]) {
    out += ' ';
    out += l2_cleancall(d.uplink).empty() ? std::string("?") : std::string(d.uplink);
  } else if (d.ndigi > 0 && d.ndigi <= kMaxDigis) {
    out += ' ' + l2_fieldtext(d.digi[d.ndigi - 1]) + ' ' + l2_fieldtext(d.digi[0]);
  }
  return out;
}

void l2_accept(const char* call, int ch, std::string& out) {
  auto& s = l2();
  out.clear();
  if (!s.present) return;
  l2_driver* drv = m().drv;
  uint16_t h = drv->listen(call);
  s.chan[ch].handle = h;
  if (!h) return;
  if (ch == 0) {
    drv->control(kCtlRefuse, h);
    s.chan[0].handle = 0;
    return;
  }
  const l2desc_t* d = drv->descriptor(h);
  if (!d || l2_fieldtext(d->remote) != l2_cleancall(l2_fieldtext(d->remote))) {
    // Only clean call signs open a session, whatever a back end lets through.
    drv->control(kCtlRefuse, h);
    s.chan[ch].handle = 0;
    return;
  }
  out = l2_connecttext(*d);
  drv->control(kCtlAccept, h);
  bool twice = false;
  for (int j = 1; j < kChannels; ++j) {
    if (j != ch && s.chan[j].handle == h) twice = true;
  }
  if ((drv->state(h) & 7) <= 1 || twice) {
    s.chan[ch].handle = 0;
    out.clear();
  }
}

namespace {

// Another link between the same two stations makes the own call take the next SSID: n becomes
// (n + 1) mod 16, a call without SSID gets "-1". False after the seventeenth conflict.
bool ssid_search(l2_driver* drv, l2frame_t& block, std::string& own, const std::string& dest) {
  for (int changes = 0;; ++changes) {
    uint16_t h = drv->find(block);
    if (!h) return true;
    trace(kTraceRoutine, "incssid", "%s>%s", own.c_str(), dest.c_str());
    if ((drv->state(h) & 0xff) < 2) {
      drv->control(kCtlDropStale, h);
      return true;
    }
    if (changes == 16) return false;
    std::string base = own.substr(0, own.find('-'));
    char buf[16];
    if (own.find('-') == std::string::npos)
      snprintf(buf, sizeof buf, "%s-1", base.c_str());
    else
      snprintf(buf, sizeof buf, "%s-%d", base.c_str(), ((block.from[6] & 0x0f) + 1) % 16);
    own = buf;
    l2_textfield(own, block.from);
  }
}

}  // namespace

int makeconn(const char* owncall, const char* path) {
  lastfunc("makeconn");
  auto& s = l2();
  if (!s.present) return 0;
  l2_driver* drv = m().drv;
  std::string own = owncall ? owncall : "";
  std::string dest = path ? path : "";
  for (auto& c : own) c = char(toupper(static_cast<unsigned char>(c)));
  for (auto& c : dest) c = char(toupper(static_cast<unsigned char>(c)));
  l2frame_t block;
  if (!l2_address(block, own, dest)) {
    trace(kTraceError, "makeconn", "bad path %.40s>%.60s", own.c_str(), dest.c_str());
    return 0;
  }
  block.own = 1;
  if (!ssid_search(drv, block, own, dest)) return 0;
  task_t* self = const_cast<task_t*>(current().task);
  if (self && self->port) {
    trace(kTraceError, "makeconn", "port busy");
    return 0;
  }
  int j = 2;
  while (j <= kUsedChannels && s.chan[j].state != L2_FREE) ++j;
  if (j > kUsedChannels) {
    trace(kTraceError, "makeconn", "no port");
    return 0;
  }
  l2_internal::claim_channel(j, L2_CONNECTING);
  if (!drv->reaches(block)) {
    l2_internal::clear_channel(j);
    trace(kTraceRoutine, "makeconn", "fail %s", dest.c_str());
    return 0;
  }
  uint16_t h = drv->connect(block);
  s.chan[j].handle = h;
  if (h) drv->control(kCtlConnected, h);
  // The task holds the number while it connects, so that a kill reaches the half-made link.
  if (self) self->port = uint16_t(j);
  while (s.chan[j].state == L2_CONNECTING) {
    int st = h ? (drv->state(h) & 7) : 0;
    if (st <= 1) {
      l2_internal::clear_channel(j);
      if (self) self->port = 0;
      trace(kTraceRoutine, "makeconn", "fail %s", dest.c_str());
    } else if (st <= 4) {
      wdelay(245);
      self = const_cast<task_t*>(current().task);
      // The user's Return (console or file input of the calling session) aborts the set-up.
      if (self && self->indev != kDevLink && inputready() == 13) {
        // Ask for the disconnection while the handle is still known, then free the entry.
        drv->control(kCtlDisconnect, h);
        l2_internal::clear_channel(j);
        self->port = 0;
        return 0;
      }
    } else {
      s.chan[j].state = L2_OUTGOING;
      trace(kTraceRoutine, "makeconn", "ok %s", dest.c_str());
    }
  }
  return s.chan[j].state == L2_OUTGOING && self && self->port == j ? 1 : 0;
}

void l2_send_ui(const char* path, const char* text) {
  auto& s = l2();
  if (!s.present) return;
  std::string p = path ? path : "";
  size_t i = 0;
  while (i < p.size() && (p[i] == ' ' || p[i] == ',')) ++i;
  size_t start = i;
  while (i < p.size() && p[i] != ' ' && p[i] != ',') ++i;
  std::string source = p.substr(start, i - start);
  l2frame_t block;
  if (!l2_address(block, source, std::string_view(p).substr(i))) {
    trace(kTraceError, "l2_send_ui", "bad path %.60s", p.c_str());
    return;
  }
  block.own = 1;
  block.type = kFrameUI;
  block.command = 1;
  block.transmitted = 1;
  block.pid = 0xF0;
  block.poll = 0;
  block.infolen = uint16_t(strlen(text ? text : ""));
  block.info = reinterpret_cast<const uint8_t*>(text ? text : "");
  m().drv->send_frame(block);
}

int l2_owncalls(std::array<std::string, kMaxOwnCalls>& out) {
  for (auto& o : out) o.clear();
  const config_t& c = cfg();
  int n = 0;
  for (int i = 0; i < c.mycalls && i < kMaxOwnCalls; ++i) {
    std::string call = l2_cleancall(std::string_view(c.mycall[i], strnlen(c.mycall[i], 10)));
    if (!call.empty()) out[n++] = call;
  }
  std::string box(c.boxcall, strnlen(c.boxcall, sizeof c.boxcall));
  if (box.empty()) return n;
  if (n == 0) out[n++] = box + "-8";
  if (n == 1) out[n++] = box + "-7";
  return n;
}

}  // namespace velmora
