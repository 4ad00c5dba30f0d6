// The forward interface of the store's changes, for as long as forwarding has no queue.
#include "store/forward_queue.h"

#include "kernel/trace.h"
#include "store/mail_ctx.h"

namespace velmora {

int fwd_route(const header_t& h, char* fwdline, size_t size) {
  return store_route(h, fwdline, size);
}

void fwd_queue(const header_t& h, int delay_min, bool requeue) {
  trace(kTraceRoutine, "fwd_queue", "no queue: %s>%s $%s delay %d%s", h.from, h.origto, h.bid,
        delay_min, requeue ? " requeue" : "");
}

}  // namespace velmora
