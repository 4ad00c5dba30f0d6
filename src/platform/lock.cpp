// The exclusive advisory lock over flock(2): it belongs to the open file, so the kernel frees it
// when the process ends in any way, an abort by the watchdog included.
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velmora::platform {

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[64];
  ssize_t n;
  if (::lseek(fd, 0, SEEK_SET) != 0) return out;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && out.size() < 64) out.append(buf, size_t(n));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

exclusive_lock::exclusive_lock(const char* path) {
  fd_ = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error_ = errno;
    state_ = error_ == EWOULDBLOCK ? state::busy : state::failed;
    if (state_ == state::busy) holder_ = read_all(fd_);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  state_ = state::held;
  // The holder's process id, for the message a second start gives; the lock does not need it.
  char pid[24];
  int n = snprintf(pid, sizeof pid, "%ld\n", long(::getpid()));
  if (::ftruncate(fd_, 0) == 0) (void)!::write(fd_, pid, size_t(n));
}

exclusive_lock::~exclusive_lock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::platform
