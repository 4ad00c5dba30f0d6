// Throughput of the text utilities: call-sign checks, the string hash, mail file names both
// ways, and a pattern search over a 10 MB file (plain and expression patterns).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/calls.h"
#include "util/encoding.h"
#include "util/mailname.h"
#include "util/pattern.h"

using namespace velmora;
using bench_clock = std::chrono::steady_clock;

namespace {

long g_sink = 0;  // read at the end, so the compiler keeps the measured work

// The rate is simply `ops` divided by the seconds `body` took, so `body` has to run its own loop
// exactly `ops` times; a different count would skew the figure without any error. Printing happens
// after the clock is read and is not timed.
template <typename F>
double per_second(const char* what, long ops, F&& body) {
  const auto t0 = bench_clock::now();
  body();
  const double s = std::chrono::duration<double>(bench_clock::now() - t0).count();
  const double rate = ops / s;
  std::printf("%-28s %12.0f ops/s\n", what, rate);
  return rate;
}

// `mb` serves only as the dividend of the rate, so it must be the size of the same `file`. The
// options C and X are added to every run; callers choose only the rest.
void bench_grep(const std::string& file, const char* pattern, uint32_t options, double mb) {
  grep_sink_t quiet;  // count only, nothing printed
  int count = 0;
  const auto t0 = bench_clock::now();
  count = grepfile(file.c_str(), pattern, options | optbit('C') | optbit('X'), quiet);
  const double s = std::chrono::duration<double>(bench_clock::now() - t0).count();
  std::printf("grepfile %-19s %12.1f MB/s  (%d lines)\n", pattern, mb / s, count);
}

}  // namespace

int main() {
  const std::vector<std::string> calls = {"QX0BOX", "DL1ABC", "W1AW",   "2E0ABC", "ALL",
                                          "TECH",   "9A1AA",  "ABC123", "K9X",    "AO40"};
  const long n = 5'000'000;
  per_second("callok", n, [&] {
    // Eight bytes hold the longest sample, six characters, with its terminator. Each round copies
    // the call afresh, so the figure includes the cost of `snprintf`.
    char buf[8];
    for (long i = 0; i < n; i++) {
      const std::string& c = calls[static_cast<size_t>(i) % calls.size()];
      std::snprintf(buf, sizeof buf, "%s", c.c_str());
      g_sink += callok(buf);
    }
  });
  per_second("strhash (12 chars)", n, [&] {
    for (long i = 0; i < n; i++) g_sink += strhash("DL1ABC.#BAY");
  });
  per_second("time2fname", n, [&] {
    // The time moves on by one second per round, so the input keeps changing; adding the first
    // character of the name to the sink uses the result.
    for (long i = 0; i < n; i++) g_sink += time2fname(1135446039 + static_cast<vtime_t>(i))[0];
  });
  per_second("f2time", n, [&] {
    for (long i = 0; i < n; i++) g_sink += f2time("FCOHK90");
  });
  per_second("mailname_compare", n, [&] {
    for (long i = 0; i < n; i++) g_sink += mailname_compare("ZCVNTT0", "0110000");
  });

  // A 10 MB file of mail-like lines.
  const auto dir = std::filesystem::temp_directory_path() / "velmora_bench_textutil";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "big.txt").string();
  {
    // The stream lives in its own block so that it is flushed and closed before the size is taken
    // and the searches start.
    std::ofstream f(file, std::ios::binary);
    long written = 0, i = 0;
    while (written < 10L * 1024 * 1024) {
      std::string line = "R:240101/1200Z @:DB0XYZ.#BAY.DEU.EU [Mailbox] #" + std::to_string(i) +
                         (i % 97 == 0 ? " needle in the text" : " ordinary text of a mail") + "\n";
      f << line;
      written += static_cast<long>(line.size());
      i++;
    }
  }
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  bench_grep(file, "needle", optbit('I'), mb);
  bench_grep(file, "needle", 0, mb);
  bench_grep(file, "^R:.*needle", optbit('I'), mb);
  // Only needle lines have an "n" after the number and the space, and the 7 narrows them to
  // numbers such as 97, but not 194.
  bench_grep(file, "#[0-9]+7 n", optbit('I'), mb);
  std::filesystem::remove_all(dir);
  std::printf("(checksum %ld)\n", g_sink);
  return 0;
}
