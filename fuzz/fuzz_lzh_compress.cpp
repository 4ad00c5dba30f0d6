// Any bytes as a text to compress, under parse settings taken from its first bytes: the stream
// must come back unchanged through our expander and through a 2048-byte ring as partners
// expand it, and never name a position such a ring cannot hold.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "forward/lzh_codec.h"

namespace {

using namespace velmora;

// The classic expander with a 2048-byte ring whose top holds `top` until the text reaches it.
bool expands_in_2048_ring(const std::vector<uint8_t>& stream, const uint8_t* text, size_t size,
                          uint8_t top) {
  lzh_huffman_t h;
  h.start();
  uint8_t ring[2048];
  std::fill(ring, ring + 2048, top);
  std::fill(ring, ring + 2048 - kLzhLookahead, uint8_t(' '));
  size_t bit = 32, r = 2048 - kLzhLookahead, done = 0;
  auto get = [&]() -> unsigned {
    size_t byte = bit / 8;
    unsigned b = byte < stream.size() ? (stream[byte] >> (7 - bit % 8)) & 1 : 0;
    ++bit;
    return b;
  };
  const auto& pc = lzh_position_code();
  while (done < size) {
    int c = h.child[kLzhRoot];
    while (c < kLzhNodes) c = h.child[c + get()];
    c -= kLzhNodes;
    h.update(c);
    if (c < 256) {
      if (text[done++] != c) return false;
      ring[r++ & 2047] = uint8_t(c);
      continue;
    }
    unsigned first = 0;
    for (int i = 0; i < 8; ++i) first = (first << 1) | get();
    unsigned low = first;
    for (int i = 0; i < pc.upper_len[first] - 2; ++i) low = (low << 1) | get();
    unsigned position = (unsigned(pc.upper[first]) << 6) | (low & 0x3F);
    if (position > 2046) return false;
    size_t from = r - position - 1;
    for (int k = 0; k < lzh_symbol_length(c) && done < size; ++k) {
      uint8_t b = ring[(from + k) & 2047];
      if (text[done++] != b) return false;
      ring[r++ & 2047] = b;
    }
  }
  return bit <= stream.size() * 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  lzh_encode_options_t opt;
  opt.block = 1 + data[0] * 37;
  opt.max_chain = 1 + data[1] % 64;
  opt.skip_length = 1 + data[2] % 64;
  opt.take_length = 3 + data[2] / 4;
  data += 3;
  size -= 3;
  std::vector<uint8_t> stream, back;
  lzh_stats_t st;
  lzh_result r = lzh_compress_buffer(std::span<const uint8_t>(data, size), stream, &st, opt);
  if (size == 0) {
    if (r != lzh_result::empty) std::abort();
    return 0;
  }
  if (r != lzh_result::ok || st.max_position > 2046) std::abort();
  if (lzh_expand_buffer(stream, back) != lzh_result::ok) std::abort();
  if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
  for (uint8_t top : {uint8_t(0), uint8_t(0xA5)}) {
    if (!expands_in_2048_ring(stream, data, size, top)) std::abort();
  }
  return 0;
}
