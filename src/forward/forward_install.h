// Forwarding at the mailbox start: the H-address database opened (and converted), fwd.vel
// read, and the store's routing seams connected to the routing decision, the queues and the
// holds.
#pragma once

namespace velmora {

// Called once by the mailbox start, after the configuration, the BIDs and the board tree
// (may wait).
void forward_start();

}  // namespace velmora
