// Small helpers the in-process benchmarks share.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace bench_util {

// Removes a directory tree (or a file) made by a benchmark.
inline void remove_tree(const std::string& path) {
  std::vector<std::string> entries;
  if (velmora::platform::list_dir(path.c_str(), entries)) {
    for (const auto& e : entries) remove_tree(path + "/" + e);
    velmora::platform::remove_dir(path.c_str());
  } else {
    velmora::platform::remove_file(path.c_str());
  }
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace bench_util
