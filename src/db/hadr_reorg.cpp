// Rebuilds of the H-address files: the reorganisation that drops cleared, silent and broken
// records into fresh files, and the one-time conversion of the old 256-byte format. Both
// write temporary files and rename them over the live ones only when they are complete.
#include <cstring>
#include <string>

#include "config/calls.h"
#include "db/db_commit.h"
#include "db/hadr_db.h"
#include "db/hash_file.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/fileops.h"

namespace velmora {

namespace {

constexpr const char* kNewRec = "hadrs.$$$";
constexpr const char* kNewHash = "hadrhash.$$$";
constexpr db_files_t kHadrFiles = {
    "reorghadr", {kHadrFile, kHadrHash}, {kNewRec, kNewHash}, {nullptr, nullptr}, "hadrok.$$$"};
constexpr int32_t kRouteSilence = 15552000;  // 180 days without a routing line
constexpr int32_t kWpSilence = 62208000;     // 720 days without White Pages

void yield() { waitfor(kEventSlice); }

struct reorg_counts_t {
  unsigned kept = 0;
  unsigned errors = 0;
};

// Copies one old record into the new files when it deserves to live on.
bool copy_record(const unsigned char* raw, FILE* rec, FILE* hash, vtime_t now, reorg_counts_t& c) {
  hadr_t r;
  if (!hadr_decode(std::span<const unsigned char>(raw, kHadrRecordSize), r)) return false;
  r.rheader[strcspn(r.rheader, "\r\n")] = 0;
  if (!r.address[0]) return true;
  if (r.hdate < now - kRouteSilence && r.wptime < now - kWpSilence) return true;
  if (!memchr(raw + 412, 0, 40) || destkind(r.address) != kDestCall ||
      hdrin(r.address, rec, hash)) {
    ++c.errors;
    return true;
  }
  if (strlen(r.rheader) < 10) r.rheader[0] = 0;
  if (!newhadr(r, rec, hash)) return false;
  ++c.kept;
  return true;
}

bool copy_range(FILE* old, uint32_t from, uint32_t to, FILE* rec, FILE* hash, reorg_counts_t& c,
                bool yielding) {
  unsigned char raw[kHadrRecordSize];
  for (uint32_t n = from; n < to; ++n) {
    if (yielding) yield();
    if (fseek(old, long(n) * long(kHadrRecordSize), SEEK_SET) != 0 ||
        fread(raw, 1, kHadrRecordSize, old) != kHadrRecordSize)
      return true;  // the end of what is there
    if (!copy_record(raw, rec, hash, clock_now(), c)) return false;
  }
  return true;
}

uint32_t record_count(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return 0;
  return uint32_t(ftell(f) / long(kHadrRecordSize));
}

}  // namespace

void reorghadr() {
  lastfunc("reorghadr");
  trace(kTraceNote, "reorg", "hadr");
  platform::remove_file(kNewRec);
  platform::remove_file(kNewHash);
  guarded_file old(kHadrFile, "lrb");
  if (!old) return;
  if (lowdisk(uint32_t(filesize(kHadrFile)))) {
    trace(kTraceError, "reorghadr", "disk full");
    return;
  }
  guarded_file rec(kNewRec, "lw+b"), hash(kNewHash, "lw+b");
  if (!rec || !hash || hashinit(hash.get(), kHadrHashEntries) != 0) {
    trace(kTraceError, "reorghadr", "create %s: %s", kNewRec, platform::error_text(errno));
    return;
  }
  unsigned char zero[kHadrRecordSize] = {};
  if (fwrite(zero, 1, kHadrRecordSize, rec.get()) != kHadrRecordSize) return;
  reorg_counts_t c;
  uint32_t total = record_count(old.get());
  if (!copy_range(old.get(), 1, total, rec.get(), hash.get(), c, true)) {
    trace(kTraceError, "reorghadr", "write %s: %s", kNewRec, platform::error_text(errno));
    return;
  }
  // Mailboxes learned while the copy yielded are taken over without a switch, so that the
  // rename cannot lose them.
  t_lock();
  bool ok = copy_range(old.get(), total, record_count(old.get()), rec.get(), hash.get(), c, false);
  ok = ok && platform::stream_sync(rec.get()) == 0 && platform::stream_sync(hash.get()) == 0;
  trace(kTraceNote, "reorghadr", "%u hadrs, %u errors", c.kept, c.errors);
  old.close();
  rec.close();
  hash.close();
  // Both files or neither: a kill between the two renames is completed at the next start.
  if (!ok)
    db_discard(kHadrFiles);
  else if (!db_commit(kHadrFiles))
    trace(kTraceError, "reorghadr", "rename: %s", platform::error_text(errno));
  t_unlock();
}

void hadrrecover() {
  lastfunc("hadrrecover");
  db_recover(kHadrFiles);
}

void hadr_convert() {
  lastfunc("hadr_convert");
  if (!platform::exists(kHadrOldFile)) return;
  if (platform::exists(kHadrFile) &&
      platform::file_mtime(kHadrOldFile) <= platform::file_mtime(kHadrFile))
    return;
  trace(kTraceNote, "hadr", "converting format");
  wdelay(334);
  guarded_file in(kHadrOldFile, "srb");
  guarded_file out(kNewRec, "lw+b");
  if (!in || !out) return;
  unsigned char raw[kHadrOldRecordSize], rec[kHadrRecordSize];
  bool ok = true;
  while (fread(raw, 1, kHadrOldRecordSize, in.get()) == kHadrOldRecordSize) {
    hadr_t r;
    if (!hadr_decode_old(raw, r)) break;
    hadr_encode(r, rec);
    if (fwrite(rec, 1, kHadrRecordSize, out.get()) != kHadrRecordSize) {
      ok = false;
      break;
    }
  }
  ok = ok && platform::stream_sync(out.get()) == 0;
  in.close();
  out.close();
  if (!ok || platform::rename_file(kNewRec, kHadrFile) != 0) {
    trace(kTraceError, "hadr_convert", "write %s: %s", kHadrFile, platform::error_text(errno));
    platform::remove_file(kNewRec);
    return;
  }
  platform::sync_dir(kHadrFile);
}

}  // namespace velmora
