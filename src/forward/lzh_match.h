// The compressor's match finder over the strings of the last 2047 positions: for every match
// length, the nearest position that reaches it, as the parse prices nearer positions cheaper.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
// readable 8 bytes past every string compared. Strings are chained by a hash of their first four
// bytes, the newest first, and a chain is cut where it leaves the window; a second table keeps
// the newest string of each three-byte hash for the matches of three bytes.
class lzh_match_finder_t {
 public:
  static constexpr int kHashBits = 14;
  static constexpr size_t kHeads = size_t{1} << kHashBits;
  static constexpr size_t kWindow = kLzhCompressWindow;
  static constexpr uint32_t kMaxDistance = kWindow - 1;  // positions 0..2046

  struct tables_t {
    std::array<uint32_t, kHeads> chain_head;  // newest position per four-byte hash, 0 for none
    std::array<uint32_t, kWindow> older;      // per window slot: next older position, same hash
    std::array<uint32_t, kHeads> newest3;     // newest position per three-byte hash, 0 for none
  };

  lzh_match_finder_t(tables_t& t, int max_chain) : t_(t), max_chain_(max_chain) {}

  // Forgets every string.
  void reset() {
    t_.chain_head.fill(0);
    t_.newest3.fill(0);
  }

  // Registers the string at `a`. Positions come in increasing order, each once.
  void insert(const uint8_t* text, uint32_t base, uint32_t a) {
    const uint8_t* p = text + (a - base);
    const uint32_t v = first4(p);
    uint32_t& head = t_.chain_head[hash4(v)];
    t_.older[a & (kWindow - 1)] = head;
    head = a;
    t_.newest3[hash3(v)] = a;
  }

  // Writes into `out` the nearest candidate for every length from 3 up to `maxlen` (at most 60)
  // that a nearer one does not reach, shorter and nearer ones first, and returns their count;
  // then registers the string at `a`. Compares `max_chain` strings of the chain at most. Every
  // string before `a` must be registered, and none after it.
  int search_insert(const uint8_t* text, uint32_t base, uint32_t a, int maxlen, lzh_match_t* out);

 private:
  // Of the first four bytes as one little-endian word.
  static uint32_t hash3(uint32_t first4) {
    return ((first4 & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHashBits);
  }
  static uint32_t hash4(uint32_t first4) { return (first4 * 0x9E3779B1u) >> (32 - kHashBits); }
  static uint32_t first4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  tables_t& t_;
  const int max_chain_;
};

}  // namespace velmora
