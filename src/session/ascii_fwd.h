// ASCII forwarding: the turn-taking state machine of both sides and the reception of a
// partner's send lines. Sending queued mails lives in fwd_send.h.
#pragma once

namespace velmora {

// The whole exchange after the SIDs; `outgoing` 1 for the calling side (sends first).
void ascii_fwdmachine(bool outgoing);  // may wait
// One line from the partner: 0 handled (prompt next), 1 "F>", 2 end line, 3 syntax error.
int fwdcmd();  // may wait

}  // namespace velmora
