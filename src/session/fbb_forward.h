// The FBB batch protocol as the forward session's batch protocol: after both SIDs offered F,
// the running session's link and the station's queues and store take part in it.
#pragma once

namespace velmora {

// Runs the batch session of the current forward session; `outgoing` when we called.
void fbb_forward(bool outgoing);  // may wait

}  // namespace velmora
