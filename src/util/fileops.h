// File helpers: deletion and renaming that wait for files in use, copying, directory creation
// along a path, file sizes and times and the free-space test. Names are relative to the home
// directory and use '/'.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/time.h"

namespace velmora {

constexpr int kMkdirPathLen = 50;  // longest path xmkdir creates

// Waits while the file is in use by a guarded open, then deletes it; 0 or -1 (may wait).
int xunlink(const char* name);
// Waits while either file is in use, then renames; when the rename fails, copies old to new
// (through a checked temporary copy) and deletes old only after the copy is complete.
// 0 or -1 (may wait).
int xrename(const char* oldname, const char* newname);
// Copies a file in 8192-byte blocks, yielding after each; 0 or -1. A failed copy leaves no
// partial destination (may wait).
int copyfile(const char* from, const char* to);
// Creates every directory along a path inside the home; 0 or -1.
int xmkdir(const char* path);
// 1 when the free space of the home is below bytes / 1024 + 1000 kilobytes.
[[nodiscard]] int lowdisk(uint32_t bytes);

[[nodiscard]] long filesize(const char* name);        // 0 when missing
[[nodiscard]] vtime_t filetime(const char* name);     // modification time, 0 when missing
[[nodiscard]] vtime_t regfiletime(const char* name);  // as filetime, regular files only
[[nodiscard]] int isdir(const char* name);            // 1 for a directory or a name ending ".."

// The path up to and including its last '/' or '\', with '\' turned into '/'; shared buffer.
std::string_view dirpart(const char* path);
// True when a path built from outside input stays inside the home: relative, no "..",
// no control characters, no backslash.
[[nodiscard]] bool path_inside_home(std::string_view path);

// One line of a stream opened in binary mode, without its CR LF (or LF), at most `max`
// characters kept; false at the end of the file.
bool read_line_bin(FILE* f, std::string& out, size_t max);

}  // namespace velmora
