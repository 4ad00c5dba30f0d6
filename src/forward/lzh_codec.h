// The LZHUF stream coder on byte sources and destinations, free of files and tasks: the
// compressor with its match finder, the expander, and the bit-level writer both share.
//
// Compressed layout:
//   offset 0  4 bytes  length of the text, little-endian
//   offset 4  ...      bit stream, most significant bit first; per step one Huffman symbol
//                      (literal 0..255, or 253 + length for a match of 3..60 bytes), after a
//                      match the position (distance back minus 1): upper 6 bits by the fixed
//                      code, lower 6 bits plain; the last byte padded with zero bits.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "forward/lzh_huffman.h"
#include "forward/lzh_match.h"
#include "util/crc.h"

namespace velmora {

// Where the coder reads: up to n bytes into buf; the count read, 0 at the end, -1 on error.
class lzh_reader_t {
 public:
  virtual long read(uint8_t* buf, size_t n) = 0;

 protected:
  ~lzh_reader_t() = default;
};

// Where the coder writes: all n bytes or false.
class lzh_writer_t {
 public:
  virtual bool write(const uint8_t* buf, size_t n) = 0;

 protected:
  ~lzh_writer_t() = default;
};

struct lzh_io_t {
  lzh_reader_t* in = nullptr;
  lzh_writer_t* out = nullptr;
  byte_sink_t* sink = nullptr;     // sees every byte written, in order; may be none
  void (*yield)(void*) = nullptr;  // called once per 256 bytes read or written
  void* yield_arg = nullptr;
};

enum class lzh_result {
  ok,
  empty,     // no text (compressing an empty input, or a length field of 0)
  too_long,  // the text is longer than kLzhMaxText
  read_error,
  write_error,
  short_input,  // compressing: the input ended before its announced length (or went on)
  truncated,    // expanding: the stream ends before its text is complete
  open_failed,  // a file could not be opened (file coder only)
};
const char* lzh_result_text(lzh_result r);

// What a compression did, for tests and figures.
struct lzh_stats_t {
  uint32_t textsize = 0;
  uint32_t codesize = 0;  // bytes written, the length field included
  uint32_t literals = 0;
  uint32_t matches = 0;
  int max_position = -1;  // largest position sent
};

// How the compressor parses. Each block of text is parsed as a whole: of the ways to cover it
// with literals and the matches found, the one that costs the fewest bits at the code lengths
// the tree has when the block starts.
struct lzh_encode_options_t {
  int block = 4096;      // text bytes parsed at once, at most lzh_work_t::kBlock less 60
  int max_chain = 32;    // strings compared per search
  int skip_length = 6;   // inside a match this long, the middle positions are not searched
  int take_length = 60;  // a match this long is taken at once, ending the block before it
};

// Buffers of one coding run. Large (about 260 KiB); one exists per running coder.
struct lzh_work_t {
  static constexpr size_t kText = 1 << 15;   // compressor's sliding text buffer
  static constexpr size_t kSlack = 64;       // lets word compares run past the end
  static constexpr size_t kIo = 1 << 14;     // read and write blocks
  static constexpr size_t kBlock = 1 << 12;  // longest block the parse takes at once
  static constexpr size_t kStepPad = 4;      // lets the parse try lengths four at a time

  lzh_huffman_t huff;
  std::array<uint8_t, kText + kSlack> text;
  lzh_match_finder_t::tables_t finder;
  // Per text offset of the block being parsed: the fewest bits that reach it, and the step
  // that ends there: its length, 1 for a literal, and for a match its position above it.
  std::array<uint32_t, kBlock + 1 + kStepPad> cost;
  std::array<uint32_t, kBlock + 1 + kStepPad> step;
  std::array<uint8_t, kLzhExpandWindow + kIo + kSlack> window;  // expander history + output
  std::array<uint8_t, kIo + 8> inbuf;
  std::array<uint8_t, kIo + 8> outbuf;
};

// Writes the length field and the stream of exactly `textsize` bytes read from io.in. Fails
// with empty, too_long, read_error, write_error, or short_input when io.in does not deliver
// exactly `textsize` bytes.
[[nodiscard]] lzh_result lzh_encode(lzh_work_t& w, const lzh_io_t& io, uint32_t textsize,
                                    lzh_stats_t* stats = nullptr,
                                    const lzh_encode_options_t& opt = {});

// Reads the length field and the stream from io.in and writes the text. Positions up to 4095
// are accepted. Never writes more than the announced length. `textsize`, when given, receives
// the announced length once it is read.
[[nodiscard]] lzh_result lzh_decode(lzh_work_t& w, const lzh_io_t& io,
                                    uint32_t* textsize = nullptr);

// Memory forms of both, for tools, tests and benchmarks.
[[nodiscard]] lzh_result lzh_compress_buffer(std::span<const uint8_t> text,
                                             std::vector<uint8_t>& out,
                                             lzh_stats_t* stats = nullptr,
                                             const lzh_encode_options_t& opt = {});
[[nodiscard]] lzh_result lzh_expand_buffer(std::span<const uint8_t> stream,
                                           std::vector<uint8_t>& out);

// Bit-level writer of the stream: Huffman symbols with their tree update, positions, and the
// final padding. The compressor drives it; tests use it to build streams a 2048-byte window
// cannot produce (far positions, long codes).
class lzh_bit_writer_t {
 public:
  lzh_bit_writer_t(lzh_huffman_t& huff, std::array<uint8_t, lzh_work_t::kIo + 8>& buf,
                   const lzh_io_t& io)
      : huff_(huff), buf_(buf), io_(io) {}
  void literal(uint8_t b) { symbol(b); }
  void match(int length, unsigned position) {
    // Any other length would be a literal's symbol, any other position another code.
    assert(length >= kLzhMinMatch && length <= kLzhLookahead && position < kLzhExpandWindow);
    symbol(lzh_match_symbol(length));
    const auto& pc = lzh_position_code();
    unsigned up = position >> 6;
    put(pc.code[up] >> (8 - pc.length[up]), pc.length[up]);
    put(position & 0x3F, 6);
  }
  // Writes raw bytes (the length field) through the same buffer, sink and count.
  void raw(const uint8_t* p, size_t n);
  // Pads the last byte and writes everything out; false if any write failed.
  [[nodiscard]] bool finish();
  uint64_t written() const { return written_ + fill_; }
  bool failed() const { return failed_; }

 private:
  void symbol(int s) {
    uint32_t code;
    const int len = huff_.code_update(s, code);
    put(code, len);
  }
  void put(uint32_t value, int n) {  // n <= 32
    acc_ = (acc_ << n) | value;
    bits_ += n;
    if (bits_ >= 32) drain();
  }
  void drain();
  void flush();

  lzh_huffman_t& huff_;
  std::array<uint8_t, lzh_work_t::kIo + 8>& buf_;
  const lzh_io_t& io_;
  uint64_t acc_ = 0;      // pending bits, the newest in the low end
  int bits_ = 0;          // count of pending bits, below 32 between calls
  size_t fill_ = 0;       // bytes waiting in buf_
  uint64_t written_ = 0;  // bytes handed to io.out
  bool failed_ = false;
};

}  // namespace velmora
