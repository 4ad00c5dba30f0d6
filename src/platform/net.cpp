// TCP sockets over the BSD socket calls, all non-blocking and close-on-exec.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {

namespace {

constexpr int kAcceptedSendBuffer = 65536;

// Takes the first address getaddrinfo returns and never tries the others. Looking up a name can
// block the caller, although the sockets themselves do not.
bool resolve(const char* host, int port, sockaddr_storage& out, socklen_t& len, std::string& err) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host, service.c_str(), &hints, &res);
  if (rc != 0 || !res) {
    err = std::string("resolve ") + host + ": " + gai_strerror(rc);
    return false;
  }
  memcpy(&out, res->ai_addr, res->ai_addrlen);
  len = res->ai_addrlen;
  freeaddrinfo(res);
  return true;
}

void nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string address_key(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    return text;
  }
  // Peers of any other family share one key and so one limit.
  if (a.ss_family != AF_INET6) return "?";
  in6_addr v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
  // A mapped address keeps its IPv4 part in the last 4 of the 16 bytes, hence the offset 12; the
  // key then equals that of the same peer over plain IPv4.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    return text;
  }
  // One site owns a whole /64: a key per address would let it open connections without end.
  memset(v6.s6_addr + 8, 0, 8);
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace

// With port 0 the system picks a free port, which tcp_local_port then reports.
int tcp_listen(const char* host, int port, std::string& err) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!resolve(host, port, addr, len, err)) return -1;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = std::string("socket: ") + strerror(errno);
    return -1;
  }
  int one = 1;
  // Must come before bind: it lets a restarted station take the port again while old connections
  // still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 128) != 0) {
    err = std::string("listen ") + host + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int tcp_accept(int listen_fd, std::string* peer) {
  sockaddr_storage addr = {};
  socklen_t len = sizeof addr;
  int fd =
      accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  nodelay(fd);
  // A peer that reads nothing holds no more than this of the system's memory, and the room
  // the mailbox sees stays close to what the peer has really taken.
  int sndbuf = kAcceptedSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (peer) *peer = address_key(addr);
  return fd;
}

int tcp_connect(const char* host, int port, std::string& err, const char* source) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!resolve(host, port, addr, len, err)) return -1;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = std::string("socket: ") + strerror(errno);
    return -1;
  }
  nodelay(fd);
  if (source) {
    sockaddr_storage from;
    socklen_t from_len = 0;
    // Port 0 leaves the choice of the local port to the system. The source must be of the same
    // address family as the far address, or bind fails.
    if (!resolve(source, 0, from, from_len, err)) {
      close(fd);
      return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), from_len) != 0) {
      err = std::string("bind ") + source + ": " + strerror(errno);
      close(fd);
      return -1;
    }
  }
  // EINPROGRESS is the usual answer of a non-blocking connect, not a failure; the result comes
  // later through tcp_connect_error.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno != EINPROGRESS) {
    err = std::string("connect ") + host + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int tcp_connect_error(int fd) {
  int e = 0;
  socklen_t len = sizeof e;
  // Reading SO_ERROR also clears it, so a second call can report 0 after a failed connect.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return errno;
  return e;
}

int tcp_local_port(int fd) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

// An interrupted call counts as one that would block, so the caller simply tries again. Ask for at
// least one byte: a read of none also gives 0, which looks like the end of the stream.
long net_read(int fd, void* buf, size_t n) {
  ssize_t r = ::recv(fd, buf, n, 0);
  if (r >= 0) return long(r);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
  return -2;
}

long net_write(int fd, const void* buf, size_t n) {
  // Without MSG_NOSIGNAL a write to a connection the peer has closed would raise SIGPIPE and end
  // the process. Fewer than n bytes may be taken; the caller must send the rest.
  ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
  if (r >= 0) return long(r);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
  return -2;
}

void net_close(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace velmora::platform
