// Storing mails and looking up BIDs: 100,000 mails into 50 boards through the partner's send
// line, then bidexists for 1,000,000 BIDs. Prints mails per second, lookups per second and the
// cost of one store per block of mails, which must not grow with the boards' size.
// Then the real program over TCP: 1, 10 and 70 telnet users, all logged in first, storing
// bulletins into one board with SB at the same time; mails per second in all and the time of
// one mail from its SB line to the prompt after its confirmation (p50, p99). The program is
// VELMORA_BIN, or velmora beside the bench directory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <latch>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/config.h"
#include "db/bid_db.h"
#include "kernel/kernel_settings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/accept.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/send.h"
#include "tcp_station.h"
#include "util/time.h"

using namespace velmora;

namespace {

using bench_util::remove_tree;
using bench_util::seconds_since;

std::deque<std::string> g_in;
int bench_getline(char* buf, int max) {
  if (g_in.empty()) return -1;
  std::string l = g_in.front();
  g_in.pop_front();
  snprintf(buf, size_t(max), "%s", l.c_str());
  return int(strlen(buf));
}
void bench_sendline(const char*) {}

struct writers_result_t {
  std::vector<double> lat;  // ms per mail, sorted
  long stored = 0, wanted = 0;
  double seconds = 0;
};

// One telnet user storing `mails` bulletins into TEST, each as one SB dialogue.
// The writers start storing together, once all of them are logged in.
void store_as_user(int port, int n, int mails, std::latch& ready, std::vector<double>& lat,
                   long& stored, bench_tcp::clk::time_point& first,
                   bench_tcp::clk::time_point& last) {
  using bench_tcp::clk;
  bench_tcp::user_t u;
  // Each writer from a loopback address of its own, as users on the air.
  bool in = u.login(port, "DL1ABC-" + std::to_string(n % 16), "bench-pw", 11 + n);
  ready.arrive_and_wait();
  if (!in) return;
  for (int k = 0; k < mails; ++k) {
    u.got.clear();
    auto t0 = clk::now();
    if (k == 0) first = t0;
    u.send("SB TEST\r\nBench " + std::to_string(n) + "/" + std::to_string(k) +
           "\r\nA line of text\r\nand another one\r\n/EX\r\n");
    // The confirmation names the board and the mail's number, then the prompt follows.
    if (!u.read_until("TEST (", 30000)) return;
    if (!u.read_until("-->", 30000, u.got.find("TEST ("))) return;
    last = clk::now();
    lat.push_back(std::chrono::duration<double, std::milli>(last - t0).count());
    ++stored;
  }
  u.line("QUIT");
  u.read_until("\x01", 3000);
}

writers_result_t run_writers(const std::string& bin, int writers, int mails) {
  using bench_tcp::clk;
  writers_result_t r;
  bench_tcp::station_t st;
  std::string init =
      "boxaddress QX0BOX.#LOCAL.USA.NOAM\r\nsysopcall QX0SYS\r\ndisable 0\r\nmycall QX0BOX\r\n";
  if (!st.start(bin, {{"init.vel", init}, {"bulletin.vel", "; bench\r\ntest 30 3\r\n"}})) return r;
  st.type("DL1ABC\nALTER PW bench-pw\nQUIT\n", 1500);
  std::vector<std::vector<double>> lat(static_cast<size_t>(writers));
  std::vector<long> stored(static_cast<size_t>(writers), 0);
  std::vector<clk::time_point> first(size_t(writers), clk::time_point::max());
  std::vector<clk::time_point> last(size_t(writers), clk::time_point::min());
  std::vector<std::thread> threads;
  std::latch ready(writers);
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] {
      size_t k = size_t(i);
      store_as_user(st.port(), i, mails, ready, lat[k], stored[k], first[k], last[k]);
    });
  for (auto& t : threads) t.join();
  st.stop();
  clk::time_point a = clk::time_point::max(), b = clk::time_point::min();
  for (int i = 0; i < writers; ++i) {
    size_t k = size_t(i);
    r.lat.insert(r.lat.end(), lat[k].begin(), lat[k].end());
    r.stored += stored[k];
    a = std::min(a, first[k]);
    b = std::max(b, last[k]);
  }
  r.wanted = long(writers) * mails;
  r.seconds = b > a ? std::chrono::duration<double>(b - a).count() : 0;
  std::sort(r.lat.begin(), r.lat.end());
  return r;
}

void tcp_writers(const std::string& bin) {
  if (bin.empty()) {
    printf("writers over TCP: skipped, no program beside the bench (set VELMORA_BIN)\n");
    return;
  }
  printf("writers over TCP: telnet users storing bulletins into one board with SB\n");
  printf("%8s %8s %10s %10s %10s %10s\n", "writers", "mails", "mails/s", "p50 ms", "p99 ms",
         "max ms");
  double single = 0;
  const int runs[][2] = {{1, 1000}, {10, 100}, {70, 20}};
  for (const auto& run : runs) {
    writers_result_t r = run_writers(bin, run[0], run[1]);
    double rate = r.seconds > 0 ? double(r.stored) / r.seconds : 0;
    if (run[0] == 1) single = rate;
    printf("%8d %4ld/%-4ld %10.0f %10.2f %10.2f %10.2f", run[0], r.stored, r.wanted, rate,
           bench_tcp::percentile(r.lat, 0.5), bench_tcp::percentile(r.lat, 0.99),
           r.lat.empty() ? 0.0 : r.lat.back());
    if (run[0] > 1 && single > 0) printf("   %.2f x one writer", rate / single);
    printf("\n");
  }
  printf(
      "goals: one writer at least 200 mails/s with p99 below 20 ms; 10 writers at least\n"
      "half the mails/s of one, p99 below 50 ms\n");
}

}  // namespace

int main(int argc, char** argv) {
  long mails = argc > 1 ? atol(argv[1]) : 100000;
  long lookups = argc > 2 ? atol(argv[2]) : 1000000;
  const int boards = 50;
  // Found before the in-process part changes the working directory.
  const std::string bin = bench_tcp::program(argv[0]);
  char dir[] = "/tmp/velmora_bench_storeXXXXXX";
  if (!mkdtemp(dir)) return 1;
  platform::change_dir(dir);
  platform::make_dir("trace");
  platform::manual_clock clk;
  clk.wall = 1766577600;
  platform::set_clock(&clk);
  time_reset_for_tests();
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0CALL");
  snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0CALL.#LOCAL.USA.NOAM");
  snprintf(cfg().infopath, sizeof cfg().infopath, "info");
  snprintf(cfg().userpath, sizeof cfg().userpath, "user");
  cfg().disable = 0;
  kernel_settings().tracelevel = 2;
  std::string tree;
  for (int b = 0; b < boards; ++b) tree += "b" + std::to_string(b) + " 30 1\n";
  FILE* f = fopen("bulletin.vel", "w");
  fputs(tree.c_str(), f);
  fclose(f);
  bidinit();
  readtree("info");
  store_hooks_t h;
  h.getline = bench_getline;
  h.sendline = bench_sendline;
  set_store_hooks(h);
  mail_ctx_t& m = mctx();
  msess().fwd = kFwdPartner;
  snprintf(msess().call, sizeof msess().call, "DB0AAA");
  msess().sid = 1u << ('R' - 'A');

  printf("storing %ld mails into %d boards\n", mails, boards);
  printf("%12s %14s\n", "mails", "us per store");
  const long block = mails >= 20 ? mails / 10 : 1;
  auto start = std::chrono::steady_clock::now();
  auto blockstart = start;
  long stored = 0;
  for (long i = 0; i < mails; ++i) {
    char line[80];
    snprintf(line, sizeof line, "B%ld @ WW < DL1ABC $S%09ld", i % boards, i);
    g_in = {"Bench mail\n", "Some text of a bulletin\n", "and a second line\n", "\x1a\n"};
    clk.advance_ms(1000);  // a new mail name needs time: 36 names per 4 seconds at most
    m.hdr.type = 'B';
    stored += mbsend(line, false);
    if ((i + 1) % block == 0) {
      printf("%12ld %14.1f\n", i + 1, seconds_since(blockstart) * 1e6 / double(block));
      blockstart = std::chrono::steady_clock::now();
    }
  }
  double st = seconds_since(start);
  printf("stored %ld of %ld: %.0f mails per second\n", stored, mails, double(mails) / st);

  start = std::chrono::steady_clock::now();
  long found = 0;
  for (long i = 0; i < lookups; ++i) {
    char bid[24];
    snprintf(bid, sizeof bid, "S%09ld", (i * 7919) % (mails * 2));
    found += bidexists(bid);
  }
  double lt = seconds_since(start);
  printf("bidexists: %ld lookups, %ld found, %.0f lookups per second (%u records)\n", lookups,
         found, double(lookups) / lt, bidcount());
  platform::set_clock(nullptr);
  platform::change_dir("/tmp");
  remove_tree(dir);
  tcp_writers(bin);
  return 0;
}
