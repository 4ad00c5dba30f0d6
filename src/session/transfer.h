// TRANSFER and CP of one mail into another board or mail box.
#pragma once

namespace velmora {

// Transfers the current mail (the session's mailpath and mailname) to the destination in
// the address-change form ("BOARD", "CALL @ BBS #30" ...): 1 transferred, 0 failed, -1 not
// transferable (an acknowledgement, or a bulletin transferred away before) (may wait).
int mbtransfer(const char* argument);

}  // namespace velmora
