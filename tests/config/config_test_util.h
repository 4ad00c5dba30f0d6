// Helpers of the configuration tests: the trace lines written since a mark, and DOS text.
#pragma once

#include <string>

#include "support/kernel_harness.h"

namespace velmora::testing {

// The system log of the temporary home from a remembered length on.
class trace_mark {
 public:
  trace_mark() : from_(read_file("trace/syslog.vel").size()) {}
  std::string since() const {
    std::string all = read_file("trace/syslog.vel");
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
