// The byte stream of an FBB session: the port a forward session gives the protocol (a link
// channel, or an in-memory pipe in tests), and the line and byte reading on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// What the protocol needs of the connection. Bytes pass unchanged both ways (a telnet back end
// doubles and undoubles 0xFF below this).
class fbb_port_t {
 public:
  virtual bool write(const uint8_t* data, size_t n) = 0;  // false: the link is gone
  virtual void flush() = 0;
  // The next received byte, or -1 when the link is gone or the partner stayed silent too long.
  virtual int read_byte() = 0;  // may wait
  // A line of the forward trace: direction 'S' sent, 'R' received, '-' status.
  virtual void trace(char direction, std::string_view text) { (void)direction, (void)text; }

 protected:
  ~fbb_port_t() = default;
};

// Lines and bytes over a port. Lines go out ended by CR. A received line ends at CR or LF; an LF
// right after a CR is dropped, also when the next read is binary, so a CR LF peer and a CR
// peer read alike.
class fbb_link_t {
 public:
  explicit fbb_link_t(fbb_port_t& port) : port_(port) {}

  bool put_line(std::string_view line);
  bool put(const uint8_t* data, size_t n);
  void flush() { port_.flush(); }
  // The next line that is not empty, at most `max` characters kept; false when the link ends.
  [[nodiscard]] bool get_line(std::string& out, size_t max);  // may wait
  // The next byte, -1 when the link ends.
  int get_byte();                                        // may wait
  [[nodiscard]] bool get_bytes(uint8_t* out, size_t n);  // may wait
  void trace(char direction, std::string_view text) { port_.trace(direction, text); }
  uint64_t bytes_out() const { return out_; }
  uint64_t bytes_in() const { return in_; }

 private:
  fbb_port_t& port_;
  bool after_cr_ = false;  // the last line ended with CR: drop one LF that follows
  uint64_t out_ = 0;
  uint64_t in_ = 0;
};

}  // namespace velmora
