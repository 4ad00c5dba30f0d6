// The receive side of a link, shared by the back ends that hold bytes for their reader: blocks
// handed out and given back, and the keeping of a link whose far side left before it was read.
#include "link/link_rx.h"

#include <algorithm>

namespace velmora {

l2block_t link_rx_t::take() {
  if (data.empty()) return {};
  size_t n = std::min(data.size(), kRxBlock);
  block_ = data.substr(0, n);
  data.erase(0, n);
  return l2block_t{uint16_t(n), reinterpret_cast<const uint8_t*>(block_.data())};
}

bool link_rx_t::give_back() {
  block_.clear();
  return far_gone_ && !unread() && stop_keeping();
}

void link_rx_t::far_gone(int64_t now, int timeout_ms) {
  if (!unread()) return;
  far_gone_ = true;
  until_ = now + timeout_ms;
}

// The block handed out stays: the reader's channel may still point into it.
bool link_rx_t::stop_keeping() {
  if (!far_gone_) return false;
  far_gone_ = false;
  until_ = 0;
  wire.clear();
  data.clear();
  return true;
}

}  // namespace velmora
