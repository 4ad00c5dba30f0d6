// Purge and reorganisation of a store of 100,000 mails: 50 bulletin boards of 2,000 mails of
// ages from 0 to 80 days, every tenth with a lifetime of 30 days (so fewer expire than the
// guard of a whole purge allows) and every ninth erased, their BIDs and the check list. Prints the
// time and the mails per second of the whole purge and then of the full reorganisation of what is
// left.
#include "sched/purge.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "sched/reorg.h"
#include "session/check_list.h"
#include "session/session.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "util/mailname.h"
#include "util/time.h"

using namespace velmora;

namespace {

using bench_util::seconds_since;

constexpr int kBoards = 50;
constexpr int kPerBoard = 2000;
// 1767225600 is the start of 1 January 2026 in UTC, so this is 10 February. main() sets the manual
// clock to it and make_store() counts the ages back from it; with two different values the ages
// would shift against the lifetimes.
constexpr int64_t kNow = 1767225600 + 40 * 86400;  // February 2026

// Derives the count from the size of each board's index, so a mail with an erase mark still counts
// as long as its record is there. The paths are relative: the working directory must be the
// bench's home.
long count_records() {
  long n = 0;
  for (int b = 0; b < kBoards; ++b) {
    std::string p = "info/b" + std::to_string(b) + "/list.vel";
    n += long(platform::file_size(p.c_str()) / kIndexRecordSize);
  }
  return n;
}

// The store on disk: names in arrival order across boards, as a station stores them.
void make_store() {
  // Each board's index is gathered in memory and written in one go after the loop, since
  // consecutive mails go to different boards.
  std::vector<std::string> index(kBoards), check;
  std::string bulletins;
  mailname_seq_t seq;
  for (int i = 0; i < kBoards * kPerBoard; ++i) {
    int b = i % kBoards;
    // The mails lie 69.12 s apart: mail 0 is 80 days old, mail 50,000 is 40 days old, the last
    // about a minute. The product is formed in 64 bits because 99,999 * 6,912,000 would overflow
    // an int.
    vtime_t t = vtime_t(kNow - 80 * 86400 + int64_t(i) * (80 * 86400) / (kBoards * kPerBoard));
    std::string name(mailname_next(seq, t));
    header_t h;
    h.type = 'B';
    snprintf(h.from, sizeof h.from, "N1ABC");
    snprintf(h.at, sizeof h.at, "WW");
    snprintf(h.bid, sizeof h.bid, "%06dN1ABC", i);
    snprintf(h.title, sizeof h.title, "bulletin %d", i);
    // 50 is a multiple of 10, so the short lifetime falls on whole boards: 1, 11, 21, 31 and 41.
    // About 6,250 of their 10,000 mails are older than 30 days. The erase mark's step of 9 shares
    // no factor with 50 and so reaches every board.
    h.lifetime = int16_t(i % 10 == 1 ? 30 : 999);
    h.erasemark = i % 9 == 0 ? 'E' : 0;
    std::string board = "B" + std::to_string(b);
    index_t r = index_from_header(h, name.c_str(), board.c_str());
    char rec[kIndexRecordSize];
    index_encode(r, rec);
    index[size_t(b)].append(rec, size_t(kIndexRecordSize));
    bulletins.append(rec, size_t(kIndexRecordSize));
    std::string dir = "info/b" + std::to_string(b);
    std::string lname = name;
    // The file gets its name in lower case, while the index record and the BID entry take it as
    // generated. The cast is needed because tolower is undefined for negative char values.
    for (auto& c : lname) c = char(tolower(static_cast<unsigned char>(c)));
    FILE* f = fopen((dir + "/" + lname).c_str(), "wb");
    fprintf(f, "N1ABC > %s @ WW $%s\r\n\r\n\r\nbulletin %d\r\ntext\r\n", board.c_str(), h.bid, i);
    fclose(f);
    bidrein(h.bid, (board + "/" + name).c_str());
  }
  for (int b = 0; b < kBoards; ++b) {
    FILE* f = fopen(("info/b" + std::to_string(b) + "/list.vel").c_str(), "wb");
    fwrite(index[size_t(b)].data(), 1, index[size_t(b)].size(), f);
    fclose(f);
  }
  FILE* f = fopen(kCheckFile, "wb");
  fwrite(bulletins.data(), 1, bulletins.size(), f);
  fclose(f);
}

}  // namespace

int main() {
  std::string home =
      (std::filesystem::temp_directory_path() / "velmora-bench-purge-XXXXXX").string();
  // mkdtemp replaces the X's inside home itself, so home then holds the real path for the cleanup
  // at the end.
  if (!mkdtemp(home.data())) return 1;
  platform::change_dir(home.c_str());
  std::filesystem::create_directories("msg");
  std::filesystem::create_directories("trace");
  std::filesystem::create_directories("temp");
  std::filesystem::create_directories("user");
  // The working directory has already changed, so a relative VELMORA_SOURCE_DIR would be looked up
  // under the temporary home.
  const char* src = getenv("VELMORA_SOURCE_DIR");
  std::string data = std::string(src ? src : VELMORA_BENCH_SOURCE_DIR) + "/data/msg/messages.gb";
  std::filesystem::copy_file(data, "msg/messages.gb");
  msg_search();
  platform::manual_clock clock;
  clock.wall = kNow;
  clock.mono = 1000000;
  // Mail ages follow this clock, which the bench leaves standing at kNow; the printed durations
  // come from steady_clock and are real time.
  platform::set_clock(&clock);
  time_reset_for_tests();
  snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0BBS.#LOCAL.USA.NOAM");
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BBS");
  kernel_settings().summertime = 0;
  kernel_settings().tracelevel = 1;
  std::string tree = "; bench\n";
  for (int b = 0; b < kBoards; ++b) {
    std::filesystem::create_directories("info/b" + std::to_string(b));
    tree += "b" + std::to_string(b) + " 80 1\n";
  }
  FILE* bf = fopen("bulletin.vel", "w");
  fputs(tree.c_str(), bf);
  fclose(bf);
  userinit();
  bidinit();
  readtree("info");
  // The job runs as a sysop session of its own would.
  session_t* s = new session_t();
  task_t task;
  kernel_internal::current_mut().task = &task;
  kernel_internal::current_mut().session = s;
  kernel_internal::current_mut().user = &s->user;
  s->sysop = 1;
  msess().sysop = 1;

  auto t0 = std::chrono::steady_clock::now();
  make_store();
  long before = count_records();
  printf("store: %ld mails in %d boards made in %.1f s\n", before, kBoards, seconds_since(t0));

  t0 = std::chrono::steady_clock::now();
  mbpurge(nullptr);
  double purge_s = seconds_since(t0);
  long after = count_records();
  printf("purge: %ld mails looked at, %ld removed, in %.2f s: %.0f mails/s\n", before,
         before - after, purge_s, double(before) / purge_s);

  t0 = std::chrono::steady_clock::now();
  char letters[] = "";
  reorg(letters);
  double reorg_s = seconds_since(t0);
  printf("reorg: %ld mails (indexes, check list, BIDs) in %.2f s: %.0f mails/s\n", after, reorg_s,
         double(after) / reorg_s);

  // The current context points at s and at the local task, so it is cleared before s is deleted
  // and task goes out of scope.
  kernel_internal::current_mut() = current_t{};
  delete s;
  platform::set_clock(nullptr);
  std::filesystem::remove_all(home);
  // Success needs a purge that removed some mails but not all of them; otherwise neither rate
  // would mean anything.
  return after > 0 && after < before ? 0 : 1;
}
