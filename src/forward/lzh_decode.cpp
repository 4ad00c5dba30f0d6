// The expander: walks the adaptive tree bit by bit from a 64-bit look-ahead register and
// copies matches inside a linear history buffer that holds the last 4096 bytes in front of the
// output block. It stops exactly at the announced length and refuses a stream that runs out.
#include <algorithm>
#include <cstring>

#include "forward/lzh_codec.h"

namespace velmora {
namespace {

constexpr int T = kLzhNodes;
constexpr int R = kLzhRoot;
constexpr size_t kHistory = kLzhExpandWindow;
constexpr size_t kFlushAt = kHistory + lzh_work_t::kIo - kLzhLookahead;

class decoder_t {
 public:
  decoder_t(lzh_work_t& w, const lzh_io_t& io) : w_(w), io_(io) {}
  lzh_result run(uint32_t* textsize_out);

 private:
  // Keeps at least 57 bits in the register. Past the end of the input it shifts in zero
  // bytes and counts them, so that using any of them can be told apart from padding.
  void refill() {
    if (in_pos_ + 8 <= in_len_) {
      // Eight bytes at once. The bits below the valid count then already hold the start of
      // the next byte, which the following refill ORs in again at the same place.
      uint64_t v;
      std::memcpy(&v, &w_.inbuf[in_pos_], 8);
      bb_ |= __builtin_bswap64(v) >> bn_;
      int bytes = (63 - bn_) >> 3;
      in_pos_ += static_cast<size_t>(bytes);
      bn_ += bytes * 8;
      return;
    }
    while (bn_ <= 56) {
      uint64_t byte = 0;
      if (in_pos_ < in_len_) {
        byte = w_.inbuf[in_pos_++];
      } else if (!at_end_ && reload()) {
        continue;
      } else {
        ++phantom_;
      }
      bb_ |= byte << (56 - bn_);
      bn_ += 8;
    }
  }
  bool reload();
  bool flush(size_t upto);

  lzh_work_t& w_;
  const lzh_io_t& io_;
  uint64_t bb_ = 0;       // look-ahead bits, the next one in bit 63
  int bn_ = 0;            // valid bits in bb_
  uint64_t phantom_ = 0;  // zero bytes shifted in after the end of the input
  size_t in_pos_ = 0, in_len_ = 0;
  bool at_end_ = false;
  bool read_failed_ = false;
  size_t flushed_ = kHistory;  // window index of the first byte not yet written
  uint64_t written_ = 0;
};

bool decoder_t::reload() {
  long got = io_.in->read(w_.inbuf.data(), lzh_work_t::kIo);
  if (got <= 0) {
    at_end_ = true;
    if (got < 0) read_failed_ = true;
    return false;
  }
  in_pos_ = 0;
  in_len_ = static_cast<size_t>(got);
  return true;
}

// Writes window bytes flushed_ .. upto through the sink and the output.
bool decoder_t::flush(size_t upto) {
  size_t n = upto - flushed_;
  if (n == 0) return true;
  const uint8_t* p = w_.window.data() + flushed_;
  if (io_.sink) io_.sink->sink_bytes(p, n);
  if (!io_.out->write(p, n)) return false;
  written_ += n;
  flushed_ = upto;
  return true;
}

lzh_result decoder_t::run(uint32_t* textsize_out) {
  uint8_t field[4];
  for (int i = 0; i < 4; ++i) {
    if (in_pos_ >= in_len_ && !reload()) {
      return read_failed_ ? lzh_result::read_error : lzh_result::truncated;
    }
    field[i] = w_.inbuf[in_pos_++];
  }
  uint32_t textsize =
      field[0] | (field[1] << 8) | (field[2] << 16) | (static_cast<uint32_t>(field[3]) << 24);
  if (textsize_out) *textsize_out = textsize;
  if (textsize == 0) return lzh_result::empty;
  if (textsize > kLzhMaxText) return lzh_result::too_long;

  lzh_huffman_t& h = w_.huff;
  h.start();
  // History as the classic ring holds it before the first byte: blanks at distances up to
  // 4036, the never-written top of the ring (zeros) beyond.
  uint8_t* win = w_.window.data();
  std::memset(win, 0, kLzhLookahead);
  std::memset(win + kLzhLookahead, ' ', kHistory - kLzhLookahead);
  const auto& pc = lzh_position_code();

  size_t o = kHistory;    // window index of the next byte
  uint64_t produced = 0;  // text bytes expanded
  uint64_t yielded_at = 0;
  while (produced < textsize) {
    // A tree whose root weighs at most 0x8000 is at most 22 levels deep (its weights grow at
    // least as the Fibonacci numbers from a leaf up), so 40 bits in the register always hold
    // a whole code and the walk needs no refill.
    if (bn_ < 40) refill();
    uint16_t nodes[lzh_huffman_t::kMaxDepth];  // the code's nodes, root end first
    int c = h.child[R];
    uint64_t bits = bb_;
    int depth = 0;
    while (c < T) {
      if (depth == lzh_huffman_t::kMaxDepth) return lzh_result::truncated;  // no sound tree
      int node = c + static_cast<int>(bits >> 63);
      nodes[depth++] = static_cast<uint16_t>(node);
      c = h.child[node];
      bits <<= 1;
    }
    if (depth > bn_) return lzh_result::truncated;  // cannot happen with a sound tree
    bb_ = bits;
    bn_ -= depth;
    c -= T;
    h.update_path(c, nodes + depth - 1, depth, -1);
    uint64_t left = textsize - produced;
    if (c < 256) {
      win[o++] = static_cast<uint8_t>(c);
      ++produced;
    } else {
      if (bn_ < 16) refill();
      unsigned first = static_cast<unsigned>(bb_ >> 56);
      int bits = pc.upper_len[first] + 6;
      unsigned position = (static_cast<unsigned>(pc.upper[first]) << 6) |
                          static_cast<unsigned>((bb_ >> (64 - bits)) & 0x3F);
      bb_ <<= bits;
      bn_ -= bits;
      // The last match stops at the announced length.
      size_t n = std::min<uint64_t>(lzh_symbol_length(c), left);
      size_t distance = position + 1;
      const uint8_t* src = win + o - distance;
      uint8_t* dst = win + o;
      if (distance >= 8) {
        for (size_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
      } else {
        for (size_t i = 0; i < n; ++i) dst[i] = src[i];
      }
      o += n;
      produced += n;
    }
    if (phantom_ != 0 && static_cast<uint64_t>(bn_) < 8 * phantom_) return lzh_result::truncated;
    if (read_failed_) return lzh_result::read_error;
    if (o >= kFlushAt) {
      if (!flush(o)) return lzh_result::write_error;
      std::memmove(win, win + o - kHistory, kHistory);
      o = kHistory;
      flushed_ = kHistory;
    }
    if (produced - yielded_at >= 256) {
      yielded_at = produced;
      if (io_.yield) io_.yield(io_.yield_arg);
    }
  }
  if (!flush(o)) return lzh_result::write_error;
  return lzh_result::ok;
}

}  // namespace

lzh_result lzh_decode(lzh_work_t& w, const lzh_io_t& io, uint32_t* textsize) {
  decoder_t dec(w, io);
  return dec.run(textsize);
}

}  // namespace velmora
