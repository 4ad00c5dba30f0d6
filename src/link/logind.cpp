// The login daemon: accepts incoming connections to the own calls, starts a session task for
// each, frees channels whose links went down, and runs the link side of the shut-down.
#include <cstring>
#include <string>

#include "config/sysop_bell.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"

namespace velmora {

namespace l2_internal {
void set_logind(int tid);
void clear_channel(int j);
// At the stop, tells the far side of session channel `j` once why its link goes down.
void stop_notice(int j);
void claim_channel(int j, uint8_t state);
}  // namespace l2_internal

namespace {

struct logind_state_t {
  task_entry session_entry = nullptr;
  void (*convers)(const char* from, const char* to, const char* text) = nullptr;
  void (*previous_disconnect)(int port) = nullptr;
  bool hooks = false;
};
logind_state_t& ls() {
  static logind_state_t s;
  return s;
}

task_entry session_entry() { return ls().session_entry; }

bool owner_alive(const l2chan_t& c) {
  const task_t* t = t_task(c.owner);
  return t && t->serial == c.owner_serial;
}

// The kernel's kill: the dying task gives up every channel it owns, whatever its state, and
// the disconnection is requested while the handle is still known.
void kill_disconnect(int port) {
  auto& s = l2();
  const task_t* victim = current().task;
  l2_driver* drv = l2_drv();
  for (int j = 1; j < kChannels; ++j) {
    l2chan_t& c = s.chan[j];
    if (c.state == L2_FREE && c.handle == 0) continue;
    bool own = victim && c.owner == victim->tid && c.owner_serial == victim->serial;
    if (!own) continue;
    l2_internal::stop_notice(j);
    if (drv && c.handle) drv->control(kCtlDisconnect, c.handle);
    l2_internal::clear_channel(j);
  }
  if (ls().previous_disconnect) ls().previous_disconnect(port);
}

// Device 3 of the session layer: the calling task's channel (its port).
void link_output(int, int c) { l2_putc(c); }
void link_flush(int) { l2_flush(); }
int link_getline(int, char* buf, int max) {
  // A negative maximum asks for the semicolon mode; otherwise the Return stays as a line
  // feed, which the reader strips when it wants to.
  l2_getline(buf, max, max < 0 ? 1 : 0);
  return int(strlen(buf));
}
int link_getc(int) { return l2_waitc(); }
int link_peek(int) { return l2_inputready(); }
int link_room(int) { return int(l2_room()); }
void link_binary(int, bool on) { l2_transparent(on ? 1 : 0); }

int count_sessions() {
  int n = 0;
  for (int j = 1; j <= kUsedChannels; ++j) n += l2().chan[j].state == L2_SESSION;
  return n;
}

void accept_round() {
  auto& s = l2();
  l2_driver* drv = l2_drv();
  std::array<std::string, kMaxOwnCalls> calls;
  int ncalls = l2_owncalls(calls);
  int i = 0;
  std::string text;
  for (int j = 1; j <= kUsedChannels; ++j) {
    l2chan_t& c = s.chan[j];
    if (c.state != L2_FREE && c.owner >= 0 && !owner_alive(c)) {
      // Nobody serves this entry any more (its task ended or was killed early).
      if (c.handle) drv->control(kCtlDisconnect, c.handle);
      l2_internal::clear_channel(j);
      continue;
    }
    switch (c.state) {
      case L2_FREE:
        if (i >= ncalls) break;
        l2_accept(calls[size_t(i)].c_str(),
                  session_entry() && count_sessions() < s.sessions_limit ? j : 0, text);
        if (j && s.chan[j].handle && !text.empty()) {
          uint16_t h = s.chan[j].handle;
          l2_internal::claim_channel(j, L2_SESSION);
          s.chan[j].handle = h;
          int tid = t_fork(kForkSession, uint16_t(j), session_entry(), text.c_str());
          if (tid < 0) {
            trace(kTraceError, "logind", "no task for %s", text.c_str());
            drv->control(kCtlDisconnect, h);
            l2_internal::clear_channel(j);
          } else if (const task_t* t = t_task(tid); t && t->port == j) {
            s.chan[j].owner = tid;
            s.chan[j].owner_serial = t->serial;
          }
        } else {
          s.chan[j].handle = 0;
          ++i;
        }
        break;
      case L2_OUTGOING:
        if ((drv->state(c.handle) & 7) <= 1) {
          l2_internal::clear_channel(j);
          taskport0(j);
        }
        break;
      case L2_SESSION:
        if ((drv->state(c.handle) & 7) <= 1) {
          l2_internal::clear_channel(j);
          killport(j);
          signal_sound(2);
        }
        break;
      default:
        break;
    }
  }
}

void shutdown_links() {
  auto& s = l2();
  l2_driver* drv = l2_drv();
  if (ls().convers) ls().convers("SYSTEM", "ALL", "Mailbox shutdown.");
  trace(kTraceNote, "logind", "stop V1.06b53 DOS (%s)", stopstate().stopmsg);
  wdelay(447);
  for (int j = 1; j <= kUsedChannels; ++j) {
    if (s.chan[j].state == L2_OUTGOING || s.chan[j].state == L2_SESSION) killport(j);
  }
  for (int j = 1; j <= kUsedChannels; ++j) {
    if (!s.chan[j].handle || !l2_drv()) continue;
    l2_internal::stop_notice(j);
    drv->control(kCtlDisconnect, s.chan[j].handle);
  }
  wdelay(347);
  stopstate().stopped = true;
}

}  // namespace

void l2_set_session_entry(task_entry entry) { ls().session_entry = entry; }
void l2_set_convers(void (*send)(const char*, const char*, const char*)) { ls().convers = send; }

void l2_install_hooks() {
  if (ls().hooks && task_services().disconnect == kill_disconnect) return;
  task_services_t sv = task_services();
  if (sv.disconnect != kill_disconnect) {
    ls().previous_disconnect = sv.disconnect;
    sv.disconnect = kill_disconnect;
    set_task_services(sv);
  }
  set_link_output(link_output, link_flush);
  set_link_binary(link_binary);
  set_link_input(link_getline, link_getc, link_peek, link_room);
  ls().hooks = true;
}

void logind(char*) {
  lastfunc("logind");
  l2_internal::set_logind(t_tid());
  if (init_tnc() == 0) {
    trace(kTraceNote, "logind", "l2 absent");
    l2_internal::set_logind(-1);
    return;
  }
  l2_install_hooks();
  while (!stopstate().stopreq) {
    l2_driver* drv = l2_drv();
    if (drv) drv->poll();
    accept_round();
    // Back ends wake the daemon as soon as a connection waits or a link goes down; it looks
    // again by itself only when a back end has a time-out due.
    int due = drv ? drv->poll_due_ms() : -1;
    wdelay(due < 0 ? kSleepMaxMs : unsigned(due));
  }
  shutdown_links();
  l2_internal::set_logind(-1);
}

}  // namespace velmora
