// The parts of the LZHUF stream format that both directions share: its constants, the adaptive
// Huffman tree over literals and match lengths, and the fixed code of the upper position bits.
#pragma once

#include <array>
#include <cstdint>

namespace velmora {

constexpr int kLzhLookahead = 60;  // F: the longest match
constexpr int kLzhThreshold = 2;   // matches this short or shorter go out as literals
constexpr int kLzhMinMatch = kLzhThreshold + 1;
constexpr int kLzhSymbols = 256 - kLzhThreshold + kLzhLookahead;  // 314: literals, then lengths
constexpr int kLzhNodes = 2 * kLzhSymbols - 1;                    // T = 627
constexpr int kLzhRoot = kLzhNodes - 1;                           // R = 626
constexpr uint16_t kLzhMaxFreq = 0x8000;    // the root's frequency that forces a rebuild
constexpr int kLzhCompressWindow = 2048;    // what partners expand with; we never reach past it
constexpr int kLzhExpandWindow = 4096;      // what we accept
constexpr uint32_t kLzhMaxText = 80000000;  // longest text we expand (or compress)

// Symbol of a match of `length` bytes (3..60), and back.
constexpr int lzh_match_symbol(int length) { return 255 - kLzhThreshold + length; }
constexpr int lzh_symbol_length(int symbol) { return symbol - 255 + kLzhThreshold; }

// The adaptive Huffman tree. Nodes 0..R keep the sibling order: frequencies never decrease
// with the node index, and every update restores it by swapping subtrees. Leaves are the child
// links T + symbol. Encoder and decoder update it identically after every symbol.
//
// Node index layout: freq[0..T-1] nodes, freq[T] sentinel 0xFFFF (and a few more 0xFFFF that
// let the search for an exchange partner read whole vectors); parent[0..T-1] of nodes,
// parent[T..T+313] leaf node of each symbol; child[0..T-1] left child (right = left + 1) or
// T + symbol for a leaf.
struct lzh_huffman_t {
  static constexpr int kFreqPad = 8;  // entries past the sentinel, read but never used
  alignas(16) std::array<uint16_t, kLzhNodes + 1 + kFreqPad> freq{};
  std::array<uint16_t, kLzhNodes + kLzhSymbols> parent{};
  std::array<uint16_t, kLzhNodes> child{};
  // Where the run of a frequency ended at its last exchange, by the frequency's low bits: a
  // guess, tried before a long run is scanned, that one compare proves or refutes.
  static constexpr unsigned kRunHints = 1024;
  std::array<uint16_t, kRunHints> run_hint{};

  void start();
  // Counts one more occurrence of `symbol` and restores the sibling order.
  void update(int symbol);
  // The same update, given the nodes of the symbol's code (below the root) as the coder met
  // them: `leafward` points at the leaf's node, the next one is `step` entries away.
  void update_path(int symbol, const uint16_t* leafward, int depth, int step);
  // code() and update() in one climb, as the compressor needs them: until the first exchange
  // the climb follows the code's nodes, so one walk both reads the code and counts.
  int code_update(int symbol, uint32_t& code);
  // Halves every leaf frequency and builds the tree anew; called when the root reaches
  // kLzhMaxFreq.
  void rebuild();
  // The code of `symbol`: its bits right-aligned in `code` (the last bit sent is bit 0); returns
  // the code length. Codes stay below 32 bits, as the root's frequency is bounded.
  int code(int symbol, uint32_t& code) const;
  // code(), also storing the nodes of the code in `nodes`, the leaf's node first.
  int code_path(int symbol, uint32_t& code, uint16_t* nodes) const;
  // Code length of `symbol`, a cost estimate for the match chooser.
  int depth(int symbol) const;
  // Code lengths of all symbols at once, in one pass from the root down.
  void depths(std::array<uint8_t, kLzhSymbols>& out) const;
  // Where an update moves node c when its frequency has just become k (nodes c+1.. hold k-1 up
  // to some node, as the order is sorted): the last node of that run.
  int exchange_partner(int c, unsigned k) const;

  static constexpr int kMaxDepth = 40;  // bound for node buffers; real trees stay below 23

 private:
  // Inlined into each climb: they run on most steps of a symbol's update.
  [[gnu::always_inline]] inline int run_end(int c, unsigned k) const;
  [[gnu::always_inline]] inline int exchange(int c, unsigned k);
  [[gnu::always_inline]] inline void climb(int c);
};

// Fixed code of the upper six position bits: length and code (left-aligned in 8 bits) by
// value, and the inverse by the first eight stream bits.
struct lzh_position_code_t {
  std::array<uint8_t, 64> length{};
  std::array<uint8_t, 64> code{};
  std::array<uint8_t, 256> upper{};      // first 8 bits -> upper six position bits
  std::array<uint8_t, 256> upper_len{};  // first 8 bits -> length of the upper code
};
const lzh_position_code_t& lzh_position_code();

// Bits a match position takes in the stream (upper code plus 6 plain bits).
inline int lzh_position_bits(unsigned position) {
  return lzh_position_code().length[position >> 6] + 6;
}

}  // namespace velmora
