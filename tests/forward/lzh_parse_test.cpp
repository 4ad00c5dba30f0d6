// The compressor's parse and match finder: every input, under every parse setting, must come
// back byte for byte through our expander, the plain one, and the plain one with the 2048-byte
// ring partners expand with, and must never reach further back than that ring holds. The match
// finder's candidates are checked against a search of every position, the code lengths the
// parse prices with against the tree's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forward/lzh_codec.h"
#include "forward/lzh_match.h"
#include "forward/lzh_plain.h"

namespace velmora {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t read_corpus(const std::string& name) {
  std::ifstream f(std::string(VELMORA_SOURCE_DIR) + "/tests/data/lzh/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return bytes_t(std::istreambuf_iterator<char>(f), {});
}

bytes_t random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes_t v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// A random block of `period` bytes over and over: the nearest copy is exactly `period` back.
bytes_t repeated(size_t period, size_t n, uint32_t seed) {
  bytes_t block = random_bytes(period, seed), v;
  while (v.size() < n) v.insert(v.end(), block.begin(), block.end());
  v.resize(n);
  return v;
}

// Runs of one byte of random lengths, some longer than a match, between random bytes.
bytes_t runs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes_t v;
  while (v.size() < n) {
    v.insert(v.end(), 1 + rng() % 200, uint8_t(rng() % 4 == 0 ? ' ' : rng()));
    for (unsigned i = 0, k = rng() % 8; i < k; ++i) v.push_back(uint8_t(rng()));
  }
  v.resize(n);
  return v;
}

struct input_t {
  std::string name;
  bytes_t data;
};

std::vector<input_t> inputs() {
  std::vector<input_t> v;
  v.push_back({"one byte", {'x'}});
  v.push_back({"two bytes", {0, 0}});
  v.push_back({"three blanks", bytes_t(3, ' ')});
  for (size_t n : {59, 60, 61, 1988, 2047, 2048, 2049, 5000, 70000}) {
    for (uint8_t b : {uint8_t(' '), uint8_t(0), uint8_t('a')}) {
      v.push_back({std::to_string(n) + " x " + std::to_string(b), bytes_t(n, b)});
    }
  }
  v.push_back({"random 20000", random_bytes(20000, 1)});
  v.push_back({"runs 30000", runs(30000, 2)});
  // Copies at and around the farthest distance the window allows (2047).
  for (size_t period : {2045, 2046, 2047, 2048, 2049, 2050, 4096}) {
    v.push_back({"period " + std::to_string(period), repeated(period, 3 * period + 77, 3)});
  }
  v.push_back({"period 3", repeated(3, 9000, 4)});
  v.push_back({"period 61", repeated(61, 9000, 5)});
  // Lengths around the parse's block sizes.
  bytes_t text = read_corpus("text_70000.txt");
  for (size_t n : {4095, 4096, 4097, 8191, 8192, 8193, 12289}) {
    v.push_back({"text " + std::to_string(n), bytes_t(text.begin(), text.begin() + long(n))});
  }
  // Blanks at the start match the blank window, then the text goes on.
  bytes_t lead(70, ' ');
  lead.insert(lead.end(), text.begin(), text.begin() + 3000);
  v.push_back({"blank lead", lead});
  v.push_back({"binary", read_corpus("binary.bin")});
  return v;
}

struct setting_t {
  const char* name;
  lzh_encode_options_t opt;
};

std::vector<setting_t> settings() {
  std::vector<setting_t> v;
  v.push_back({"default", {}});
  auto with = [&](const char* name, auto change) {
    lzh_encode_options_t o;
    change(o);
    v.push_back({name, o});
  };
  with("block 1", [](auto& o) { o.block = 1; });
  with("block 3", [](auto& o) { o.block = 3; });
  with("block 61", [](auto& o) { o.block = 61; });
  with("block above the limit", [](auto& o) { o.block = 1 << 20; });
  with("chain 1", [](auto& o) { o.max_chain = 1; });
  with("chain 5000", [](auto& o) { o.max_chain = 5000; });
  with("search everywhere", [](auto& o) { o.skip_length = kLzhLookahead + 1; });
  with("skip from 1", [](auto& o) { o.skip_length = 1; });
  with("take 3", [](auto& o) { o.take_length = 3; });
  with("take 10, block 100", [](auto& o) {
    o.take_length = 10;
    o.block = 100;
  });
  return v;
}

// Everything a partner's expander must see: the same text through a 2048-byte ring, whatever
// its never-written top holds, and no position it cannot resolve.
void expect_expands_everywhere(const bytes_t& text, const bytes_t& stream, const lzh_stats_t& st) {
  EXPECT_EQ(st.codesize, stream.size());
  EXPECT_LE(st.max_position, 2046);
  bytes_t back;
  ASSERT_EQ(lzh_expand_buffer(stream, back), lzh_result::ok);
  EXPECT_TRUE(back == text);
  ASSERT_EQ(lzh_plain::expand<4096>(stream, back), 0);
  EXPECT_TRUE(back == text);
  for (uint8_t top : {uint8_t(0), uint8_t(0x5A)}) {
    ASSERT_EQ(lzh_plain::expand<2048>(stream, back, top), 0);
    EXPECT_TRUE(back == text) << "2048-byte ring, top " << int(top);
  }
}

TEST(LzhParse, EveryInputAndSettingExpandsInA2048ByteRing) {
  const auto all = inputs();
  for (const auto& s : settings()) {
    SCOPED_TRACE(s.name);
    for (const auto& in : all) {
      SCOPED_TRACE(in.name);
      bytes_t stream;
      lzh_stats_t st;
      ASSERT_EQ(lzh_compress_buffer(in.data, stream, &st, s.opt), lzh_result::ok);
      EXPECT_EQ(st.textsize, in.data.size());
      expect_expands_everywhere(in.data, stream, st);
    }
  }
}

TEST(LzhParse, RandomInputsExpandInA2048ByteRing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Short texts over small alphabets repeat a lot; longer ones reach past the window.
    size_t n = 1 + rng() % (round % 3 == 0 ? 9000 : 600);
    unsigned alphabet = 1 + rng() % (round % 2 ? 4 : 256);
    bytes_t text(n);
    for (auto& b : text) b = uint8_t(' ' + rng() % alphabet);
    lzh_encode_options_t opt;
    opt.block = 1 + int(rng() % 5000);
    opt.max_chain = 1 + int(rng() % 64);
    opt.skip_length = 1 + int(rng() % 64);
    opt.take_length = 3 + int(rng() % 58);
    bytes_t stream;
    lzh_stats_t st;
    ASSERT_EQ(lzh_compress_buffer(text, stream, &st, opt), lzh_result::ok);
    expect_expands_everywhere(text, stream, st);
  }
}

TEST(LzhParse, EmptyInputIsRefused) {
  bytes_t out{'x'};
  EXPECT_EQ(lzh_compress_buffer(bytes_t{}, out), lzh_result::empty);
  EXPECT_EQ(out, bytes_t{'x'});
}

// A copy exactly 2048 back is out of reach; the one 2047 back is the farthest a partner holds.
TEST(LzhParse, CopiesAtTheWindowEdge) {
  struct {
    size_t period;
    bool matched;  // the second copy is sent as matches
  } cases[] = {{2047, true}, {2048, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    bytes_t text = repeated(c.period, 2 * c.period, 11), stream;
    lzh_stats_t st;
    ASSERT_EQ(lzh_compress_buffer(text, stream, &st), lzh_result::ok);
    expect_expands_everywhere(text, stream, st);
    if (c.matched) {
      EXPECT_EQ(st.max_position, 2046);
      EXPECT_LT(stream.size(), c.period * 11 / 10);
    } else {
      EXPECT_GT(stream.size(), 2 * c.period);  // random bytes cost more than 8 bits each
    }
  }
}

// Copies of 50 bytes, each after a random byte, parsed in blocks of 20, 30 and 61 bytes: a
// block's path may end where a match from inside it ends, so the copies are not cut at the
// block ends into more matches than a parse of the whole text sends.
TEST(LzhParse, MatchesRunOnPastTheBlockEnd) {
  std::mt19937 rng(12);
  bytes_t source = random_bytes(1500, 13), text = source;  // 12 kB in all
  const int copies = 200;
  for (int i = 0; i < copies; ++i) {
    text.push_back(uint8_t(rng()));
    const size_t from = rng() % (source.size() - 50);
    text.insert(text.end(), source.begin() + long(from), source.begin() + long(from) + 50);
  }
  bytes_t stream;
  lzh_stats_t whole;  // in blocks longer than the text
  ASSERT_EQ(lzh_compress_buffer(text, stream, &whole), lzh_result::ok);
  ASSERT_GE(whole.matches, uint32_t(copies));
  for (int block : {20, 30, 61}) {
    SCOPED_TRACE(block);
    lzh_encode_options_t opt;
    opt.block = block;
    lzh_stats_t st;
    ASSERT_EQ(lzh_compress_buffer(text, stream, &st, opt), lzh_result::ok);
    expect_expands_everywhere(text, stream, st);
    EXPECT_LE(st.matches, whole.matches + 5) << "copies cut at block ends";
  }
}

// The parse must beat the plain coder by more than lazy matching does: on the mail texts it
// is never larger than the plain coder with the classic 4096-byte window.
TEST(LzhParse, TextsNoLargerThanTheClassicWindow) {
  for (const char* name : {"mail_en.txt", "mail_de.txt", "bulletin_routes.txt", "text_70000.txt"}) {
    SCOPED_TRACE(name);
    bytes_t text = read_corpus(name), ours, classic;
    ASSERT_EQ(lzh_compress_buffer(text, ours), lzh_result::ok);
    ASSERT_EQ(lzh_plain::compress<4096>(text, classic), 0);
    EXPECT_LE(ours.size(), classic.size());
  }
}

// The finder against a search of every earlier position in the window: each candidate is a
// real match of its length, and for four bytes and more it is the nearest one (a three-byte
// match may be missed where two strings share a hash).
TEST(LzhMatchFinder, CandidatesAreTheNearestForEachLength) {
  struct {
    const char* name;
    bytes_t data;
  } cases[] = {{"text", read_corpus("text_70000.txt")},
               {"runs", runs(12000, 9)},
               {"period 2047", repeated(2047, 7000, 10)},
               {"binary", read_corpus("binary.bin")}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.data.resize(std::min<size_t>(c.data.size(), 12000));
    const uint32_t start = 100;  // positions start above 0, as in the coder
    bytes_t buf(start + c.data.size() + 64, 0);
    std::copy(c.data.begin(), c.data.end(), buf.begin() + start);
    const uint32_t end = start + uint32_t(c.data.size());
    auto tables = std::make_unique<lzh_match_finder_t::tables_t>();
    lzh_match_finder_t finder(*tables, 1 << 20);
    finder.reset();
    int checked = 0;
    for (uint32_t a = start; a < end; ++a) {
      int maxlen = int(std::min<uint32_t>(kLzhLookahead, end - a));
      lzh_match_t m[kLzhMaxMatches];
      int n = finder.search_insert(buf.data(), 0, a, maxlen, m);
      // Nearest position for each length, by looking at every one.
      int nearest[kLzhLookahead + 1];
      std::fill(std::begin(nearest), std::end(nearest), -1);
      for (uint32_t back = 1; back <= 2047 && back <= a - start; ++back) {
        int len = 0;
        while (len < maxlen && buf[a - back + len] == buf[a + len]) ++len;
        for (int l = kLzhMinMatch; l <= len; ++l) {
          if (nearest[l] < 0) nearest[l] = int(back - 1);
        }
      }
      for (int i = 0; i < n; ++i) {
        // A real match of exactly that length, farther and longer than the one before.
        uint32_t from = a - m[i].position - 1;
        int len = 0;
        while (len < maxlen && buf[from + len] == buf[a + len]) ++len;
        ASSERT_EQ(len, m[i].length) << "at " << a;
        ASSERT_LE(m[i].position, 2046);
        ASSERT_TRUE(i == 0 || (m[i].length > m[i - 1].length && m[i].position > m[i - 1].position));
      }
      int k = 0;
      for (int l = kLzhMinMatch; l <= maxlen; ++l) {
        while (k < n && m[k].length < l) ++k;
        int got = k < n ? m[k].position : -1;
        if (l >= 4) {
          ASSERT_EQ(got, nearest[l]) << "at " << a << " length " << l;
        }
      }
      checked += n;
    }
    EXPECT_GT(checked, 0);
  }
}

// The parse prices symbols by the code lengths of one pass down the tree; they must be the
// lengths the coder sends, through updates and rebuilds.
TEST(LzhHuffman, DepthsOfAllSymbolsMatchEachCode) {
  std::mt19937 rng(12);
  lzh_huffman_t h;
  h.start();
  std::array<uint8_t, kLzhSymbols> d;
  for (int i = 0; i < 120000; ++i) {
    int s = int(rng() % kLzhSymbols);
    if (rng() % 3) s = int(rng() % 40);  // skewed, so that the tree deepens and rebuilds
    h.update(s);
    if (i % 4999 == 0) {
      h.depths(d);
      for (int c = 0; c < kLzhSymbols; ++c) ASSERT_EQ(d[c], h.depth(c)) << c;
    }
  }
}

}  // namespace
}  // namespace velmora
