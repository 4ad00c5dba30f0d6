// Helpers of the configuration tests: whole files as bytes, and the trace lines written
// since a mark.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The system log of the temporary home from a remembered length on.
class trace_mark {
 public:
  trace_mark() : from_(read_bytes("trace/syslog.vel").size()) {}
  std::string since() const {
    std::string all = read_bytes("trace/syslog.vel");
    return from_ <= all.size() ? all.substr(from_) : all;
  }

 private:
  size_t from_;
};

// A text with LF line ends as a DOS text file writes it.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace velmora::testing
