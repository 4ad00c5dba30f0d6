// Search of the compressor's match finder: the newest three-byte string first, then the chain
// from the nearest string back, so the first string that reaches a length is the nearest one
// for it.
#include "forward/lzh_match.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmora {
namespace {

static_assert(std::endian::native == std::endian::little, "match lengths use byte order");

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

}  // namespace

int lzh_match_finder_t::search_insert(const uint8_t* text, uint32_t base, uint32_t a, int maxlen,
                                      lzh_match_t* out) {
  const uint8_t* cur = text + (a - base);
  const uint32_t v = first4(cur);
  uint32_t& head = t_.chain_head[hash4(v)];
  uint32_t& newest = t_.newest3[hash3(v)];
  const uint32_t three = newest;
  uint32_t cand = head;
  t_.older[a & (kWindow - 1)] = head;
  head = a;
  newest = a;
  if (maxlen < kLzhMinMatch) return 0;

  const uint32_t lowest = a > kMaxDistance ? a - kMaxDistance : 1;
  // No string of the window shares the first three bytes' hash: none shares the bytes, and
  // the chain holds only strings whose four-byte hash collides. Most of random data ends here.
  if (three < lowest) return 0;
  const uint64_t head8 = load64(cur);
  int best = kLzhThreshold;
  int count = 0;
  // The newest string with the same three-byte hash is the nearest match of three bytes, unless
  // the hash alone is shared; the chain's strings are no newer.
  const uint64_t x3 = load64(text + (three - base)) ^ head8;
  if ((x3 & 0xFFFFFF) == 0) {
    best = x3 != 0 ? std::countr_zero(x3) / 8 : common_length(text + (three - base), cur, maxlen);
    best = std::min(best, maxlen);
    out[count++] = {static_cast<uint16_t>(best), static_cast<uint16_t>(a - three - 1)};
    if (best >= maxlen) return count;
    // It shares four bytes, so it is on the chain, and the chain's newer strings only share
    // the hash (a string sharing three bytes would be newer than it): go on from the next.
    // By a mask: whether it shares four bytes goes either way.
    const uint32_t past = 0u - static_cast<uint32_t>(best > kLzhMinMatch);
    cand = (t_.older[three & (kWindow - 1)] & past) | (cand & ~past);
  }
  for (int tries = max_chain_; cand >= lowest && tries > 0; --tries) {
    const uint8_t* p = text + (cand - base);
    // Most strings differ within their first eight bytes; their length is found without a
    // branch, and kept without one, since whether it is a new best is hard to predict. The slot
    // written is past the last kept one, and there is room: a full set ends the walk.
    const uint64_t x = load64(p) ^ head8;
    int len = x != 0 ? std::countr_zero(x) / 8 : common_length(p, cur, maxlen);
    len = std::min(len, maxlen);
    out[count] = {static_cast<uint16_t>(len), static_cast<uint16_t>(a - cand - 1)};
    count += len > best;
    best = std::max(best, len);
    if (best >= maxlen) break;
    cand = t_.older[cand & (kWindow - 1)];
  }
  return count;
}

}  // namespace velmora
