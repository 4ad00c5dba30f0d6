// The forward interface of the store's changes.
#include "store/forward_queue.h"

#include "kernel/trace.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace {

struct queue_seam_t {
  fwd_queue_fn queue = nullptr;
};
// Null until forwarding installs its function; fwd_queue looks at it on each call.
queue_seam_t g_seam;

}  // namespace

// Routing does not depend on the installed queue function.
int fwd_route(header_t& h, char* fwdline, size_t size) { return store_route(h, fwdline, size); }

void fwd_queue(header_t& h, const char* board, const char* name, int delay_min, bool requeue,
               const char* oldboard) {
  // The early return means the trace below is written only while no queue function is installed.
  if (g_seam.queue) return g_seam.queue(h, board, name, delay_min, requeue, oldboard);
  trace(kTraceRoutine, "fwd_queue", "no queue: %s>%s $%s delay %d%s", h.from, h.origto, h.bid,
        delay_min, requeue ? " requeue" : "");
}

// Passing nullptr brings back the trace-only behaviour.
void set_fwd_queue(fwd_queue_fn fn) { g_seam.queue = fn; }

}  // namespace velmora
