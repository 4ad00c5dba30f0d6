// The helpers the mail store takes from other subsystems, gathered in one place. Where the
// owning subsystem has not delivered yet a small local version stands in with the same
// name and meaning; the store's files reach all of them through this header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/time.h"

namespace velmora::store_deps {

// Call signs (the call-sign rules of the station).
[[nodiscard]] int callok(char* text);  // 1 for a call sign; upper-cases text of 1-6 chars
[[nodiscard]] int destkind(const char* address);  // 0 bad, 1 mailbox call, 2 area
// Base-128 numbers of records and header lines.
std::string_view dezasc(int32_t value, int width);
[[nodiscard]] int32_t ascdez(const char* text, int width);
[[nodiscard]] uint32_t sizepack(uint32_t size);
[[nodiscard]] uint32_t sizeunpack(uint32_t packed);
[[nodiscard]] uint16_t strhash(const char* text);
char b36digit(int value);
// Mail file names.
std::string_view time2fname(vtime_t t);  // may wait
[[nodiscard]] vtime_t f2time(const char* name);
[[nodiscard]] int mailname_compare(const char* a, const char* b);
// Word reader: quoted words may hold blanks; others end at a blank, a control or '@'.
const char* getword(const char* pos, char* out, size_t max);
// Files.
int xmkdir(const char* path);
int xunlink(const char* name);                          // may wait
int xrename(const char* oldname, const char* newname);  // may wait
// Pattern search, case-insensitive and unanchored; 0 for a refused pattern.
[[nodiscard]] int re_match(const char* pattern, const char* text);
// 7plus line check: 0 bad, 1 code line, 2 header line.
[[nodiscard]] int sevenplusline(const char* line);
// Message n of the user's language formatted with printf-style arguments.
std::string msg(int n, ...);

}  // namespace velmora::store_deps
