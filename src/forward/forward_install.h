// Forwarding at the mailbox start: the H-address database opened (and converted), fwd.vel
// read, and the store's routing seams connected to the routing decision, the queues and the
// holds.
#pragma once

namespace velmora {

// Called once by the mailbox start, after the configuration, the BIDs and the board tree
// (may wait).
void forward_start();
// The mails whose store a kill interrupted after their index record: entered in their
// board's index when missing and queued for their partners (see store/store_journal.h).
// Called once by the mailbox start, after the services are installed (may wait).
void forward_requeue_interrupted();

}  // namespace velmora
