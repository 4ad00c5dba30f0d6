// Recognises 7plus code lines in mail texts.
#pragma once

namespace velmora {

// 2 for a 7plus header line (0xB0 0xB1 0xB2 at characters 63-65), 1 for a code line whose
// check value is right, 0 otherwise. Only lines of 64 to 71 characters are judged.
[[nodiscard]] int sevenplusline(const char* line);

// The 7plus code value of a character (0-215), or -1 for a character outside the code.
[[nodiscard]] int sevenplus_value(unsigned char c);

}  // namespace velmora
