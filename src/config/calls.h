// Call signs under the station's configuration: whether a word is a call sign under its
// CALLFORMAT, whether a destination is a person or a board, and whether an address is the
// station's own.
#pragma once

#include "util/callsign.h"

namespace velmora {

// 1 when `text` is a call sign under CALLFORMAT. Upper-cases `text` in place when it has
// 1 to 6 characters (callers rely on a checked call being left in upper case).
[[nodiscard]] int callok(char* text);
// Destination kinds.
enum : int { kDestBad = 0, kDestCall = 1, kDestBoard = 2 };
[[nodiscard]] int destkind(const char* address);
// 'P' when callok accepts the destination, else 'B'.
[[nodiscard]] char mailtype(const char* dest);
// 2 for an empty address, 1 when its call part is the box call, else 0.
[[nodiscard]] int isboxcall(const char* address);

}  // namespace velmora
