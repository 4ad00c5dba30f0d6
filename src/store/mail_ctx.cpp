// Per-task store state and the hooks to subsystems the store calls but does not own.
#include "store/mail_ctx.h"

#include <strings.h>

#include <cstring>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "store/deps.h"

namespace velmora {

namespace {

// Holds the store's state for each task and passes its upward calls to installed hooks. mctx picks
// the entry by the running task's id and clears it for a new task; msess prefers the facts of a
// session record and falls back on the entry's own. The store_ functions call their hook when it
// is set and otherwise act on a default. State and hooks all sit in g_ctx.
struct ctx_state_t {
  std::array<mail_ctx_t, kMaxTasks + 1> entries{};  // last one: outside any task
  std::array<bool, kMaxTasks + 1> used{};
  store_hooks_t hooks;
  session_facts_fn facts = nullptr;
};
ctx_state_t g_ctx;

}  // namespace

mail_ctx_t& mctx() {
  int tid = current().tid;
  if (tid < 0 || tid >= kMaxTasks) {
    g_ctx.used[kMaxTasks] = true;
    return g_ctx.entries[kMaxTasks];
  }
  task_t* t = t_task(tid);
  uint32_t serial = t ? t->serial : 0;
  mail_ctx_t& e = g_ctx.entries[size_t(tid)];
  // Task ids can come round again, so the serial decides: an entry left under id 5 by serial 11 is
  // wiped when serial 12 first asks, and no header or path passes to the new task.
  if (!g_ctx.used[size_t(tid)] || e.serial != serial) {
    e = mail_ctx_t{};
    e.serial = serial;
    g_ctx.used[size_t(tid)] = true;
  }
  return e;
}

mail_ctx_t* mctx_of(int tid) {
  if (tid == -1) return g_ctx.used[kMaxTasks] ? &g_ctx.entries[kMaxTasks] : nullptr;
  if (tid < 0 || tid >= kMaxTasks || !g_ctx.used[size_t(tid)]) return nullptr;
  task_t* t = t_task(tid);
  // A stale entry counts as absent here and is not reset; that happens in mctx, when the new task
  // itself asks.
  if (!t || t->serial != g_ctx.entries[size_t(tid)].serial) return nullptr;
  return &g_ctx.entries[size_t(tid)];
}

session_facts_t& msess() {
  if (session_t* s = current().session; s && g_ctx.facts) {
    if (session_facts_t* f = g_ctx.facts(s)) return *f;
  }
  return mctx().own;
}

const session_facts_t* msess_of(int tid) {
  task_t* t = tid >= 0 ? t_task(tid) : nullptr;
  if (t && t->session && g_ctx.facts) {
    if (const session_facts_t* f = g_ctx.facts(t->session)) return f;
  }
  const mail_ctx_t* m = mctx_of(tid);
  return m ? &m->own : nullptr;
}

void set_session_facts(session_facts_fn fn) { g_ctx.facts = fn; }

void set_store_hooks(const store_hooks_t& hooks) { g_ctx.hooks = hooks; }
const store_hooks_t& store_hooks() { return g_ctx.hooks; }

int store_getline(char* buf, int max) {
  if (g_ctx.hooks.getline) return g_ctx.hooks.getline(buf, max);
  // Console: keys of the task's ring until Enter (key word 0x1C0D).
  if (current().tid < 0 || max < 2) return -1;
  int n = 0;
  for (;;) {
    int k = t_getkey();
    int c = k & 0xFF;
    if (c == '\r' || c == '\n') {
      buf[n++] = '\n';
      break;
    }
    if (c == 8 && n > 0) {
      --n;
      continue;
    }
    if (c == 0) continue;
    buf[n++] = char(c);
    // Stopping at max - 1 leaves room for the closing zero: with max 80 at most 79 characters are
    // stored. Ctrl-Z (26) also ends the input and stays in the text.
    if (n >= max - 1 || c == 26) break;
  }
  buf[n] = 0;
  return n;
}

int store_getbyte() {
  if (g_ctx.hooks.getbyte) return g_ctx.hooks.getbyte();
  if (current().tid < 0) return -1;
  return t_getkey() & 0xFF;
}

void store_sendline(const char* text) {
  if (g_ctx.hooks.sendline) return g_ctx.hooks.sendline(text);
  putf("%s\n", text);
}

bool store_user(const char* call, user_info_t& out) {
  if (!g_ctx.hooks.user_lookup || !call || !*call) return false;
  // The hook fills a local record, so `out` keeps its old content when the lookup fails.
  user_info_t u;
  if (!g_ctx.hooks.user_lookup(call, u)) return false;
  out = u;
  return true;
}

int store_route(header_t& h, char* fwdline, size_t size) {
  if (g_ctx.hooks.route) return g_ctx.hooks.route(h, fwdline, size);
  // Without a forward configuration nothing leaves the station: a mail for a call sign
  // with no address or our own address stays here, everything else has no route.
  if (size) fwdline[0] = 0;
  if (!h.usermail) return 0;
  if (!h.at[0]) return 2;
  char part[10];
  // Just the part before the first '.' is compared with the station's call: "BOX1.AREA" counts as
  // "BOX1".
  size_t i = 0;
  for (; i < 9 && h.at[i] && h.at[i] != '.'; ++i) part[i] = h.at[i];
  part[i] = 0;
  return strcasecmp(part, cfg().boxcall) == 0 ? 2 : 0;
}

std::string store_expand_hadr(const char* address, int level) {
  if (g_ctx.hooks.expand_hadr) return g_ctx.hooks.expand_hadr(address, level);
  return address;
}

}  // namespace velmora
