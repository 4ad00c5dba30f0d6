// Sessions over TCP: 70 users logged in at once, each giving 200 commands (a time line and a
// short listing in turn). Prints commands per second, the latency from a command's Return to
// the end of its answer (p50, p99), the mailbox's processor time and its memory before and
// after the run.
//
// The commands are answered by a small session task of this program over the real link layer
// and TCP back end (login, telnet, channel table, logind, byte stream); the full command
// interpreter is not part of these figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "kernel/kernel_internal.h"
#include "kernel/task.h"
#include "kernel/watchdog.h"
#include "link/l2.h"
#include "link/link_config.h"
#include "platform/net.h"
#include "util/time.h"

using namespace velmora;

namespace {

using clk = std::chrono::steady_clock;
constexpr int kUsers = 70;
constexpr int kCommands = 200;

std::atomic<int> g_finished{0};
int g_port = 0;
bool g_first_done = false;

void put(const std::string& s) {
  for (char c : s) l2_putc(c);
}

// The session: a prompt, then TIME and L answered until the user says BYE.
void bench_session(char* arg) {
  l2_attach();
  std::string call = arg;
  call = call.substr(0, call.find(' '));
  put(call + " de N0BOX>\r");
  char line[100];
  for (;;) {
    l2_getline(line, 80, 1);
    std::string cmd = line;
    if (cmd == "BYE") break;
    if (cmd == "TIME") {
      put(std::string("Time: ") + std::string(format_time(clock_now(), 0)) + "\r");
    } else if (cmd == "L") {
      for (int i = 1; i <= 5; ++i) {
        char buf[100];
        snprintf(buf, sizeof buf, "%4d DL1ABC  ALL    @WW     1234 Bulletin number %d\r", i, i);
        put(buf);
      }
    }
    put(call + " de N0BOX>\r");
  }
  l2_disconnect(1);
}

long resident_kb() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, rss = 0;
  if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
  fclose(f);
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

double thread_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
         ru.ru_stime.tv_usec / 1e3;
}

// One user's terminal, in a thread of its own with a blocking socket.
struct user_t {
  int fd = -1;
  std::string got;
  bool read_until(const char* text, int ms) {
    auto end = clk::now() + std::chrono::milliseconds(ms);
    while (got.find(text) == std::string::npos) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
    }
    return true;
  }
  void send_line(const std::string& s) {
    std::string l = s + "\r\n";
    (void)::send(fd, l.data(), l.size(), MSG_NOSIGNAL);
  }
};

std::atomic<int64_t> g_first_cmd{INT64_MAX}, g_last_cmd{0};
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(clk::now().time_since_epoch()).count();
}

void run_user(int i, std::vector<double>& lat, bool& ok) {
  user_t u;
  u.fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(u.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(g_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok = false;
  if (connect(u.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  char call[10];
  snprintf(call, sizeof call, "DL%d%c%c", i % 10, 'A' + i / 10 % 26, 'A' + i % 26);
  if (!u.read_until("Call:", 10000)) return;
  u.send_line(call);
  if (!u.read_until("Password:", 10000)) return;
  u.send_line("bench");
  if (!u.read_until("N0BOX>", 20000)) return;
  int64_t start = now_us(), seen = g_first_cmd.load();
  while (start < seen && !g_first_cmd.compare_exchange_weak(seen, start)) {
  }
  for (int k = 0; k < kCommands; ++k) {
    u.got.clear();
    auto t0 = clk::now();
    u.send_line(k % 2 ? "L" : "TIME");
    if (!u.read_until("N0BOX>", 10000)) return;
    lat.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  int64_t end = now_us(), last = g_last_cmd.load();
  while (end > last && !g_last_cmd.compare_exchange_weak(last, end)) {
  }
  u.send_line("BYE");
  close(u.fd);
  ok = true;
}

bool all_has(const char*) { return true; }
bool all_match(const char*, std::string_view) { return true; }

double g_cpu_ms = 0;
long g_rss_before = 0, g_rss_after = 0;
std::vector<std::vector<double>> g_lat;
int g_ok = 0;
double g_wall_s = 0;

void first_task(char*) {
  t_fork(0, 0, logind, "logind");
  if (!l2().present) {
    fprintf(stderr, "no link layer\n");
    stopreq("no link");
    return;
  }
  g_port = tcp_listen_port();
  // A warm-up round of the same work, so that the memory figure compares like with like.
  for (int round = 0; round < 2; ++round) {
    g_lat.assign(kUsers, {});
    std::vector<char> oks(kUsers, 0);
    g_finished = 0;
    g_first_cmd = INT64_MAX;
    g_last_cmd = 0;
    double cpu0 = thread_cpu_ms();
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) {
      threads.emplace_back([i, &oks] {
        bool ok = false;
        run_user(i, g_lat[size_t(i)], ok);
        oks[size_t(i)] = ok;
        g_finished++;
      });
    }
    while (g_finished < kUsers) wdelay(55);
    for (auto& t : threads) t.join();
    // Let the sessions end and logind free their channels.
    for (int k = 0; k < 40; ++k) wdelay(55);
    if (round == 0) {
      g_rss_before = resident_kb();
      continue;
    }
    g_wall_s = double(g_last_cmd - g_first_cmd) / 1e6;
    g_cpu_ms = thread_cpu_ms() - cpu0;
    g_rss_after = resident_kb();
    g_ok = int(std::count(oks.begin(), oks.end(), 1));
  }
  stopreq("bench done");
}

}  // namespace

int main() {
  std::string home = std::filesystem::temp_directory_path() / "velmora-bench-sessions";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/trace");
  std::filesystem::current_path(home);
  cfg() = config_t{};
  cfg().tracelevel = 2;
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0BOX");
  link_config_t conf;
  conf.tcp = true;
  conf.tcp_port = 0;
  std::vector<std::unique_ptr<l2_driver>> b;
  b.push_back(make_tcp_driver(conf));
  l2_use_driver(make_facade(std::move(b)));
  tcp_set_login_check(all_has, all_match);
  l2_set_session_entry(bench_session);
  maintask(first_task, "bench");
  watchdog(0);

  std::vector<double> all;
  for (auto& v : g_lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[size_t(p * double(all.size() - 1))]; };
  printf("sessions over TCP: %d users x %d commands (TIME and a 5-line listing in turn)\n", kUsers,
         kCommands);
  printf("  users served:      %d of %d\n", g_ok, kUsers);
  printf("  commands:          %zu in %.2f s (first to last) = %.0f commands/s\n", all.size(), g_wall_s,
         g_wall_s > 0 ? double(all.size()) / g_wall_s : 0.0);
  printf("  latency:           p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 below 20 ms)\n",
         pct(0.50), pct(0.99), all.empty() ? 0.0 : all.back());
  printf("  mailbox CPU time:  %.0f ms (%.1f us per command)\n", g_cpu_ms,
         all.empty() ? 0.0 : g_cpu_ms * 1000 / double(all.size()));
  printf("  resident memory:   %ld kB after a warm-up round, %ld kB after the measured round\n",
         g_rss_before, g_rss_after);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(home);
  return g_ok == kUsers ? 0 : 1;
}
