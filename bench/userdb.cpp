// User database figures: creating 100,000 users, then looking them up (without the one-record
// cache), with lookups per second, the disk reads per lookup and the file sizes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "config/config.h"
#include "db/user_db.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/fs.h"

namespace {

using bench_util::seconds_since;

using velmora::user_t;

// Must not exceed the 158,184 distinct calls that `call_of` can form with a single digit.
constexpr int kUsers = 100000;

// `out` needs room for 8 bytes. The last letter changes fastest: 0 gives QX1AAA, 700 gives QX1BAY,
// and 17576 moves on to QX2AAA.
void call_of(int i, char* out) {
  // QX + digit + three letters: 9 x 17576 distinct calls.
  snprintf(out, 8, "QX%d%c%c%c", 1 + i / 17576, 'A' + i / 676 % 26, 'A' + i / 26 % 26,
           'A' + i % 26);
}

struct results_t {
  double create_s = 0, lookup_s = 0, miss_s = 0;
  int found = 0;
};
// The task function receives only a `char*`, so its figures reach `main` through this global, read
// after `maintask` returns.
results_t g_res;

void bench_task(char*) {
  char call[8];
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kUsers; ++i) {
    call_of(i, call);
    user_t u;
    velmora::loaduser(call, u, true);
  }
  g_res.create_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  // 7919 shares no factor with 100,000, so the product modulo `kUsers` visits each created call
  // exactly once. The largest product, about 792 million, still fits an int.
  for (int i = 0; i < kUsers; ++i) {
    // Every second call in a scattered order, so the cache never serves one.
    call_of((i * 7919) % kUsers, call);
    // Clearing happens inside the timed loop, so its cost is part of the lookup figure.
    velmora::user_cache_clear();
    user_t u;
    g_res.found += velmora::loaduser(call, u, false);
  }
  g_res.lookup_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  // `call_of` never produces the prefix QY, so these calls were not created above. The names
  // repeat after 3380 rounds, when digit and letters are all back at their start.
  for (int i = 0; i < kUsers / 10; ++i) {
    snprintf(call, sizeof call, "QY%d%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
    user_t u;
    velmora::loaduser(call, u, false);
  }
  g_res.miss_s = seconds_since(t0);
  velmora::stopstate().stopreq = true;
  velmora::stopstate().stopped = true;
}

}  // namespace

int main() {
  std::string dir = std::filesystem::temp_directory_path() / "velmora-bench-userdb";
  // Users left by an interrupted run would otherwise already exist in the creation pass.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/trace");
  // Relative file names resolve in the temporary directory from here on, so this comes before the
  // task starts.
  velmora::platform::change_dir(dir.c_str());
  velmora::kernel_settings().tracelevel = 2;
  velmora::maintask(bench_task, "bench");
  int64_t users = velmora::platform::file_size(velmora::kUsersFile);
  int64_t hash = velmora::platform::file_size(velmora::kUserHashFile);
  printf("users created:      %d in %.2f s (%.0f per second)\n", kUsers, g_res.create_s,
         kUsers / g_res.create_s);
  printf("lookups (no cache): %d found in %.2f s (%.0f per second)\n", g_res.found, g_res.lookup_s,
         kUsers / g_res.lookup_s);
  printf("unknown calls:      %d in %.2f s (%.0f per second)\n", kUsers / 10, g_res.miss_s,
         (kUsers / 10) / g_res.miss_s);
  printf("chain length:       %.2f records per hash head on average\n",
         double(kUsers) / velmora::kUserHashEntries);
  // Calculated, not measured: a hit is taken to read half a chain on average, so a chain of 2
  // records would give 1 + 1 = 2.00.
  printf("disk reads/lookup:  1 hash head + about %.2f records\n",
         1.0 + double(kUsers) / velmora::kUserHashEntries / 2);
  printf("users4.vel:         %lld bytes\nuserh2.vel:         %lld bytes\n",
         static_cast<long long>(users), static_cast<long long>(hash));
  std::filesystem::remove_all(dir);
  // A single created user that was not found makes the exit status 1.
  return g_res.found == kUsers ? 0 : 1;
}
