// Routing lines ("R:" lines) of a mail: the mailbox address and the time they carry. The
// store writes them, the address database and the forward check read them.
#pragma once

#include <string>

#include "util/time.h"

namespace velmora {

// The mailbox address of a routing line (the word after its first '@', or '&' when there is
// none, a ':' after it skipped; at most 39 characters), empty when it has none.
std::string rline_addr(const char* line);
// The time of a routing line ("R:yymmdd/hhmm", composed as UTC), 0 when it has none.
vtime_t rline_time(const char* line);

}  // namespace velmora
