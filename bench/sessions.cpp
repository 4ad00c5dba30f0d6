// Sessions over TCP: the real program on a temporary home, 70 users logged in at once over
// telnet, each giving 200 commands (TIME and the USERS listing in turn). Prints commands per
// second, the latency from a command's Return to the next prompt (p50, p99), the mailbox's
// processor time and its resident memory after a warm-up round and after the measured round.
// Then the long answers: the 70 users read a 50 kB bulletin at once, five times each, with a
// TIME after every reading; prints the MB/s delivered, the latency of the readings and the
// latency of the short commands given meanwhile.
//
// Every user connects from a loopback address of its own (127.0.0.11 and up), as users on the
// air come from hosts of their own: the mailbox takes only a few logins at once per address.
//
// The program is VELMORA_BIN, or velmora beside the bench directory.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tcp_station.h"

namespace {

using bench_tcp::clk;
using bench_tcp::user_t;
constexpr int kUsers = 70;
constexpr int kCommands = 200;
constexpr const char* kPrompt = "(DL1ABC)-->";
constexpr int kLongReads = 5;
constexpr int kMailLines = 850;  // of 59 characters and CR LF: 50 kB

int g_port = 0;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(clk::now().time_since_epoch())
      .count();
}

std::atomic<int64_t> g_first{INT64_MAX}, g_last{0};

// User i connects from a loopback address of its own, 127.0.0.11 and up.
bool login(user_t& u, int i) {
  return u.login(g_port, "DL1ABC-" + std::to_string(i % 16), "bench-pw", 11 + i, kPrompt);
}

bool run_user(int i, std::vector<double>& lat) {
  user_t u;
  if (!login(u, i)) return false;
  int64_t start = now_us(), seen = g_first.load();
  while (start < seen && !g_first.compare_exchange_weak(seen, start)) {
  }
  for (int k = 0; k < kCommands; ++k) {
    u.got.clear();
    auto t0 = clk::now();
    u.line(k % 2 ? "USERS" : "TIME");
    if (!u.read_until(kPrompt, 10000)) return false;
    lat.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  int64_t end = now_us(), last = g_last.load();
  while (end > last && !g_last.compare_exchange_weak(last, end)) {
  }
  u.line("QUIT");
  u.read_until("\x01", 3000);  // until the mailbox closes
  return true;
}

long proc_cpu_ms(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close_paren = s.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t p = close_paren + 2;
  while (p < s.size()) {
    size_t q = s.find(' ', p);
    fields.push_back(s.substr(p, q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  if (fields.size() < 13) return 0;
  long ticks = atol(fields[11].c_str()) + atol(fields[12].c_str());
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

long proc_rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, rss = 0;
  f >> pages >> rss;
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

struct round_t {
  std::vector<double> lat;
  int ok = 0;
  double seconds = 0;
};

// The long answers' round: readings of the bulletin and the short commands between them.
struct long_round_t {
  std::vector<double> reads, shorts;
  size_t bytes = 0;
  int ok = 0;
  double seconds = 0;
};

// Stores the bulletin the long round reads: SB ALL, a title, the text, /EX.
bool send_bulletin() {
  user_t u;
  if (!login(u, kUsers)) return false;
  u.got.clear();
  u.line("SB ALL");
  if (!u.read_until(": ", 10000)) return false;
  u.line("Bench bulletin");
  if (!u.read_until("/EX", 10000)) return false;
  std::string text;
  char buf[80];
  for (int i = 0; i < kMailLines; ++i) {
    snprintf(buf, sizeof buf, "Bench line %05d with words enough to make it sixty chars.\r\n", i);
    text += buf;
  }
  text += "/EX\r\n";
  (void)::send(u.fd, text.data(), text.size(), MSG_NOSIGNAL);
  u.got.clear();
  if (!u.read_until(")-->", 30000)) return false;
  u.line("QUIT");
  u.read_until("\x01", 3000);
  return true;
}

bool run_reader(int i, std::vector<double>& reads, std::vector<double>& shorts, size_t& bytes) {
  user_t u;
  if (!login(u, i)) return false;
  int64_t start = now_us(), seen = g_first.load();
  while (start < seen && !g_first.compare_exchange_weak(seen, start)) {
  }
  for (int k = 0; k < kLongReads; ++k) {
    u.got.clear();
    auto t0 = clk::now();
    u.line("READ ALL 1");
    // The text itself holds no prompt: the answer is whole when the prompt follows it.
    if (!u.read_until("Bench line 00849", 30000) || !u.read_until(")-->", 30000)) return false;
    reads.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    bytes += u.got.size();
    u.got.clear();
    t0 = clk::now();
    u.line("TIME");
    if (!u.read_until(")-->", 10000)) return false;
    shorts.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  int64_t end = now_us(), last = g_last.load();
  while (end > last && !g_last.compare_exchange_weak(last, end)) {
  }
  u.line("QUIT");
  u.read_until("\x01", 3000);
  return true;
}

long_round_t run_long_round() {
  long_round_t r;
  std::vector<std::vector<double>> reads(kUsers), shorts(kUsers);
  std::vector<size_t> bytes(kUsers, 0);
  std::vector<char> ok(kUsers, 0);
  g_first = INT64_MAX;
  g_last = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i) {
    threads.emplace_back([i, &reads, &shorts, &bytes, &ok] {
      size_t k = size_t(i);
      ok[k] = run_reader(i, reads[k], shorts[k], bytes[k]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUsers; ++i) {
    size_t k = size_t(i);
    r.reads.insert(r.reads.end(), reads[k].begin(), reads[k].end());
    r.shorts.insert(r.shorts.end(), shorts[k].begin(), shorts[k].end());
    r.bytes += bytes[k];
  }
  r.ok = int(std::count(ok.begin(), ok.end(), 1));
  r.seconds = g_last > g_first ? double(g_last - g_first) / 1e6 : 0.0;
  std::sort(r.reads.begin(), r.reads.end());
  std::sort(r.shorts.begin(), r.shorts.end());
  return r;
}

round_t run_round() {
  round_t r;
  std::vector<std::vector<double>> lat(kUsers);
  std::vector<char> ok(kUsers, 0);
  g_first = INT64_MAX;
  g_last = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i)
    threads.emplace_back([i, &lat, &ok] { ok[size_t(i)] = run_user(i, lat[size_t(i)]); });
  for (auto& t : threads) t.join();
  for (auto& v : lat) r.lat.insert(r.lat.end(), v.begin(), v.end());
  r.ok = int(std::count(ok.begin(), ok.end(), 1));
  r.seconds = double(g_last - g_first) / 1e6;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = bench_tcp::program(argv[0]);
  if (bin.empty()) {
    fprintf(stderr, "no program found (set VELMORA_BIN)\n");
    return 1;
  }
  bench_tcp::station_t station;
  if (!station.start(bin, {{"init.vel",
                            "boxaddress QX0BOX.#LOCAL.USA.NOAM\r\nsysopcall QX0SYS\r\n"
                            "disable 0\r\nmycall QX0BOX\r\n"}})) {
    fprintf(stderr, "the program did not start\n");
    return 1;
  }
  g_port = station.port();
  const pid_t pid = station.pid();
  // The user gets a login password at the sysop console.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (!station.type("DL1ABC\nALTER PW bench-pw\nQUIT\n", 1500)) return 1;

  round_t warm = run_round();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  long rss_before = proc_rss_kb(pid);
  long cpu0 = proc_cpu_ms(pid);
  round_t r = run_round();
  long cpu = proc_cpu_ms(pid) - cpu0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  long rss_after = proc_rss_kb(pid);
  bool stored = send_bulletin();
  long_round_t lr = stored ? run_long_round() : long_round_t{};
  long rss_long = proc_rss_kb(pid);
  station.stop();

  std::sort(r.lat.begin(), r.lat.end());
  printf("sessions over TCP: %d users x %d commands (TIME and USERS in turn), the real program\n",
         kUsers, kCommands);
  printf("  users served:      %d of %d (warm-up round: %d)\n", r.ok, kUsers, warm.ok);
  printf("  commands:          %zu in %.2f s = %.0f commands/s\n", r.lat.size(), r.seconds,
         r.seconds > 0 ? double(r.lat.size()) / r.seconds : 0.0);
  printf("  latency:           p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 below 20 ms)\n",
         bench_tcp::percentile(r.lat, 0.50), bench_tcp::percentile(r.lat, 0.99),
         r.lat.empty() ? 0.0 : r.lat.back());
  printf("  mailbox CPU time:  %ld ms for the round (%.0f us per command)\n", cpu,
         r.lat.empty() ? 0.0 : double(cpu) * 1000 / double(r.lat.size()));
  printf("  resident memory:   %ld kB after the warm-up round, %ld kB after the measured round\n",
         rss_before, rss_after);
  printf("long answers: %d users x %d readings of a 50 kB bulletin at once, a TIME after each\n",
         kUsers, kLongReads);
  printf("  users served:      %d of %d%s\n", lr.ok, kUsers,
         stored ? "" : " (bulletin not stored)");
  printf("  delivered:         %.1f MB in %.2f s = %.1f MB/s\n", double(lr.bytes) / 1e6, lr.seconds,
         lr.seconds > 0 ? double(lr.bytes) / 1e6 / lr.seconds : 0.0);
  printf("  reading latency:   p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
         bench_tcp::percentile(lr.reads, 0.50), bench_tcp::percentile(lr.reads, 0.99),
         lr.reads.empty() ? 0.0 : lr.reads.back());
  printf("  short commands:    p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 below 20 ms)\n",
         bench_tcp::percentile(lr.shorts, 0.50), bench_tcp::percentile(lr.shorts, 0.99),
         lr.shorts.empty() ? 0.0 : lr.shorts.back());
  printf("  resident memory:   %ld kB after the long answers\n", rss_long);
  return r.ok == kUsers && lr.ok == kUsers ? 0 : 1;
}
