// TCP sockets for the link back ends: non-blocking listen, accept, connect, read and write.
// Only the back ends in src/link use these.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::platform {

// A non-blocking listening socket on host:port; -1 with the reason in `err`.
int tcp_listen(const char* host, int port, std::string& err);
// The next waiting connection as a non-blocking socket, or -1 when none waits. `peer` gets the
// far address as the key that limits count per address: IPv4 as dotted text, IPv6 by its /64
// prefix (one site), an IPv4 address mapped into IPv6 as IPv4. Its send buffer is kept small
// (64 kB), so that a peer that stops reading is soon seen to take nothing.
int tcp_accept(int listen_fd, std::string* peer = nullptr);
// Starts a non-blocking connect, from the local address `source` when one is given; -1 with
// the reason in `err` when it fails at once. The socket becomes writable when the connect has
// finished; tcp_connect_error then tells.
int tcp_connect(const char* host, int port, std::string& err, const char* source = nullptr);
int tcp_connect_error(int fd);  // 0 connected, else an errno value
int tcp_local_port(int fd);     // the port a socket is bound to, 0 when unknown

// Read and write without blocking: bytes moved, 0 at end of stream (read only), -1 when the
// call would block, -2 on an error (the connection is gone).
long net_read(int fd, void* buf, size_t n);
long net_write(int fd, const void* buf, size_t n);
void net_close(int fd);

}  // namespace velmora::platform
