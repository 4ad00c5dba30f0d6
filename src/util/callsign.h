// Call signs and addresses: whether a word has the shape of a call sign under a call format,
// and the call-sign part of an address. The checks under the station's own CALLFORMAT and box
// call are in config/calls.h.
#pragma once

#include <string_view>

namespace velmora {

constexpr int kCallLen = 6;      // longest call sign
constexpr int kAddressLen = 39;  // longest hierarchical address
constexpr int kCallPartLen = 9;  // callpart keeps at most this many characters

// CALLFORMAT values.
enum : int { kCallFormatHam = 0, kCallFormatCb = 1, kCallFormatBoth = 2 };

// 1 when `text` is a call sign under the given CALLFORMAT. Upper-cases `text` in place when it
// has 1 to 6 characters (callers rely on a checked call being left in upper case).
[[nodiscard]] int callok_format(char* text, int callformat);
// Shape tests on upper-case text.
[[nodiscard]] int hamcallok(const char* text);
[[nodiscard]] int cbcallok(const char* text);

// The address cut to 9 characters and at the first '.', in a shared buffer.
std::string_view callpart(const char* address);

}  // namespace velmora
