// File system calls over POSIX. The text-mode stream is a cookie stream that keeps raw file
// offsets, so ftell and fseek on a text stream give byte positions in the file as on DOS.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

namespace velmora::platform {

namespace {

// Text stream state: own read buffer, raw position of the next byte delivered.
struct text_cookie_t {
  int fd;
  bool append;
  char buf[4096];
  // pos never passes len; the bytes between them are read from the file but not yet delivered.
  size_t len = 0, pos = 0;  // buffered raw bytes and read position in them
  // While reading, the descriptor itself stands len - pos bytes further on than this.
  int64_t raw = 0;          // file offset of buf[pos]
};

// False means end of file or a read error; the unread bytes are kept in both cases. text_read
// calls it with at most one byte left, so there is always room to read into.
bool fill(text_cookie_t* c) {
  // Keep an unread final byte so that a CR at the end of one read can see the LF of the next.
  size_t keep = c->len - c->pos;
  memmove(c->buf, c->buf + c->pos, keep);
  c->len = keep;
  c->pos = 0;
  ssize_t n;
  do {
    n = ::read(c->fd, c->buf + c->len, sizeof c->buf - c->len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  c->len += size_t(n);
  return n > 0;
}

// Delivers CR LF as a lone LF while raw counts both bytes. For a file holding A CR LF B, reading
// two characters gives A and LF and leaves raw at 3, the offset of B.
ssize_t text_read(void* cookie, char* out, size_t size) {
  auto* c = static_cast<text_cookie_t*>(cookie);
  size_t done = 0;
  while (done < size) {
    // Refill when nothing is left, or when the last buffered byte is a CR whose successor is still
    // unknown.
    if (c->pos >= c->len || (c->buf[c->pos] == '\r' && c->pos + 1 >= c->len)) {
      bool more = fill(c);
      if (c->pos >= c->len) break;
      if (!more && c->buf[c->pos] == '\r' && c->pos + 1 >= c->len) {
        out[done++] = '\r';  // a lone CR at the end of the file stays
        c->pos++;
        c->raw++;
        continue;
      }
    }
    char ch = c->buf[c->pos];
    // Only a CR directly before an LF is dropped, so CR CR LF is delivered as CR LF.
    if (ch == '\r' && c->pos + 1 < c->len && c->buf[c->pos + 1] == '\n') {
      c->pos++;
      c->raw++;
      continue;
    }
    out[done++] = ch;
    c->pos++;
    c->raw++;
  }
  return ssize_t(done);
}

// Goes on after short writes and interruptions. On false, part of the data may already be in the
// file.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

ssize_t text_write(void* cookie, const char* in, size_t size) {
  auto* c = static_cast<text_cookie_t*>(cookie);
  if (c->len != c->pos) {  // writing after reading: drop the read-ahead, go to the raw spot
    // The descriptor is ahead by the unread bytes; without this step the data would land behind
    // them. With nothing unread it already stands at raw.
    if (lseek(c->fd, c->raw, SEEK_SET) < 0) return -1;
  }
  c->len = c->pos = 0;
  char out[8192];
  size_t o = 0, i = 0;
  while (i < size) {
    char ch = in[i++];
    // Each LF gains a CR whatever stands before it, so CR LF in the input is written as CR CR LF.
    if (ch == '\n') out[o++] = '\r';
    out[o++] = ch;
    // One input byte adds up to two output bytes, so the buffer is flushed while two places are
    // still free.
    if (o >= sizeof out - 2) {
      if (!write_all(c->fd, out, o)) return -1;
      o = 0;
    }
  }
  if (o && !write_all(c->fd, out, o)) return -1;
  // Asked from the descriptor, since size does not count the added CRs and an append write moves
  // to the end of the file first.
  c->raw = lseek(c->fd, 0, SEEK_CUR);
  // The stream expects the count of its own bytes taken, not the larger number written to the
  // file.
  return ssize_t(size);
}

int text_seek(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<text_cookie_t*>(cookie);
  off64_t target;
  if (whence == SEEK_CUR) {
    // Relative to the delivered position, not the descriptor's: with raw at 3 and 4096 bytes read
    // ahead, a move by 0 must give 3. ftell depends on this.
    target = c->raw + *offset;
    whence = SEEK_SET;
  } else {
    target = *offset;
  }
  off64_t r = lseek64(c->fd, target, whence);
  if (r < 0) return -1;
  // The buffer is dropped only after the seek has worked; a failed seek leaves the reading
  // position as it was.
  c->len = c->pos = 0;
  c->raw = r;
  *offset = r;
  return 0;
}

// Text streams by their cookie, so that a sync can reach the descriptor behind them.
std::unordered_map<FILE*, text_cookie_t*>& text_streams() {
  static std::unordered_map<FILE*, text_cookie_t*> m;
  return m;
}

int text_close(void* cookie) {
  auto* c = static_cast<text_cookie_t*>(cookie);
  auto& m = text_streams();
  // Searched by value, because the close callback is given the cookie and not its FILE. The entry
  // must go before the cookie is deleted, or stream_sync could find a dangling pointer.
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it->second == c) {
      m.erase(it);
      break;
    }
  }
  int r = ::close(c->fd);
  delete c;
  return r;
}

struct mode_bits_t {
  int flags = 0;
  bool text = true;
  bool ok = false;
};

// A 'b' anywhere selects binary, otherwise the stream is text. An unknown first letter returns
// with ok still false.
mode_bits_t parse_mode(const char* mode) {
  mode_bits_t m;
  bool plus = strchr(mode, '+') != nullptr;
  m.text = strchr(mode, 'b') == nullptr;
  switch (mode[0]) {
    case 'r':
      m.flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return m;
  }
  // 'x' creates exclusively: an existing file is never opened for writing.
  if (strchr(mode, 'x') && mode[0] != 'r') m.flags |= O_EXCL;
  m.flags |= O_CLOEXEC;
  m.ok = true;
  return m;
}

}  // namespace

FILE* open_stream(const char* path, const char* mode) {
  mode_bits_t m = parse_mode(mode);
  if (!m.ok) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = ::open(path, m.flags, 0644);
  if (fd < 0) return nullptr;
  if (!m.text) {
    // Creating, truncating and exclusive opening were settled by open, so the stream needs only
    // the letter and the plus sign.
    char bm[4] = {mode[0], 0, 0, 0};
    if (strchr(mode, '+')) bm[1] = '+';
    FILE* f = fdopen(fd, bm);
    if (!f) ::close(fd);
    return f;
  }
  // The stream owns the cookie and the descriptor from here on; text_close releases both.
  auto* c = new text_cookie_t{};
  c->fd = fd;
  c->append = (m.flags & O_APPEND) != 0;
  if (!c->append) c->raw = 0;
  cookie_io_functions_t io{text_read, text_write, text_seek, text_close};
  char cm[4] = {mode[0], 0, 0, 0};
  if (strchr(mode, '+')) cm[1] = '+';
  FILE* f = fopencookie(c, cm, io);
  if (!f) {
    ::close(fd);
    delete c;
    return nullptr;
  }
  // The cookie buffers for itself and tracks raw offsets; the stream must not buffer on top.
  setvbuf(f, nullptr, _IONBF, 0);
  text_streams()[f] = c;
  return f;
}

int open_handle(const char* path, handle_mode how) {
  int flags = O_CLOEXEC;
  switch (how) {
    case handle_mode::read:
      flags |= O_RDONLY;
      break;
    case handle_mode::readwrite:
      flags |= O_RDWR;
      break;
    case handle_mode::append:
      flags |= O_RDWR;
      break;
    case handle_mode::create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  int fd = ::open(path, flags, 0644);
  // The position is moved to the end just once, as O_APPEND is not set: after a handle_seek,
  // writes go where the seek led.
  if (fd >= 0 && how == handle_mode::append) lseek(fd, 0, SEEK_END);
  return fd;
}

int close_handle(int fd) { return ::close(fd); }
int64_t handle_seek(int fd, int64_t offset, int whence) { return lseek64(fd, offset, whence); }
// May return fewer bytes than asked for; 0 is the end of the file and -1 an error.
long handle_read(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return long(r);
}
long handle_write(int fd, const void* buf, size_t n) {
  return write_all(fd, static_cast<const char*>(buf), n) ? long(n) : -1;
}
int handle_sync(int fd) { return fsync(fd); }
// The stream's own buffer is flushed first, since fsync reaches only what the kernel has. A cookie
// stream has no descriptor for fileno to give, so it is looked up in text_streams.
int stream_sync(FILE* f) {
  if (fflush(f) != 0) return -1;
  int fd = fileno(f);
  if (fd < 0) {
    auto it = text_streams().find(f);
    if (it == text_streams().end()) {
      errno = EBADF;
      return -1;
    }
    fd = it->second->fd;
  }
  return fsync(fd);
}

bool exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}
bool is_dir(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
int64_t file_mtime(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  return st.st_mtime;
}
// A missing file gives -1, because 0 is the size of an empty one.
int64_t file_size(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  return st.st_size;
}
int resize_file(const char* path, int64_t size) { return ::truncate(path, off_t(size)); }
int make_dir(const char* path) { return ::mkdir(path, 0755); }
int remove_file(const char* path) { return ::unlink(path); }
int remove_dir(const char* path) { return ::rmdir(path); }
int rename_file(const char* from, const char* to) { return ::rename(from, to); }
int link_file(const char* from, const char* to) { return ::link(from, to); }

// Syncs the directory that holds path, so that a new or renamed entry is itself on disk. a/b syncs
// a, /b syncs the root, and a plain b syncs the current directory.
int sync_dir(const char* path) {
  std::string dir(path);
  auto slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash ? slash : 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fsync(fd);
  ::close(fd);
  return r;
}

// Names are appended to what out already holds, in the order the system gives them, unsorted.
bool list_dir(const char* path, std::vector<std::string>& out) {
  DIR* d = opendir(path);
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

// Judged by the owner's write bit of a regular file alone; directories and missing paths count as
// not read-only.
bool is_readonly(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}
int clear_readonly(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  return ::chmod(path, st.st_mode | S_IWUSR);
}
int set_mode(const char* path, unsigned mode) { return ::chmod(path, mode); }

int set_mtime(const char* path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time stays untouched.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, times, 0);
}

int change_dir(const char* path) { return ::chdir(path); }
std::string current_dir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}
std::string self_path() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  return std::string(buf);
}
const char* error_text(int err) { return strerror(err); }
int last_errno() { return errno; }
int max_open_files() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return int(rl.rlim_cur);
}

}  // namespace velmora::platform

namespace velmora::platform {

// Gives 0 when the figure cannot be read.
uint64_t available_memory_kb() {
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[128];
  uint64_t kb = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned long long v;
    if (sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
      kb = v;
      break;
    }
  }
  fclose(f);
  return kb;
}

bool stdin_is_tty() { return isatty(0) == 1; }

// Fills closed descriptors 0 to 2 with /dev/null; otherwise a file opened later could get number 1
// or 2 and receive the program's output.
void open_missing_std_handles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

bool handle_readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  // Hang-up and error count as readable, because a read would then return at once instead of
  // waiting.
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace velmora::platform
