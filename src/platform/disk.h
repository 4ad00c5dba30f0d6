// Free and total space of the file system that holds a path, behind a seam that tests replace
// (a full disk, a disk that fills up or is freed while the station runs).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velmora::platform {

struct disk_space_t {
  uint64_t free_kb = 0;   // kilobytes an unprivileged writer may still use
  uint64_t total_kb = 0;  // kilobytes in all
};

struct disk_source {
  virtual ~disk_source() = default;
  // The space of the file system that holds `path`; false when it cannot be measured.
  virtual bool space(const char* path, disk_space_t& out) = 0;
};

// statvfs(3). For system tests of the real binary: when the environment variable
// VELMORA_TEST_DISKFREE names a file that holds a decimal number, that number is the free
// space in kilobytes of every file system, read again at every call, so a test can fill and
// free the disk while the station runs.
disk_source& system_disk_source();
disk_source& disk();                   // the source in force
void set_disk_source(disk_source* s);  // nullptr restores the system source

// The space through the source in force; `out` is written only on success.
[[nodiscard]] bool disk_space(const char* path, disk_space_t& out);
// disk_kb (platform/fs.h) gives 0 for both an empty and an unknown disk: a decision that must
// tell them apart asks disk_space.

// A disk for tests: the free space given for a path, else `free_kb`; unknown when !known.
struct manual_disk : disk_source {
  uint64_t free_kb = 1u << 20;
  uint64_t total_kb = 1u << 21;
  bool known = true;
  std::map<std::string, uint64_t> free_by_path;
  bool space(const char* path, disk_space_t& out) override {
    if (!known) return false;
    auto it = free_by_path.find(path ? path : "");
    out.free_kb = it == free_by_path.end() ? free_kb : it->second;
    out.total_kb = total_kb;
    return true;
  }
};

}  // namespace velmora::platform
