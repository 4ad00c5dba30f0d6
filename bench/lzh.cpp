// LZH coder figures: the plain coder (the design's tree search, step by step) against the
// production coder on a 1 MB mail text and a 1 MB binary, both directions, plus the compressed
// size of every corpus file and the CRCfbb throughput.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../tests/forward/lzh_plain.h"
#include "forward/lzh_codec.h"
#include "util/crc.h"

using namespace velmora;
using bytes_t = std::vector<uint8_t>;

namespace {

constexpr size_t kSize = 1 << 20;

// Mail-like text: words of a small vocabulary in lines of 40-78 characters with CR LF, routing
// lines now and then.
bytes_t make_text() {
  static const char* kWords[] = {
      "the",     "a",        "to",      "of",       "and",     "in",       "is",       "for",
      "on",      "with",     "at",      "by",       "from",    "this",     "that",     "it",
      "antenna", "station",  "mailbox", "packet",   "radio",   "link",     "node",     "digipeater",
      "forward", "bulletin", "board",   "user",     "sysop",   "message",  "reply",    "weather",
      "battery", "solar",    "power",   "tower",    "cable",   "repeater", "beacon",   "signal",
      "meeting", "club",     "members", "software", "update",  "network",  "route",    "modem",
      "1200",    "9600",     "baud",    "thanks",   "regards", "please",   "question", "answer",
      "works",   "fine",     "north",   "south",    "region",  "county",   "village",  "test"};
  std::mt19937 rng(1);
  bytes_t out;
  while (out.size() < kSize) {
    if (rng() % 12 == 0) {
      char line[96];
      int n = std::snprintf(line, sizeof line, "R:%06u/%04uz @:DB0%c%c%c.#NRW.DEU.EU $:%u\r\n",
                            241100 + unsigned(rng() % 30), unsigned(rng() % 2400),
                            'A' + int(rng() % 26), 'A' + int(rng() % 26), 'A' + int(rng() % 26),
                            unsigned(rng() % 900000 + 100000));
      out.insert(out.end(), line, line + n);
      continue;
    }
    size_t len = 0, want = 40 + rng() % 38;
    while (len < want) {
      std::string w = kWords[rng() % std::size(kWords)];
      if (rng() % 10 == 0) w[0] = char(std::toupper(w[0]));
      if (len) out.push_back(' ');
      out.insert(out.end(), w.begin(), w.end());
      len += w.size() + 1;
    }
    out.push_back('\r');
    out.push_back('\n');
  }
  out.resize(kSize);
  return out;
}

// Binary as programs and data files look: records of small numbers, string tables, repeated
// instruction patterns, and noise.
bytes_t make_binary() {
  std::mt19937 rng(2);
  bytes_t out;
  while (out.size() < kSize) {
    switch (rng() % 4) {
      case 0:
        for (unsigned i = 0, n = 20 + rng() % 180; i < n; ++i) {
          uint32_t a = rng() % 300, b = rng() % (1u << 20);
          for (int k = 0; k < 2; ++k) out.push_back(uint8_t(a >> (8 * k)));
          for (int k = 0; k < 4; ++k) out.push_back(uint8_t(b >> (8 * k)));
        }
        break;
      case 1:
        for (unsigned i = 0, n = 5 + rng() % 35; i < n; ++i) {
          static const char* kNames[] = {"init", "read",  "write", "link", "node", "route",
                                         "mail", "board", "user",  "crc",  "send", "recv"};
          std::string s = std::string(kNames[rng() % 12]) + "_" + kNames[rng() % 12];
          out.insert(out.end(), s.begin(), s.end());
          out.push_back(0);
        }
        break;
      case 2: {
        static const bytes_t kOps[] = {
            {0x55, 0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC}, {0xE8}, {0x8B, 0x45}, {0xC3}, {0x90}};
        for (unsigned i = 0, n = 50 + rng() % 350; i < n; ++i) {
          const bytes_t& op = kOps[rng() % 6];
          out.insert(out.end(), op.begin(), op.end());
          out.push_back(uint8_t(rng()));
        }
        break;
      }
      default:
        for (unsigned i = 0, n = 100 + rng() % 1900; i < n; ++i) out.push_back(uint8_t(rng()));
    }
  }
  out.resize(kSize);
  return out;
}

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

struct figures_t {
  double plain_c, fast_c, plain_e, fast_e;  // MB/s
  size_t plain_size, fast_size;
  bool ok;
};

figures_t measure(const bytes_t& data) {
  figures_t f{};
  const int runs = 3;
  const double mb = double(data.size()) / 1e6;
  bytes_t plain, fast, back;
  f.plain_c = mb / best_seconds(runs, [&] { (void)lzh_plain::compress(data, plain); });
  f.fast_c = mb / best_seconds(runs, [&] { (void)lzh_compress_buffer(data, fast); });
  // Both expanders take the same stream, so both decode the same symbols.
  f.plain_e = mb / best_seconds(runs, [&] { (void)lzh_plain::expand(fast, back); });
  bool ok = back == data;
  f.fast_e = mb / best_seconds(runs, [&] { (void)lzh_expand_buffer(fast, back); });
  ok = ok && back == data;
  bytes_t back2;
  ok = ok && lzh_expand_buffer(plain, back2) == lzh_result::ok && back2 == data;
  f.plain_size = plain.size();
  f.fast_size = fast.size();
  f.ok = ok;
  return f;
}

void print(const char* name, size_t size, const figures_t& f) {
  std::printf("%-12s %8zu bytes\n", name, size);
  std::printf("  compress  plain %7.2f MB/s  production %7.2f MB/s  ratio %.2f\n", f.plain_c,
              f.fast_c, f.fast_c / f.plain_c);
  std::printf("  expand    plain %7.2f MB/s  production %7.2f MB/s  ratio %.2f\n", f.plain_e,
              f.fast_e, f.fast_e / f.plain_e);
  std::printf("  size      plain %8zu (%.1f%%)  production %8zu (%.1f%%)%s\n", f.plain_size,
              100.0 * double(f.plain_size) / double(size), f.fast_size,
              100.0 * double(f.fast_size) / double(size), f.ok ? "" : "  ROUND TRIP FAILED");
}

}  // namespace

int main() {
  bytes_t text = make_text(), bin = make_binary();
  figures_t ft = measure(text), fb = measure(bin);
  print("text 1 MB", text.size(), ft);
  print("binary 1 MB", bin.size(), fb);

  std::filesystem::path dir =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/lzh";
  bool all_smaller = true;
  if (std::filesystem::is_directory(dir)) {
    std::printf("corpus (compressed bytes: plain, production)\n");
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".py") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
      std::ifstream in(p, std::ios::binary);
      bytes_t d(std::istreambuf_iterator<char>(in), {});
      bytes_t a, b;
      (void)lzh_plain::compress(d, a);
      (void)lzh_compress_buffer(d, b);
      all_smaller = all_smaller && b.size() <= a.size();
      std::printf("  %-22s %8zu  %8zu  %8zu%s\n", p.filename().c_str(), d.size(), a.size(),
                  b.size(), b.size() <= a.size() ? "" : "  LARGER");
    }
  }

  bytes_t crcbuf(kSize);
  std::mt19937 rng(9);
  for (auto& c : crcbuf) c = uint8_t(rng());
  const int rounds = 256;
  uint16_t sum = 0;
  double s = best_seconds(3, [&] {
    crcfbb_t crc;
    for (int i = 0; i < rounds; ++i) crc.addbuf(crcbuf.data(), crcbuf.size());
    sum ^= crc.value;
  });
  std::printf("CRCfbb %.2f GB/s (check %04X)\n", double(kSize) * rounds / s / 1e9, sum);

  bool goals = ft.ok && fb.ok && all_smaller && ft.fast_c >= 2 * ft.plain_c &&
               fb.fast_c >= 2 * fb.plain_c && ft.fast_e >= 2 * ft.plain_e &&
               fb.fast_e >= 2 * fb.plain_e && ft.fast_size <= ft.plain_size &&
               fb.fast_size <= fb.plain_size;
  std::printf("goals %s\n", goals ? "met" : "NOT met");
  return ft.ok && fb.ok ? 0 : 1;
}
