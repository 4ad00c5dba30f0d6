// The compressor: a sliding text buffer, the match finder, and a parse that prices the ways
// through a block of text with the adaptive tree's current code lengths before it feeds the bit
// writer. Only distances up to 2047 are used, so partners that expand with a 2048-byte window
// see the same text as we do.
#include <algorithm>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "forward/lzh_codec.h"

namespace velmora {
namespace {

constexpr uint32_t kStart = kLzhCompressWindow - kLzhLookahead;  // 1988: first text byte
// Blank strings that may be matched before any text: the last 60 of the blank window, as the
// classic coder registers them. Older blanks would give no longer match.
constexpr uint32_t kFirstBlank = kStart - kLzhLookahead;
constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max() / 2;
// Searched positions right after the start of a long match: a longer match that starts there
// is worth a literal in front of it. A second one saved 0.2 % of the output on prose for 7 %
// of the encoding time.
constexpr uint32_t kLazySearches = 1;
// Searched positions at the end of a long match, where the next match may overlap it.
constexpr uint32_t kTailSearches = 2;

// Longest block: its path may end up to a match's length past it, within the step arrays.
constexpr int kLongestBlock = lzh_work_t::kBlock - kLzhLookahead;

constexpr uint32_t pack_step(unsigned length, unsigned position) {
  return (position << 8) | length;
}
constexpr unsigned step_length(uint32_t step) { return step & 0xFF; }
constexpr unsigned step_position(uint32_t step) { return step >> 8; }

// Bits of each literal, of each match length's symbol, and of each position's code.
struct prices_t {
  std::array<uint32_t, 256> literal{};
  // 0 below three: no such match exists; the lengths past 60 let whole vectors be read.
  std::array<uint32_t, kLzhLookahead + 1 + lzh_work_t::kStepPad> length{};
  std::array<uint32_t, 64> upper{};  // by the upper six position bits, the plain six included

  void take(const lzh_huffman_t& h) {
    std::array<uint8_t, kLzhSymbols> d;
    h.depths(d);
    for (int i = 0; i < 256; ++i) literal[i] = d[i];
    for (int n = kLzhMinMatch; n <= kLzhLookahead; ++n) length[n] = d[lzh_match_symbol(n)];
    for (int i = 0; i < 64; ++i) upper[i] = lzh_position_code().length[i] + 6u;
  }
};

// The candidates for one position while the parse sweeps a block: found by a search, or
// those of the long match the position lies in.
struct candidates_t {
  lzh_match_t m[kLzhMaxMatches];
  int n = 0;
};

class encoder_t {
 public:
  encoder_t(lzh_work_t& w, const lzh_io_t& io, uint32_t textsize, const lzh_encode_options_t& opt)
      : w_(w),
        io_(io),
        block_(static_cast<uint32_t>(std::clamp<int>(opt.block, 1, kLongestBlock))),
        skip_length_(std::max(opt.skip_length, 1)),
        take_length_(std::clamp(opt.take_length, kLzhMinMatch, kLzhLookahead)),
        finder_(w.finder, std::max(1, opt.max_chain)),
        bw_(w.huff, w.outbuf, io),
        end_(kStart + textsize) {}

  lzh_result run(lzh_stats_t* stats);

 private:
  uint8_t* at(uint32_t a) { return &w_.text[a - base_]; }
  int maxlen(uint32_t a) const {
    return static_cast<int>(std::min<uint32_t>(kLzhLookahead, end_ - a));
  }
  bool ensure(uint32_t from, uint32_t upto);
  void insert_upto(uint32_t a);
  const candidates_t& search(uint32_t a, candidates_t& c);
  uint32_t parse_block(uint32_t a0);
  uint32_t block_end(uint32_t last, uint32_t reach) const;
  uint32_t relax_literal(uint32_t j, uint8_t byte);
  void relax_carried(uint32_t j, uint8_t byte, int gone);
  void relax(uint32_t j, uint8_t byte, const candidates_t& c);
  void relax_lengths(uint32_t* cost, uint32_t* step, uint32_t from, uint32_t to, uint32_t base,
                     unsigned position) const;
  void emit(uint32_t a0, uint32_t steps_end);
  void emit_match(uint32_t a, int length, unsigned position);
  void maybe_yield(uint32_t a);

  lzh_work_t& w_;
  const lzh_io_t& io_;
  const uint32_t block_;
  const int skip_length_;
  const int take_length_;
  lzh_match_finder_t finder_;
  lzh_bit_writer_t bw_;
  const uint32_t end_;               // absolute end of the text
  uint32_t base_ = 0;                // absolute position of text[0]
  uint32_t filled_ = kStart;         // absolute end of what is in the buffer
  uint32_t inserted_ = kFirstBlank;  // every string before it is registered
  // The long match whose middle positions are not searched: where it starts, its candidates
  // there, and the first position searched again.
  uint32_t long_at_ = 0, long_end_ = 0;
  candidates_t long_;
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
  // Compares read a few bytes past the text; they must not depend on what was there before.
  std::memset(at(filled_), 0, lzh_work_t::kSlack);
  return true;
}

// Registers every string before a. The last few are shorter than the hashes read; they hash the
// cleared bytes behind the text, and no later string is left to match them.
void encoder_t::insert_upto(uint32_t a) {
  for (; inserted_ < a; ++inserted_) finder_.insert(w_.text.data(), base_, inserted_);
}

// The candidates found by a search at a. A long one becomes the long match: the positions in
// its middle are not searched, there the match shortened by the distance come stands for what
// a search would find.
const candidates_t& encoder_t::search(uint32_t a, candidates_t& c) {
  insert_upto(a);
  c.n = finder_.search_insert(w_.text.data(), base_, a, maxlen(a), c.m);
  inserted_ = a + 1;
  if (c.n == 0) return c;
  const uint32_t len = c.m[c.n - 1].length;
  // A longer reach than the current long match makes this the one to follow.
  if (len >= static_cast<uint32_t>(skip_length_) && a + len - kTailSearches > long_end_) {
    long_at_ = a;
    long_end_ = a + len - kTailSearches;
    long_.n = c.n;
    std::copy_n(c.m, c.n, long_.m);
  }
  return c;
}

// Tries the literal from offset j of the block, whose cost is settled, and returns that cost.
uint32_t encoder_t::relax_literal(uint32_t j, uint8_t byte) {
  uint32_t* cost = w_.cost.data() + j;
  uint32_t* step = w_.step.data() + j;
  const uint32_t here = cost[0];
  const uint32_t lit = here + prices_.literal[byte];
  // By masks: as a ternary the compiler branches on the step, which goes either way.
  const uint32_t cheaper = 0u - static_cast<uint32_t>(lit < cost[1]);
  cost[1] ^= (cost[1] ^ lit) & cheaper;
  step[1] ^= (step[1] ^ pack_step(1, 0)) & cheaper;
  return here;
}

// The steps from offset j inside the long match, `gone` bytes past its start: the literal and
// the whole length of each of its candidates that is still a match.
void encoder_t::relax_carried(uint32_t j, uint8_t byte, int gone) {
  const uint32_t here = relax_literal(j, byte);
  uint32_t* cost = w_.cost.data() + j;
  uint32_t* step = w_.step.data() + j;
  const int n = long_.n;  // read once: the stores below could alias it
  for (int k = 0; k < n; ++k) {
    const int whole = long_.m[k].length - gone;
    if (whole < kLzhMinMatch) continue;
    const uint32_t len = static_cast<uint32_t>(whole);
    const unsigned position = long_.m[k].position;
    const uint32_t bits = here + prices_.upper[position >> 6] + prices_.length[len];
    const bool better = bits < cost[len];
    cost[len] = better ? bits : cost[len];
    step[len] = better ? pack_step(len, position) : step[len];
  }
}

// The steps from offset j with the candidates of a search: the literal, and each candidate
// length. Lengths between two candidates take the farther one. No candidate reaches past the
// text, where the steps end.
void encoder_t::relax(uint32_t j, uint8_t byte, const candidates_t& c) {
  const uint32_t here = relax_literal(j, byte);
  uint32_t* cost = w_.cost.data() + j;
  uint32_t* step = w_.step.data() + j;
  const int n = c.n;  // read once: the stores below could alias it
  uint32_t from = kLzhMinMatch;
  for (int k = 0; k < n; ++k) {
    const uint32_t to = c.m[k].length;
    const unsigned position = c.m[k].position;
    relax_lengths(cost, step, from, to, here + prices_.upper[position >> 6], position);
    from = to + 1;
  }
}

// Tries a match at `position` for every length from..to, `base` bits plus the length's own.
// Written without a branch per length: whether a length improves is hard to predict.
void encoder_t::relax_lengths(uint32_t* cost, uint32_t* step, uint32_t from, uint32_t to,
                              uint32_t base, unsigned position) const {
#if defined(__SSE2__)
  // Four lengths per round, most ranges in one round. Lanes past `to` keep their values; the
  // arrays have room for them. Costs stay below 2^31, so signed compares order them.
  const __m128i vbase = _mm_set1_epi32(static_cast<int>(base));
  const __m128i vend = _mm_set1_epi32(static_cast<int>(to + 1));
  const __m128i vpos = _mm_set1_epi32(static_cast<int>(pack_step(0, position)));
  __m128i lens = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(from)), _mm_setr_epi32(0, 1, 2, 3));
  for (uint32_t len = from; len <= to; len += 4) {
    auto* c = reinterpret_cast<__m128i*>(cost + len);
    auto* s = reinterpret_cast<__m128i*>(step + len);
    const __m128i bits = _mm_add_epi32(
        vbase, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&prices_.length[len])));
    const __m128i old = _mm_loadu_si128(c);
    const __m128i better = _mm_and_si128(_mm_cmpgt_epi32(old, bits), _mm_cmpgt_epi32(vend, lens));
    _mm_storeu_si128(c, _mm_or_si128(_mm_and_si128(better, bits), _mm_andnot_si128(better, old)));
    const __m128i packed = _mm_or_si128(vpos, lens);
    _mm_storeu_si128(s, _mm_or_si128(_mm_and_si128(better, packed),
                                     _mm_andnot_si128(better, _mm_loadu_si128(s))));
    lens = _mm_add_epi32(lens, _mm_set1_epi32(4));
  }
#else
  for (uint32_t len = from; len <= to; ++len) {
    const uint32_t bits = base + prices_.length[len];
    const bool better = bits < cost[len];
    cost[len] = better ? bits : cost[len];
    step[len] = better ? pack_step(len, position) : step[len];
  }
#endif
}

// Finds the cheapest way through the text from a0 to the block end, or to a match of
// take_length bytes, sends it, and returns where the next block starts. Every step into an
// offset comes from an offset before it, so one sweep forward settles each offset's cost
// before the steps from it are tried.
uint32_t encoder_t::parse_block(uint32_t a0) {
  const uint32_t a1 = std::min(end_, a0 + block_);
  if (!ensure(a0, a1 + kLzhLookahead)) return end_;
  prices_.take(w_.huff);
  std::fill(w_.cost.begin(), w_.cost.begin() + (a1 - a0) + kLzhLookahead + lzh_work_t::kStepPad,
            kUnreached);
  w_.cost[0] = 0;
  candidates_t found;
  // Inside a long match past its lazy searches: a block may start there, otherwise the parse
  // gets there only right after a search.
  bool in_long = a0 > long_at_ + kLazySearches && a0 < long_end_;
  for (uint32_t a = a0; a < a1;) {
    if (in_long) {
      for (const uint32_t stop = std::min(long_end_, a1); a < stop; ++a) {
        relax_carried(a - a0, *at(a), static_cast<int>(a - long_at_));
      }
      in_long = false;
      continue;
    }
    const candidates_t& c = search(a, found);
    if (c.n > 0 && c.m[c.n - 1].length >= take_length_) {
      const lzh_match_t best = c.m[c.n - 1];
      emit(a0, a - a0);
      emit_match(a, best.length, best.position);
      return a + best.length;
    }
    relax(a - a0, *at(a), c);
    ++a;
    in_long = a == long_at_ + kLazySearches + 1 && a < long_end_;
  }
  // The steps from the block's last offset reach at most a1 + 59, and none past the text end.
  const uint32_t steps_end = block_end(a1 - a0, std::min(end_ - a0 + 1, a1 - a0 + kLzhLookahead));
  emit(a0, steps_end);
  return a0 + steps_end;
}

// Where the block's path ends: at its last offset, or past it where a match from inside the
// block reaches, if that is cheaper by more than the block's own bits per byte would charge
// for the bytes it covers beyond. A match is then not cut at the block end and its remnant
// sent as a step of its own.
// Offsets before `reach` are tried.
uint32_t encoder_t::block_end(uint32_t last, uint32_t reach) const {
  // Compared multiplied by `last`: the bits beyond the end against the block's rate for them.
  const int64_t bits = w_.cost[last];
  uint32_t best = last;
  int64_t best_saving = 0;
  for (uint32_t j = last + 1; j < reach; ++j) {
    if (w_.cost[j] >= kUnreached) continue;
    const int64_t saving = bits * (j - last) - (int64_t{w_.cost[j]} - bits) * last;
    if (saving > best_saving) {
      best_saving = saving;
      best = j;
    }
  }
  return best;
}

// Sends the cheapest path from a0 to offset `steps_end`: walks it back to front, turning each
// step's cost into the offset of the step after it, then forth. Flattened, so the tree update
// of every symbol runs inline rather than as a call.
[[gnu::flatten]] void encoder_t::emit(uint32_t a0, uint32_t steps_end) {
  uint32_t* next = w_.cost.data();
  const uint32_t* step = w_.step.data();
  for (uint32_t j = steps_end; j > 0;) {
    uint32_t prev = j - step_length(step[j]);
    next[prev] = j;
    j = prev;
  }
  for (uint32_t j = 0; j < steps_end;) {
    const uint32_t k = next[j];
    if (step_length(step[k]) == 1) {
      bw_.literal(*at(a0 + j));
      ++st_.literals;
      maybe_yield(a0 + k);
    } else {
      emit_match(a0 + j, static_cast<int>(step_length(step[k])), step_position(step[k]));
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
  std::memset(w_.text.data() + kStart, 0, lzh_work_t::kSlack);

  uint32_t textsize = end_ - kStart;
  uint8_t field[4] = {static_cast<uint8_t>(textsize), static_cast<uint8_t>(textsize >> 8),
                      static_cast<uint8_t>(textsize >> 16), static_cast<uint8_t>(textsize >> 24)};
  bw_.raw(field, 4);
  st_.textsize = textsize;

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
