// Storing mails and looking up BIDs: 100,000 mails into 50 boards through the partner's send
// line, then bidexists for 1,000,000 BIDs. Prints mails per second, lookups per second and the
// cost of one store per block of mails, which must not grow with the boards' size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/bid_db.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/accept.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/send.h"
#include "util/time.h"

using namespace velmora;

namespace {

std::deque<std::string> g_in;
int bench_getline(char* buf, int max) {
  if (g_in.empty()) return -1;
  std::string l = g_in.front();
  g_in.pop_front();
  snprintf(buf, size_t(max), "%s", l.c_str());
  return int(strlen(buf));
}
void bench_sendline(const char*) {}

void remove_tree(const std::string& path) {
  std::vector<std::string> entries;
  if (platform::list_dir(path.c_str(), entries)) {
    for (const auto& e : entries) remove_tree(path + "/" + e);
    platform::remove_dir(path.c_str());
  } else {
    platform::remove_file(path.c_str());
  }
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  long mails = argc > 1 ? atol(argv[1]) : 100000;
  long lookups = argc > 2 ? atol(argv[2]) : 1000000;
  const int boards = 50;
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
  cfg().tracelevel = 2;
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
  m.s.fwd = kFwdPartner;
  snprintf(m.s.call, sizeof m.s.call, "DB0AAA");
  m.s.options = 1u << ('R' - 'A');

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
    char bid[16];
    snprintf(bid, sizeof bid, "S%09ld", (i * 7919) % (mails * 2));
    found += bidexists(bid);
  }
  double lt = seconds_since(start);
  printf("bidexists: %ld lookups, %ld found, %.0f lookups per second (%u records)\n", lookups,
         found, double(lookups) / lt, bidcount());
  platform::set_clock(nullptr);
  platform::change_dir("/tmp");
  remove_tree(dir);
  return 0;
}
