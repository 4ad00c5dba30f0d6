// Rebuilding the user database: the reorganisation into new files (dropping deleted, broken,
// doubled and, with purge, irrelevant records) and the relinking of a damaged hash file.
#include <cerrno>
#include <cstring>
#include <vector>

#include "config/calls.h"
#include "config/config.h"
#include "config/messages.h"
#include "db/db_commit.h"
#include "db/user_db.h"
#include "db/user_db_internal.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/options.h"
#include "util/words.h"

namespace velmora {

namespace {

constexpr const char* kNewUsers = "users.$$$";
constexpr const char* kNewHash = "userhash.$$$";
// userrecover and reorguser pass this same table, so a start-up recovery looks for exactly the
// names that an interrupted commit used.
constexpr db_files_t kUserFiles = {"reorguser",
                                   {kUsersFile, kUserHashFile},
                                   {kNewUsers, kNewHash},
                                   {"users4.bak", "userh2.bak"},
                                   "userok.$$$"};

template <size_t N>
bool text_ok(const char (&f)[N]) {
  return memchr(f, 0, N) != nullptr;
}

// Zeroes what is left behind the terminator from an earlier, longer text; a field without a
// terminator stays as it is.
template <size_t N>
void clear_tail(char (&f)[N]) {
  size_t n = strnlen(f, N);
  if (n < N) memset(f + n, 0, N - n);
}

// Field limits of a stored record; false when one is broken.
bool fields_ok(const user_t& u, vtime_t now) {
  bool ok = text_ok(u.name) && text_ok(u.qth) && text_ok(u.zip) && text_ok(u.mybbs) &&
            text_ok(u.via) && text_ok(u.newcall) && text_ok(u.prompt) && text_ok(u.speech) &&
            text_ok(u.password) && text_ok(u.reject) && text_ok(u.command) && text_ok(u.ufwd) &&
            text_ok(u.awaymsg) && text_ok(u.notify);
  ok = ok && u.helplevel <= 2 && u.lf <= 6 && u.fdelay <= 60 && u.fhold <= 1 && u.status <= 15 &&
       u.readlock <= 2 && u.paclen <= 256 && u.binmode <= 4 && u.httpsurface <= 2;
  for (uint8_t flag : {u.qthset, u.zipset, u.mybbsset, u.nopurge, u.nameset, u.rlimit, u.pwline,
                       u.echo, u.dirformat, u.away})
    ok = ok && flag <= 1;
  for (vtime_t t : {u.mybbstime, u.lastlogin, u.lastcheck, u.lastquit, u.lastload})
    ok = ok && t <= now;
  return ok;
}

// Records that a purge must keep whatever their age: they carry settings a sysop made.
bool worth_keeping(const user_t& u) {
  // Byte 0 means no password and 1 a disabled one, so only real text counts. The unsigned cast
  // keeps characters from 0x80 up from comparing as negative.
  if (static_cast<unsigned char>(u.password[0]) > 1) return true;
  if (u.status != cfg().defstatus) return true;
  if (static_cast<unsigned char>(u.ufwd[0]) > 1) return true;
  // The test may not be installed, in which case the earlier conditions alone decide.
  auto* partner = user_db_state().is_partner;
  return partner && partner(u.call);
}

// The purge rule for a nameless user whose home mailbox was learned or set long ago.
bool purge_drops(const user_t& u, vtime_t now, long days) {
  if (u.name[0] || worth_keeping(u)) return false;
  // Age counts from the time of the home mailbox, not from the last login. With `days` at 200, a
  // learned mailbox lets the record go after 200 days, one set by the user after 400. A time in
  // the future gives a negative age and keeps the record.
  long age = long(now) - long(u.mybbstime);
  if (u.mybbsset == 0) return age > days * 86400L;
  return age > 2 * days * 86400L;
}

// Clears the flag on every way out of reorguser, the early error returns included; otherwise
// savers and creators would wait for ever. The task number is recorded along with it.
struct reorg_guard {
  reorg_guard() {
    user_db_state().reorg_running = true;
    user_db_state().reorg_tid = t_tid();
  }
  ~reorg_guard() {
    user_db_state().reorg_running = false;
    user_db_state().reorg_tid = -1;
  }
};

}  // namespace

void userrecover() {
  lastfunc("userrecover");
  db_recover(kUserFiles);
}

int reorguser(bool purge) {
  lastfunc("reorguser");
  vtime_t now = clock_now();
  // Twice the configured life, but at least 180 days: 60 gives 120 and is raised to 180, while 100
  // gives 200.
  long days = 2L * cfg().userlife;
  if (days < 180) days = 180;
  trace(kTraceNote, "reorg", "userlist");
  for (const char* f : {"users4.bak", "userh2.bak", kNewUsers, kNewHash}) platform::remove_file(f);
  // Savers and creators wait from here until the new files are in place, so that nothing
  // written meanwhile is lost with the old files.
  reorg_guard guard;
  // The shared handles must be closed before the files under them are replaced.
  us_close();
  guarded_file old(kUsersFile, "lrb");
  if (!old) {
    trace(kTraceError, "reorguser", "open %s: %s", kUsersFile, platform::error_text(errno));
    return -1;
  }
  // The copy can grow to about the size of the old file, so that much space is asked for before
  // anything is written.
  if (lowdisk(uint32_t(platform::file_size(kUsersFile)))) {
    trace(kTraceError, "reorguser", "disk full");
    return -1;
  }
  guarded_file nu(kNewUsers, "lw+b");
  guarded_file nh(kNewHash, "lw+b");
  if (!nu || !nh) return -1;
  // The records hold passwords, so only the owner may read or write the file.
  platform::set_mode(kNewUsers, 0600);
  // The heads must be zeroed before the first udrin or newuser, because both follow them.
  if (hashinit(nh.get(), kUserHashSize) != 0) return -1;
  user_t dummy;
  // Record 0 is a filler: number 0 means "not found" and "end of chain", so real users start at 1.
  userdefaults("DUMMY", dummy);
  if (!write_record(nu.get(), 0, dummy)) return -1;
  unsigned long kept = 0, errors = 0, deleted = 0;
  bool write_failed = false;
  for (uint32_t n = 1;; ++n) {
    // Other tasks can run between records, which is why the guard has to hold for the whole loop.
    waitfor(kEventSlice);
    user_t u;
    if (!read_record(old.get(), n, u)) break;
    u.reserved540[0] = 0;
    // Purged records go into none of the three counters.
    if (purge && purge_drops(u, now, days)) continue;
    // A mailbox time this far ahead cannot be right, so mailbox and time are cleared and the user
    // is kept.
    if (u.mybbstime > now + 2529000) {
      u.mybbs[0] = 0;
      u.mybbstime = 0;
      errors++;
    }
    // An empty call marks a deleted record; leaving it out is what shrinks the file.
    if (!u.call[0]) {
      deleted++;
      continue;
    }
    char call[8];
    snprintf(call, sizeof call, "%s", u.call);
    if (strlen(u.call) > 6 || !callok(call) || strnlen(u.ttypw, sizeof u.ttypw) > 8) {
      errors++;
      continue;
    }
    // The home mailbox has to be a call; anything else is cleared without losing the user.
    if (u.mybbs[0] && destkind(u.mybbs) != kDestCall) {
      u.mybbs[0] = 0;
      u.mybbsset = 0;
      errors++;
    }
    if (!fields_ok(u, now)) {
      if (errors < 100) trace(kTraceNote, "reorguser", "data error %s", u.call);
      errors++;
    }
    clear_tail(u.name), clear_tail(u.qth), clear_tail(u.zip), clear_tail(u.mybbs);
    clear_tail(u.via), clear_tail(u.newcall), clear_tail(u.prompt), clear_tail(u.speech);
    clear_tail(u.password), clear_tail(u.reject), clear_tail(u.command), clear_tail(u.ufwd);
    clear_tail(u.ttypw), clear_tail(u.awaymsg), clear_tail(u.notify);
    // Byte 0 of this field was already cleared right after reading.
    memset(u.reserved540.data() + 1, 0, u.reserved540.size() - 1);
    // The search covers only what has been copied so far, so of two records with the same call the
    // one with the lower old number wins.
    if (udrin(u.call, nu.get(), nh.get())) {
      trace(kTraceNote, "reorguser", "double %s", u.call);
      errors++;
      continue;
    }
    // Appending renumbers the users: if old record 1 is dropped, old record 2 becomes number 1.
    // Numbers held from before are stale afterwards.
    if (!newuser(u, nu.get(), nh.get())) {
      write_failed = true;
      break;
    }
    if (++kept % 5000 == 0) {
      char text[40];
      snprintf(text, sizeof text, "%lu:%s", kept, u.call);
      lastcmd(text);
      trace(kTraceRoutine, "reorguser", "%s", text);
    }
  }
  if (write_failed) {
    // The old files stay in force; a half-written copy never replaces them.
    trace(kTraceError, "reorguser", "write failed, files kept");
    return -1;
  }
  trace(kTraceNote, "reorguser", "%lu user, %lu errors, %lu deleted", kept, errors, deleted);
  // Both files must be on disk before the commit puts them in place of the old ones, and all three
  // handles are closed first.
  bool synced = platform::stream_sync(nu.get()) == 0 && platform::stream_sync(nh.get()) == 0;
  old.close();
  nu.close();
  nh.close();
  if (!synced) return -1;
  // Never a moment without users4.vel: a kill from here on leaves the old or the new database.
  if (!db_commit(kUserFiles)) return -1;
  // The cached record carries its old number and chain link. The new time lets saveuser recognise
  // records loaded before this point.
  user_db_state().cached = false;
  user_db_state().reorg_time = clock_now();
  return 0;
}

// Works in place: unlike reorguser it keeps every record number and drops nothing, rewriting only
// `recno` and `next`.
bool rebuild_user_hash() {
  lastfunc("rebuild_user_hash");
  guarded_file users(kUsersFile, "lr+b");
  guarded_file hash(kUserHashFile, "lw+b");
  if (!users || !hash) return false;
  if (hashinit(hash.get(), kUserHashSize) != 0) return false;
  // The heads are collected in memory, so each used head is written to the file just once, at the
  // end.
  std::vector<uint32_t> heads(kUserHashEntries, 0);
  for (uint32_t n = 1;; ++n) {
    user_t u;
    if (!read_record(users.get(), n, u)) break;
    // A deleted record stays in the file but is in no chain.
    if (!u.call[0]) continue;
    uint32_t h = strhash(u.call);
    u.recno = n;
    // Each record goes to the front of its chain. If 3 and 9 share a hash, 3 gets next 0, 9 gets
    // next 3, and the head ends as 9.
    u.next = heads[h];
    if (!write_record(users.get(), n, u)) return false;
    heads[h] = n;
  }
  // Empty chains need no write, as hashinit has left zeros there.
  for (uint32_t h = 0; h < kUserHashEntries; ++h)
    if (heads[h] && !write_head(hash.get(), h, heads[h])) return false;
  user_db_state().cached = false;
  return true;
}

}  // namespace velmora
