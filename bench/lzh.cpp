// LZH coder figures: the production coder against the plain one (the design's tree search,
// step by step) on 1 MB of mail text, English and binary and on 200 bulletins, in both
// directions; the compressed sizes of these and of every test corpus file against the plain
// coder with its 2048-byte window and with the classic 4096-byte one; the CRCfbb throughput.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../tests/forward/lzh_plain.h"
#include "forward/lzh_codec.h"
#include "lzh_corpus.h"
#include "util/crc.h"

using namespace velmora;
using bytes_t = std::vector<uint8_t>;

namespace {

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// A corpus is one or more texts, each compressed as a transfer of its own.
struct corpus_t {
  std::string name;
  std::vector<bytes_t> parts;
  bool timed;  // large enough for speed figures
};

struct figures_t {
  size_t text = 0, classic2048 = 0, classic4096 = 0, ours = 0;
  double encode = 0, decode = 0;  // production speed over the plain coder's
  double updates = 0;             // our codes and tree updates alone, over the plain coder's time
  double encode_mbs = 0;          // production compression in MB/s
  bool ok = true;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of two coders over all parts, taken in turns: the machine is shared, and a slow
// moment then hits both rather than one.
template <class A, class B>
std::pair<double, double> best_in_turns(const corpus_t& c, A&& a, B&& b) {
  double ta = 1e9, tb = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < c.parts.size(); ++i) a(i);
    ta = std::min(ta, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < c.parts.size(); ++i) b(i);
    tb = std::min(tb, seconds_since(t0));
  }
  return {ta, tb};
}

// Our stream must come back through our expander, the plain one, and the plain one with the
// 2048-byte ring partners use.
bool expands(const bytes_t& stream, const bytes_t& text) {
  bytes_t back;
  return lzh_expand_buffer(stream, back) == lzh_result::ok && back == text &&
         lzh_plain::expand<4096>(stream, back) == 0 && back == text &&
         lzh_plain::expand<2048>(stream, back) == 0 && back == text;
}

figures_t measure(const corpus_t& c) {
  figures_t f;
  std::vector<bytes_t> ours(c.parts.size());
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const bytes_t& d = c.parts[i];
    bytes_t a, b;
    lzh_stats_t st;
    f.ok = f.ok && lzh_plain::compress<2048>(d, a) == 0;
    f.ok = f.ok && lzh_plain::compress<4096>(d, b) == 0;
    f.ok = f.ok && lzh_compress_buffer(d, ours[i], &st) == lzh_result::ok;
    f.ok = f.ok && st.max_position < 2047 && expands(ours[i], d);
    f.text += d.size();
    f.classic2048 += a.size();
    f.classic4096 += b.size();
    f.ours += ours[i].size();
  }
  if (!c.timed) return f;
  bytes_t out;
  auto [plain_c, fast_c] = best_in_turns(
      c, [&](size_t i) { (void)lzh_plain::compress(c.parts[i], out); },
      [&](size_t i) { (void)lzh_compress_buffer(c.parts[i], out); });
  // Both expanders take the same streams, so both decode the same symbols.
  auto [plain_e, fast_e] = best_in_turns(
      c, [&](size_t i) { (void)lzh_plain::expand(ours[i], out); },
      [&](size_t i) { (void)lzh_expand_buffer(ours[i], out); });
  // Every coder of this format reads a symbol's code off the tree and updates the tree once per
  // symbol it sends, in the same way: the time of that for our stream's symbols bounds what any
  // parse can gain.
  std::vector<std::vector<uint16_t>> symbols(c.parts.size());
  for (size_t i = 0; i < c.parts.size(); ++i) {
    f.ok = f.ok && lzh_plain::stream_symbols(ours[i], symbols[i]) == 0;
  }
  lzh_huffman_t tree;
  volatile unsigned root = 0;  // keeps the updates from being left out
  auto [plain_u, updates] = best_in_turns(
      c, [&](size_t i) { (void)lzh_plain::compress(c.parts[i], out); },
      [&](size_t i) {
        tree.start();
        unsigned bits = 0;
        for (uint16_t s : symbols[i]) {
          uint32_t code;
          bits += static_cast<unsigned>(tree.code_update(s, code)) ^ code;
        }
        root = root + bits;
      });
  f.updates = updates / plain_u;
  f.encode = plain_c / fast_c;
  f.decode = plain_e / fast_e;
  f.encode_mbs = double(f.text) / fast_c / 1e6;
  return f;
}

std::vector<corpus_t> corpora() {
  std::vector<corpus_t> v;
  v.push_back({"text 1 MB", {lzh_corpus::make_text()}, true});
  v.push_back({"English 1 MB", {lzh_corpus::make_english()}, true});
  v.push_back({"binary 1 MB", {lzh_corpus::make_binary()}, true});
  v.push_back({"200 bulletins", lzh_corpus::make_bulletins(200), true});
  std::filesystem::path dir =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/lzh";
  if (!std::filesystem::is_directory(dir)) {
    std::printf("(no test corpus at %s)\n", dir.c_str());
    return v;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".py") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    v.push_back({p.filename().string(), {bytes_t(std::istreambuf_iterator<char>(in), {})}, false});
  }
  return v;
}

}  // namespace

int main() {
  std::printf("%-20s %8s %9s %9s %9s %8s %8s %7s %7s %7s %7s\n", "corpus", "bytes", "cl-2048",
              "cl-4096", "ours", "/cl4096", "/cl2048", "encode", "decode", "MB/s", "update");
  bool ok = true;
  std::string larger, slower;
  for (const corpus_t& c : corpora()) {
    figures_t f = measure(c);
    ok = ok && f.ok;
    if (f.ours > f.classic4096) larger += " " + c.name;
    if (c.timed && f.encode < 3.0) slower += " " + c.name;
    std::printf("%-20s %8zu %9zu %9zu %9zu %8.4f %8.4f", c.name.c_str(), f.text, f.classic2048,
                f.classic4096, f.ours, double(f.ours) / double(f.classic4096),
                double(f.ours) / double(f.classic2048));
    if (c.timed) {
      std::printf(" %6.2fx %6.2fx %7.1f %7.3f", f.encode, f.decode, f.encode_mbs, f.updates);
    }
    std::printf("%s%s\n", f.ours <= f.classic4096 ? "" : "  LARGER",
                f.ok ? "" : "  ROUND TRIP FAILED");
  }
  std::printf(
      "(cl-N: the plain coder with an N-byte window; encode, decode: production speed over "
      "the plain coder's; MB/s: production compression; update: reading the codes and updating the tree "
      "alone for our stream's symbols, as a share of the plain coder's time, so 1/update bounds the speed-up "
      "of any coder that sends these symbols)\n");

  bytes_t crcbuf(lzh_corpus::kSize);
  std::mt19937 rng(9);
  for (auto& c : crcbuf) c = uint8_t(rng());
  const int rounds = 256;
  uint16_t sum = 0;
  double s = best_seconds(3, [&] {
    crcfbb_t crc;
    for (int i = 0; i < rounds; ++i) crc.addbuf(crcbuf.data(), crcbuf.size());
    sum ^= crc.value;
  });
  std::printf("CRCfbb %.2f GB/s (check %04X)\n", double(crcbuf.size()) * rounds / s / 1e9, sum);

  std::printf("size goal (no corpus larger than with the classic 4096 window): %s%s\n",
              larger.empty() ? "met" : "NOT met on", larger.c_str());
  std::printf("speed goal (encoding at least 3x the plain coder): %s%s\n",
              slower.empty() ? "met" : "NOT met on", slower.c_str());
  return ok ? 0 : 1;
}
