// The bit writer shared by the compressor and the stream builders of the tests, and the
// memory forms of both directions.
#include "forward/lzh_codec.h"

#include <algorithm>
#include <memory>

namespace velmora {

// Names coder results, packs the compressor's bits into bytes, and runs both coders on memory.
// Bits gather in an accumulator, drain() moves whole bytes into the work buffer, and flush() hands
// that to the sink and then to the output. finish() must come last, since until then leftover bits
// and a partly filled buffer are still held back.
const char* lzh_result_text(lzh_result r) {
  switch (r) {
    case lzh_result::ok:
      return "ok";
    case lzh_result::empty:
      return "empty text";
    case lzh_result::too_long:
      return "text longer than 80000000 bytes";
    case lzh_result::read_error:
      return "read error";
    case lzh_result::write_error:
      return "write error";
    case lzh_result::short_input:
      return "input changed while compressing";
    case lzh_result::truncated:
      return "compressed stream ends before its text";
    case lzh_result::open_failed:
      return "cannot open file";
  }
  return "unknown";
}

// Sends the oldest bits first; the cast drops those above them, already stored. At most 63 bits
// are pending, so this adds at most 7 bytes and stays within the 8 spare ones behind kIo.
void lzh_bit_writer_t::drain() {
  while (bits_ >= 8) {
    bits_ -= 8;
    buf_[fill_++] = static_cast<uint8_t>(acc_ >> bits_);
  }
  if (fill_ >= lzh_work_t::kIo) flush();
}

void lzh_bit_writer_t::flush() {
  if (fill_ == 0) return;
  if (io_.sink) io_.sink->sink_bytes(buf_.data(), fill_);
  // After one failed write the output gets nothing more, while sink and count carry on.
  if (!failed_ && !io_.out->write(buf_.data(), fill_)) failed_ = true;
  written_ += fill_;
  fill_ = 0;
}

void lzh_bit_writer_t::raw(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) put(p[i], 8);
  drain();
}

bool lzh_bit_writer_t::finish() {
  drain();
  if (bits_ > 0) {
    // Three pending bits 101 become 10100000.
    buf_[fill_++] = static_cast<uint8_t>(acc_ << (8 - bits_));
    bits_ = 0;
  }
  flush();
  return !failed_;
}

namespace {

class span_reader_t final : public lzh_reader_t {
 public:
  explicit span_reader_t(std::span<const uint8_t> s) : s_(s) {}
  long read(uint8_t* buf, size_t n) override {
    // At the end n becomes 0, which the coders take as end of input.
    n = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, buf);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::span<const uint8_t> s_;
  size_t pos_ = 0;
};

class vector_writer_t final : public lzh_writer_t {
 public:
  explicit vector_writer_t(std::vector<uint8_t>& v) : v_(v) {}
  bool write(const uint8_t* buf, size_t n) override {
    v_.insert(v_.end(), buf, buf + n);
    return true;
  }

 private:
  std::vector<uint8_t>& v_;
};

}  // namespace

lzh_result lzh_compress_buffer(std::span<const uint8_t> text, std::vector<uint8_t>& out,
                               lzh_stats_t* stats, const lzh_encode_options_t& opt) {
  // Must precede the cast to 32 bits below, which could cut a huge size down to an acceptable one.
  if (text.size() > kLzhMaxText) return lzh_result::too_long;
  auto work = std::make_unique_for_overwrite<lzh_work_t>();  // each coder sets up what it reads
  span_reader_t in(text);
  std::vector<uint8_t> result;
  vector_writer_t wr(result);
  lzh_io_t io;
  io.in = &in;
  io.out = &wr;
  lzh_result r = lzh_encode(*work, io, static_cast<uint32_t>(text.size()), stats, opt);
  // On failure `out` keeps its former contents.
  if (r == lzh_result::ok) out = std::move(result);
  return r;
}

lzh_result lzh_expand_buffer(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
  auto work = std::make_unique_for_overwrite<lzh_work_t>();  // each coder sets up what it reads
  span_reader_t in(stream);
  std::vector<uint8_t> result;
  vector_writer_t wr(result);
  lzh_io_t io;
  io.in = &in;
  io.out = &wr;
  lzh_result r = lzh_decode(*work, io);
  // Text expanded before a failure is dropped with `result`.
  if (r == lzh_result::ok) out = std::move(result);
  return r;
}

}  // namespace velmora
