// File semaphores and guarded opens: per file name, counters of the opens by mode decide
// whether an open proceeds, waits or fails; every open file is recorded with its owner task.
#include "kernel/files.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {

namespace {

// Bounds the names in named_t only, terminator included.
constexpr int kSemaName = 51;

// One entry per file name in use, shared by all opens of that name. An empty name marks a free
// entry, and s_clr() frees the entry when its last count goes.
struct sema_t {
  // The whole name: two long paths that agree in their first characters are different files,
  // and a delete at close or kill must reach the file itself.
  std::string name;
  // Opens now counted, indexed by the kMode constants in the order of kModeNames.
  uint8_t cnt[6] = {};
  // Strongest option asked for by any opener; release_slot() acts on it at close.
  uint8_t option = 0;
};

// One open file. Either stream is set and fd is -1, or stream is null and fd holds the handle;
// sema is the index of the entry in semas.
struct slot_t {
  int sema = -1;  // -1 = free
  int mode = 0;
  int owner = -1;
  FILE* stream = nullptr;
  int fd = -1;
};

struct named_t {
  char name[kSemaName] = {};
  int owner = -1;
  bool used = false;
};

// All tables get their size at construction and are never resized here, so an index stays a valid
// handle to an entry or slot.
struct files_t {
  std::vector<sema_t> semas = std::vector<sema_t>(kFileSemas);
  std::vector<slot_t> slots = std::vector<slot_t>(kOpenFiles);
  std::vector<named_t> named = std::vector<named_t>(kNamedSemas);
  // By task id: the file or named semaphore the task waits for, "" for none.
  std::vector<std::string> waits = std::vector<std::string>(kMaxTasks);
  int fopens = 0, fopens_max = 0, hopens = 0, hopens_max = 0;
  // Tells whether the last open was refused by the semaphores rather than by the file system.
  bool busy = false;
};

files_t& f() {
  static files_t s;
  return s;
}

// The order must match the kMode constants, since a slot's mode is used as the index.
const char* const kModeNames[6] = {"Rd", "LRd", "Ap", "LAp", "Wr", "LWr"};

// Upper and lower case count as equal, so two spellings of a name share one entry and block each
// other.
int find_sema(const char* name) {
  auto& s = f().semas;
  for (int i = 0; i < int(s.size()); ++i)
    if (!s[i].name.empty() && strcasecmp(s[i].name.c_str(), name) == 0) return i;
  return -1;
}

bool all_zero(const sema_t& e) {
  for (uint8_t c : e.cnt)
    if (c) return false;
  return true;
}

int free_slot() {
  auto& v = f().slots;
  for (int i = 0; i < int(v.size()); ++i)
    if (v[i].sema < 0) return i;
  return -1;
}

int slot_of_stream(FILE* fp) {
  auto& v = f().slots;
  for (int i = 0; i < int(v.size()); ++i)
    if (v[i].sema >= 0 && v[i].stream == fp) return i;
  return -1;
}

int slot_of_fd(int fd) {
  auto& v = f().slots;
  // Slots of streams hold fd -1, so without the test on stream a handle of -1 would match them.
  for (int i = 0; i < int(v.size()); ++i)
    if (v[i].sema >= 0 && !v[i].stream && v[i].fd == fd) return i;
  return -1;
}

// The mode without its lock letter, as the C library takes it.
std::string plain_mode(const char* mode) { return std::string(mode + 1); }

void resetreadonly(const char* path) {
  if (!platform::is_readonly(path)) return;
  trace(kTraceNote, "resetreadonly", "%s", path);
  // The openers call this before counting their own open, so state 0 means that nobody has the
  // file open; otherwise the attribute stays.
  if (filestate(path) == 0) platform::clear_readonly(path);
}

// Wakes every task that waits for the release of `name`; each looks again for itself.
void wake_waiters(const std::string& name) {
  // The index is the task id. File and named semaphores share these marks, so a release of either
  // kind wakes whoever waits for that name.
  auto& w = f().waits;
  for (int i = 0; i < int(w.size()); ++i)
    if (!w[i].empty() && strcasecmp(w[i].c_str(), name.c_str()) == 0) t_wake(i);
}

// The running task's wait mark; cleared however the wait ends, a kill's unwind included.
class wait_mark {
 public:
  // The main loop has tid -1 and leaves no mark.
  wait_mark(int tid, const char* name) : tid_(tid) {
    if (tid_ >= 0 && tid_ < int(f().waits.size())) f().waits[tid_] = name;
  }
  ~wait_mark() {
    if (tid_ >= 0 && tid_ < int(f().waits.size())) f().waits[tid_].clear();
  }
  wait_mark(const wait_mark&) = delete;
  wait_mark& operator=(const wait_mark&) = delete;

 private:
  int tid_;
};

void fill_slot(int slot, int sema, int mode, FILE* fp, int fd) {
  slot_t& s = f().slots[slot];
  s.sema = sema;
  s.mode = mode;
  s.owner = t_tid();
  s.stream = fp;
  s.fd = fd;
}

}  // namespace

// The first letter picks the short (s) or long (l) form, the rest the kind of access; the long
// index follows the short one. So "sr" gives kModeRd, "la" gives kModeLAp and "lw" gives kModeLWr.
int s_fmode(const char* mode) {
  int idx = -1;
  if (mode && (mode[0] == 's' || mode[0] == 'l')) {
    switch (mode[1]) {
      case 'a':
        idx = kModeAp;
        break;
      case 'w':
        idx = kModeWr;
        break;
      case 'r':
        // Reading with "+" may change the file, so it has to count as a write.
        idx = mode[2] == '+' ? kModeWr : kModeRd;
        break;
      default:
        break;
    }
  }
  if (idx < 0) {
    trace(kTraceFatal, "s_fmode", "mode syntax %s", mode ? mode : "");
    return kModeRd;
  }
  return mode[0] == 'l' ? idx + 1 : idx;
}

// Counts an open of the file and returns the entry's index, or -1 when refused. A long write
// refuses everyone at once, a long append refuses appends and writes but lets readers in, and a
// short write or append makes the caller wait. Open readers hold up nobody. Each success needs one
// s_clr() with the same index.
int sema_set(const char* name, int index) {
  auto& s = f();
  for (;;) {
    // Looked up again after every wait: the entry may have been freed or taken meanwhile.
    int e = find_sema(name);
    bool wait = false;
    if (e >= 0) {
      const sema_t& x = s.semas[e];
      if (x.cnt[kModeLWr]) return -1;
      if (index >= kModeAp && x.cnt[kModeLAp]) {
        trace(kTraceRoutine, "sema_set", "longappend %s", name);
        return -1;
      }
      wait = x.cnt[kModeWr] || x.cnt[kModeAp];
    }
    if (!wait) {
      // No entry means that nobody has the file open; the first free one is taken under this name,
      // with the option of its former use cleared.
      if (e < 0) {
        for (int i = 0; i < int(s.semas.size()); ++i) {
          if (s.semas[i].name.empty()) {
            e = i;
            break;
          }
        }
        if (e < 0) {
          trace(kTraceFatal, "sema_set", "semas full");
          return -1;
        }
        s.semas[e].name = name;
        s.semas[e].option = 0;
      }
      s.semas[e].cnt[index]++;
      return e;
    }
    const current_t& c = current();
    // Nobody can release the file while we hold the processor.
    if (c.tid < 0 || !c.task || c.task->lock > 0) return -1;
    // The time only limits one sleep, not the whole wait: the loop tries again until the file is
    // granted or refused.
    wait_release(name, index <= kModeLRd ? 528 : 529);
  }
}

// Sleeps until the name is released or the time is up. A return promises nothing about the name,
// so the caller has to try its open or lock again.
int wait_release(const char* name, unsigned ms) {
  wait_mark mark(t_tid(), name);
  return wdelay(ms);
}

// Takes back one count made by sema_set(). With two readers the first call leaves the entry in
// place; the second brings all counts to zero and frees it, option included.
void s_clr(int entry, int index) {
  auto& s = f();
  if (entry < 0 || entry >= int(s.semas.size()) || s.semas[entry].name.empty()) {
    trace(kTraceTaskEnd, "s_clr", "%d: no such handle", entry);
    return;
  }
  sema_t& e = s.semas[entry];
  if (e.cnt[index] > 0) {
    e.cnt[index]--;
  } else {
    trace(kTraceError, "s_clr", "%s: mode %d not set", e.name.c_str(), index);
  }
  // Copied because freeing the entry clears the name that the waiters are compared with.
  const std::string name = e.name;
  if (all_zero(e)) e = sema_t{};
  wake_waiters(name);
}

// The open is counted first, then the file is opened, then the slot is filled; a failure at any
// step undoes the ones before it. last_open_busy() tells a semaphore refusal from a failed open.
FILE* s_fopen(const char* name, const char* mode) {
  auto& s = f();
  if (!name || !*name) {
    trace(kTraceError, "s_fopen", "fname empty");
    return nullptr;
  }
  // An exclusive create leaves an existing file alone, its attributes included.
  if ((!strchr(mode, 'r') || strstr(mode, "r+")) && !strchr(mode, 'x')) resetreadonly(name);
  int idx = s_fmode(mode);
  int e = sema_set(name, idx);
  if (e < 0) {
    s.busy = true;
    return nullptr;
  }
  s.busy = false;
  FILE* fp = platform::open_stream(name, plain_mode(mode).c_str());
  if (!fp) {
    // The clean-up may change errno, and the caller needs the one of the failed open.
    int err = errno;
    s_clr(e, idx);
    errno = err;
    return nullptr;
  }
  int slot = free_slot();
  if (slot < 0) {
    // Release what was counted a step earlier, or the file stays blocked for good.
    fclose(fp);
    s_clr(e, idx);
    trace(kTraceTaskEnd, "s_fopen", "handle busy %s", name);
    return nullptr;
  }
  fill_slot(slot, e, idx, fp, -1);
  if (++s.fopens > s.fopens_max) s.fopens_max = s.fopens;
  return fp;
}

// Same order and undo steps as s_fopen(), but for a plain handle. The mode index picks how the
// platform opens it, and "+" matters only for the write modes: "sa+" still opens for appending.
int s_open(const char* name, const char* mode) {
  auto& s = f();
  if (!name || !*name) {
    trace(kTraceError, "s_open", "fname empty");
    return -1;
  }
  if (!strchr(mode, 'r') || strstr(mode, "r+")) resetreadonly(name);
  int idx = s_fmode(mode);
  int e = sema_set(name, idx);
  if (e < 0) {
    s.busy = true;
    return -1;
  }
  s.busy = false;
  int fd;
  bool plus = strchr(mode, '+') != nullptr;
  if (idx <= kModeLRd) {
    fd = platform::open_handle(name, platform::handle_mode::read);
  } else if (idx <= kModeLAp) {
    fd = platform::open_handle(name, platform::handle_mode::append);
  } else if (plus) {
    fd = platform::open_handle(name, platform::handle_mode::readwrite);
    if (fd < 0) {
      // Creation is tried only when the file is missing. If it exists, the open failed for another
      // reason and the caller gets -1.
      if (platform::exists(name)) {
        s_clr(e, idx);
        trace(kTraceTaskEnd, "s_open", "EOF, but file exists: %s", name);
        return -1;
      }
      fd = platform::open_handle(name, platform::handle_mode::create);
    }
  } else {
    fd = platform::open_handle(name, platform::handle_mode::create);
  }
  if (fd < 0) {
    int err = errno;
    s_clr(e, idx);
    errno = err;
    return -1;
  }
  int slot = free_slot();
  if (slot < 0) {
    platform::close_handle(fd);
    s_clr(e, idx);
    trace(kTraceTaskEnd, "s_open", "handle busy %s", name);
    return -1;
  }
  fill_slot(slot, e, idx, nullptr, fd);
  if (++s.hopens > s.hopens_max) s.hopens_max = s.hopens;
  return fd;
}

// Registers a handle opened elsewhere, so that s_close() and the task clean-up can deal with it.
// It returns the semaphore entry, not the handle; on failure the handle stays open and remains the
// caller's.
int s_set(int handle, const char* name, const char* mode) {
  auto& s = f();
  int idx = s_fmode(mode);
  int e = sema_set(name, idx);
  if (e < 0) {
    s.busy = true;
    trace(kTraceRoutine, "s_set", "semalock %s", name);
    return -1;
  }
  s.busy = false;
  // Looked up only after sema_set(), which may have waited while other tasks opened and closed
  // files.
  int old = slot_of_fd(handle);
  int slot = free_slot();
  if (handle < 0 || old >= 0 || slot < 0) {
    s_clr(e, idx);
    trace(kTraceError, "s_set", "handle busy: %d:%s", handle, name);
    if (old >= 0) {
      int os = s.slots[old].sema;
      trace(kTraceError, "s_set", "old: %d:%s", os, os >= 0 ? s.semas[os].name.c_str() : "");
    }
    return -1;
  }
  fill_slot(slot, e, idx, nullptr, handle);
  if (++s.hopens > s.hopens_max) s.hopens_max = s.hopens;
  return e;
}

namespace {

// Shared tail of s_fclose and s_close.
void release_slot(int slot, int close_result, const char* what) {
  auto& s = f();
  slot_t& sl = s.slots[slot];
  int e = sl.sema;
  // Name and option are read before s_clr(), which may free the entry and wipe both.
  std::string name = s.semas[e].name;
  if (close_result != 0) trace(kTraceError, what, "%s %s errno=%d", what, name.c_str(), errno);
  // A task being killed closes its files while its stack unwinds: a file marked for deletion
  // at the kill goes then, as it would in the kill's own clean-up.
  const current_t& c = current();
  bool killing = c.task && c.task->kill_requested;
  int opt = s.semas[e].option;
  bool del = opt == kOptCloseDelete || (opt == kOptKillDelete && killing);
  s_clr(e, sl.mode);
  sl = slot_t{};
  if (del) platform::remove_file(name.c_str());
}

}  // namespace

int s_fclose(FILE* fp) {
  auto& s = f();
  if (!fp) {
    trace(kTraceError, "s_fclose", "file not open");
    return -1;
  }
  int slot = slot_of_stream(fp);
  if (slot < 0) {
    trace(kTraceError, "s_fclose", "no sema set");
    return fclose(fp);
  }
  // The slot was looked up first, as the pointer is no longer valid after fclose(). A stream
  // without a slot is closed all the same, but returns -1 only if fclose() fails.
  int r = fclose(fp);
  release_slot(slot, r, "fclose");
  if (--s.fopens <= 0) {
    if (s.fopens < 0) trace(kTraceError, "s_fclose", "fopens=0");
    s.fopens = 0;
  }
  return r;
}

int s_close(int handle) {
  auto& s = f();
  int slot = slot_of_fd(handle);
  if (slot < 0) {
    trace(kTraceError, "s_close", "no sema set");
    return platform::close_handle(handle);
  }
  // The slot must be found before the close and released after it, so that waiting tasks are woken
  // once the file is really closed.
  int r = platform::close_handle(handle);
  release_slot(slot, r, "_close");
  if (--s.hopens <= 0) {
    if (s.hopens < 0) trace(kTraceError, "s_close", "hopens=0");
    s.hopens = 0;
  }
  return r;
}

void s_fsetopt(FILE* fp, int option) {
  int slot = slot_of_stream(fp);
  if (slot < 0) return;
  sema_t& e = f().semas[f().slots[slot].sema];
  // Options only go up: a lower value never replaces a higher one. The option belongs to the entry
  // and so holds for every open of that name.
  if (option > e.option) e.option = uint8_t(option);
}

void s_setopt(int handle, int option) {
  int slot = slot_of_fd(handle);
  if (slot < 0) return;
  sema_t& e = f().semas[f().slots[slot].sema];
  if (option > e.option) e.option = uint8_t(option);
}

// Returns the strongest use of the file: 0 not open, 1 read, 2 append, 3 write. One reader
// together with one appender gives 2.
int filestate(const char* name) {
  int e = find_sema(name);
  if (e < 0) return 0;
  const sema_t& x = f().semas[e];
  if (x.cnt[kModeWr] || x.cnt[kModeLWr]) return 3;
  if (x.cnt[kModeAp] || x.cnt[kModeLAp]) return 2;
  return 1;
}

// One flag for all tasks, rewritten by each s_fopen(), s_open() or s_set() that reaches the
// semaphores; ask right after the failed call, before any wait.
bool last_open_busy() { return f().busy; }

// Takes a named semaphore for the running task without waiting. The result 0 means taken, also by
// the caller itself, or no free entry.
int lock(const char* name) {
  auto& v = f().named;
  int free_i = -1;
  for (int i = 0; i < int(v.size()); ++i) {
    if (v[i].used && strcasecmp(v[i].name, name) == 0) return 0;
    // The search goes on past a free entry, because the same name may still stand further back.
    if (!v[i].used && free_i < 0) free_i = i;
  }
  if (free_i < 0) return 0;
  snprintf(v[free_i].name, kSemaName, "%s", name);
  v[free_i].owner = t_tid();
  v[free_i].used = true;
  return 1;
}

int testlock(const char* name) {
  for (const auto& n : f().named)
    if (n.used && strcasecmp(n.name, name) == 0) return 1;
  return 0;
}

void unlock(const char* name) {
  int tid = t_tid();
  for (auto& n : f().named) {
    // Only the owner can release the name; a call from another task does nothing.
    if (n.used && n.owner == tid && strcasecmp(n.name, name) == 0) {
      n = named_t{};
      wake_waiters(name);
      return;
    }
  }
}

// Releases whatever a task still holds. Going through s_fclose() and s_close() keeps the counters
// right, wakes waiting tasks and applies the close option.
void s_taskcleanup(int tid) {
  auto& s = f();
  for (int i = 0; i < int(s.slots.size()); ++i) {
    slot_t& sl = s.slots[i];
    if (sl.sema < 0 || sl.owner != tid) continue;
    // Both are saved before the close, which may free the entry. The deletion is done here as well
    // because release_slot() judges a kill by the running task, which need not be tid.
    std::string name = s.semas[sl.sema].name;
    bool del = s.semas[sl.sema].option == kOptKillDelete;
    if (sl.stream) {
      s_fclose(sl.stream);
    } else {
      s_close(sl.fd);
    }
    if (del) platform::remove_file(name.c_str());
  }
  for (auto& n : s.named) {
    if (n.used && n.owner == tid) {
      const std::string name = n.name;
      // Cleared directly, since unlock() compares the owner with the running task.
      n = named_t{};
      wake_waiters(name);
    }
  }
}

// Empties the tables only: streams and handles still open are not closed, and no waiting task is
// woken.
void s_reset() {
  auto& s = f();
  for (auto& e : s.semas) e = sema_t{};
  for (auto& sl : s.slots) sl = slot_t{};
  for (auto& n : s.named) n = named_t{};
  for (auto& w : s.waits) w.clear();
  s.fopens = s.fopens_max = s.hopens = s.hopens_max = 0;
  s.busy = false;
}

void semalist() {
  auto& s = f();
  putf("#   Rd LRd  Ap LAp  Wr LWr  O Name\n");
  for (int i = 0; i < int(s.semas.size()); ++i) {
    const sema_t& e = s.semas[i];
    if (e.name.empty()) continue;
    putf("%-3d", i);
    for (uint8_t c : e.cnt) putf("%2d  ", int(c));
    putf(" %d", int(e.option));
    putf(" %s\n", e.name.c_str());
  }
  putf("\nfopens=%d (max=%d), hopens=%d (max=%d).\n", s.fopens, s.fopens_max, s.hopens,
       s.hopens_max);
  for (const auto& n : s.named)
    if (n.used) putf("tid=%d lock=\"%s\"\n", n.owner, n.name);
}

void filelist() {
  auto& s = f();
  putf("Desc P Sema Mode Task Owner    Name\n");
  for (int i = 0; i < int(s.slots.size()); ++i) {
    const slot_t& sl = s.slots[i];
    if (sl.sema < 0) continue;
    // t_name() gives a view, which need not end in a zero byte, so it is copied into a string for
    // the format below.
    std::string_view owner = t_name(sl.owner);
    // The star marks streams; plain handles show a blank.
    putf("%3d  %c%4d%5s%5d  %-8.8s %s\n", i, sl.stream ? '*' : ' ', sl.sema, kModeNames[sl.mode],
         sl.owner, std::string(owner).c_str(), s.semas[sl.sema].name.c_str());
  }
  putf("\nNFILE=%d SEMA_MAX=%d\n", kOpenFiles, kFileSemas);
}

}  // namespace velmora
