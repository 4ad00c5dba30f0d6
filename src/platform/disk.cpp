// Disk space over statvfs, and the test seam of the real binary (VELMORA_TEST_DISKFREE).
#include "platform/disk.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>

#include "platform/fs.h"

namespace velmora::platform {

namespace {

// The free kilobytes written in the test file; false when there is none or it holds no number.
bool test_free_kb(uint64_t& out) {
  static const char* file = getenv("VELMORA_TEST_DISKFREE");
  if (!file || !*file) return false;
  FILE* f = fopen(file, "r");
  if (!f) return false;
  unsigned long long kb = 0;
  bool ok = fscanf(f, "%llu", &kb) == 1;
  fclose(f);
  if (ok) out = kb;
  return ok;
}

struct statvfs_disk final : disk_source {
  bool space(const char* path, disk_space_t& out) override {
    struct statvfs v;
    if (statvfs(path && *path ? path : ".", &v) != 0) return false;
    disk_space_t d;
    d.free_kb = uint64_t(v.f_bavail) * v.f_frsize / 1024;
    d.total_kb = uint64_t(v.f_blocks) * v.f_frsize / 1024;
    (void)test_free_kb(d.free_kb);
    out = d;
    return true;
  }
};

disk_source*& current_source() {
  static disk_source* s = nullptr;
  return s;
}

}  // namespace

disk_source& system_disk_source() {
  static statvfs_disk s;
  return s;
}

disk_source& disk() {
  disk_source* s = current_source();
  return s ? *s : system_disk_source();
}

void set_disk_source(disk_source* s) { current_source() = s; }

bool disk_space(const char* path, disk_space_t& out) { return disk().space(path, out); }

uint64_t disk_kb(const char* path, bool total) {
  disk_space_t d;
  if (!disk_space(path, d)) return 0;
  return total ? d.total_kb : d.free_kb;
}

}  // namespace velmora::platform
