// The compressor: a sliding text buffer, the binary-tree match finder, and a parse that prices
// every way through a block of text with the adaptive tree's current code lengths before it
// feeds the bit writer. Only distances up to 2047 are used, so partners that expand with a
// 2048-byte window see the same text as we do.
#include <algorithm>
#include <cstring>
#include <limits>
#include <cmath>
#include <cstdlib>

#include "forward/lzh_codec.h"

namespace velmora {
namespace {

constexpr uint32_t kStart = kLzhCompressWindow - kLzhLookahead;  // 1988: first text byte
// Blank strings that may be matched before any text: the last 60 of the blank window, as the
// classic coder registers them. Older blanks would give no longer match.
constexpr uint32_t kFirstBlank = kStart - kLzhLookahead;
constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();

using step_t = lzh_work_t::parse_step_t;

// Bits of one literal or match symbol, and of each upper position value with its plain bits.
struct prices_t {
  std::array<uint16_t, kLzhSymbols> symbol;
  std::array<uint16_t, 64> position;

  void take(const lzh_huffman_t& h) {
    static int mode = getenv("PMODE") ? atoi(getenv("PMODE")) : 0;
    std::array<uint8_t, kLzhSymbols> d;
    h.depths(d);
    double root = h.freq[kLzhRoot];
    for (int i = 0; i < kLzhSymbols; ++i) {
      double f = h.freq[h.parent[i + kLzhNodes]];
      double e = std::log2(root / f);
      if (mode == 0) symbol[i] = uint16_t(d[i] * 16);
      else if (mode == 1) symbol[i] = uint16_t(e * 16 + 0.5);
      else symbol[i] = uint16_t((e + d[i]) * 8 + 0.5);
    }
    static int bias = getenv("MBIAS") ? atoi(getenv("MBIAS")) : 0;
    const auto& pc = lzh_position_code();
    for (int i = 0; i < 64; ++i) position[i] = static_cast<uint16_t>((pc.length[i] + 6) * 16 + bias);
  }
  uint32_t match(int length, unsigned pos) const {
    return symbol[lzh_match_symbol(length)] + position[pos >> 6];
  }
};

class encoder_t {
 public:
  encoder_t(lzh_work_t& w, const lzh_io_t& io, uint32_t textsize, const lzh_encode_options_t& opt)
      : w_(w),
        io_(io),
        block_(static_cast<uint32_t>(std::clamp<int>(opt.block, 1, lzh_work_t::kBlock))),
        take_length_(std::clamp(opt.take_length, kLzhMinMatch, kLzhLookahead)),
        finder_(w.trees, std::max(1, opt.max_depth)),
        bw_(w.huff, w.outbuf, io),
        end_(kStart + textsize) {}

  lzh_result run(lzh_stats_t* stats);

 private:
  uint8_t* at(uint32_t a) { return &w_.text[a - base_]; }
  int maxlen(uint32_t a) const {
    return static_cast<int>(std::min<uint32_t>(kLzhLookahead, end_ - a));
  }
  int insert(uint32_t a, lzh_match_t* m) {
    return finder_.insert(w_.text.data(), base_, a, maxlen(a), m);
  }
  bool ensure(uint32_t from, uint32_t upto);
  uint32_t parse_block(uint32_t a0);
  void emit(uint32_t a0, uint32_t steps_end);
  void emit_match(uint32_t a, int length, unsigned position);
  void maybe_yield(uint32_t a);

  lzh_work_t& w_;
  const lzh_io_t& io_;
  const uint32_t block_;
  const int take_length_;
  lzh_match_finder_t finder_;
  lzh_bit_writer_t bw_;
  const uint32_t end_;        // absolute end of the text
  uint32_t base_ = 0;         // absolute position of text[0]
  uint32_t filled_ = kStart;  // absolute end of what is in the buffer
  prices_t prices_;
  lzh_stats_t st_;
  uint64_t yielded_at_ = 0;  // bytes read plus written at the last yield
  lzh_result error_ = lzh_result::ok;
};

// Makes the bytes from 2048 before `from` up to `upto` (or the end of the text) available.
bool encoder_t::ensure(uint32_t from, uint32_t upto) {
  uint32_t need = std::min(end_, upto);
  if (filled_ >= need) return true;
  if (need - base_ > lzh_work_t::kText) {
    uint32_t keep = from - kLzhCompressWindow;
    std::memmove(w_.text.data(), at(keep), filled_ - keep);
    base_ = keep;
  }
  while (filled_ < need) {
    size_t room = std::min<size_t>(lzh_work_t::kText - (filled_ - base_), end_ - filled_);
    long got = io_.in->read(at(filled_), room);
    if (got < 0) {
      error_ = lzh_result::read_error;
      return false;
    }
    if (got == 0) {
      error_ = lzh_result::short_input;
      return false;
    }
    filled_ += static_cast<uint32_t>(got);
  }
  return true;
}

// Finds the cheapest way through the text from a0 to the block end, or to a match of
// take_length bytes, sends it, and returns where the next block starts. Every edge into an
// offset comes from an offset before it, so one sweep forward settles each offset's cost
// before its own edges are tried.
uint32_t encoder_t::parse_block(uint32_t a0) {
  uint32_t a1 = std::min(end_, a0 + block_);
  // A match taken at the block end is inserted position by position behind it.
  if (!ensure(a0, a1 + 2 * kLzhLookahead)) return end_;
  prices_.take(w_.huff);
  step_t* path = w_.parse.data();
  std::fill(path, path + (a1 - a0) + 1, step_t{kUnreached, 0, 0});
  path[0].cost = 0;
  lzh_match_t m[kLzhMaxMatches];
  for (uint32_t a = a0; a < a1; ++a) {
    const uint32_t j = a - a0;
    const uint32_t here = path[j].cost;
    int n = insert(a, m);
    if (n > 0 && m[n - 1].length >= take_length_) {
      emit(a0, j);
      const lzh_match_t best = m[n - 1];  // the insertions below reuse m
      for (uint32_t k = 1; k < best.length; ++k) insert(a + k, m);
      emit_match(a, best.length, best.position);
      return a + best.length;
    }
    uint32_t lit = here + prices_.symbol[*at(a)];
    if (lit < path[j + 1].cost) path[j + 1] = {lit, 1, 0};
    // Lengths between two candidates take the farther one; they are cut at the block end.
    const int limit = static_cast<int>(std::min<uint32_t>(a1 - a, kLzhLookahead));
    int from = kLzhMinMatch;
    for (int k = 0; k < n && from <= limit; ++k) {
      const int to = std::min<int>(m[k].length, limit);
      const uint32_t pos_cost = here + prices_.position[m[k].position >> 6];
      for (int len = from; len <= to; ++len) {
        uint32_t c = pos_cost + prices_.symbol[lzh_match_symbol(len)];
        if (c < path[j + len].cost) path[j + len] = {c, static_cast<uint16_t>(len), m[k].position};
      }
      from = to + 1;
    }
  }
  emit(a0, a1 - a0);
  return a1;
}

// Sends the cheapest path from a0 to offset `steps_end`: walks it back to front, turning each
// step's length into the link to the next one, then forth.
void encoder_t::emit(uint32_t a0, uint32_t steps_end) {
  step_t* path = w_.parse.data();
  // Reverse the chain in place: path[j].cost becomes the offset of the step after j.
  for (uint32_t j = steps_end; j > 0;) {
    uint32_t prev = j - path[j].length;
    path[prev].cost = j;  // the step from prev ends at j; it is stored at j
    j = prev;
  }
  for (uint32_t j = 0; j < steps_end;) {
    uint32_t k = path[j].cost;
    const step_t& s = path[k];
    if (s.length == 1) {
      bw_.literal(*at(a0 + j));
      ++st_.literals;
      maybe_yield(a0 + k);
    } else {
      emit_match(a0 + j, s.length, s.position);
    }
    j = k;
  }
}

void encoder_t::emit_match(uint32_t a, int length, unsigned position) {
  bw_.match(length, position);
  ++st_.matches;
  st_.max_position = std::max(st_.max_position, static_cast<int>(position));
  maybe_yield(a + static_cast<uint32_t>(length));
}

// Counts the text bytes coded rather than read: reads come in large blocks.
void encoder_t::maybe_yield(uint32_t a) {
  uint64_t count = (a - kStart) + bw_.written();
  if (count - yielded_at_ >= 256) {
    yielded_at_ = count;
    if (io_.yield) io_.yield(io_.yield_arg);
  }
}

lzh_result encoder_t::run(lzh_stats_t* stats) {
  w_.huff.start();
  finder_.reset();
  std::memset(w_.text.data(), ' ', kStart);
  std::memset(w_.text.data() + kStart, 0, w_.text.size() - kStart);

  uint32_t textsize = end_ - kStart;
  uint8_t field[4] = {static_cast<uint8_t>(textsize), static_cast<uint8_t>(textsize >> 8),
                      static_cast<uint8_t>(textsize >> 16), static_cast<uint8_t>(textsize >> 24)};
  bw_.raw(field, 4);
  st_.textsize = textsize;

  if (!ensure(kStart, kStart + kLzhLookahead)) return error_;
  lzh_match_t m[kLzhMaxMatches];
  for (uint32_t a = kFirstBlank; a < kStart; ++a) insert(a, m);
  for (uint32_t a = kStart; a < end_;) {
    a = parse_block(a);
    if (error_ != lzh_result::ok) return error_;
  }
  // An input that goes on past its announced length changed under us: the length field
  // would describe a text that is not the one in the file.
  uint8_t probe;
  long more = io_.in->read(&probe, 1);
  if (more < 0) return lzh_result::read_error;
  if (more > 0) return lzh_result::short_input;
  if (!bw_.finish()) return lzh_result::write_error;
  st_.codesize = static_cast<uint32_t>(bw_.written());
  if (stats) *stats = st_;
  return lzh_result::ok;
}

}  // namespace

lzh_result lzh_encode(lzh_work_t& w, const lzh_io_t& io, uint32_t textsize, lzh_stats_t* stats,
                      const lzh_encode_options_t& opt) {
  if (textsize == 0) return lzh_result::empty;
  if (textsize > kLzhMaxText) return lzh_result::too_long;
  encoder_t enc(w, io, textsize, opt);
  return enc.run(stats);
}

}  // namespace velmora
