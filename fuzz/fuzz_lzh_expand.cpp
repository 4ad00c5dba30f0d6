// Any bytes as a compressed stream: the expander must neither crash nor hang, and never write
// more text than the length field announces, whether it succeeds or fails.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "forward/lzh_codec.h"

namespace {

using namespace velmora;

struct reader_t final : lzh_reader_t {
  const uint8_t* data;
  size_t size, pos = 0;
  reader_t(const uint8_t* d, size_t n) : data(d), size(n) {}
  long read(uint8_t* buf, size_t n) override {
    // Small pieces, so that the refills at block edges are exercised too.
    n = std::min({n, size - pos, size_t(97)});
    for (size_t i = 0; i < n; ++i) buf[i] = data[pos + i];
    pos += n;
    return long(n);
  }
};

struct writer_t final : lzh_writer_t {
  uint64_t count = 0;
  bool write(const uint8_t*, size_t n) override {
    count += n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto work = std::make_unique<lzh_work_t>();
  reader_t in(data, size);
  writer_t out;
  lzh_io_t io;
  io.in = &in;
  io.out = &out;
  uint32_t announced = 0;
  lzh_result r = lzh_decode(*work, io, &announced);
  if (out.count > announced) std::abort();
  if (r == lzh_result::ok && out.count != announced) std::abort();
  if (size < 4 && r == lzh_result::ok) std::abort();
  return 0;
}
