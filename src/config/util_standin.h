// Stand-ins for the call-sign check and the file helpers that the configuration needs before
// the common utilities are merged; same behaviour for what the configuration uses of them.
// To be removed once util/callsign.h and util/fileops.h are on main.
#pragma once

#include <string_view>

namespace velmora::standin {

// 1 when `text` is a call sign under `callformat` (0 amateur, 1 CB, 2 both); upper-cases it.
[[nodiscard]] int callok_format(char* text, int callformat);
// As callok_format under the configured CALLFORMAT.
[[nodiscard]] int callok(char* text);
// Creates every directory along a relative path; 0 or -1.
int xmkdir(const char* path);
// Renames, replacing `newname`; when the rename fails, copies and deletes the old file only
// after the copy is complete. 0 or -1.
int xrename(const char* oldname, const char* newname);
// Copies a file through `to`.$$$ and a rename, so that no partial `to` is ever seen; 0 or -1.
int copyfile(const char* from, const char* to);
// True when the path stays inside the home: relative, no "..", no control characters, no
// backslash.
[[nodiscard]] bool path_inside_home(std::string_view path);

}  // namespace velmora::standin
