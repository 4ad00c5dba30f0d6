// Routing and queueing: 100,000 mails (personal mails for the partners' mailboxes, and
// bulletins for twelve regional areas, each served by three or four partners) routed over 22
// partners and queued; a 23rd partner (the table holds 23 in effect) has a queue of 10,000
// entries that is drained as a forward session drains it, one entry taken and removed at a
// time. Prints mails and entries per second and the cost per mail in blocks: the goal is
// linear cost, the last block costing what the first did.
#include "forward/routing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/config.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "kernel/kernel_settings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "util/time.h"

using namespace velmora;

namespace {

using bench_util::remove_tree;
using bench_util::seconds_since;

constexpr int kPartners = 22;  // and the partner of the drained queue: 23 in effect
constexpr int kAreas = 12;

// Builds a distinct call of six characters for each partner: 0 gives DB0PAA, 21 gives DB1PCV. The
// fixed length matters, as route_and_queue() counts queue entries by dividing by seven.
std::string partner(int i) {
  char c[8];
  snprintf(c, sizeof c, "DB%dP%c%c", i % 10, 'A' + i / 10, 'A' + i % 26);
  return c;
}

// 23 partners, each with its own call, a mailbox behind it and two of the areas.
std::string fwd_text() {
  std::string t;
  for (int i = 0; i < kPartners; ++i) {
    t += partner(i) + " - " + partner(i) + "\n";
    char box[8];
    // The same pattern as the personal mails' address in route_and_queue(); the two must stay
    // alike, or those mails name a mailbox that stands behind no partner.
    snprintf(box, sizeof box, "DC%dQ%c%c", i % 10, 'A' + i / 10, 'A' + i % 26);
    // The offset of 5 gives each partner two different areas: partner 0 gets AREA0 and AREA5.
    // AREA0 is thus served by partners 0, 7, 12 and 19, AREA10 by 5, 10 and 17.
    t += std::string(" ") + box + " AREA" + std::to_string(i % kAreas) + " AREA" +
         std::to_string((i + 5) % kAreas) + "\n";
  }
  // This partner gets neither an area nor a mailbox that route_and_queue() addresses, which keeps
  // its queue for drain().
  t += "DB0DRN - DB0DRN\n DB0DRX\n";
  return t;
}

void write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  fputs(text.c_str(), f);
  fclose(f);
}

void route_and_queue(long mails) {
  printf("routing and queueing %ld mails over %d partners\n", mails, kPartners);
  printf("%12s %14s %10s\n", "mails", "us per mail", "entries");
  // Ten blocks, or one mail per block below ten mails, which also keeps the modulo below from
  // dividing by zero. With 1,005 mails a block is 100 and the last 5 count in the total alone.
  const long block = mails >= 10 ? mails / 10 : 1;
  route_env_t env;
  long entries = 0, routed = 0;
  auto start = std::chrono::steady_clock::now();
  auto blockstart = start;
  for (long i = 0; i < mails; ++i) {
    header_t h;
    const bool personal = i % 2 == 0;
    char name[8];
    // The mask keeps 28 bits, seven hex digits, so the name fits its eight bytes with the
    // terminator: 255 becomes 00000FF.
    snprintf(name, sizeof name, "%07lX", i & 0xFFFFFFFL);
    const char* board;
    // Declared outside the branches because board points into it for personal mails and is still
    // used when the mail is queued.
    char dest[8];
    if (personal) {
      // Personal mails have even i, so i % 22 would reach just the even partners. Halving first
      // reaches all 22: mail 6 gives p = 3 and the mailbox DC3QAD.
      int p = int(i / 2 % kPartners);
      snprintf(dest, sizeof dest, "DL%ldAB", i % 10);
      snprintf(h.at, sizeof h.at, "DC%dQ%c%c", p % 10, 'A' + p / 10, 'A' + p % 26);
      board = dest;
      h.usermail = 1;
    } else {
      snprintf(dest, sizeof dest, "ALL");
      // Halved for the same reason: mail 25 goes to AREA0, mail 27 to AREA1.
      snprintf(h.at, sizeof h.at, "AREA%ld", i / 2 % kAreas);
      board = "ALL";
    }
    h.size = int32_t(500 + i % 3000);
    int r = weiterleiten(0, dest, h, env);
    if (r == kRoutePartners) ++routed;
    // An entry is a six-character call and a blank, the form drain() writes as "DB0DRN ", so 14
    // characters make two entries.
    entries += strlen(h.fwdline) / 7;
    fwd_mail_t m;
    m.board = board;
    m.name = name;
    m.hdr = &h;
    add_fwdfile(m, nullptr, 0, false);
    if ((i + 1) % block == 0) {
      printf("%12ld %14.1f %10ld\n", i + 1, seconds_since(blockstart) * 1e6 / double(block),
             entries);
      // Restarted after the printf, so that the output is not charged to the next block; the total
      // time does include it.
      blockstart = std::chrono::steady_clock::now();
    }
  }
  double s = seconds_since(start);
  printf("routed %ld of %ld, %ld queue entries: %.0f mails per second\n", routed, mails, entries,
         double(mails) / s);
}

// Fills the queue untimed, with a mail file on disk for each entry, then times taking and
// removing. Both loops address DB0DRN, which fwd_text() must have defined.
void drain(long n) {
  printf("draining a queue of %ld entries, one taken and removed at a time\n", n);
  platform::make_dir("info/bench");
  for (long i = 0; i < n; ++i) {
    char name[8];
    snprintf(name, sizeof name, "%07lX", i & 0xFFFFFFFL);
    std::string lower = name;
    for (auto& c : lower) c = char(tolower(c));
    write("info/bench/" + lower, "BENCH < DL1ABC @ DB0DRX\r\nDB0DRN ......\r\n.\r\ntitle\r\n");
    header_t h;
    h.size = 100;
    // The partner is set by hand, so these mails go to the queue without being routed.
    snprintf(h.fwdline, sizeof h.fwdline, "DB0DRN ");
    fwd_mail_t m;
    m.board = "BENCH";
    m.name = name;
    m.hdr = &h;
    add_fwdfile(m, nullptr, 0, false);
  }
  printf("%12s %14s\n", "entries", "us per entry");
  const long block = n >= 10 ? n / 10 : 1;
  // A copy of the counters, so that the differences printed at the end cover the draining and not
  // the filling before it.
  const auto before = fwd_queue_stats();
  auto start = std::chrono::steady_clock::now();
  auto blockstart = start;
  double first = 0, last = 0;
  long taken = 0;
  std::vector<std::string> out;
  while (getfwdlistentry("DB0DRN", 'i', 1, out) == 1) {
    // A failed removal ends the loop; otherwise the same entry could be taken again without end.
    // The count printed at the end then falls short of n.
    if (delfwdlistentry("DB0DRN", out[0].c_str()) != 0) break;
    // Emptied after each removal, so out[0] comes from the latest call.
    out.clear();
    if (++taken % block == 0) {
      double us = seconds_since(blockstart) * 1e6 / double(block);
      // With 10,000 entries a block is 1,000: first is the cost of entries 1 to 1,000, last that
      // of 9,001 to 10,000. A ratio near 1 means linear cost, while a cost growing with the
      // queue's length would make the first block the dearer one.
      if (taken == block) first = us;
      last = us;
      printf("%12ld %14.1f\n", taken, us);
      blockstart = std::chrono::steady_clock::now();
    }
  }
  double s = seconds_since(start);
  printf(
      "drained %ld of %ld: %.0f entries per second; last block / first block %.2f; "
      "%lu whole-file reads, %lu compactions\n",
      taken, n, double(taken) / s, first > 0 ? last / first : 0.0,
      fwd_queue_stats().file_scans - before.file_scans,
      fwd_queue_stats().compactions - before.compactions);
  printf("goal: linear cost, the last block costing what the first did\n");
}

}  // namespace

// Takes the number of mails and then the queue's length as optional arguments. Everything runs in
// a temporary directory, where the boards and partners must be set up before the two measurements.
int main(int argc, char** argv) {
  long mails = argc > 1 ? atol(argv[1]) : 100000;
  long queue = argc > 2 ? atol(argv[2]) : 10000;
  char dir[] = "/tmp/velmora_bench_routingXXXXXX";
  if (!mkdtemp(dir)) return 1;
  platform::change_dir(dir);
  for (const char* d : {"trace", "fwd", "info", "user"}) platform::make_dir(d);
  platform::manual_clock clk;
  clk.wall = 1766577600;
  platform::set_clock(&clk);
  time_reset_for_tests();
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0CALL");
  snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0CALL.#LOCAL.USA.NOAM");
  snprintf(cfg().infopath, sizeof cfg().infopath, "info");
  snprintf(cfg().userpath, sizeof cfg().userpath, "user");
  kernel_settings().tracelevel = 2;
  write("bulletin.vel", "all 30 1\nbench 30 1\n");
  readtree("info");
  { hadr_files first; }
  fwd_install(fwd_parse(fwd_text(), nullptr));
  route_and_queue(mails);
  drain(queue);
  platform::set_clock(nullptr);
  // Leaves the temporary directory before it is removed.
  platform::change_dir("/tmp");
  remove_tree(dir);
  return 0;
}
