// What benchmarks over TCP share: the real program started on a temporary home with TCP users
// on a free loopback port, typed to at its headless console, and telnet users with blocking
// sockets, each in a thread of its own.
#pragma once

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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench_tcp {

using clk = std::chrono::steady_clock;

inline int free_port() {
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

// A telnet user: reads into `got` until a text arrives.
struct user_t {
  int fd = -1;
  std::string got;
  ~user_t() {
    if (fd >= 0) close(fd);
  }
  // `from`, when not 0, is the last byte of the loopback address the user connects from
  // (127.0.0.from): users on the air come from hosts of their own, and the mailbox takes only
  // a few logins at once per address.
  bool open(int port, int from = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (from != 0) {
      sockaddr_in f{};
      f.sin_family = AF_INET;
      f.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + uint32_t(from));
      if (bind(fd, reinterpret_cast<sockaddr*>(&f), sizeof f) != 0) return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // True once `text` was received at or after `from` in `got`.
  bool read_until(const char* text, int ms, size_t from = 0) {
    auto end = clk::now() + std::chrono::milliseconds(ms);
    while (got.find(text, from) == std::string::npos) {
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
  void send(const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  void line(const std::string& s) { send(s + "\r\n"); }
  bool login(int port, const std::string& call, const std::string& password, int from = 0,
             const char* prompt = "-->") {
    if (!open(port, from) || !read_until("Call:", 10000)) return false;
    line(call);
    if (!read_until("Password:", 10000)) return false;
    line(password);
    return read_until(prompt, 30000);
  }
};

// The program on a temporary home; `files` are written into the home before the start.
class station_t {
 public:
  bool start(const std::string& bin,
             const std::vector<std::pair<std::string, std::string>>& files) {
    home_ = std::filesystem::temp_directory_path() /
            ("velmora-bench-" + std::to_string(getpid()) + "-" + std::to_string(++serial_));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    port_ = free_port();
    std::ofstream(home_ + "/link.vel") << "tcp listen 127.0.0.1:" << port_ << "\n";
    for (const auto& [name, text] : files) std::ofstream(home_ + "/" + name) << text;
    int in[2];
    if (pipe(in) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      close(in[1]);
      execl(bin.c_str(), bin.c_str(), "--home", home_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    console_ = in[1];
    // Up when the port answers.
    for (int i = 0; i < 200; ++i) {
      user_t probe;
      if (probe.open(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Lines typed at the sysop console; returns after `settle_ms`.
  bool type(const char* text, int settle_ms) {
    bool ok = write(console_, text, strlen(text)) == ssize_t(strlen(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    return ok;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (console_ >= 0) close(console_);
    console_ = -1;
    if (!home_.empty()) std::filesystem::remove_all(home_);
    home_.clear();
  }
  ~station_t() { stop(); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& home() const { return home_; }

 private:
  std::string home_;
  int port_ = 0;
  pid_t pid_ = -1;
  int console_ = -1;
  static inline int serial_ = 0;
};

// The program beside the bench directory, or VELMORA_BIN; "" when there is none.
inline std::string program(const char* argv0) {
  std::string bin = getenv("VELMORA_BIN") ? getenv("VELMORA_BIN") : "";
  if (bin.empty()) bin = (std::filesystem::path(argv0).parent_path() / ".." / "velmora").string();
  return std::filesystem::exists(bin) ? std::filesystem::absolute(bin).string() : "";
}

// The p-th fraction of sorted figures.
inline double percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0.0 : sorted[size_t(p * double(sorted.size() - 1))];
}

}  // namespace bench_tcp
