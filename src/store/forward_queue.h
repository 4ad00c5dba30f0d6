// What changing and transferring mails needs from forwarding: the routing decision for a
// destination and queueing a mail (again). Forwarding installs the queueing; without it a
// readdressed or transferred mail is stored and indexed and only traced.
#pragma once

#include <cstddef>

#include "store/mail_header.h"

namespace velmora {

// Partners of a destination: 0 none, 1 partners (fills fwdline), 2 this station.
int fwd_route(header_t& h, char* fwdline, size_t size);
// Queues the mail `name` of `board` for its partners after `delay_min` minutes; with
// `requeue` only for partners that still had it queued. A moved mail names the board it was
// queued under before (`oldboard`). An empty h.fwdline is routed first.
void fwd_queue(header_t& h, const char* board, const char* name, int delay_min, bool requeue,
               const char* oldboard = nullptr);

using fwd_queue_fn = void (*)(header_t& h, const char* board, const char* name, int delay_min,
                              bool requeue, const char* oldboard);
void set_fwd_queue(fwd_queue_fn fn);

}  // namespace velmora
