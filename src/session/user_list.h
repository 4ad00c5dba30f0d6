// The listings of the user database: the short list of known call signs (DIR USERS) and the
// USERS table with its option and text filters.
#pragma once

#include <cstdint>

namespace velmora {

void listcalls(const char* pattern, bool local);  // may wait
void listusers(char* args, uint32_t options);     // may wait

}  // namespace velmora
