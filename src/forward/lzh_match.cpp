// Hash-chain search of the compressor: the chain is walked from the nearest string back, so the
// first string that reaches a length is the nearest one for it.
#include "forward/lzh_match.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmora {
namespace {

static_assert(std::endian::native == std::endian::little, "match lengths use byte order");
static_assert(lzh_match_finder_t::kHeads == 1 << 13, "hash() shifts for 13 bits");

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

int lzh_match_finder_t::search(const uint8_t* text, uint32_t base, uint32_t a, int maxlen,
                               lzh_match_t* out) const {
  if (maxlen < kLzhMinMatch) return 0;
  const uint8_t* cur = text + (a - base);
  const uint32_t lowest = a > kMaxDistance ? a - kMaxDistance : 1;
  uint32_t cand = t_.head[hash(cur)];
  int best = kLzhThreshold;
  int count = 0;
  for (int tries = max_chain_; cand >= lowest && tries > 0; --tries) {
    const uint8_t* p = text + (cand - base);
    // The byte that would make a longer match decides first; most strings fail there.
    if (p[best] == cur[best] && p[0] == cur[0] && p[1] == cur[1]) {
      int len = common_length(p, cur, maxlen);
      if (len > best) {
        best = len;
        out[count++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(a - cand - 1)};
        if (len >= maxlen) break;
      }
    }
    cand = t_.older[cand & (kWindow - 1)];
  }
  return count;
}

}  // namespace velmora
