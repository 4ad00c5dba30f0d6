// What changing and transferring mails needs from forwarding: the routing decision for a
// destination and queueing a mail (again). The forward queue is not built yet; until it is,
// the routing asks the store's routing hook and queueing does nothing, so a readdressed or
// transferred mail is stored and indexed but waits for a later queue rebuild.
#pragma once

#include <cstddef>

#include "store/mail_header.h"

namespace velmora {

// Partners of a destination: 0 none, 1 partners (fills fwdline), 2 this station.
int fwd_route(const header_t& h, char* fwdline, size_t size);
// Queues the current mail for its partners after `delay_min` minutes; with `requeue` only
// for partners that still had it queued. Does nothing while no queue exists.
void fwd_queue(const header_t& h, int delay_min, bool requeue);

}  // namespace velmora
