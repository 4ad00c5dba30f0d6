// Line and byte reading of the FBB protocol over its port.
#include "forward/fbb_link.h"

namespace velmora {

// Moves lines and bytes over the port and counts both directions; line and binary reads both go
// through get_byte, which drops the LF of a CR LF pair.
bool fbb_link_t::put(const uint8_t* data, size_t n) {
  out_ += n;
  return port_.write(data, n);
}

bool fbb_link_t::put_line(std::string_view line) {
  port_.trace('S', line);
  std::string s(line);
  s += '\r';
  return put(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

int fbb_link_t::get_byte() {
  int c = port_.read_byte();
  if (c >= 0) ++in_;
  if (after_cr_) {
    after_cr_ = false;
    if (c == '\n') {
      c = port_.read_byte();
      if (c >= 0) ++in_;
    }
  }
  return c;
}

bool fbb_link_t::get_bytes(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int c = get_byte();
    if (c < 0) return false;
    out[i] = static_cast<uint8_t>(c);
  }
  return true;
}

bool fbb_link_t::get_line(std::string& out, size_t max) {
  std::string line;
  for (;;) {
    int c = get_byte();
    if (c < 0) return false;
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      // Blank lines are skipped, but their CR has already set after_cr_.
      if (line.empty()) continue;
      port_.trace('R', line);
      out = std::move(line);
      return true;
    }
    // Characters beyond max are still consumed, so the next call starts at a new line.
    if (line.size() < max) line += static_cast<char>(c);
  }
}

}  // namespace velmora
