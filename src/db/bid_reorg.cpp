// BID reorganisation. It copies the newest MAXBIDS
// sound records into new files; records appended meanwhile are copied in a final pass that
// runs without a task switch, so no BID is lost and no sequence number is handed out twice.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "db/db_commit.h"
#include "db/hash_file.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "util/encoding.h"

namespace velmora {

namespace {

constexpr const char* kNewRec = "bids2.$$$";
constexpr const char* kNewHash = "bidh2.$$$";
// The database set aside while REORG X works on an empty one.
constexpr const char* kAsideRec = "bids2.reo";
constexpr const char* kAsideHash = "bidh2.reo";

// The mark bidok.$$$ is written once both new files are complete and on disk: from then on
// the reorganisation is finished forward, never rolled back.
constexpr db_files_t kBidFiles = {
    "reorgbid", {kBidFile, kBidHash}, {kNewRec, kNewHash}, {"bids2.bak", "bidh2.bak"}, "bidok.$$$"};
// REORG X: the set-aside files go back over the temporary ones; no mark, each rename replaces
// its live file in one step, so a start completes what a kill left.
constexpr db_files_t kAsideFiles = {
    "bid_aside", {kBidFile, kBidHash}, {kAsideRec, kAsideHash}, {nullptr, nullptr}, nullptr};

bool restore_aside() {
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    if (!platform::exists(kAsideFiles.fresh[i])) continue;
    if (platform::rename_file(kAsideFiles.fresh[i], kAsideFiles.live[i]) != 0) {
      trace(kTraceError, "bid_aside_restore", "rename %s: %s", kAsideFiles.fresh[i],
            platform::error_text(platform::last_errno()));
      ok = false;
    }
    platform::crash_point("bidaside");
  }
  platform::sync_dir(kBidFile);
  return ok;
}

void discard_new_files() { db_discard(kBidFiles); }
void commit_new_files() { (void)db_commit(kBidFiles); }

struct sendlock_holder {
  bool held;
  sendlock_holder() : held(lock("sendlock") == 1) {}
  ~sendlock_holder() {
    if (held) unlock("sendlock");
  }
};

bool sound(const unsigned char* p, unsigned& biderr, unsigned& fileerr) {
  const unsigned char* z = static_cast<const unsigned char*>(memchr(p, 0, 13));
  if (!z) {
    ++biderr;
    return false;
  }
  for (const unsigned char* c = p; c < z; ++c)
    if (*c < 33 || *c > 128) return false;
  const unsigned char* f = p + 13;
  const unsigned char* fz = static_cast<const unsigned char*>(memchr(f, 0, 17));
  size_t fl = fz ? size_t(fz - f) : 17;
  if (!fz || fl < 3 || fl > 16) {
    ++fileerr;
    return false;
  }
  for (size_t i = 0; i < fl; ++i)
    if (f[i] < 33 || f[i] > 127) return false;
  return z != p;  // an empty BID is no record
}

// Appends one sound record to the new files, linked as bidrein links it.
bool link_new(FILE* rec, FILE* hash, uint32_t& count, const unsigned char* p) {
  bid_t r;
  if (!bid_decode(std::span<const unsigned char>(p, kBidRecord), r)) return false;
  uint16_t h = strhash(r.bid);
  uint32_t head = 0;
  if (!hash_get32(hash, long(h) * 4, head)) head = 0;
  r.next = head;
  unsigned char b[kBidRecord];
  bid_encode(r, b);
  if (fseek(rec, long(count) * kBidRecord, SEEK_SET) != 0 ||
      fwrite(b, 1, kBidRecord, rec) != size_t(kBidRecord))
    return false;
  if (!hash_put32(hash, long(h) * 4, count)) return false;
  ++count;
  return true;
}

}  // namespace

void bidrecover() {
  lastfunc("bidrecover");
  // The set-aside database first: while it is aside the live record file is missing, which
  // must not be taken for a database lost to a kill.
  if (bid_aside_active()) {
    trace(kTraceNote, "bidrecover", "BID database of REORG X restored");
    (void)bid_aside_restore();
  }
  db_recover(kBidFiles);
}

bool bid_aside() {
  lastfunc("bid_aside");
  platform::remove_file(kAsideRec);
  platform::remove_file(kAsideHash);
  platform::sync_dir(kAsideRec);
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    const char* live = kAsideFiles.live[i];
    if (platform::exists(live) && platform::rename_file(live, kAsideFiles.fresh[i]) != 0) {
      trace(kTraceError, "bid_aside", "rename %s: %s", live,
            platform::error_text(platform::last_errno()));
      ok = false;
    }
    platform::crash_point("bidaside");
  }
  platform::sync_dir(kAsideRec);
  if (!ok) {
    (void)bid_aside_restore();
    return false;
  }
  return true;
}

bool bid_aside_restore() {
  lastfunc("bid_aside_restore");
  return restore_aside();
}

bool bid_aside_active() { return platform::exists(kAsideRec) || platform::exists(kAsideHash); }

void reorgbid() {
  lastfunc("reorgbid");
  sendlock_holder sl;
  if (!sl.held) return;
  trace(kTraceNote, "reorgbid", "bidlist");
  lastcmd("BID-Reorg");
  platform::remove_file(kNewRec);
  platform::remove_file(kNewHash);
  int64_t oldlen = platform::file_size(kBidFile);
  if (oldlen < 0) return;
  if (platform::disk_kb(".", false) < uint64_t(oldlen / 1024 + 1000)) {
    trace(kTraceError, "reorgbid", "disk full");
    return;
  }
  guarded_file nrec(kNewRec, "lw+b"), nhash(kNewHash, "lw+b");
  if (!nrec || !nhash) return;
  s_fsetopt(nrec.get(), kOptKillDelete);
  s_fsetopt(nhash.get(), kOptKillDelete);
  if (hashinit(nhash.get(), 131072) != 0) return;
  uint32_t n = uint32_t(oldlen / kBidRecord);
  uint32_t first = cfg().maxbids < n ? n - cfg().maxbids : 1;
  if (first < 1) first = 1;
  unsigned biderr = 0, fileerr = 0;
  uint32_t count = 1;  // record 0 is written last, with the sequence as it is then
  unsigned char zero[kBidRecord] = {};
  fwrite(zero, 1, kBidRecord, nrec.get());
  auto copy_range = [&](FILE* old, uint32_t from, uint32_t to, bool yield) {
    std::vector<unsigned char> buf(8192 / kBidRecord * kBidRecord);
    uint32_t i = from;
    while (i < to) {
      uint32_t want = std::min<uint32_t>(to - i, uint32_t(buf.size() / kBidRecord));
      if (fseek(old, long(i) * kBidRecord, SEEK_SET) != 0) break;
      size_t got = fread(buf.data(), kBidRecord, want, old);
      if (got == 0) break;
      for (size_t k = 0; k < got; ++k, ++i) {
        const unsigned char* p = buf.data() + k * kBidRecord;
        if (!sound(p, biderr, fileerr)) {
          if (biderr + fileerr < 20)
            trace(kTraceRoutine, "reorgbid", "er:%1.20s:%1.20s", reinterpret_cast<const char*>(p),
                  reinterpret_cast<const char*>(p + 13));
          continue;
        }
        link_new(nrec.get(), nhash.get(), count, p);
        if (i % 10000 == 0) {
          char t[60];
          snprintf(t, sizeof t, "BID %lu/%lu:%.12s", (unsigned long)i, (unsigned long)(n - 1),
                   reinterpret_cast<const char*>(p));
          trace(kTraceRoutine, "reorgbid", "%s", t);
          lastcmd(t);
        }
      }
      if (yield) wdelay(0);
    }
    return i;
  };
  {
    guarded_file old(kBidFile, "lrb");
    if (!old) return;
    copy_range(old.get(), first, n, true);
  }
  // Final pass without a switch: records other tasks appended meanwhile, the sequence of
  // newbid as it stands now, and the renames.
  t_lock();
  {
    guarded_file old(kBidFile, "srb");
    if (old) {
      int64_t len = platform::file_size(kBidFile);
      uint32_t now = uint32_t(len / kBidRecord);
      if (now > n) copy_range(old.get(), n, now, false);
      unsigned char r0[kBidRecord] = {};
      fseek(old.get(), 0, SEEK_SET);
      if (fread(r0, 1, kBidRecord, old.get()) == size_t(kBidRecord)) {
        fseek(nrec.get(), 0, SEEK_SET);
        fwrite(r0, 1, kBidRecord, nrec.get());
      }
    }
  }
  bool ok = platform::stream_sync(nrec.get()) == 0 && platform::stream_sync(nhash.get()) == 0;
  trace(kTraceNote, "reorgbid", "%lu bids, %u/%u errors", (unsigned long)count, biderr, fileerr);
  if (ok) {
    s_fsetopt(nrec.get(), kOptNone);
    s_fsetopt(nhash.get(), kOptNone);
  }
  nrec.close();
  nhash.close();
  if (ok)
    commit_new_files();
  else
    discard_new_files();
  t_unlock();
}

}  // namespace velmora
