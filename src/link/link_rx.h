// The bytes a link received and its reader has not read yet, handed out a block at a time, and
// what is owed to the reader when the far side leaves while some of them are unread.
#pragma once

#include <cstdint>
#include <string>

#include "link/l2_driver.h"

namespace velmora {

constexpr size_t kRxBlock = 256;  // bytes handed to the reader at a time, as a radio frame

// A link whose far side has gone (or whose connection below failed) is kept up for its reader
// while bytes the far side sent before are unread, so that none of them is lost; the link
// time-out bounds this, so that a task that never reads again cannot keep its channel. While
// it is kept, the back end takes a writer's bytes and drops them: nobody waits for room there.
class link_rx_t {
 public:
  std::string wire;  // received, still in the back end's own coding (TCP: telnet bytes)
  std::string data;  // ready for the reader

  // The next block of `data`, valid until give_back(); count 0 when nothing waits.
  l2block_t take();
  // The reader is done with the block. True when that was the last unread byte of a link kept
  // for its reader: the back end reports the link down now.
  [[nodiscard]] bool give_back();
  bool unread() const { return !wire.empty() || !data.empty() || !block_.empty(); }

  // The far side has gone: with bytes unread, the link is kept until `now + timeout_ms` at most.
  void far_gone(int64_t now, int timeout_ms);
  // The link still counts as up for its reader.
  bool kept(int64_t now) const { return far_gone_ && unread() && now < until_; }
  // End of the keeping time of a link whose far side has gone with bytes unread; 0 for others.
  int64_t kept_until() const { return far_gone_ ? until_ : 0; }
  // The reader wants no more (or the time is over): what is left is dropped. True when the link
  // was kept for the reader, so that the back end reports it down now.
  [[nodiscard]] bool stop_keeping();

 private:
  std::string block_;  // handed out, until given back
  bool far_gone_ = false;
  int64_t until_ = 0;
};

}  // namespace velmora
