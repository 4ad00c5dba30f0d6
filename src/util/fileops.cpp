// File deletion, renaming, copying and directory creation. A file in use by another task is
// waited for; a rename that falls back to copying never loses the source before the copy is
// whole on disk.
#include "util/fileops.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "util/system.h"

namespace velmora {

namespace {

constexpr size_t kCopyBlock = 8192;

struct fileops_state_t {
  char dirpart_buf[256] = {};
};
fileops_state_t g_fo;

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Sleeps while the file is in use; its close wakes the sleep. When no sleep is possible (no
// task runs, or the task is locked against switches) nobody could release the file, so
// waiting stops.
void wait_unused(const char* name, unsigned ms) {
  while (filestate(name) != 0)
    if (wait_release(name, ms) == 1) break;
}

void clear_readonly(const char* name) {
  if (platform::is_readonly(name)) platform::clear_readonly(name);
}

}  // namespace

int xunlink(const char* name) {
  lastfunc("xunlink");
  wait_unused(name, 107);
  clear_readonly(name);
  return platform::remove_file(name) == 0 ? 0 : -1;
}

int copyfile(const char* from, const char* to) {
  lastfunc("copyfile");
  guarded_file in(from, "srb");
  if (!in) return -1;
  guarded_file out(to, "swb");
  if (!out) return -1;
  std::vector<char> block(kCopyBlock);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), in.get());
    if (n > 0 && std::fwrite(block.data(), 1, n, out.get()) != n) {
      ok = false;
      break;
    }
    if (n < block.size()) {
      if (std::ferror(in.get())) ok = false;
      break;
    }
    waitfor(kEventSlice);
  }
  if (platform::stream_sync(out.get()) != 0) ok = false;
  if (out.close() != 0) ok = false;
  in.close();
  if (!ok) {
    trace(kTraceError, "copyfile", "%s to %s: %s", from, to,
          platform::error_text(platform::last_errno()));
    platform::remove_file(to);
    return -1;
  }
  return 0;
}

int xrename(const char* oldname, const char* newname) {
  lastfunc("xrename");
  wait_unused(oldname, 124);
  wait_unused(newname, 125);
  clear_readonly(oldname);
  if (platform::rename_file(oldname, newname) == 0) return 0;
  if (!platform::exists(oldname)) return -1;
  // Copy beside the target first: the source goes only when a complete copy has replaced it.
  const std::string tmp = std::string(newname) + ".$$$";
  if (copyfile(oldname, tmp.c_str()) != 0) return -1;
  if (platform::rename_file(tmp.c_str(), newname) != 0) {
    trace(kTraceError, "xrename", "rename %s: %s", newname,
          platform::error_text(platform::last_errno()));
    platform::remove_file(tmp.c_str());
    return -1;
  }
  return xunlink(oldname);
}

bool path_inside_home(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i < path.size()) {
      const unsigned char c = static_cast<unsigned char>(path[i]);
      if (c < ' ' || c == '\\' || c == 127) return false;
      if (c != '/') continue;
    }
    if (path.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
  return true;
}

int xmkdir(const char* path_in) {
  lastfunc("xmkdir");
  std::string path(path_in);
  if (path.size() > static_cast<size_t>(kMkdirPathLen)) {
    trace(kTraceTaskEnd, "xmkdir", "path %s too long", path.c_str());
    path.resize(kMkdirPathLen);
  }
  for (char& c : path) c = lower(c);
  if (!path_inside_home(path)) {
    trace(kTraceError, "xmkdir", "path %s refused", path.c_str());
    return -1;
  }
  int result = -1;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (prefix.empty()) continue;
    const bool whole = i == path.size();
    const char* name = prefix.c_str();
    if (platform::exists(name) && !platform::is_dir(name)) {
      xunlink(name);
      trace(kTraceError, "xmkdir", "file %s erased", name);
    } else if (whole && platform::is_dir(name)) {
      return 0;
    }
    // An existing directory on the way is harmless.
    result = (platform::make_dir(name) == 0 || platform::is_dir(name)) ? 0 : -1;
  }
  return result;
}

int lowdisk(uint32_t bytes) {
  platform::disk_space_t d;
  if (!platform::disk_space(".", d)) return 0;  // not measurable: do not stop the mailbox
  return d.free_kb < bytes / 1024u + 1000u ? 1 : 0;
}

long filesize(const char* name) {
  const int64_t size = platform::file_size(name);
  return size > 0 ? static_cast<long>(size) : 0;
}

vtime_t filetime(const char* name) { return static_cast<vtime_t>(platform::file_mtime(name)); }

vtime_t regfiletime(const char* name) {
  if (!platform::exists(name) || platform::is_dir(name)) return 0;
  return filetime(name);
}

int isdir(const char* name) {
  const size_t n = std::strlen(name);
  if (n >= 2 && name[n - 1] == '.' && name[n - 2] == '.') return 1;
  return platform::is_dir(name) ? 1 : 0;
}

std::string_view dirpart(const char* path) {
  char* out = g_fo.dirpart_buf;
  const size_t cap = sizeof(g_fo.dirpart_buf) - 1;
  size_t last = 0;  // length up to and including the last separator
  size_t n = 0;
  for (; path[n] && n < cap; n++) {
    out[n] = path[n] == '\\' ? '/' : path[n];
    if (out[n] == '/') last = n + 1;
  }
  out[last] = 0;
  return std::string_view(out, last);
}

bool read_line_bin(FILE* f, std::string& out, size_t max) {
  out.clear();
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (out.size() < max) out.push_back(char(c));
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return any;
}

}  // namespace velmora
