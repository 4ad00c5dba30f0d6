// DIR OUTSTANDING: the mails waiting in the forward queues of the partners, as listing lines.
#pragma once

#include "forward/fwd_listings.h"

namespace velmora {

// One partner: the mails of its queues as listing lines, numbered across both files; `which`
// 'U' only the personal queue, 'I' only the bulletin queue, else both. Entries whose board is
// gone use up their number; unreadable and erased mails do not. False when the user stopped
// the output (may wait).
bool dirqueue(const char* call, char which, const fwd_sink& out);
// Every partner in table order (may wait).
void dirqueue_all(char which, const fwd_sink& out);

}  // namespace velmora
