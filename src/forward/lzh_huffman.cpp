// Adaptive Huffman tree and fixed position code of the LZHUF format. The update follows the
// classic exchange rule exactly, since partners update their copy of the tree the same way;
// only the search for the exchange partner is faster than a linear scan.
#include "forward/lzh_huffman.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

constexpr int T = kLzhNodes;
constexpr int R = kLzhRoot;

constexpr lzh_position_code_t make_position_code() {
  lzh_position_code_t p;
  // 1 value of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8: canonical, in value order.
  constexpr int kCounts[6][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
  int value = 0;
  unsigned next = 0;  // next code, left-aligned in 8 bits
  for (const auto& [len, count] : kCounts) {
    for (int i = 0; i < count; ++i, ++value) {
      p.length[value] = static_cast<uint8_t>(len);
      p.code[value] = static_cast<uint8_t>(next);
      for (unsigned b = next; b < next + (1u << (8 - len)); ++b) {
        p.upper[b] = static_cast<uint8_t>(value);
        p.upper_len[b] = static_cast<uint8_t>(len);
      }
      next += 1u << (8 - len);
    }
  }
  return p;
}

constexpr lzh_position_code_t kPositionCode = make_position_code();
static_assert(kPositionCode.code[1] == 0x20 && kPositionCode.code[4] == 0x50);
static_assert(kPositionCode.code[63] == 0xFF && kPositionCode.length[63] == 8);

}  // namespace

const lzh_position_code_t& lzh_position_code() { return kPositionCode; }

void lzh_huffman_t::start() {
  for (int i = 0; i < kLzhSymbols; ++i) {
    freq[i] = 1;
    child[i] = static_cast<uint16_t>(i + T);
    parent[i + T] = static_cast<uint16_t>(i);
  }
  for (int i = 0, j = kLzhSymbols; j <= R; i += 2, ++j) {
    freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
    child[j] = static_cast<uint16_t>(i);
    parent[i] = parent[i + 1] = static_cast<uint16_t>(j);
  }
  std::fill(freq.begin() + T, freq.end(), 0xFFFF);
  parent[R] = 0;
}

void lzh_huffman_t::rebuild() {
  int j = 0;
  for (int i = 0; i < T; ++i) {
    if (child[i] >= T) {
      freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
      child[j] = child[i];
      ++j;
    }
  }
  for (int i = 0, k = kLzhSymbols; k < T; i += 2, ++k) {
    uint16_t f = static_cast<uint16_t>(freq[i] + freq[i + 1]);
    int at = k - 1;
    while (f < freq[at]) --at;
    ++at;  // after the equal ones
    std::memmove(&freq[at + 1], &freq[at], (k - at) * sizeof(freq[0]));
    std::memmove(&child[at + 1], &child[at], (k - at) * sizeof(child[0]));
    freq[at] = f;
    child[at] = static_cast<uint16_t>(i);
  }
  for (int i = 0; i < T; ++i) {
    int k = child[i];
    if (k >= T) {
      parent[k] = static_cast<uint16_t>(i);
    } else {
      parent[k] = parent[k + 1] = static_cast<uint16_t>(i);
    }
  }
}

// Last node of the run of k-1 that starts at c+1 (the order is sorted, so every node from c+1
// up to it holds k-1, and the sentinel freq[T] = 0xFFFF ends every run).
inline int lzh_huffman_t::run_end(int c, unsigned k) const {
#if defined(__SSE2__)
  // Eight frequencies per compare: most runs are shorter, so one compare and no mispredicted
  // loop finds the end. Equality, as 0x8000 and above do not compare as signed 16-bit values.
  const __m128i want = _mm_set1_epi16(static_cast<short>(k - 1));
  const auto ends_within = [&](int at, int& end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&freq[at + 1]));
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, want)));
    end = at + std::countr_one(same) / 2;
    return same != 0xFFFF;
  };
  int end;
  if (ends_within(c + 1, end)) return end;
  // A long run: the node where it ended last time, if it still ends there. The run lies
  // wholly above c, and only its last node has a right neighbour of another frequency.
  const int h = run_hint[(k - 1) % kRunHints];
  if (h > c + 8 && freq[h] == k - 1 && freq[h + 1] != k - 1) return h;
  for (int at = c + 9;; at += 8) {
    if (ends_within(at, end)) return end;
  }
#else
  // Gallop over the run, then halve the gap without branches.
  int lo = c + 1, span = 1;  // freq[lo] < k <= freq[lo + span]
  while (freq[lo + span] < k) {
    lo += span;
    span = std::min(2 * span, T - lo);
  }
  while (span > 1) {
    int half = span / 2;
    lo += (freq[lo + half] < k) * half;
    span -= half;
  }
  return lo;
#endif
}

int lzh_huffman_t::exchange_partner(int c, unsigned k) const { return run_end(c, k); }

// Moves node c, whose frequency k just passed its right neighbour's, to the last node of the
// run it passed, with its subtree; returns that node.
inline int lzh_huffman_t::exchange(int c, unsigned k) {
  const int l = run_end(c, k);
  freq[c] = freq[l];
  freq[l] = static_cast<uint16_t>(k);
  run_hint[(k - 1) % kRunHints] = static_cast<uint16_t>(l - 1);  // c holds k - 1 now
  int i = child[c];
  parent[i] = static_cast<uint16_t>(l);
  if (i < T) parent[i + 1] = static_cast<uint16_t>(l);
  int j = child[l];
  child[l] = static_cast<uint16_t>(i);
  parent[j] = static_cast<uint16_t>(c);
  if (j < T) parent[j + 1] = static_cast<uint16_t>(c);
  child[c] = static_cast<uint16_t>(j);
  return l;
}

inline void lzh_huffman_t::climb(int c) {
  do {
    unsigned k = ++freq[c];
    if (k > freq[c + 1]) c = exchange(c, k);
    c = parent[c];
  } while (c != 0);
}

void lzh_huffman_t::update(int symbol) {
  if (freq[R] >= kLzhMaxFreq) rebuild();
  climb(parent[symbol + T]);
}

// Until the first exchange the climb follows the code's own nodes, which the coder already
// has, so their increments need not wait for one parent lookup after another.
void lzh_huffman_t::update_path(int symbol, const uint16_t* leafward, int depth, int step) {
  if (freq[R] >= kLzhMaxFreq) {
    rebuild();
    climb(parent[symbol + T]);
    return;
  }
  for (int n = 0; n < depth; ++n, leafward += step) {
    int c = *leafward;
    unsigned k = ++freq[c];
    if (k > freq[c + 1]) {
      climb(parent[exchange(c, k)]);
      return;
    }
  }
  ++freq[R];
}

// The nodes above the first exchange keep their parents through it (it only moves subtrees
// of lighter nodes), so the rest of the code is read before the exchange and its climb.
int lzh_huffman_t::code_update(int symbol, uint32_t& out) {
  if (freq[R] >= kLzhMaxFreq) {
    const int len = code(symbol, out);
    rebuild();
    climb(parent[symbol + T]);
    return len;
  }
  uint32_t bits = 0;
  int len = 0;
  int c = parent[symbol + T];
  do {
    bits |= static_cast<uint32_t>(c & 1) << len;
    ++len;
    const unsigned k = ++freq[c];
    if (k > freq[c + 1]) {
      for (int up = parent[c]; up != R; up = parent[up]) {
        bits |= static_cast<uint32_t>(up & 1) << len;
        ++len;
      }
      out = bits;
      climb(parent[exchange(c, k)]);
      return len;
    }
    c = parent[c];
  } while (c != R);
  ++freq[R];
  out = bits;
  return len;
}

int lzh_huffman_t::code(int symbol, uint32_t& out) const {
  uint32_t bits = 0;
  int len = 0;
  int k = parent[symbol + T];
  do {
    bits |= static_cast<uint32_t>(k & 1) << len;
    ++len;
    k = parent[k];
  } while (k != R);
  out = bits;
  return len;
}

int lzh_huffman_t::code_path(int symbol, uint32_t& out, uint16_t* nodes) const {
  uint32_t bits = 0;
  int len = 0;
  int k = parent[symbol + T];
  do {
    nodes[len] = static_cast<uint16_t>(k);
    bits |= static_cast<uint32_t>(k & 1) << len;
    ++len;
    k = parent[k];
  } while (k != R);
  out = bits;
  return len;
}

int lzh_huffman_t::depth(int symbol) const {
  int len = 0;
  int k = parent[symbol + T];
  do {
    ++len;
    k = parent[k];
  } while (k != R);
  return len;
}

// A parent weighs more than either child (weights are at least 1), so in the sorted order it
// comes after both: walking down the indices meets every parent before its children.
void lzh_huffman_t::depths(std::array<uint8_t, kLzhSymbols>& out) const {
  std::array<uint8_t, kLzhNodes> d;
  d[R] = 0;
  for (int i = R; i >= 0; --i) {
    int c = child[i];
    if (c >= T) {
      out[c - T] = d[i];
    } else {
      d[c] = d[c + 1] = static_cast<uint8_t>(d[i] + 1);
    }
  }
}

}  // namespace velmora
