// Call signs and addresses: whether a word is a call sign under the station's CALLFORMAT,
// whether a destination is a person or a board, and the call-sign part of an address.
#pragma once

#include <string_view>

namespace velmora {

constexpr int kCallLen = 6;      // longest call sign
constexpr int kAddressLen = 39;  // longest hierarchical address
constexpr int kCallPartLen = 9;  // callpart keeps at most this many characters

// CALLFORMAT values.
enum : int { kCallFormatHam = 0, kCallFormatCb = 1, kCallFormatBoth = 2 };

// 1 when `text` is a call sign under CALLFORMAT. Upper-cases `text` in place when it has
// 1 to 6 characters (callers rely on a checked call being left in upper case).
[[nodiscard]] int callok(char* text);
// As callok, with the format given instead of read from the configuration.
[[nodiscard]] int callok_format(char* text, int callformat);
// Shape tests on upper-case text.
[[nodiscard]] int hamcallok(const char* text);
[[nodiscard]] int cbcallok(const char* text);

// Destination kinds.
enum : int { kDestBad = 0, kDestCall = 1, kDestBoard = 2 };
[[nodiscard]] int destkind(const char* address);
// 'P' when callok accepts the destination, else 'B'.
[[nodiscard]] char mailtype(const char* dest);
// The address cut to 9 characters and at the first '.', in a shared buffer.
std::string_view callpart(const char* address);
// 2 for an empty address, 1 when its call part is the box call, else 0.
[[nodiscard]] int isboxcall(const char* address);

}  // namespace velmora
