// Sessions over TCP: the real program on a temporary home, 70 users logged in at once over
// telnet, each giving 200 commands (TIME and the USERS listing in turn). Prints commands per
// second, the latency from a command's Return to the next prompt (p50, p99), the mailbox's
// processor time and its resident memory after a warm-up round and after the measured round.
// Then the long answers: the 70 users read a 50 kB bulletin at once, five times each, with a
// TIME after every reading; prints the MB/s delivered, the latency of the readings and the
// latency of the short commands given meanwhile.
//
// Every user connects from a loopback address of its own (127.0.0.10 and up), as users on the
// air come from hosts of their own: the mailbox takes only a few logins at once per address.
//
// The program is VELMORA_BIN, or velmora beside the bench directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;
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

// A telnet user with a blocking socket, in a thread of its own.
struct user_t {
  int fd = -1;
  std::string got;
  ~user_t() {
    if (fd >= 0) close(fd);
  }
  bool open(int i) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 10 + uint32_t(i));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(g_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool read_until(const char* text, int ms) {
    auto end = clk::now() + std::chrono::milliseconds(ms);
    while (got.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) continue;
      char buf[8192];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
    }
    return true;
  }
  void line(const std::string& s) {
    std::string l = s + "\r\n";
    (void)::send(fd, l.data(), l.size(), MSG_NOSIGNAL);
  }
};

std::atomic<int64_t> g_first{INT64_MAX}, g_last{0};

bool login(user_t& u, int i) {
  if (!u.open(i) || !u.read_until("Call:", 10000)) return false;
  u.line("DL1ABC-" + std::to_string(i % 16));
  if (!u.read_until("Password:", 10000)) return false;
  u.line("bench-pw");
  return u.read_until(kPrompt, 30000);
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

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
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

double pct(const std::vector<double>& v, double p) {
  return v.empty() ? 0.0 : v[size_t(p * double(v.size() - 1))];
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
  std::string bin = getenv("VELMORA_BIN") ? getenv("VELMORA_BIN") : "";
  if (bin.empty()) bin = (std::filesystem::path(argv[0]).parent_path() / ".." / "velmora").string();
  if (!std::filesystem::exists(bin)) {
    fprintf(stderr, "no program at %s (set VELMORA_BIN)\n", bin.c_str());
    return 1;
  }
  std::string home =
      std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  g_port = free_port();
  std::ofstream(home + "/init.vel") << "boxaddress QX0BOX.#LOCAL.USA.NOAM\r\nsysopcall QX0SYS\r\n"
                                       "disable 0\r\nmycall QX0BOX\r\n";
  std::ofstream(home + "/link.vel") << "tcp listen 127.0.0.1:" << g_port << "\n";

  int in[2];
  if (pipe(in) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(in[1]);
    execl(bin.c_str(), bin.c_str(), "--home", home.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // The user gets a login password at the sysop console.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const char* setup = "DL1ABC\nALTER PW bench-pw\nQUIT\n";
  if (write(in[1], setup, strlen(setup)) < 0) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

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
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(home);

  std::sort(r.lat.begin(), r.lat.end());
  printf("sessions over TCP: %d users x %d commands (TIME and USERS in turn), the real program\n",
         kUsers, kCommands);
  printf("  users served:      %d of %d (warm-up round: %d)\n", r.ok, kUsers, warm.ok);
  printf("  commands:          %zu in %.2f s = %.0f commands/s\n", r.lat.size(), r.seconds,
         r.seconds > 0 ? double(r.lat.size()) / r.seconds : 0.0);
  printf("  latency:           p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 below 20 ms)\n",
         pct(r.lat, 0.50), pct(r.lat, 0.99), r.lat.empty() ? 0.0 : r.lat.back());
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
  printf("  reading latency:   p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", pct(lr.reads, 0.50),
         pct(lr.reads, 0.99), lr.reads.empty() ? 0.0 : lr.reads.back());
  printf("  short commands:    p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 below 20 ms)\n",
         pct(lr.shorts, 0.50), pct(lr.shorts, 0.99), lr.shorts.empty() ? 0.0 : lr.shorts.back());
  printf("  resident memory:   %ld kB after the long answers\n", rss_long);
  return r.ok == kUsers && lr.ok == kUsers ? 0 : 1;
}
