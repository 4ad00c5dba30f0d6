// The compressor's match finder: binary search trees of the strings of the last 2047 positions,
// which give for every match length the nearest position that reaches it.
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

// The trees live in the caller's work buffers; the text is addressed by absolute positions,
// `text + (p - base)` holding position p, and must stay readable 8 bytes past every string
// compared.
//
// Each tree keeps its strings in byte order and every node is newer than the nodes below it:
// a new string becomes the root of its tree and the old root is split around it on the way
// down. The nearest string that shares a given prefix is then on that walk, so the walk finds
// the nearest position for every length. Nodes older than the window hang below newer ones
// and are cut off where the walk meets them.
class lzh_match_finder_t {
 public:
  static constexpr size_t kHeads = 1 << 13;  // tree roots, chosen by the first three bytes
  static constexpr size_t kWindow = kLzhCompressWindow;
  static constexpr uint32_t kMaxDistance = kWindow - 1;  // positions 0..2046

  struct tables_t {
    std::array<uint32_t, kHeads> head;         // root position per tree, 0 for none
    std::array<uint32_t, 2 * kWindow> links;   // smaller and greater child per window slot
  };

  lzh_match_finder_t(tables_t& t, int max_depth) : t_(t), max_depth_(max_depth) {}

  // Forgets every string.
  void reset() { t_.head.fill(0); }

  // Inserts the string at `a` (positions must come in increasing order, each above 0) and
  // writes into `out` the nearest candidate for every length it improves on, from 3 up to
  // `maxlen` (at most 60), longer and farther ones later; returns their count. `maxlen` below 3
  // inserts nothing.
  int insert(const uint8_t* text, uint32_t base, uint32_t a, int maxlen, lzh_match_t* out);

 private:
  tables_t& t_;
  const int max_depth_;  // nodes visited per insertion at most; the rest is dropped
};

}  // namespace velmora
