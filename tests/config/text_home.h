// A temporary station home for the text tests: created empty, made the working directory,
// removed afterwards. Files are written byte for byte, so CR LF is given explicitly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fs.h"

namespace velmora::testing_support {

class text_home {
 public:
  text_home() {
    old_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-texts-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    std::filesystem::create_directories(dir_ + "/msg");
    std::filesystem::create_directories(dir_ + "/trace");
    EXPECT_EQ(platform::change_dir(dir_.c_str()), 0);
  }
  ~text_home() {
    platform::change_dir(old_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  text_home(const text_home&) = delete;
  text_home& operator=(const text_home&) = delete;

  void write(const std::string& rel, const std::string& bytes) const {
    std::ofstream out(dir_ + "/" + rel, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void copy_shipped(const std::string& name) const {
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/msg/" + name,
                               dir_ + "/msg/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::filesystem::path old_;
};

}  // namespace velmora::testing_support
