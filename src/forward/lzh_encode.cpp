// The compressor: a hash-chain match finder over a sliding text buffer, with one position of
// look-ahead before a match is taken, feeding the bit writer. Only distances up to 2047 are
// used, so partners that expand with a 2048-byte window see the same text as we do.
#include <algorithm>
#include <bit>
#include <cstring>

#include "forward/lzh_codec.h"

namespace velmora {
namespace {

static_assert(std::endian::native == std::endian::little, "match lengths use byte order");

constexpr uint32_t kStart = kLzhCompressWindow - kLzhLookahead;  // 1988: first text byte
constexpr uint32_t kMaxDistance = kLzhCompressWindow - 1;        // positions 0..2046
// Blank strings that may be matched before any text: the last 60 of the blank window, as the
// classic coder registers them. Older blanks would give no longer match.
constexpr uint32_t kFirstBlank = kStart - kLzhLookahead;
constexpr int kHashShift = 32 - std::countr_zero(lzh_work_t::kHash);

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Common prefix of a and b, at most `limit` bytes; reads up to 7 bytes past the limit.
inline int common_length(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n < limit) {
    uint64_t x = load64(a + n) ^ load64(b + n);
    if (x != 0) return std::min(limit, n + std::countr_zero(x) / 8);
    n += 8;
  }
  return limit;
}

class encoder_t {
 public:
  encoder_t(lzh_work_t& w, const lzh_io_t& io, uint32_t textsize, const lzh_encode_options_t& opt)
      : w_(w), io_(io), opt_(opt), bw_(w.huff, w.outbuf, io), end_(kStart + textsize) {}

  lzh_result run(lzh_stats_t* stats);

 private:
  uint8_t* at(uint32_t a) { return &w_.text[a - base_]; }
  uint32_t hash(uint32_t a) { return ((load32(at(a)) & 0xFFFFFF) * 0x9E3779B1u) >> kHashShift; }
  bool ensure(uint32_t a);
  void insert_upto(uint32_t a);
  int find(uint32_t a, int maxlen, unsigned& position);
  void maybe_yield(uint32_t a);

  lzh_work_t& w_;
  const lzh_io_t& io_;
  const lzh_encode_options_t& opt_;
  lzh_bit_writer_t bw_;
  const uint32_t end_;        // absolute end of the text
  uint32_t base_ = 0;         // absolute position of text[0]
  uint32_t filled_ = kStart;  // absolute end of what is in the buffer
  uint32_t next_insert_ = kFirstBlank;
  uint64_t yielded_at_ = 0;  // bytes read plus written at the last yield
  lzh_result error_ = lzh_result::ok;
};

// Makes the bytes up to a + 61 available (the look-ahead of a and of a + 1), sliding the
// buffer so that 2048 bytes of history stay in front of a.
bool encoder_t::ensure(uint32_t a) {
  uint32_t need = std::min(end_, a + kLzhLookahead + 1);
  if (filled_ >= need) return true;
  if (filled_ - base_ + 4096 > lzh_work_t::kText) {
    uint32_t keep = a - kLzhCompressWindow;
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

// Registers every string before a whose first three bytes are text or blanks.
void encoder_t::insert_upto(uint32_t a) {
  uint32_t last = std::min(a, end_ >= 3 ? end_ - 2 : 0);
  for (uint32_t p = next_insert_; p < last; ++p) {
    uint32_t h = hash(p);
    w_.chain[p & (kLzhCompressWindow - 1)] = w_.head[h];
    w_.head[h] = p + 1;
  }
  if (a > next_insert_) next_insert_ = a;
}

// Longest match for the string at a (nearest on equal length), at least 3 bytes, else 0.
// Every string before a must be registered.
int encoder_t::find(uint32_t a, int maxlen, unsigned& position) {
  if (maxlen < kLzhMinMatch) return 0;
  const uint8_t* cur = at(a);
  uint32_t lowest = a > kMaxDistance ? a - kMaxDistance : 0;
  uint32_t cand = w_.head[hash(a)];
  int best = kLzhThreshold;
  uint32_t best_at = 0;
  for (int tries = opt_.max_chain; cand != 0 && cand - 1 >= lowest && tries > 0; --tries) {
    uint32_t c = cand - 1;
    const uint8_t* p = at(c);
    // The byte that would make a longer match decides first; most candidates fail there.
    if (p[best] == cur[best] && p[0] == cur[0] && p[1] == cur[1]) {
      int len = common_length(p, cur, maxlen);
      if (len > best) {
        best = len;
        best_at = c;
        if (len >= maxlen) break;
      }
    }
    cand = w_.chain[c & (kLzhCompressWindow - 1)];
  }
  if (best < kLzhMinMatch) return 0;
  position = a - best_at - 1;
  // A short match far back can cost more bits than its bytes sent as literals.
  if (opt_.cost_check && best <= 4) {
    int match_bits = w_.huff.depth(lzh_match_symbol(best)) + lzh_position_bits(position);
    int literal_bits = 0;
    for (int i = 0; i < best; ++i) literal_bits += w_.huff.depth(cur[i]);
    if (literal_bits < match_bits) return 0;
  }
  return best;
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
  std::fill(w_.head.begin(), w_.head.end(), 0u);
  std::memset(w_.text.data(), ' ', kStart);
  std::memset(w_.text.data() + kStart, 0, w_.text.size() - kStart);

  uint32_t textsize = end_ - kStart;
  uint8_t field[4] = {static_cast<uint8_t>(textsize), static_cast<uint8_t>(textsize >> 8),
                      static_cast<uint8_t>(textsize >> 16), static_cast<uint8_t>(textsize >> 24)};
  bw_.raw(field, 4);

  lzh_stats_t st;
  st.textsize = textsize;
  uint32_t a = kStart;
  int len = 0;
  unsigned pos = 0;
  bool have = false;  // len/pos already hold the search result for a
  while (a < end_) {
    if (!ensure(a)) return error_;
    int maxlen = static_cast<int>(std::min<uint32_t>(kLzhLookahead, end_ - a));
    insert_upto(a);
    if (!have) len = find(a, maxlen, pos);
    have = false;
    if (len >= kLzhMinMatch && opt_.lazy && len < maxlen && a + 1 < end_) {
      insert_upto(a + 1);
      unsigned pos2 = 0;
      int maxlen2 = static_cast<int>(std::min<uint32_t>(kLzhLookahead, end_ - a - 1));
      int len2 = find(a + 1, maxlen2, pos2);
      if (len2 > len) {
        bw_.literal(*at(a));
        ++st.literals;
        ++a;
        len = len2;
        pos = pos2;
        have = true;
        maybe_yield(a);
        continue;
      }
    }
    if (len >= kLzhMinMatch) {
      bw_.match(len, pos);
      ++st.matches;
      st.max_position = std::max(st.max_position, static_cast<int>(pos));
      a += static_cast<uint32_t>(len);
    } else {
      bw_.literal(*at(a));
      ++st.literals;
      ++a;
    }
    maybe_yield(a);
  }
  // An input that goes on past its announced length changed under us: the length field
  // would describe a text that is not the one in the file.
  uint8_t probe;
  long more = io_.in->read(&probe, 1);
  if (more < 0) return lzh_result::read_error;
  if (more > 0) return lzh_result::short_input;
  if (!bw_.finish()) return lzh_result::write_error;
  st.codesize = static_cast<uint32_t>(bw_.written());
  if (stats) *stats = st;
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
