// users4.vel and userh2.vel: opening and creating the files, the hash file size, loading,
// creating and saving records, and the password questions of the TCP back end.
#include "db/user_db.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "db/user_db_internal.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/callsign.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/options.h"
#include "util/words.h"

namespace velmora {

namespace {

// Keeps user records in a data file whose chains start at 32-bit heads in a separate hash file.
// One shared state holds both file handles, a cache of the last user loaded or saved, and the
// reorganisation counters. Loading tries the cache, then opens the files, walks the chain, appends
// a default record if asked to, and closes them again. Saving writes back by record number, which
// is valid only for the files the record was loaded from, so load times are compared with the time
// of the last rebuild. Number 0 ends a chain and marks a record that is not loaded.
constexpr int kChainLimit = 500;

}  // namespace

userdb_state_t& user_db_state() {
  static userdb_state_t s;
  return s;
}

// The handles must be closed before the fresh state overwrites them. The partner check, the cache
// and the counters are dropped as well, so the check has to be installed again.
void user_db_reset() {
  auto& d = user_db_state();
  if (d.users) s_fclose(d.users);
  if (d.hash) s_fclose(d.hash);
  d = userdb_state_t{};
}

void set_user_partner_check(bool (*is_partner)(const char* call)) {
  user_db_state().is_partner = is_partner;
}
void user_cache_clear() { user_db_state().cached = false; }
int user_reorg_requests() { return user_db_state().reorg_requests; }
vtime_t user_reorg_time() { return user_db_state().reorg_time; }

bool read_record(FILE* f, uint32_t n, user_t& u) {
  char buf[kUserRecordSize];
  if (fseek(f, long(n) * long(kUserRecordSize), SEEK_SET) != 0) return false;
  if (fread(buf, 1, sizeof buf, f) != sizeof buf) return false;
  return user_decode(std::span<const char>(buf, sizeof buf), u);
}

// Opens a handle of its own, so reading through it neither needs us_open nor moves the position of
// the shared handles.
user_reader::user_reader() : f_(kUsersFile, "srb") {}

bool user_reader::read(uint32_t n, user_t& out) { return f_ && read_record(f_.get(), n, out); }

bool write_record(FILE* f, uint32_t n, const user_t& u) {
  char buf[kUserRecordSize];
  user_encode(u, std::span<char, kUserRecordSize>(buf, sizeof buf));
  if (fseek(f, long(n) * long(kUserRecordSize), SEEK_SET) != 0) return false;
  if (fwrite(buf, 1, sizeof buf, f) != sizeof buf) return false;
  // Flushing hands the record to the system at once, so that other handles on the same file can
  // read it.
  return fflush(f) == 0;
}

bool read_head(FILE* f, uint32_t h, uint32_t& n) {
  unsigned char b[4];
  if (fseek(f, long(h) * 4, SEEK_SET) != 0) return false;
  if (fread(b, 1, 4, f) != 4) return false;
  n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool write_head(FILE* f, uint32_t h, uint32_t n) {
  unsigned char b[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  if (fseek(f, long(h) * 4, SEEK_SET) != 0) return false;
  if (fwrite(b, 1, 4, f) != 4) return false;
  return fflush(f) == 0;
}

long file_length(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  return ftell(f);
}

// n counts 16-bit units, although this file's heads take four bytes: the size is 2 * n bytes,
// which is n / 2 heads. Zeros go out in blocks of 16384 bytes, so n must be a multiple of 8192;
// 131072 gives 16 blocks. A wrong size is reported through the flag alone, with 0 still returned.
int hashinit(FILE* f, uint32_t n, bool* wrong_size) {
  lastfunc("hashinit");
  if (wrong_size) *wrong_size = false;
  if (!f) {
    trace(kTraceFatal, "hashinit", "hash not open");
    return -1;
  }
  long len = file_length(f);
  if (len == long(2 * n)) return 0;
  if (len != 0) {
    // Growing a file of the wrong size would only move the heads; the caller rebuilds it.
    if (wrong_size) *wrong_size = true;
    return 0;
  }
  std::vector<char> zero(16384, 0);
  for (uint32_t i = 0; i < n / 8192; ++i) {
    if (fwrite(zero.data(), 1, zero.size(), f) != zero.size()) {
      trace(kTraceError, "hashinit", "write: %s", platform::error_text(errno));
      return -1;
    }
  }
  return fflush(f) == 0 ? 0 : -1;
}

// The record number, chain link and load time survive the reset because they tie the record to its
// place in the file. The call text is read after u has been cleared, so it must not point into u.
void userdefaults(const char* call, user_t& u) {
  const config_t& c = cfg();
  vtime_t lastload = u.lastload;
  uint32_t recno = u.recno, next = u.next;
  u = user_t{};
  u.recno = recno;
  u.next = next;
  snprintf(u.call, sizeof u.call, "%s", call);
  snprintf(u.prompt, sizeof u.prompt, "%s", c.defprompt);
  snprintf(u.speech, sizeof u.speech, "%s", speechof(call).c_str());
  snprintf(u.command, sizeof u.command, "%s", c.defcmd);
  u.helplevel = c.defhelp;
  u.lines = c.deflines;
  u.lf = c.deflf;
  u.status = c.defstatus;
  u.fhold = c.defhold;
  u.paclen = uint16_t(c.paclen);
  u.readlock = uint8_t(c.defrea);
  u.httpsurface = uint8_t(c.defhttpsurface);
  for (int i = 0; i < 8; ++i) u.opts[size_t(i)] = c.defopts[i];
  u.lastload = lastload;
  // The cached copy may be of this very user; dropping it makes the next load read the file.
  user_db_state().cached = false;
}

void us_open() {
  lastfunc("us_open");
  auto& d = user_db_state();
  if (!d.users) {
    int64_t size = platform::file_size(kUsersFile);
    if (size > 0) {
      d.users = s_fopen(kUsersFile, "sr+b");
      if (!d.users) trace(kTraceFatal, "us_open", "user open errno=%d", errno);
    } else {
      if (!d.first_open) trace(kTraceFatal, "us_open", "users not available");
      // Heads left from an earlier users file would point at records the new one does not have.
      platform::remove_file(kUserHashFile);
      FILE* f = s_fopen(kUsersFile, "sw+b");
      if (!f) {
        trace(kTraceFatal, "us_open", "can't create");
        return;
      }
      // The file holds passwords: only the station may read it.
      platform::set_mode(kUsersFile, 0600);
      // The dummy occupies record 0, so no real user gets the number that means end of chain.
      user_t dummy;
      userdefaults("DUMMY", dummy);
      bool ok = write_record(f, 0, dummy);
      s_fclose(f);
      if (!ok) {
        trace(kTraceFatal, "us_open", "can't create");
        return;
      }
      trace(kTraceError, "us_open", "new users4.vel created");
      d.users = s_fopen(kUsersFile, "sr+b");
      if (!d.users) trace(kTraceFatal, "us_open", "user open errno=%d", errno);
    }
  }
  if (!d.hash) {
    d.hash = s_fopen(kUserHashFile, "sr+b");
    if (!d.hash) {
      if (d.first_open) {
        d.hash = s_fopen(kUserHashFile, "sw+b");
        if (d.hash) hashinit(d.hash, kUserHashSize);
      } else {
        trace(kTraceFatal, "us_open", "hash fopen errno=%d", errno);
      }
    }
  }
  // From here on a missing hash file is reported instead of being created.
  d.first_open = false;
}

void us_close() {
  auto& d = user_db_state();
  if (d.users) s_fclose(d.users);
  if (d.hash) s_fclose(d.hash);
  // Cleared handles make the next us_open open the files again and keep a second us_close from
  // closing them twice.
  d.users = d.hash = nullptr;
}

int newuser(user_t& u, FILE* users, FILE* hash) {
  lastfunc("newuser");
  uint32_t h = strhash(u.call);
  uint32_t head = 0;
  if (!read_head(hash, h, head)) {
    trace(kTraceError, "newuser", "read hash %s", u.call);
    return 0;
  }
  long len = file_length(users);
  if (len < 0) {
    trace(kTraceError, "newuser", "write data %s", u.call);
    return 0;
  }
  // A torn last record is overwritten rather than shifting every later record number.
  uint32_t recno = uint32_t(len / long(kUserRecordSize));
  // New records go in at the head of the chain, so links in existing records need no change.
  u.next = head;
  u.recno = recno;
  // The record goes out before its head points at it: a failed append leaves the chain whole.
  if (!write_record(users, recno, u)) {
    trace(kTraceError, "newuser", "write data %s", u.call);
    u.recno = 0;
    return 0;
  }
  if (!write_head(hash, h, recno)) {
    trace(kTraceError, "newuser", "write hash %s", u.call);
    u.recno = 0;
    return 0;
  }
  return 1;
}

// The chain search shared by loaduser, saveuser and the password questions.
int find_in_files(const char* call, FILE* users, FILE* hash, user_t& u, const char* who, int limit,
                  bool yield) {
  // The hash and the comparison below are exact, so the call must already be in upper case. A
  // result of 0 covers both an absent user and a broken chain; a raised reorg_requests tells the
  // second case, and u is written on a hit only.
  uint32_t h = strhash(call);
  uint32_t n = 0;
  if (!read_head(hash, h, n)) return 0;
  int steps = 0;
  while (n != 0) {
    if (yield) waitfor(kEventSlice);
    user_t r;
    if (!read_record(users, n, r)) {
      trace(kTraceError, who, "read %08X %08X %s %d", unsigned(n), unsigned(h), call, steps);
      user_db_state().reorg_requests++;
      return 0;
    }
    // Guards against a chain that runs in a circle: with a limit of 500, the 501st record read
    // ends the search.
    if (++steps > limit) {
      trace(kTraceError, who, "loop %08X %08X %s", unsigned(n), unsigned(h), call);
      user_db_state().reorg_requests++;
      return 0;
    }
    if (strcmp(r.call, call) == 0) {
      u = r;
      return 1;
    }
    n = r.next;
  }
  return 0;
}

uint32_t udrin(const char* call, FILE* users, FILE* hash) {
  user_t u;
  // Works on the files passed in, not the shared handles, and gives way to other tasks before each
  // record.
  return find_in_files(call, users, hash, u, "udrin", 200, true) ? u.recno : 0;
}

// While a reorganisation rebuilds the files, writers wait for the new ones.
void wait_for_reorg() {
  auto& d = user_db_state();
  // The task that runs the reorganisation passes straight through; otherwise it would wait for
  // itself.
  while (d.reorg_running && d.reorg_tid != t_tid()) {
    if (wdelay(100) == 1) break;  // no task to wait in: nothing can finish meanwhile
  }
}

int loaduser(char* call, user_t& u, bool create) {
  lastfunc("loaduser");
  // The caller's buffer is changed in place, so it must be writable.
  for (char* p = call; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  auto& d = user_db_state();
  if (!*call) {
    // With number 0, saveuser refuses the record, so a failed load cannot be written over someone
    // else.
    u.recno = 0;
    return 0;
  }
  // A hit skips the files and the wait for a reorganisation, and keeps the load time of the cached
  // copy.
  if (d.cached && strcmp(d.cache.call, call) == 0) {
    u = d.cache;
    return 1;
  }
  if (create) wait_for_reorg();
  us_open();
  if (!d.users || !d.hash) {
    u.recno = 0;
    return 0;
  }
  user_t r;
  int before = d.reorg_requests;
  // The search does not yield, so between finding no record and appending one, no other task gets
  // a turn in the chain walk to add the same user.
  int ok = find_in_files(call, d.users, d.hash, r, "loaduser", kChainLimit, false);
  if (!ok && create) {
    // An unreadable chain is not a new user: creating one would make a duplicate.
    if (d.reorg_requests == before) {
      r = user_t{};
      userdefaults(call, r);
      ok = newuser(r, d.users, d.hash);
    }
  }
  us_close();
  if (!ok) {
    u.recno = 0;
    return 0;
  }
  // This stamp is what saveuser compares with reorg_time.
  r.lastload = clock_now();
  u = r;
  d.cache = r;
  d.cached = true;
  return 1;
}

bool saveuser(user_t& u) {
  lastfunc("saveuser");
  if (u.recno == 0) return false;
  wait_for_reorg();
  auto& d = user_db_state();
  us_open();
  if (!d.users || !d.hash) return false;
  bool ok = true;
  // Equal times count as loaded before the rebuild, since both may fall in the same second; the
  // extra search costs little.
  if (u.lastload <= d.reorg_time) {
    // Loaded before the files were rebuilt: its number may be another user's now. Write it
    // to where its call sign lives in the new files, keeping the new chain link.
    user_t now;
    if (find_in_files(u.call, d.users, d.hash, now, "saveuser", kChainLimit, false)) {
      u.recno = now.recno;
      u.next = now.next;
      u.lastload = clock_now();
    } else {
      // The user has no record in the rebuilt files, and writing to the old number could overwrite
      // another one.
      ok = false;
    }
  }
  // The whole record is replaced, link included. That link still holds because newuser adds at the
  // head and leaves existing records alone.
  if (ok) ok = write_record(d.users, u.recno, u);
  if (!ok) trace(kTraceError, "saveuser", "not saved %s", u.call);
  us_close();
  if (ok) {
    d.cache = u;
    d.cached = true;
  }
  return ok;
}

void userinit() {
  lastfunc("userinit");
  us_open();
  auto& d = user_db_state();
  if (!d.users) {
    trace(kTraceFatal, "userinit", "not open");
    return;
  }
  bool wrong = false;
  if (d.hash) hashinit(d.hash, kUserHashSize, &wrong);
  // The files are closed before the rebuild, which would otherwise run with the shared handles
  // still open on them.
  us_close();
  if (wrong) {
    trace(kTraceError, "userinit", "hash size wrong, rebuilt");
    d.reorg_requests++;
    rebuild_user_hash();
  }
}

bool user_has_password(const char* call) {
  char c[8];
  snprintf(c, sizeof c, "%s", call);
  user_t u;
  if (!loaduser(c, u, false)) return false;
  // First bytes 0 and 1 both count as no password. The unsigned cast matters for bytes from 128
  // up, which would be negative as signed char.
  return static_cast<unsigned char>(u.password[0]) > 1;
}

bool user_password_matches(const char* call, std::string_view password) {
  char c[8];
  snprintf(c, sizeof c, "%s", call);
  user_t u;
  if (!loaduser(c, u, false)) return false;
  if (static_cast<unsigned char>(u.password[0]) <= 1) return false;
  // The time taken depends on neither where the texts differ nor the stored length.
  size_t stored = strnlen(u.password, sizeof u.password);
  // Differing lengths already leave bits set: 6 stored against 4 given starts diff at 2. The loop
  // then adds differences and cannot remove any.
  unsigned diff = unsigned(stored ^ password.size());
  for (size_t i = 0; i < sizeof u.password; ++i) {
    unsigned char a = static_cast<unsigned char>(i < stored ? u.password[i] : 0);
    unsigned char b = static_cast<unsigned char>(i < password.size() ? password[i] : 0);
    diff |= unsigned(a ^ b);
  }
  // Characters beyond the field are not compared in the loop, and the length difference above
  // keeps only the bits that fit an unsigned, so an overlong text is refused explicitly.
  if (password.size() > sizeof u.password) diff |= 1;
  return diff == 0;
}

}  // namespace velmora
