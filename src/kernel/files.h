// Guarded file access: every file of the mailbox is opened through these calls, which count
// opens per file and mode, make tasks wait or fail as the lock letter says, and record the
// owning task so that a killed task's files are closed.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velmora {

constexpr int kFileSemas = 512;  // file semaphore entries (grown from the DOS limit;
                                 // above the open-file slots, so a full slot table is
                                 // reported before the semaphore table could fill)
constexpr int kOpenFiles = 256;  // open-file slots (grown from the DOS limit)
constexpr int kNamedSemas = 60;

// Mode index for counting.
enum : int { kModeRd = 0, kModeLRd, kModeAp, kModeLAp, kModeWr, kModeLWr };

// Options: delete the file when its task is killed, or when it is closed.
enum : int { kOptNone = 0, kOptKillDelete = 1, kOptCloseDelete = 2 };

// Mode strings: 's' shared or 'l' locked, then r/w/a, optional '+', optional 't' or 'b', and
// an optional 'x' last: create exclusively, failing with EEXIST when the file exists.
// Text modes write a line end as CR LF and drop the CR of CR LF when reading.
FILE* s_fopen(const char* name, const char* mode);  // may wait
int s_fclose(FILE* f);
int s_open(const char* name, const char* mode);  // may wait; handle or -1
int s_close(int handle);
int s_set(int handle, const char* name, const char* mode);  // may wait
void s_fsetopt(FILE* f, int option);
void s_setopt(int handle, int option);
int sema_set(const char* name, int index);  // may wait
void s_clr(int entry, int index);
int s_fmode(const char* mode);
int filestate(const char* name);  // 0 none, 1 readers, 2 appenders, 3 writers
bool last_open_busy();            // the last guarded open failed because of a semaphore

// Named semaphores.
int lock(const char* name);
int testlock(const char* name);
void unlock(const char* name);

// Sleeps up to `ms` for the release of the file or named semaphore `name`: closing the file
// or clearing the semaphore wakes the waiter at once, so the period is only an upper bound.
// The caller looks again after it. 1 when no sleep was possible (no task, or locked against
// switches), else 0 (may wait).
int wait_release(const char* name, unsigned ms);

void s_taskcleanup(int tid);
void s_reset();
void semalist();
void filelist();

// RAII holder for a guarded stream.
class guarded_file {
 public:
  guarded_file() = default;
  guarded_file(const char* name, const char* mode) : f_(s_fopen(name, mode)) {}
  ~guarded_file() { close(); }
  guarded_file(const guarded_file&) = delete;
  guarded_file& operator=(const guarded_file&) = delete;
  guarded_file(guarded_file&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  guarded_file& operator=(guarded_file&& o) noexcept {
    if (this != &o) {
      close();
      f_ = o.f_;
      o.f_ = nullptr;
    }
    return *this;
  }
  FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  int close() {
    int r = 0;
    if (f_) r = s_fclose(f_);
    f_ = nullptr;
    return r;
  }
  // Takes over a stream that s_fopen opened, closing the one held before.
  void reset(FILE* f) {
    close();
    f_ = f;
  }
  FILE* release() {
    FILE* f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  FILE* f_ = nullptr;
};

// RAII holder of a named semaphore taken with lock().
class named_lock {
 public:
  explicit named_lock(const char* name) : name_(name), held_(lock(name) == 1) {}
  ~named_lock() {
    if (held_) unlock(name_);
  }
  named_lock(const named_lock&) = delete;
  named_lock& operator=(const named_lock&) = delete;
  bool held() const { return held_; }

 private:
  const char* name_;
  bool held_;
};

}  // namespace velmora
