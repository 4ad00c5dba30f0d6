// The BIDLIST command: the BID database, one BID's mail, the chain of a hash, the BIDs being
// received now and the sysop's entry of a BID.
#pragma once

#include <cstdint>

namespace velmora {

// BIDLIST with its option letters (bit n = 'A' + n) and argument (may wait).
void bidlist(uint32_t opt, const char* arg);
// The command handler.
void cmd_bidlist(char* args, int number);

}  // namespace velmora
