// The LZH stream coder: round trips over the corpus in both coders, exact bytes of the small
// cases, streams only a 4096-byte window or a deep tree produces, the limits, and every way a
// stream or an input can be broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forward/lzh_codec.h"
#include "forward/lzh_plain.h"
#include "util/crc.h"

namespace velmora {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t read_corpus(const std::string& name) {
  std::ifstream f(std::string(VELMORA_SOURCE_DIR) + "/tests/data/lzh/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return bytes_t(std::istreambuf_iterator<char>(f), {});
}

struct corpus_case_t {
  std::string name;
  bytes_t data;
};

// Every corpus file, and prefixes of the long text at the sizes where the window, the look-ahead
// and the output blocks turn over.
std::vector<corpus_case_t> corpus() {
  std::vector<corpus_case_t> v;
  for (const char* n : {"mail_en.txt", "mail_de.txt", "bulletin_routes.txt", "binary.bin",
                        "all_bytes.bin", "blanks_1988.txt", "one_byte.bin", "text_70000.txt"}) {
    v.push_back({n, read_corpus(n)});
  }
  bytes_t text = read_corpus("text_70000.txt");
  for (size_t n :
       {1,    2,    3,    4,    59,   60,   61,   62,   120,  255,   256,   257,   1987,  1988,
        1989, 2047, 2048, 2049, 2107, 2108, 4095, 4096, 4097, 16384, 16385, 20000, 65535, 65536}) {
    v.push_back({"text prefix " + std::to_string(n), bytes_t(text.begin(), text.begin() + n)});
  }
  return v;
}

TEST(LzhCodec, CorpusRoundTripsThroughBothCoders) {
  for (const auto& c : corpus()) {
    SCOPED_TRACE(c.name);
    bytes_t fast, plain, back;
    lzh_stats_t st;
    ASSERT_EQ(lzh_compress_buffer(c.data, fast, &st), lzh_result::ok);
    EXPECT_EQ(st.codesize, fast.size());
    EXPECT_LT(st.max_position, 2048);
    ASSERT_EQ(lzh_expand_buffer(fast, back), lzh_result::ok);
    EXPECT_TRUE(back == c.data);
    EXPECT_EQ(lzh_plain::expand(fast, back), 0);
    EXPECT_TRUE(back == c.data);

    int plain_max = -1;
    ASSERT_EQ(lzh_plain::compress(c.data, plain, &plain_max), 0);
    EXPECT_LT(plain_max, 2048);
    ASSERT_EQ(lzh_expand_buffer(plain, back), lzh_result::ok);
    EXPECT_TRUE(back == c.data);
    // Better matches may only make the stream shorter.
    EXPECT_LE(fast.size(), plain.size());
  }
}

TEST(LzhCodec, OneByteIsLengthThenLiteralCode) {
  bytes_t out;
  ASSERT_EQ(lzh_compress_buffer(bytes_t{'A'}, out), lzh_result::ok);
  // 'A' in the fresh tree is 111001101, padded with zero bits.
  EXPECT_EQ(out, (bytes_t{0x01, 0x00, 0x00, 0x00, 0xE6, 0x80}));
  bytes_t plain;
  ASSERT_EQ(lzh_plain::compress(bytes_t{'A'}, plain), 0);
  EXPECT_EQ(plain, out);
  bytes_t back;
  ASSERT_EQ(lzh_expand_buffer(out, back), lzh_result::ok);
  EXPECT_EQ(back, bytes_t{'A'});
}

TEST(LzhCodec, BlanksMatchTheInitialWindow) {
  bytes_t blanks(1988, ' '), out, back;
  lzh_stats_t st;
  ASSERT_EQ(lzh_compress_buffer(blanks, out, &st), lzh_result::ok);
  EXPECT_EQ(st.literals, 0u);
  EXPECT_EQ(st.matches, 34u);  // 33 of 60 bytes and one of 8
  EXPECT_LT(out.size(), 70u);  // about 15 bits per match
  ASSERT_EQ(lzh_expand_buffer(out, back), lzh_result::ok);
  EXPECT_EQ(back, blanks);
}

// Builds streams token by token, as another coder could send them.
class stream_builder_t {
 public:
  stream_builder_t() : work_(std::make_unique<lzh_work_t>()), wr_(out_) {
    io_.out = &wr_;
    work_->huff.start();
    bw_ = std::make_unique<lzh_bit_writer_t>(work_->huff, work_->outbuf, io_);
  }
  void length(uint32_t n) {
    uint8_t f[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    bw_->raw(f, 4);
  }
  lzh_bit_writer_t& bits() { return *bw_; }
  lzh_huffman_t& tree() { return work_->huff; }
  bytes_t finish() {
    EXPECT_TRUE(bw_->finish());
    return out_;
  }

 private:
  struct writer_t final : lzh_writer_t {
    explicit writer_t(bytes_t& v) : v(v) {}
    bool write(const uint8_t* b, size_t n) override {
      v.insert(v.end(), b, b + n);
      return true;
    }
    bytes_t& v;
  };
  bytes_t out_;
  std::unique_ptr<lzh_work_t> work_;
  writer_t wr_;
  lzh_io_t io_;
  std::unique_ptr<lzh_bit_writer_t> bw_;
};

// A stream of a classic 4096-byte window: positions up to 4095, blanks 4036 bytes back.
TEST(LzhCodec, ExpandsPositionsOfA4096Window) {
  std::mt19937 rng(3);
  bytes_t model(4036, ' ');  // the history as the expander starts with it
  const size_t start = model.size();
  struct step_t {
    int length;
    unsigned position;  // 0: literals instead
  };
  stream_builder_t sb;
  std::vector<step_t> steps = {{10, 4035}, {0, 0},  {60, 4095}, {30, 2048}, {3, 4000},
                               {60, 0},    {7, 63}, {0, 0},     {59, 3000}, {40, 4094}};
  bytes_t tokens_text;
  // First the steps that reach into the blanks, then 4200 literals, then the far ones.
  auto run = [&](const step_t& s) {
    if (s.length == 0) {
      for (int i = 0; i < 4200; ++i) {
        uint8_t b = uint8_t(rng());
        model.push_back(b);
        sb.bits().literal(b);
      }
      return;
    }
    size_t from = model.size() - s.position - 1;
    for (int i = 0; i < s.length; ++i) model.push_back(model[from + i]);
    sb.bits().match(s.length, s.position);
  };
  bytes_t text;
  // The length field goes first; compute the text length from the steps.
  size_t total = 0;
  for (const auto& s : steps) total += s.length ? size_t(s.length) : 4200;
  sb.length(uint32_t(total));
  for (const auto& s : steps) run(s);
  bytes_t stream = sb.finish();
  bytes_t expect(model.begin() + long(start), model.end());
  ASSERT_EQ(expect.size(), total);

  bytes_t back;
  ASSERT_EQ(lzh_expand_buffer(stream, back), lzh_result::ok);
  EXPECT_TRUE(back == expect);
  ASSERT_EQ(lzh_plain::expand(stream, back), 0);
  EXPECT_TRUE(back == expect);
}

// Frequencies in a Fibonacci series above the 300 symbols never seen make the deepest tree
// (deeper still after a rebuild); the deepest symbols then have codes of 17 bits and more,
// which must go out whole.
TEST(LzhCodec, CodesOf17BitsAndMoreAreWrittenWhole) {
  std::vector<uint64_t> counts = {304, 304};
  while (counts.size() < 10)
    counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  bytes_t text;
  for (size_t k = counts.size(); k-- > 0;) text.insert(text.end(), counts[k] - 1, uint8_t('a' + k));
  stream_builder_t sb;
  uint32_t picks = 20;
  sb.length(uint32_t(text.size()) + picks);
  for (uint8_t c : text) sb.bits().literal(c);
  int deepest = 0;
  for (uint32_t i = 0; i < picks; ++i) {
    int best = 0;
    for (int c = 1; c < 256; ++c) {
      if (sb.tree().depth(c) > sb.tree().depth(best)) best = c;
    }
    deepest = std::max(deepest, sb.tree().depth(best));
    text.push_back(uint8_t(best));
    sb.bits().literal(uint8_t(best));
  }
  bytes_t stream = sb.finish();
  EXPECT_GE(deepest, 17);
  bytes_t back;
  ASSERT_EQ(lzh_expand_buffer(stream, back), lzh_result::ok);
  EXPECT_TRUE(back == text);
  ASSERT_EQ(lzh_plain::expand(stream, back), 0);
  EXPECT_TRUE(back == text);
}

bytes_t header_only(uint32_t n) {
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 0, 0, 0, 0};
}

TEST(LzhCodec, LengthLimits) {
  struct {
    uint32_t length;
    lzh_result expect;
  } cases[] = {
      {0, lzh_result::empty}, {80000001, lzh_result::too_long}, {0xFFFFFFFF, lzh_result::too_long}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    bytes_t out{'x'};
    EXPECT_EQ(lzh_expand_buffer(header_only(c.length), out), c.expect);
    EXPECT_EQ(out, bytes_t{'x'});  // left alone
  }
  bytes_t out;
  EXPECT_EQ(lzh_compress_buffer(bytes_t{}, out), lzh_result::empty);
}

// Readers and writers that stand for a file of any size without holding it.
struct blank_reader_t final : lzh_reader_t {
  explicit blank_reader_t(uint64_t n) : left(n) {}
  long read(uint8_t* buf, size_t n) override {
    n = size_t(std::min<uint64_t>(n, left));
    std::fill(buf, buf + n, ' ');
    left -= n;
    return long(n);
  }
  uint64_t left;
};

struct counting_writer_t final : lzh_writer_t {
  bool write(const uint8_t* b, size_t n) override {
    for (size_t i = 0; i < n; ++i) all_blank &= b[i] == ' ';
    count += n;
    return true;
  }
  uint64_t count = 0;
  bool all_blank = true;
};

struct vector_writer_t final : lzh_writer_t {
  bool write(const uint8_t* b, size_t n) override {
    v.insert(v.end(), b, b + n);
    return true;
  }
  bytes_t v;
};

struct span_reader_t final : lzh_reader_t {
  explicit span_reader_t(const bytes_t& d, size_t limit = SIZE_MAX) : d(d), limit(limit) {}
  long read(uint8_t* buf, size_t n) override {
    n = std::min({n, d.size() - pos, limit - std::min(limit, pos)});
    std::copy_n(d.begin() + long(pos), n, buf);
    pos += n;
    return long(n);
  }
  const bytes_t& d;
  size_t limit;
  size_t pos = 0;
};

TEST(LzhCodec, TheLongestTextIsAccepted) {
  auto w = std::make_unique<lzh_work_t>();
  blank_reader_t in(kLzhMaxText);
  vector_writer_t code;
  lzh_io_t io;
  io.in = &in;
  io.out = &code;
  ASSERT_EQ(lzh_encode(*w, io, kLzhMaxText), lzh_result::ok);
  EXPECT_EQ(code.v[3], 0x04);  // 80000000 = 0x04C4B400

  span_reader_t back_in(code.v);
  counting_writer_t text;
  io.in = &back_in;
  io.out = &text;
  uint32_t announced = 0;
  ASSERT_EQ(lzh_decode(*w, io, &announced), lzh_result::ok);
  EXPECT_EQ(announced, kLzhMaxText);
  EXPECT_EQ(text.count, kLzhMaxText);
  EXPECT_TRUE(text.all_blank);
}

// Cut a good stream anywhere: the text would come out incomplete or made of zero bits, so
// every cut must fail.
TEST(LzhCodec, EveryTruncationFails) {
  for (const char* name : {"mail_en.txt", "all_bytes.bin", "blanks_1988.txt"}) {
    SCOPED_TRACE(name);
    bytes_t stream;
    ASSERT_EQ(lzh_compress_buffer(read_corpus(name), stream), lzh_result::ok);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      bytes_t part(stream.begin(), stream.begin() + long(cut)), out;
      lzh_result r = lzh_expand_buffer(part, out);
      EXPECT_EQ(r, lzh_result::truncated);
    }
  }
}

// The last match of a stream may announce more bytes than the text has left.
TEST(LzhCodec, LastMatchStopsAtTheAnnouncedLength) {
  stream_builder_t sb;
  sb.length(5);
  sb.bits().literal('a');
  sb.bits().match(60, 0);  // 60 more 'a', of which 4 belong to the text
  bytes_t stream = sb.finish(), out;
  ASSERT_EQ(lzh_expand_buffer(stream, out), lzh_result::ok);
  EXPECT_EQ(out, bytes_t(5, 'a'));
}

TEST(LzhCodec, TrailingBytesAfterTheStreamAreIgnored) {
  bytes_t text = read_corpus("mail_de.txt"), stream, out;
  ASSERT_EQ(lzh_compress_buffer(text, stream), lzh_result::ok);
  stream.insert(stream.end(), {0xFF, 0x13, 0x00});
  ASSERT_EQ(lzh_expand_buffer(stream, out), lzh_result::ok);
  EXPECT_EQ(out, text);
}

struct failing_writer_t final : lzh_writer_t {
  explicit failing_writer_t(size_t ok_bytes) : left(ok_bytes) {}
  bool write(const uint8_t*, size_t n) override {
    if (n > left) return false;
    left -= n;
    return true;
  }
  size_t left;
};

struct failing_reader_t final : lzh_reader_t {
  long read(uint8_t*, size_t) override { return -1; }
};

TEST(LzhCodec, FailuresAreReported) {
  bytes_t text = read_corpus("text_70000.txt");
  auto w = std::make_unique<lzh_work_t>();
  lzh_io_t io;

  SCOPED_TRACE("write error while compressing");
  span_reader_t in1(text);
  failing_writer_t full(100);
  io.in = &in1;
  io.out = &full;
  EXPECT_EQ(lzh_encode(*w, io, uint32_t(text.size())), lzh_result::write_error);

  SCOPED_TRACE("input shorter than announced");
  span_reader_t in2(text, 30000);
  vector_writer_t sink2;
  io.in = &in2;
  io.out = &sink2;
  EXPECT_EQ(lzh_encode(*w, io, uint32_t(text.size())), lzh_result::short_input);

  SCOPED_TRACE("input longer than announced");
  span_reader_t in3(text);
  vector_writer_t sink3;
  io.in = &in3;
  io.out = &sink3;
  EXPECT_EQ(lzh_encode(*w, io, 30000), lzh_result::short_input);

  SCOPED_TRACE("read error");
  failing_reader_t bad;
  vector_writer_t sink4;
  io.in = &bad;
  io.out = &sink4;
  EXPECT_EQ(lzh_encode(*w, io, 10), lzh_result::read_error);
  EXPECT_EQ(lzh_decode(*w, io), lzh_result::read_error);

  SCOPED_TRACE("write error while expanding");
  bytes_t stream;
  ASSERT_EQ(lzh_compress_buffer(text, stream), lzh_result::ok);
  span_reader_t in5(stream);
  failing_writer_t full5(20000);
  io.in = &in5;
  io.out = &full5;
  EXPECT_EQ(lzh_decode(*w, io), lzh_result::write_error);
}

// The sink sees the length field and the code when compressing, the text when expanding, and
// the coder yields about once per 256 bytes moved.
TEST(LzhCodec, SinkSeesEveryByteAndTheCoderYields) {
  bytes_t text = read_corpus("text_70000.txt");
  auto w = std::make_unique<lzh_work_t>();
  int yields = 0;
  lzh_io_t io;
  io.yield = [](void* n) { ++*static_cast<int*>(n); };
  io.yield_arg = &yields;

  crcfbb_t code_crc;
  span_reader_t in(text);
  vector_writer_t code;
  io.in = &in;
  io.out = &code;
  io.sink = &code_crc;
  ASSERT_EQ(lzh_encode(*w, io, uint32_t(text.size())), lzh_result::ok);
  crcfbb_t expect_code;
  expect_code.addbuf(code.v.data(), code.v.size());
  EXPECT_EQ(code_crc.value, expect_code.value);
  size_t moved = text.size() + code.v.size();
  // A step moves at most 60 bytes of text and a few of code past a boundary.
  EXPECT_GE(yields, int(moved / (256 + 64)));
  EXPECT_LE(yields, int(moved / 256));

  yields = 0;
  crcthp_t text_crc;
  span_reader_t in2(code.v);
  vector_writer_t back;
  io.in = &in2;
  io.out = &back;
  io.sink = &text_crc;
  ASSERT_EQ(lzh_decode(*w, io), lzh_result::ok);
  crcthp_t expect_text;
  expect_text.addbuf(text.data(), text.size());
  EXPECT_EQ(text_crc.value, expect_text.value);
  EXPECT_TRUE(back.v == text);
  EXPECT_GE(yields, int(text.size() / (256 + 60)));
  EXPECT_LE(yields, int(text.size() / 256));
}

// The production tree and the plain one (linear search for the exchange partner) must stay
// identical through updates and rebuilds, whatever the symbol sequence; so must the update that
// starts from the code's nodes, fed leaf first (as the compressor has them) or root first (as
// the expander has them), and the compressor's walk that reads the code while it counts. Fresh
// trees (restarted every few hundred symbols, as short transfers are) have long runs of equal
// frequencies for the exchange partner's search to cross.
TEST(LzhHuffman, FastUpdatesMatchTheClassicExchange) {
  std::mt19937 rng(5);
  struct {
    int skew;
    int restart;  // symbols per tree, 0 for one tree throughout
  } cases[] = {{0, 0}, {3, 0}, {12, 0}, {0, 317}, {2, 1000}};
  for (auto [skew, restart] : cases) {
    SCOPED_TRACE(testing::Message() << "skew " << skew << " restart " << restart);
    lzh_huffman_t fast, up, down, walk;
    auto plain = std::make_unique<lzh_plain::coder_t>();
    fast.start();
    up.start();
    down.start();
    walk.start();
    plain->start_huff();
    for (int i = 0; i < 200000; ++i) {
      if (restart && i % restart == 0) {
        ASSERT_TRUE(std::equal(fast.freq.begin(), fast.freq.begin() + kLzhNodes + 1, plain->freq));
        ASSERT_TRUE(walk.freq == fast.freq && walk.parent == fast.parent);
        for (lzh_huffman_t* t : {&fast, &up, &down, &walk}) t->start();
        plain->start_huff();
      }
      int s = int(rng() % kLzhSymbols);
      for (int k = 0; k < skew && s > 40; ++k) s = int(rng() % unsigned(s));
      fast.update(s);
      plain->update(s);
      uint16_t nodes[lzh_huffman_t::kMaxDepth];
      uint32_t code;
      int len = up.code_path(s, code, nodes);
      up.update_path(s, nodes, len, 1);
      len = down.code_path(s, code, nodes);
      std::reverse(nodes, nodes + len);
      down.update_path(s, nodes + len - 1, len, -1);
      uint32_t walked;
      ASSERT_EQ(walk.code_update(s, walked), len);
      ASSERT_EQ(walked, code);
      if (i % 9973 == 0 || i == 199999) {
        ASSERT_TRUE(std::equal(fast.freq.begin(), fast.freq.begin() + kLzhNodes + 1, plain->freq));
        ASSERT_TRUE(std::equal(fast.child.begin(), fast.child.end(), plain->son));
        ASSERT_TRUE(std::equal(fast.parent.begin(), fast.parent.end(), plain->prnt));
        for (const lzh_huffman_t* t : {&up, &down, &walk}) {
          ASSERT_TRUE(t->freq == fast.freq);
          ASSERT_TRUE(t->child == fast.child);
          ASSERT_TRUE(t->parent == fast.parent);
        }
      }
    }
  }
}

// The exchange partner is found several frequencies at a time, or for a long run at the node
// where the run ended last time; it must be the node the plain linear scan stops at, for runs
// of every length around the vector width, starting anywhere, for a run that goes up to the
// sentinel, and whatever the remembered end says: right, inside the run, past it, or before c,
// where the nodes in front of c may hold k-1 as well (c's own count is the only one raised).
TEST(LzhHuffman, ExchangePartnerIsTheEndOfTheRun) {
  struct {
    int c;       // the node whose frequency became k
    int length;  // nodes after c that hold k-1
  } cases[] = {{0, 1},   {0, 2},    {0, 7},    {0, 8},    {0, 9},   {5, 15},  {6, 16},
               {7, 17},  {100, 31}, {101, 32}, {102, 33}, {3, 63},  {4, 64},  {9, 65},
               {0, 313}, {0, 626},  {300, 8},  {617, 8},  {618, 8}, {621, 5}, {625, 1}};
  for (auto [c, length] : cases) {
    SCOPED_TRACE(testing::Message() << "c " << c << " run " << length);
    ASSERT_LE(c + length, kLzhNodes - 1);
    for (uint16_t k : {uint16_t(2), uint16_t(1000), uint16_t(0x7FFF), uint16_t(0x8000)}) {
      for (bool run_before_c : {false, true}) {
        lzh_huffman_t h;
        h.start();  // fills the sentinel and the entries past it
        for (int i = 0; i < kLzhNodes; ++i) {
          // Sorted: before c less than k-1 (or k-1 too), after c the run of k-1, then more.
          uint16_t f = i < c ? uint16_t(run_before_c ? k - 1 : std::max(1, k - 2))
                             : uint16_t(k + i);
          if (i > c && i <= c + length) f = uint16_t(k - 1);
          h.freq[size_t(i)] = f;
        }
        h.freq[size_t(c)] = k;
        int linear = c + 1;
        while (h.freq[size_t(linear) + 1] == uint16_t(k - 1)) ++linear;
        ASSERT_EQ(linear, c + length);
        for (int hint : {-1, linear, linear - 1, linear + 1, c - 1, c, c + 8, c + 9, 0}) {
          if (hint < 0 || hint > kLzhRoot) continue;
          SCOPED_TRACE(testing::Message() << "k " << k << " hint " << hint);
          h.run_hint[(k - 1u) % lzh_huffman_t::kRunHints] = uint16_t(hint);
          EXPECT_EQ(h.exchange_partner(c, k), linear);
        }
      }
    }
  }
}

TEST(LzhHuffman, PositionCodeIsCanonical) {
  const auto& pc = lzh_position_code();
  struct {
    unsigned value;
    int length;
    unsigned code;  // right-aligned
  } cases[] = {{0, 3, 0b000},    {1, 4, 0b0010},    {3, 4, 0b0100},     {4, 5, 0b01010},
               {11, 5, 0b10001}, {12, 6, 0b100100}, {24, 7, 0b1100000}, {47, 7, 0b1110111},
               {48, 8, 0xF0},    {63, 8, 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(pc.length[c.value], c.length);
    EXPECT_EQ(unsigned(pc.code[c.value] >> (8 - c.length)), c.code);
    // Every 8-bit continuation of the code decodes to the value.
    for (unsigned tail = 0; tail < (1u << (8 - c.length)); ++tail) {
      unsigned first = (c.code << (8 - c.length)) | tail;
      EXPECT_EQ(pc.upper[first], c.value);
      EXPECT_EQ(pc.upper_len[first], c.length);
    }
  }
}

}  // namespace
}  // namespace velmora
