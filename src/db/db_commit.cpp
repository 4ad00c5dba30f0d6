// The commit of a database's new copies. The live names are never removed: the old files get
// their .bak names as second links, and each rename replaces a live file in one step.
#include "db/db_commit.h"

#include <cstdio>

#include "kernel/trace.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace velmora {

namespace {

// Renames each new copy that exists onto its live name; false when a rename failed.
bool move_fresh(const db_files_t& d) {
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    if (!platform::exists(d.fresh[i])) continue;
    if (platform::rename_file(d.fresh[i], d.live[i]) != 0) {
      trace(kTraceError, d.who, "rename %s: %s", d.fresh[i],
            platform::error_text(platform::last_errno()));
      ok = false;
    }
    platform::crash_point("dbcommit");
  }
  platform::sync_dir(d.live[0]);
  return ok;
}

bool write_mark(const char* mark) {
  FILE* f = platform::open_stream(mark, "wb");
  if (!f) return false;
  bool ok = fputs("complete\n", f) >= 0 && platform::stream_sync(f) == 0;
  ok = fclose(f) == 0 && ok;
  return ok && platform::sync_dir(mark) == 0;
}

}  // namespace

void db_discard(const db_files_t& d) {
  for (const char* f : d.fresh) platform::remove_file(f);
  platform::sync_dir(d.fresh[0]);
}

bool db_commit(const db_files_t& d) {
  if (d.bak[0]) {
    for (int i = 0; i < 2; ++i) {
      platform::remove_file(d.bak[i]);
      if (platform::exists(d.live[i]) && platform::link_file(d.live[i], d.bak[i]) != 0)
        trace(kTraceNote, d.who, "no %s kept: %s", d.bak[i],
              platform::error_text(platform::last_errno()));
    }
  }
  platform::crash_point("dbcommit");
  if (!write_mark(d.mark)) {
    trace(kTraceError, d.who, "write %s: %s", d.mark, platform::error_text(platform::last_errno()));
    db_discard(d);
    platform::remove_file(d.mark);
    return false;
  }
  platform::crash_point("dbcommit");
  if (!move_fresh(d)) return false;
  platform::remove_file(d.mark);
  platform::sync_dir(d.mark);
  return true;
}

void db_recover(const db_files_t& d) {
  if (platform::exists(d.mark)) {
    trace(kTraceNote, d.who, "reorganisation completed");
    if (move_fresh(d)) platform::remove_file(d.mark);
  } else if (platform::exists(d.fresh[0]) || platform::exists(d.fresh[1])) {
    trace(kTraceNote, d.who, "unfinished reorganisation dropped");
    db_discard(d);
  }
  // A record file lost to a kill between the renames of an older version: its .bak is the
  // last whole database.
  if (d.bak[0] && !platform::exists(d.live[0]) && platform::exists(d.bak[0])) {
    trace(kTraceError, d.who, "%s missing, %s restored", d.live[0], d.bak[0]);
    for (int i = 0; i < 2; ++i)
      if (platform::exists(d.bak[i])) platform::rename_file(d.bak[i], d.live[i]);
    platform::sync_dir(d.live[0]);
  }
}

}  // namespace velmora
