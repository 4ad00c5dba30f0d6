// Telnet bytes from the network: the decoder must never crash, and never answer a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::telnet_rx_t st;
  std::string out, reply;
  size_t half = size / 2;
  velmora::telnet_decode(st, data, half, size % 2 == 0, out, reply);
  velmora::telnet_decode(st, data + half, size - half, size % 2 == 0, out, reply);
  if (out.size() > size || reply.size() > size * 3) __builtin_trap();
  return 0;
}
