// Listing costs by board size: DIR of a whole board, its last 20 mails, READ of a mail in the
// middle, and CHECK of the newest 20 entries and of the whole list. The last 20 and READ by
// number should cost the same at 50,000 mails as at 50.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/current.h"
#include "platform/fs.h"
#include "store/board_tree.h"
#include "session/check_list.h"
#include "session/listing.h"
#include "session/read.h"
#include "session/reading_deps.h"

using namespace velmora;
using bench_clock = std::chrono::steady_clock;

namespace {

long g_chars = 0;  // console output is counted, not printed

// The helpers are referenced here so that the real ones are linked in.
void* const kHelpers[] = {reinterpret_cast<void*>(&getoptions),
                          reinterpret_cast<void*>(&applyoptions), reinterpret_cast<void*>(&ms),
                          reinterpret_cast<void*>(static_cast<int (*)(char*)>(&callok)),
                          reinterpret_cast<void*>(&time2fname),
                          reinterpret_cast<void*>(&xunlink), reinterpret_cast<void*>(&xrename)};

// Builds the index line of mail i. The printf widths pad each column, so records stay equally long
// while no value outgrows its width: "B100000" fills 7 of its 12 places.
std::string record(const std::string& name, int i) {
  char buf[200];
  snprintf(buf, sizeof buf, "%-7s<%-6s>%-8s~%-6s@%-6s$%-12s#%3d%%", name.c_str(), "QX0ABC",
           "ALL", "", "WW", ("B" + std::to_string(i)).c_str(), 30);
  std::string r = buf;
  r += std::string(dezasc(3, 2)) + std::string(dezasc(100, 3)) + "|B!!!!!!!!!!!!!!!-";
  // Padding first and cutting at 48 afterwards fills the title column for any i: "Bulletin number
  // 7" has 17 characters and keeps 31 of the spaces.
  r += (("Bulletin number " + std::to_string(i)) + std::string(48, ' ')).substr(0, 48) + "\r\n";
  return r;
}

// Builds info/all with n index records and one mail file in the middle; returns its number.
long make_board(long n) {
  // The previous size left its board here. The path is relative, so main must already have changed
  // into its temporary directory.
  std::filesystem::remove_all("info");
  std::filesystem::create_directories("info/all");
  std::ofstream idx("info/all/list.vel", std::ios::binary);
  std::ofstream chk("check.vel", std::ios::binary);
  std::ofstream num("checknum.vel", std::ios::binary);
  // Mails lie 8 s apart, starting 20 days back. Mail 100,000 comes 800,000 s later, about 9 days,
  // so none is dated in the future.
  vtime_t base = clock_now() - 86400 * 20;
  long middle = n / 2 + 1;
  for (long i = 1; i <= n; ++i) {
    std::string name(time2fname(base + vtime_t(i) * 8));
    std::string r = record(name, int(i));
    idx << r;
    chk << r;
    // Two bytes per mail, low byte first: 300 is written as 2C 01.
    num << char(i & 0xFF) << char((i >> 8) & 0xFF);
    if (i == middle) {
      // The mail file gets the lower-case name; the record was built before, so the index keeps
      // the name as time2fname gave it.
      for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
      std::ofstream m("info/all/" + name, std::ios::binary);
      m << "ALL < QX0ABC @WW $B1 #030 030 |B!!!!!!!!!!!!!!! \r\n" << std::string(168, '.')
        << "\r\n" << std::string(252, '.') << "\r\nBulletin\r\n\r\nText of the bulletin\r\n";
    }
  }
  // The streams close on return and write out what they still buffer, so main reads complete
  // files.
  return middle;
}

// Mean microseconds per call. One pair of clock readings spans all runs, so their cost is shared
// out; the first, cold run counts too.
template <typename F>
double timed(int reps, F&& body) {
  const auto t0 = bench_clock::now();
  for (int r = 0; r < reps; ++r) body();
  return std::chrono::duration<double, std::micro>(bench_clock::now() - t0).count() / reps;
}

}  // namespace

int main() {
  (void)kHelpers;
  // mkdtemp replaces the X's in place, so dir holds the real name afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  platform::change_dir(dir.c_str());
  std::filesystem::create_directories("trace");
  std::filesystem::create_directories("msg");
  std::filesystem::path src = std::filesystem::path(__FILE__).parent_path().parent_path();
  std::filesystem::copy_file(src / "data/msg/messages.gb", "msg/messages.gb");
  msg_search();
  auto* s = new session_t();
  // The timed calls take no session argument, so it is handed over through the current record,
  // which then points into s.
  kernel_internal::current_mut().session = s;
  kernel_internal::current_mut().user = &s->user;
  strcpy(s->call, "QX0ME");
  s->user.opts[0] = optbit('A') | optbit('E') | optbit('D') | optbit('W') | optbit('Z');
  s->user.opts[4] = optbit('A') | optbit('W');
  s->user.opts[6] = optbit('W');
  config_t& c = const_cast<config_t&>(cfg());
  strcpy(c.infopath, "info");
  output_devices_t dev;
  dev.console = [](int) { ++g_chars; };
  set_output_devices(dev);

  std::printf("%8s %14s %14s %14s %14s %14s\n", "mails", "DIR all us", "DIR -20 us",
              "READ mid us", "CHECK 20 us", "CHECK all us");
  double base20 = 0, baseread = 0, top20 = 0, topread = 0;
  for (long n : {50L, 500L, 5000L, 50000L, 100000L}) {
    long middle = make_board(n);
    boardtree_reset();
    readtree("info");
    std::string lastmain;
    // The range 1 to -1 asks for the whole board, 0 to 20 for the last 20 mails. The session
    // outlives each call, so every field is set anew.
    auto dir_range = [&](int32_t first, int32_t last) {
      s->rangefirst = first;
      s->rangelast = last;
      s->listsince = 0;
      s->optkind = 0;
      listboard("ALL", true, "", lastmain);
    };
    int reps = n >= 50000 ? 1 : 5;
    // Not measured at 100,000 mails; the 0 in that row means skipped.
    double all = n <= 50000 ? timed(reps, [&] { dir_range(1, -1); }) : 0;
    double last20 = timed(200, [&] { dir_range(0, 20); });
    double rd = timed(200, [&] {
      char line[40];
      // Only the middle mail has a file, so READ asks for that number: "ALL 26" at 50 mails.
      snprintf(line, sizeof line, "ALL %ld", middle);
      (void)mbread(line, false);
    });
    double chk20 = timed(200, [&] {
      s->rangefirst = 1;
      s->rangelast = 20;
      s->options = optbit('W');
      mbcheck("", 0);
    });
    double chkall = timed(reps, [&] {
      s->rangefirst = 1;
      s->rangelast = -1;
      mbcheck("", 0);
    });
    if (n == 50) {
      base20 = last20;
      baseread = rd;
    }
    // Overwritten at each size, so after the loop these hold the 100,000-mail figures.
    top20 = last20;
    topread = rd;
    std::printf("%8ld %14.0f %14.1f %14.1f %14.1f %14.0f\n", n, all, last20, rd, chk20, chkall);
  }
  // A factor near 1 means the cost does not depend on board size: 10 us growing to 12 us prints
  // x1.20.
  std::printf("growth 50 -> 100000 mails: last 20 x%.2f, READ by number x%.2f\n",
              base20 > 0 ? top20 / base20 : 0.0, baseread > 0 ? topread / baseread : 0.0);
  std::printf("output characters: %ld\n", g_chars);
  // Unhooked before the delete, so the current record does not keep a pointer to a freed session.
  kernel_internal::current_mut().session = nullptr;
  delete s;
  std::filesystem::remove_all(dir);
  return 0;
}
