// The task kernel: the task table, the ready list, the main loop and the switch between tasks.
// Tasks are coroutines on their own stacks; only the main loop and one task run at a time.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/clock.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/kernel_internal.h"
#include "kernel/kernel_settings.h"
#include "kernel/monitor.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/events.h"

namespace velmora {

struct task_context_t {
  platform::coro_context_t ctx;
  platform::coro_stack_t stack;
};

namespace {

// Thrown into a task that is being killed, so that its stack unwinds and its destructors
// release files, semaphores and locks. Caught only in task_main below.
struct kill_unwind {};

struct fork_request_t {
  bool pending = false;
  uint16_t flags = 0;
  uint16_t port = 0;
  task_entry entry = nullptr;
  const char* text = nullptr;
  std::string owned_text;  // a copy, when the requester cannot wait for the launch
  bool has_text = false;
  task_t* parent = nullptr;
  int* result = nullptr;
};

struct kernel_t {
  std::array<task_t*, kMaxTasks> tasktab{};
  std::array<uint8_t, kMaxTasks> readytab{};  // position 0 is the front
  int nready = 0;
  current_t cur;
  platform::coro_context_t main_ctx;
  platform::coro_context_t* back = &main_ctx;  // where a waiting task switches to
  fork_request_t fork;
  int deferred_kill = -1;  // id of a task that asked to end, -1 = none (0 is a valid id)
  int tjob = 0;
  int lowest_free = INT_MAX;
  int64_t mono_start = 0;
  bool clock_started = false;
  kernel_hooks_t hooks;
  task_services_t services;
  bool served = false;  // a task ran, was launched or served in this round
  int focus = -1;
  uint32_t serial = 0;
  int64_t last_poll_ms = 0;
  int64_t last_periodic_ms = 0;
  stop_state_t stop;
};

kernel_t& k() {
  static kernel_t s;
  return s;
}

void set_status(char c) { watchdog_set_status(c); }

uint16_t tick16() { return uint16_t(ticks()); }

void ready_push_front(int tid) {
  auto& s = k();
  // Every entry moves one position back; the waiting task goes to the front.
  memmove(&s.readytab[1], &s.readytab[0], size_t(s.nready));
  s.readytab[0] = uint8_t(tid);
  s.nready++;
}

void ready_remove_at(int pos) {
  auto& s = k();
  memmove(&s.readytab[pos], &s.readytab[pos + 1], size_t(s.nready - pos - 1));
  s.nready--;
}

void make_current(task_t* t) {
  auto& c = k().cur;
  c.task = t;
  c.tid = t ? t->tid : -1;
  c.window = t ? t->window : nullptr;
  c.session = t ? t->session : nullptr;
  c.io = t ? t->io : nullptr;
  c.user = t ? t->user : nullptr;
}

// Leaves the running task for the main loop (or a killer that resumed it).
void switch_out(task_t* t) {
  auto& s = k();
  if (s.services.window_store) s.services.window_store(t);
  t->window = s.cur.window;
  t->session = s.cur.session;
  t->io = s.cur.io;
  t->user = s.cur.user;
  s.tjob = 4;
  make_current(nullptr);
  platform::context_switch(t->context->ctx, *s.back);
  // Resumed: the main loop (or a killer) made this task current again.
  if (t->kill_requested) throw kill_unwind{};
}

bool is_ready(const task_t* t, uint16_t now) {
  switch (t->event) {
    case kEventDelay:
      return int16_t(uint16_t(now - t->tick)) >= 0;
    case kEventSlice:
      return true;
    case kEventKey:
      return t->keyin != t->keyout;
    case kEventNone:
      return true;
    default:
      return false;
  }
}

void dealloc_steps(task_t* t);

void task_main(void* arg) {
  auto* t = static_cast<task_t*>(arg);
  auto& s = k();
  try {
    lastfunc("start_newprocess");
    t->tick = tick16();
    if (t->arg) snprintf(t->name, sizeof t->name, "%s", t->arg);
    if (t->forkflags & kForkWindow) {
      t->indev = t->outdev = kDevConsole;
      if (s.services.window_create) t->window = s.services.window_create(t);
      s.cur.window = t->window;
    }
    if (t->forkflags & kForkFocus) s.focus = t->tid;
    s.tjob = 11;
    t->entry(t->arg);
    s.tjob = 12;
    t_exit();
  } catch (const kill_unwind&) {
  }
  dealloc_steps(t);
  // The killer resumes; this stack is never entered again.
  platform::context_exit(*s.back);
}

task_t* create_record(int slot, const fork_request_t& rq) {
  auto& s = k();
  void* mem = t_malloc(sizeof(task_t), "task");
  if (!mem) return nullptr;
  auto* t = new (mem) task_t{};
  t_settaskid(mem, slot);
  t->tid = uint16_t(slot);
  t->serial = ++s.serial;
  t->forkflags = rq.flags;
  t->entry = rq.entry;
  t->created = clock_raw();
  t->lastinput = clock_now();
  if (rq.port > 0) {
    t->port = rq.port;
    t->indev = t->outdev = kDevLink;
  }
  if (rq.has_text) {
    size_t n = strlen(rq.text);
    t->arg = static_cast<char*>(t_malloc(n + 1, "parm"));
    t_settaskid(t->arg, slot);
    memcpy(t->arg, rq.text, n + 1);
  }
  auto* ctx = static_cast<task_context_t*>(t_malloc(sizeof(task_context_t), "kctx"));
  new (ctx) task_context_t{};
  t_settaskid(ctx, slot);
  t->context = ctx;
  if (!platform::stack_alloc(ctx->stack)) {
    trace(kTraceFatal, "t_fork", "no stack memory");
  }
  t->stack_base = ctx->stack.base;
  t->stack_size = ctx->stack.size;
  return t;
}

// Serves a fork request from the main loop: creates the task and runs it to its first wait.
int launch(const fork_request_t& rq) {
  auto& s = k();
  int slot = -1;
  for (int i = 0; i < kMaxTasks; ++i) {
    if (!s.tasktab[i]) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    trace(kTraceError, "maintask", "tasks full");
    return -1;
  }
  task_t* t = create_record(slot, rq);
  if (!t) return -1;
  s.tasktab[slot] = t;
  if ((rq.flags & (kForkSession | kForkNoLogout)) == (kForkSession | kForkNoLogout) && rq.parent &&
      rq.parent->session) {
    // A job that carries on the caller's session: task and session fields are copied, the
    // link and the devices are not.
    if (s.services.session_create) t->session = s.services.session_create(t, rq.parent->session);
    t->port = 0;
    t->indev = t->outdev = kDevNone;
  } else if (rq.flags & kForkSession) {
    if (s.services.session_create) t->session = s.services.session_create(t, nullptr);
  }
  if (t->session && s.services.session_user) t->user = s.services.session_user(t->session);
  if (t->session && s.services.session_io) t->io = s.services.session_io(t->session);
  set_status('N');
  platform::context_make(t->context->ctx, t->context->stack, task_main, t);
  t->launched = true;
  make_current(t);
  s.served = true;
  platform::coro_context_t* saved_back = s.back;
  s.back = &s.main_ctx;
  platform::context_switch(s.main_ctx, t->context->ctx);
  s.back = saved_back;
  t_freeheld();
  return slot;
}

// Kill steps, run on the victim's own stack after its unwinding.
void dealloc_steps(task_t* t) {
  auto& s = k();
  s.tjob = 9;
  lastfunc("dealloctask");
  t->lock++;
  s.cur.window = t->window;
  s.cur.session = t->session;
  s.cur.io = t->io;
  s.cur.user = t->user;
  if (t->window && s.services.window_close) s.services.window_close(t);
  if (t->port && s.services.disconnect) s.services.disconnect(t->port);
  s.tjob = 92;
  if (t->session && !(t->forkflags & kForkNoLogout)) {
    wdelay(2048);  // returns at once: the victim's lock is raised
    if (s.services.logout) s.services.logout(kill_how() + 1);
  }
  s.tjob = 93;
  t->port = 0;
  t->event = 0;
  s_taskcleanup(t->tid);
  if (t->session && s.services.session_destroy) s.services.session_destroy(t);
  // The record is gone: nothing may reach it through the current view any more.
  s.cur.session = nullptr;
  s.cur.io = nullptr;
  s.cur.user = nullptr;
}

}  // namespace

namespace kernel_internal {
current_t& current_mut() { return k().cur; }
int& tjob() { return k().tjob; }
}  // namespace kernel_internal

const current_t& current() { return k().cur; }

uint32_t ticks() {
  auto& s = k();
  int64_t now = platform::monotonic_ms();
  if (!s.clock_started) {
    s.clock_started = true;
    s.mono_start = now;
  }
  return uint32_t((now - s.mono_start) / kTickMs);
}

char status_letter() { return watchdog_status(); }
int kernel_tjob() { return k().tjob; }
int lowest_free_stack() { return k().lowest_free == INT_MAX ? stack_limit() : k().lowest_free; }
int stack_limit() { return int(platform::kTaskStackSize); }
int stack_used(const task_t& t) {
  if (!t.context) return 0;
  return int(t.stack_size - platform::stack_untouched(t.context->stack));
}
int ready_count() { return k().nready; }
int ready_at(int pos) { return pos >= 0 && pos < k().nready ? k().readytab[pos] : -1; }
void set_kernel_hooks(const kernel_hooks_t& hooks) { k().hooks = hooks; }
kernel_hooks_t kernel_hooks() { return k().hooks; }
task_services_t task_services() { return k().services; }
void set_task_services(const task_services_t& services) { k().services = services; }
int focus_tid() { return k().focus; }
void set_focus(int tid) { k().focus = tid; }
stop_state_t& stopstate() { return k().stop; }

void stopreq(const char* reason) {
  auto& s = k();
  auto& st = s.stop;
  if (!st.stopreq) st.stopmsg = reason;
  st.stopreq = true;
  // Tasks that sleep until woken must see the stop now. A task that waits for its own kill
  // sleeps on.
  for (auto* t : s.tasktab) {
    if (t && t->tid != s.deferred_kill) t_wake(t->tid);
  }
}

int t_tid() { return k().cur.tid; }

std::string_view t_name(int tid) {
  if (tid < 1 || tid >= kMaxTasks || !k().tasktab[tid]) return "SYSTEM";
  return k().tasktab[tid]->name;
}

task_t* t_task(int tid) {
  if (tid < 0 || tid >= kMaxTasks) return nullptr;
  return k().tasktab[tid];
}

int t_fork(uint16_t flags, uint16_t port, task_entry entry, const char* text) {
  auto& s = k();
  fork_request_t rq;
  rq.flags = flags;
  rq.port = port;
  rq.entry = entry;
  rq.text = text ? text : "";
  rq.has_text = text != nullptr;
  rq.parent = s.cur.task;
  if (s.cur.tid < 0 && !s.cur.task) {
    // The main loop itself asks: serve it at once.
    s.tjob = 17;
    return launch(rq);
  }
  if (s.cur.tid < 0) {
    // A task in its kill steps (a logout that starts a job): it cannot wait, so the main loop
    // launches the job later. The text is copied; the id is not known yet (0).
    if (s.fork.pending) {
      trace(kTraceError, "t_fork", "fork busy");
      return -1;
    }
    rq.owned_text = rq.text;
    rq.pending = true;
    s.fork = rq;
    s.fork.text = s.fork.owned_text.c_str();
    return 0;
  }
  task_t* self = s.cur.task;
  while (s.fork.pending) wdelay(55);
  // The text stays on this task's stack until the main loop has launched the new task.
  int result = -1;
  rq.result = &result;
  rq.pending = true;
  s.fork = rq;
  // A fork is always a switch point: the main loop must run to serve it.
  self->event = kEventSlice;
  self->cputicks += uint16_t(tick16() - self->tick);
  self->tick = uint16_t(tick16() + 1);
  ready_push_front(self->tid);
  s.tjob = 5;
  switch_out(self);
  s.tjob = 6;
  return result;
}

int waitfor(int event) {
  auto& s = k();
  task_t* t = s.cur.task;
  if (s.cur.tid < 0 || !t) return 1;
  uint16_t now = tick16();
  if (event == kEventFork) event = kEventSlice;
  bool there = event == kEventSlice || (event == kEventKey && t->keyin != t->keyout);
  if (there && uint16_t(now - t->tick) < uint16_t(kernel_settings().timeslot)) return 1;
  if (t->lock > 0) return 1;
  ready_push_front(t->tid);
  t->event = uint16_t(event);
  t->cputicks += uint16_t(now - t->tick);
  t->tick = uint16_t(now + 1);
  s.tjob = 5;
  switch_out(t);
  s.tjob = 6;
  return 0;
}

int wdelay(unsigned ms) {
  auto& s = k();
  task_t* t = s.cur.task;
  if (s.cur.tid < 0 || !t || t->lock > 0) return 1;
  s.tjob = 23;
  if (ms > kSleepMaxMs) ms = kSleepMaxMs;
  uint16_t now = tick16();
  t->cputicks += uint16_t(now - t->tick);
  t->tick = uint16_t(now + ms / kTickMs + 1);
  t->event = kEventDelay;
  t->dly = uint16_t(ms > 0xFFFF ? 0xFFFF : ms);
  ready_push_front(t->tid);
  s.tjob = 7;
  switch_out(t);
  s.tjob = 8;
  return 0;
}

void t_wake(int tid) {
  task_t* t = t_task(tid);
  if (t && t->event == kEventDelay) t->tick = tick16();
}

void t_lock() {
  if (task_t* t = k().cur.task) t->lock++;
}

void t_unlock(bool clear) {
  task_t* t = k().cur.task;
  if (!t) return;
  if (clear) {
    t->lock = 0;
  } else if (t->lock == 0) {
    trace(kTraceError, "t_unlock", "no lock %d \"%s\"", t->tid, t->name);
  } else {
    t->lock--;
  }
}

int t_kbhit() {
  task_t* t = k().cur.task;
  if (!t || t->keyin == t->keyout) return 0;
  uint16_t key = t->keyq[t->keyout];
  return (key & 0xff) ? (key & 0xff) : (key >> 8);
}

int t_getkey() {
  task_t* t = k().cur.task;
  if (!t) return 0;
  while (t->keyin == t->keyout) {
    if (waitfor(kEventKey) && t->keyin == t->keyout) {
      // Locked or no switch possible: nothing will arrive while we hold the processor.
      if (t->lock > 0) return 0;
    }
    t = k().cur.task;
  }
  uint16_t key = t->keyq[t->keyout];
  t->keyout = uint16_t((t->keyout + 1) % kKeyRing);
  return key;
}

bool t_putkey(int tid, uint16_t key) {
  task_t* t = t_task(tid);
  if (!t) return false;
  uint16_t next = uint16_t((t->keyin + 1) % kKeyRing);
  if (next == t->keyout) return false;
  t->keyq[t->keyin] = key;
  t->keyin = next;
  t_wake(tid);  // a task that looks for keys between delays sees it at once
  return true;
}

void t_exit() {
  auto& s = k();
  task_t* t = s.cur.task;
  if (s.cur.tid < 0 || !t) return;
  // A task that ends inside a locked section must still be able to wait for its kill.
  t->lock = 0;
  while (s.deferred_kill >= 0) wdelay(249);
  s.deferred_kill = t->tid;
  for (;;) {
    wdelay(24096);
    trace(kTraceError, "t_exit", "%d not terminated", t->tid);
  }
}

int killtask(int tid, int how) {
  auto& s = k();
  lastfunc("killtask");
  s.tjob = 14;
  int pos = -1;
  for (int i = s.nready - 1; i >= 0; --i) {
    if (s.readytab[i] == tid) {
      pos = i;
      break;
    }
  }
  if (pos < 0) {
    s.tjob = 16;
    return 0;
  }
  ready_remove_at(pos);
  task_t* t = s.tasktab[tid];
  if (t) {
    // Resume the victim on its own stack: its wait throws, its stack unwinds, then it runs
    // its kill steps and switches back here.
    current_t saved = s.cur;
    platform::coro_context_t* saved_back = s.back;
    platform::coro_context_t here;
    s.back = &here;
    t->kill_requested = true;
    kill_how() = how;
    make_current(t);
    s.cur.tid = -1;
    platform::context_switch(here, t->context->ctx);
    s.back = saved_back;
    s.tasktab[tid] = nullptr;
    // Measured once the kill steps have run, so the refill of the pooled stack covers them.
    int untouched = int(platform::stack_untouched(t->context->stack));
    if (untouched < s.lowest_free) s.lowest_free = untouched;
    platform::stack_release(t->context->stack, t->stack_size - size_t(untouched));
    // The killer is current again before anything is freed: a trace line written while
    // freeing names the killer's session, not the victim's freed one.
    s.cur = saved;
    // Everything the victim owned is freed; its own record is held back until the main
    // loop next has control, as code up the killer's stack may still look at it.
    t_allfree_holding(tid, t);
    for (auto* other : s.tasktab) {
      if (other && other->monbuf && monitor_owner(other->monbuf) == tid) other->monbuf = nullptr;
    }
    if (s.focus == tid) s.focus = -1;
  }
  s.tjob = 15;
  return 1;
}

int killport(int port) {
  if (port == 0) return 0;
  for (auto* t : k().tasktab) {
    if (t && t->port == port) return killtask(t->tid, 1);
  }
  return 0;
}

int taskport0(int port) {
  for (auto* t : k().tasktab) {
    if (t && t->port == port) {
      t->port = 0;
      return 1;
    }
  }
  trace(kTraceRoutine, "taskport0", "%d not found", port);
  return 0;
}

void lastfunc(const char* name) {
  while (*name == ' ') ++name;
  watchdog_note_function(name);
  task_t* t = k().cur.task;
  if (!t || !*name || k().cur.tid < 0) return;
  stack_check(t);
  size_t n = strnlen(name, kFuncNameLen - 1);
  memcpy(t->funcname, name, n);
  t->funcname[n] = 0;
}

void lastcmd(const char* text) {
  while (*text == ' ') ++text;
  task_t* t = k().cur.task;
  if (!t || !*text || k().cur.tid < 0) return;
  stack_check(t);
  size_t n = strnlen(text, kCommandLen - 1);
  memcpy(t->command, text, n);
  t->command[n] = 0;
}

void stack_check(task_t* t) {
  if (static_cast<unsigned char>(t->stack_base[0]) == platform::kStackFill) return;
  char line[160];
  snprintf(line, sizeof line, "#W stack overflow state=%c tid=%d tjob=%d stk=%d ev=%d dly=%u",
           status_letter(), t->tid, k().tjob, stack_limit(), t->event, unsigned(t->dly));
  syslog_line(line, kTraceError);
  abnormal_end("stack overflow");
}

// --- Main loop -----------------------------------------------------------------------------------

namespace {

// Milliseconds until the earliest waiting task is due; -1 when none is.
int idle_timeout_ms() {
  auto& s = k();
  uint16_t now = tick16();
  int best = -1;
  for (int i = 0; i < s.nready; ++i) {
    const task_t* t = s.tasktab[s.readytab[i]];
    if (!t) continue;
    if (is_ready(t, now)) return 0;
    if (t->event == kEventDelay) {
      int d = int(int16_t(uint16_t(t->tick - now)));
      int64_t ms_into_tick = (platform::clock().monotonic_ms() - s.mono_start) % kTickMs;
      // The tick clock may lag real time by its resolution: sleeping that much longer wakes
      // once, when the tick has been reached, instead of again and again just before it.
      int ms = d * int(kTickMs) - int(ms_into_tick) + platform::clock().resolution_ms();
      if (ms < 1) ms = 1;
      if (best < 0 || ms < best) best = ms;
    }
  }
  return best;
}

// Picks the task that has waited longest among the ready ones and resumes it.
bool resume_next() {
  auto& s = k();
  s.tjob = 18;
  uint16_t now = tick16();
  for (int i = s.nready - 1; i >= 0; --i) {
    int tid = s.readytab[i];
    task_t* t = s.tasktab[tid];
    if (!t || !is_ready(t, now)) continue;
    s.tjob = 19;
    ready_remove_at(i);
    if (t->event == kEventNone) {
      trace(kTraceError, "maintask", "no event");
      return true;
    }
    set_status('R');
    t->tick = now;
    make_current(t);
    s.tjob = 3;
    s.served = true;
    platform::context_switch(s.main_ctx, t->context->ctx);
    t_freeheld();
    return true;
  }
  return false;
}

void poll_events(int timeout_ms) {
  auto& s = k();
  auto& clk = platform::clock();
  if (clk.is_virtual() && timeout_ms != 0) {
    clk.idle(timeout_ms);
    timeout_ms = 0;
  }
  s.last_poll_ms = clk.monotonic_ms();
  if (timeout_ms == 0) {
    platform::wait_events(0);
  } else {
    watchdog_idle(true);
    platform::wait_events(timeout_ms);
    watchdog_idle(false);
  }
  if (int sig = platform::take_stop_signal()) {
    stopreq(sig == 15 ? "SIGTERM" : "SIGINT");
  }
}

}  // namespace

void maintask(task_entry first, const char* first_name) {
  auto& s = k();
  lastfunc("maintask");
  kernel_install_fault_handler();
  s.cur = current_t{};
  s_reset();
  srand(unsigned(clock_now()));
  ticks();
  watchdog(1);
  t_fork(kForkWindow, 0, first, first_name);
  while (s.fork.pending || s.nready > 0) {
    s.served = false;
    if (s.fork.pending) {
      s.tjob = 17;
      fork_request_t rq = s.fork;
      rq.text = rq.owned_text.empty() ? s.fork.text : rq.owned_text.c_str();
      s.fork.pending = false;
      int id = launch(rq);
      if (rq.result) *rq.result = id;
    } else {
      resume_next();
    }
    if (s.hooks.window_service) {
      set_status('U');
      s.hooks.window_service();
    }
    if (s.hooks.keyboard_poll) {
      s.tjob = 1;
      if (s.hooks.keyboard_poll()) return;
    }
    if (s.deferred_kill >= 0) {
      int victim = s.deferred_kill;
      killtask(victim, 0);
      s.deferred_kill = -1;
      s.served = true;  // the list changed: look at it again before any sleep
    }
    int64_t now_ms = platform::monotonic_ms();
    if (s.hooks.periodic && now_ms - s.last_periodic_ms >= 1000) {
      s.last_periodic_ms = now_ms;
      s.hooks.periodic();
    }
    set_status('D');
    if (!s.served && !s.fork.pending && !s.stop.stopped) {
      s.tjob = 22;
      int timeout = idle_timeout_ms();
      // A window redraw that is due before the next task wakes up shortens the sleep.
      if (s.hooks.idle_limit_ms) {
        int w = s.hooks.idle_limit_ms();
        if (w >= 0 && (timeout < 0 || w < timeout)) timeout = w;
      }
      // The periodic hook, when there is one, wants its second.
      if (s.hooks.periodic) {
        int p = int(std::max<int64_t>(0, s.last_periodic_ms + 1000 - now_ms));
        if (timeout < 0 || timeout > p) timeout = p;
      }
      poll_events(timeout);
    } else if (now_ms - s.last_poll_ms >= 2) {
      // Busy rounds still look at the sockets and the terminal, without sleeping.
      poll_events(0);
    }
    set_status('I');
    if (s.stop.stopped) return;
  }
}

namespace kernel_internal {

void reset_for_tests() {
  auto& s = k();
  for (auto& t : s.tasktab) t = nullptr;
  s.nready = 0;
  s.cur = current_t{};
  s.fork = fork_request_t{};
  s.deferred_kill = -1;
  s.focus = -1;
  s.stop = stop_state_t{};
  s.hooks = kernel_hooks_t{};
  s.services = task_services_t{};
  s.back = &s.main_ctx;
  s.lowest_free = INT_MAX;
  s.clock_started = false;
  t_memreset();
  s_reset();
  trace_ring_reader(-1);
}

}  // namespace kernel_internal

}  // namespace velmora

namespace velmora {

int& kill_how() {
  static int how = 0;
  return how;
}

int monitor_owner(const monitor_ring_t* ring) { return ring ? ring->owner : -1; }

void abnormal_end(const char* why) {
  // The station restarts from its service manager; the host is never rebooted.
  fflush(stdout);
  (void)why;
  abort();
}

namespace {
void on_stack_overflow() {
  task_t* t = k().cur.task;
  char line[160];
  snprintf(line, sizeof line, "#W stack overflow state=%c tid=%d tjob=%d stk=%d ev=%d dly=%u",
           status_letter(), t ? t->tid : -1, k().tjob, stack_limit(), t ? t->event : 0,
           t ? unsigned(t->dly) : 0u);
  syslog_line(line, kTraceError);
  abnormal_end("stack overflow");
}
}  // namespace

void kernel_install_fault_handler() { platform::install_stack_fault_handler(on_stack_overflow); }

}  // namespace velmora
