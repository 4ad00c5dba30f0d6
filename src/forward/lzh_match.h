// The compressor's match finder: hash chains over the strings of the last 2047 positions, walked
// nearest first, which give for every match length the nearest position that reaches it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "forward/lzh_huffman.h"

namespace velmora {

// A match candidate: `length` bytes at `position` (distance back minus 1).
struct lzh_match_t {
  uint16_t length;
  uint16_t position;
};

// Most candidates one search reports: lengths grow by at least one from 3 to 60.
constexpr int kLzhMaxMatches = kLzhLookahead - kLzhMinMatch + 1;

// Positions are absolute, each above 0; the text is addressed as `text + (p - base)` and must be
// readable 8 bytes past every string compared. Strings are chained by a hash of their first
// three bytes, the newest first; a chain is cut where it leaves the window.
class lzh_match_finder_t {
 public:
  static constexpr size_t kHeads = 1 << 13;
  static constexpr size_t kWindow = kLzhCompressWindow;
  static constexpr uint32_t kMaxDistance = kWindow - 1;  // positions 0..2046

  struct tables_t {
    std::array<uint32_t, kHeads> head;    // newest position per hash, 0 for none
    std::array<uint32_t, kWindow> older;  // per window slot: the next older position, same hash
    std::array<uint32_t, kHeads> head3;
  };

  lzh_match_finder_t(tables_t& t, int max_chain) : t_(t), max_chain_(max_chain) {}

  // Forgets every string.
  void reset() {
    t_.head.fill(0);
    t_.head3.fill(0);
  }

  // Registers the string at `a`, which needs its first three bytes in the text. Positions come
  // in increasing order.
  void insert(const uint8_t* text, uint32_t base, uint32_t a) {
    const uint8_t* p = text + (a - base);
    uint32_t& h = t_.head[hash4(p)];
    t_.older[a & (kWindow - 1)] = h;
    h = a;
    t_.head3[hash(p)] = a;
  }

  // Writes into `out` the nearest candidate for every length from 3 up to `maxlen` (at most 60)
  // that a nearer one does not reach, shorter and nearer ones first, and returns their count.
  // Looks at `max_chain` strings at most. Every string before `a` must be registered, and none
  // after it.
  int search(const uint8_t* text, uint32_t base, uint32_t a, int maxlen, lzh_match_t* out) const;
  // search(), then insert() of the same string.
  int search_insert(const uint8_t* text, uint32_t base, uint32_t a, int maxlen, lzh_match_t* out);

  static uint32_t hash4(const uint8_t* p) {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    return (v * 0x9E3779B1u) >> (32 - 13);
  }
  static uint32_t hash(const uint8_t* p) {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 0x9E3779B1u) >> (32 - 13);
  }

 private:
  int walk(const uint8_t* text, uint32_t base, uint32_t a, int maxlen, uint32_t c3, uint32_t c4,
           lzh_match_t* out) const;

  tables_t& t_;
  const int max_chain_;
};

}  // namespace velmora
