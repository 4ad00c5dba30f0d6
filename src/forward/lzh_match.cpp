// Binary-tree match finder of the compressor: insertion at the root, which splits the old tree
// into the new string's smaller and greater subtrees while it reports the matches it meets.
#include "forward/lzh_match.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmora {
namespace {

static_assert(std::endian::native == std::endian::little, "match lengths use byte order");
constexpr int kHashShift = 32 - std::countr_zero(lzh_match_finder_t::kHeads);

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t hash3(const uint8_t* p) {
  uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return (v * 0x9E3779B1u) >> kHashShift;
}

// Common prefix of a and b from byte `from` on, at most `limit` bytes in all; reads up to 7
// bytes past the limit.
inline int common_length(const uint8_t* a, const uint8_t* b, int from, int limit) {
  int n = from;
  while (n < limit) {
    uint64_t x = load64(a + n) ^ load64(b + n);
    if (x != 0) return std::min(limit, n + std::countr_zero(x) / 8);
    n += 8;
  }
  return limit;
}

}  // namespace

int lzh_match_finder_t::insert(const uint8_t* text, uint32_t base, uint32_t a, int maxlen,
                               lzh_match_t* out) {
  if (maxlen < kLzhMinMatch) return 0;
  const uint8_t* cur = text + (a - base);
  uint32_t& root = t_.head[hash3(cur)];
  uint32_t cand = root;
  root = a;
  const uint32_t lowest = a > kMaxDistance ? a - kMaxDistance : 1;
  uint32_t* node = &t_.links[2 * (a & (kWindow - 1))];
  uint32_t* smaller = &node[0];  // where the next node below the new string goes
  uint32_t* greater = &node[1];  // where the next node above it goes
  int len_smaller = 0, len_greater = 0;  // prefix shared with the last node of each side
  int best = kLzhThreshold;
  int count = 0;
  for (int depth = max_depth_;; --depth) {
    if (cand < lowest || depth == 0) {
      *smaller = *greater = 0;
      return count;
    }
    const uint8_t* p = text + (cand - base);
    // Every node below lies between the last smaller and the last greater one, so it shares
    // the shorter of their prefixes with the new string.
    int len = common_length(p, cur, std::min(len_smaller, len_greater), maxlen);
    uint32_t* links = &t_.links[2 * (cand & (kWindow - 1))];
    if (len > best) {
      best = len;
      out[count++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(a - cand - 1)};
    }
    if (len >= maxlen) {
      // The same string, newer: it takes the old node's place and subtrees.
      *smaller = links[0];
      *greater = links[1];
      return count;
    }
    if (p[len] < cur[len]) {
      *smaller = cand;
      smaller = &links[1];
      len_smaller = len;
      cand = links[1];
    } else {
      *greater = cand;
      greater = &links[0];
      len_greater = len;
      cand = links[0];
    }
  }
}

}  // namespace velmora
