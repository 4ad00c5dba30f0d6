// A temporary station home for the text tests: the common temporary home with its msg/
// directory. Files are written byte for byte, so CR LF is given explicitly.
#pragma once

#include <filesystem>
#include <string>

#include "support/kernel_harness.h"

namespace velmora::testing_support {

class text_home : public testing::temp_home {
 public:
  text_home() { std::filesystem::create_directories(path() + "/msg"); }

  void write(const std::string& rel, const std::string& bytes) const {
    testing::write_file(path() + "/" + rel, bytes);
  }
  std::string read(const std::string& rel) const { return testing::read_file(path() + "/" + rel); }
  void copy_shipped(const std::string& name) const {
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/msg/" + name,
                               path() + "/msg/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string& dir() const { return path(); }
};

}  // namespace velmora::testing_support
