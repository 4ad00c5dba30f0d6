// Small encodings shared by the record files: base-128 text numbers, base-36 digits, packed
// sizes and the 16-bit string hash of the hashed databases.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

constexpr int kDezascMax = 9;  // widest base-128 field of any record

// Writes `value` as `width` printable base-128 characters (33 + 7 bits each, most
// significant first). The text lives in a shared buffer until the next call.
std::string_view dezasc(int32_t value, int width);
// Reads at most `width` base-128 characters; 0 (and a trace) on a byte below 33.
[[nodiscard]] int32_t ascdez(const char* text, int width);

// 0-9 then A-Z; values above 35 continue past Z in character order.
[[nodiscard]] char b36digit(int value);
// 0-35, 0 for anything that is not 0-9 or A-Z.
[[nodiscard]] int b36value(char c);

constexpr uint32_t kSizePackLimit = 1048576;
[[nodiscard]] uint32_t sizepack(uint32_t size);
[[nodiscard]] uint32_t sizeunpack(uint32_t packed);

// CRC-16, polynomial 0xA097, start 0, most significant bit first, no final XOR.
[[nodiscard]] uint16_t strhash(const char* text);
[[nodiscard]] uint16_t strhash(std::string_view text);

}  // namespace velmora
