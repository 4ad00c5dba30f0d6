// The forward round and its tests. A round holds the named semaphore "forward", so only one
// runs at a time; its waits between partners keep the connections apart.
#include "forward/fwd_start.h"

#include <string>

#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {

namespace {

struct start_state_t {
  fwd_connect_fn connect = nullptr;
};
start_state_t g_start;

// Without a connection the start compacts the partner's queues, so the round shows in the
// trace what a connection would find.
void prepare_only(const char* call) {
  long n[2] = {};
  int k = 0;
  for (char kind : {'u', 'i'}) {
    std::string q = queue_path(kind, call);
    killforwarded(q);
    n[k++] = queue_count(q, false).entries;
  }
  trace(kTraceRoutine, "fwd_start", "%s: %ld personal, %ld bulletins queued, no connection", call,
        n[0], n[1]);
}

}  // namespace

void set_fwd_connect(fwd_connect_fn fn) { g_start.connect = fn; }

void fwd_start_connect(const char* call) {
  if (g_start.connect) g_start.connect(call);
}

void fwd_start_job(const char* call) {
  if (g_start.connect)
    g_start.connect(call);
  else
    prepare_only(call);
}

int testfwd(const char* call, int kind) {
  lastfunc("testfwd");
  wdelay(1861);
  bool go = false;
  switch (kind) {
    case 4:
      go = isforwardtime(call, 1) && queue_count(queue_path('w', call), false).entries > 10;
      break;
    case 0:
    case 1:
    case 2:
      go = isforwardtime(call, kind) && platform::exists(queue_path("uim"[kind], call).c_str());
      break;
    case 3:
      go = isforwardtime(call, 3) != 0;
      break;
    default:
      break;
  }
  if (!go) return 0;
  fwd_start_job(call);
  wdelay(15012);
  return 1;
}

void startfwd(char*) {
  lastfunc("startfwd");
  named_lock round("forward");
  if (!round.held()) {
    trace(kTraceRoutine, "startfwd", "sema was set");
    return;
  }
  for (int i = 0; i < kFwdPartners; ++i) {
    // A copy: the table may be read again while the round waits.
    std::string call = fwdtable().partners[size_t(i)].call;
    if (call.empty()) break;
    trace(kTraceRoutine, "startfwd", "checking %s", call.c_str());
    for (int kind : {0, 4, 1, 2, 3}) {
      if (stopstate().stopreq) return;
      testfwd(call.c_str(), kind);
    }
  }
}

int fwd_start_all() { return t_fork(kForkBackground, 0, startfwd, "Forward"); }

}  // namespace velmora
