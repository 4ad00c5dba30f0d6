// Raw AX.25 frames from a packet engine: decoding and printing must never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ax25_decode.h"
#include "link/l2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::l2frame_t f;
  std::string info;
  if (velmora::ax25_decode(data, size, size % 2 == 1, f, info)) {
    f.info = reinterpret_cast<const uint8_t*>(info.data());
    f.infolen = uint16_t(info.size());
    (void)velmora::l2_frametext(f);
  }
  return 0;
}
