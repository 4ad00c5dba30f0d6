// BID database on two files. Records are only ever appended and each new record becomes the
// head of its chain, so along a chain the record numbers fall strictly; anything else is a
// broken chain.
#include "db/bid_db.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "db/hash_file.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/encoding.h"
#include "util/system.h"

namespace velmora {

namespace {

constexpr uint32_t kHashBytes = 131072;  // hashinit size: 65536 heads of 4 bytes
constexpr uint32_t kSeqWrap = 46656;     // three base-36 digits

struct bid_state_t {
  int lastday = 0;  // day of month of the last newbid in this run, 0 = none yet
  char newbid[kBidLen + 1] = {};
  unsigned reorg_wanted = 0;
  void (*start_reorg)() = nullptr;
};
bid_state_t g_bid;

// The BIDs in transfer: one entry per task slot and one for code outside any task. An entry
// belongs to the task whose serial it records, so a new task in the slot starts with none.
struct transfer_entry_t {
  bool used = false;
  uint32_t serial = 0;
  tmpbid_slots_t bids{};
};
std::array<transfer_entry_t, kMaxTasks + 1> g_transfer;

transfer_entry_t& own_transfer() {
  int tid = t_tid();
  if (tid < 0 || tid >= kMaxTasks) {
    g_transfer[kMaxTasks].used = true;
    return g_transfer[kMaxTasks];
  }
  task_t* t = t_task(tid);
  uint32_t serial = t ? t->serial : 0;
  transfer_entry_t& e = g_transfer[size_t(tid)];
  if (!e.used || e.serial != serial) {
    e = transfer_entry_t{};
    e.serial = serial;
    e.used = true;
  }
  return e;
}

// Both files of the database, opened for one operation.
struct bid_files {
  guarded_file rec, hash;
  explicit bid_files(bool create) {
    rec.reset(s_fopen(kBidFile, "sr+b"));
    if (!rec && create) {
      rec.reset(s_fopen(kBidFile, "sw+b"));
      if (rec) {
        s_fsetopt(rec.get(), kOptKillDelete);
        unsigned char zero[kBidRecord] = {};
        fwrite(zero, 1, kBidRecord, rec.get());
        fflush(rec.get());
        s_fsetopt(rec.get(), kOptNone);
        platform::remove_file(kBidHash);  // old chains are meaningless now
      }
    }
    if (!rec) {
      int e = errno;
      trace(kTraceFatal, "BID-file", "fopen errno=%d %s", e, platform::error_text(e));
    }
    hash.reset(s_fopen(kBidHash, "sr+b"));
    if (!hash && create) hash.reset(s_fopen(kBidHash, "sw+b"));
    if (!hash) {
      int e = errno;
      trace(kTraceFatal, "BID-hash", "fopen errno=%d %s", e, platform::error_text(e));
    }
  }
  bool ok() const { return rec && hash; }
};

void upper_copy(char* out, size_t n, const char* in) {
  size_t i = 0;
  for (; in[i] && i + 1 < n; ++i) out[i] = char(toupper(static_cast<unsigned char>(in[i])));
  out[i] = 0;
}

uint32_t records_of(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return 0;
  long len = ftell(f);
  return len > 0 ? uint32_t(len / kBidRecord) : 0;
}

bool read_record(FILE* f, uint32_t n, bid_t& out) {
  unsigned char b[kBidRecord];
  if (fseek(f, long(n) * kBidRecord, SEEK_SET) != 0) return false;
  if (fread(b, 1, kBidRecord, f) != size_t(kBidRecord)) return false;
  return bid_decode(b, out);
}

bool write_record(FILE* f, uint32_t n, const bid_t& r) {
  unsigned char b[kBidRecord];
  bid_encode(r, b);
  if (fseek(f, long(n) * kBidRecord, SEEK_SET) != 0) return false;
  if (fwrite(b, 1, kBidRecord, f) != size_t(kBidRecord)) return false;
  return fflush(f) == 0;
}

void request_reorg() {
  if (testlock("purgereorg")) {
    ++g_bid.reorg_wanted;
    return;
  }
  if (g_bid.start_reorg) g_bid.start_reorg();
}

uint16_t read_lastbid(FILE* f) {
  unsigned char b[kBidRecord] = {};
  if (fseek(f, 0, SEEK_SET) != 0 || fread(b, 1, kBidRecord, f) != size_t(kBidRecord)) return 0;
  return get_le16(b + 28);
}

void write_lastbid(FILE* f, uint16_t v) {
  unsigned char b[2];
  put_le16(b, v);
  if (fseek(f, 28, SEEK_SET) == 0) fwrite(b, 1, 2, f);
  fflush(f);
}

// Appends one record and links it as the head of its chain. The record is written first, so
// a head never points at a record that is not on disk.
bool append_linked(FILE* rec, FILE* hash, const bid_t& in) {
  uint16_t h = strhash(in.bid);
  bid_t r = in;
  r.next = 0;
  uint32_t head = 0;
  if (!hash_get32(hash, long(h) * 4, head)) head = 0;
  uint32_t n = records_of(rec);
  if (n == 0) n = 1;        // record 0 is never a BID
  if (head >= n) head = 0;  // a head beyond the file belongs to lost records
  r.next = head;
  if (!write_record(rec, n, r)) {
    trace(kTraceError, "BID-upd", "fwrite $%s", r.bid);
    return false;
  }
  if (!hash_put32(hash, long(h) * 4, n)) {
    trace(kTraceError, "BID-upd", "fwrite $%s", r.bid);
    return false;
  }
  return true;
}

// A crash between the two writes of append_linked leaves the newest record on disk but not at
// the head of its chain, so its BID would be unknown and registered again. Only the newest
// record can be left so, and only until the next append: a start links it first.
void link_newest(FILE* rec, FILE* hash) {
  const uint32_t n = records_of(rec);
  if (n < 2) return;
  bid_t r;
  if (!read_record(rec, n - 1, r) || !r.bid[0]) return;
  const long pos = long(strhash(r.bid)) * 4;
  uint32_t head = 0;
  // A head at the record is the usual case; one beyond it is left for the reorganisation.
  if (!hash_get32(hash, pos, head) || head >= n - 1) return;
  if (r.next != head) {
    r.next = head;
    if (!write_record(rec, n - 1, r)) return;
  }
  if (!hash_put32(hash, pos, n - 1)) return;
  trace(kTraceNote, "bidinit", "linked $%s", r.bid);
}

}  // namespace

void bid_encode(const bid_t& r, unsigned char out[kBidRecord]) {
  memset(out, 0, kBidRecord);
  memcpy(out, r.bid, strnlen(r.bid, kBidLen));
  memcpy(out + 13, r.file, strnlen(r.file, kBidFileLen));
  put_le32(out + 30, r.next);
}

bool bid_decode(std::span<const unsigned char> in, bid_t& out) {
  if (in.size() < size_t(kBidRecord)) return false;
  const unsigned char* p = in.data();
  if (!memchr(p, 0, 13) || !memchr(p + 13, 0, 17)) return false;
  bid_t r;
  memcpy(r.bid, p, 13);
  memcpy(r.file, p + 13, 17);
  r.next = get_le32(p + 30);
  out = r;
  return true;
}

void bidinit() {
  lastfunc("bidinit");
  bid_files f(true);
  if (!f.rec) {
    int e = errno;
    trace(kTraceFatal, "bidinit", "fopen bidf errno=%d %s", e, platform::error_text(e));
    return;
  }
  if (!f.hash) {
    int e = errno;
    trace(kTraceFatal, "bidinit", "fopen bidhf errno=%d %s", e, platform::error_text(e));
    return;
  }
  if (hashinit(f.hash.get(), kHashBytes) != 0) {
    trace(kTraceError, "bidinit", "hashinit failed");
    return;
  }
  link_newest(f.rec.get(), f.hash.get());
}

bool bidnewfilename(const char* bidarg, const char* newfile, std::string* file_out) {
  lastfunc("bidnewfilename");
  if (!bidarg || !*bidarg) return false;
  char bid[64];
  upper_copy(bid, sizeof bid, bidarg);
  uint16_t h = strhash(bid);
  guarded_file rec(kBidFile, "sr+b"), hash(kBidHash, "sr+b");
  if (!rec || !hash) return false;
  setvbuf(rec.get(), nullptr, _IONBF, 0);
  setvbuf(hash.get(), nullptr, _IONBF, 0);
  uint32_t n = 0;
  if (!hash_get32(hash.get(), long(h) * 4, n)) {
    trace(kTraceError, "bidnewfilename", "hash %s", bid);
    n = 0;
  }
  uint32_t count = records_of(rec.get());
  uint32_t prev = count;  // the next record must lie below this one
  uint32_t steps = 0;
  while (n) {
    // Chains only ever run from newer to older records; a record number that does not fall
    // is a broken chain, which answers "known" until the reorganisation has mended it.
    if (n >= prev || ++steps > count) {
      trace(kTraceError, "bidnewfilename", "loop");
      request_reorg();
      if (file_out) file_out->clear();
      return true;
    }
    bid_t r;
    if (!read_record(rec.get(), n, r)) {
      request_reorg();
      trace(kTraceError, "bidnewfilename", "fread %s", bid);
      if (file_out) file_out->clear();
      return true;
    }
    if (strcmp(r.bid, bid) == 0) {
      if (newfile) {
        if (strlen(newfile) > size_t(kBidFileLen))
          trace(kTraceError, "bidnewfilename", "file %s", newfile);
        snprintf(r.file, sizeof r.file, "%s", newfile);
        write_record(rec.get(), n, r);
      }
      if (file_out) *file_out = r.file;
      return true;
    }
    prev = n;
    n = r.next;
  }
  return false;
}

bool bidexists(const char* bid) { return bidnewfilename(bid, nullptr, nullptr); }

int bidrein(const char* bidarg, const char* file) {
  lastfunc("bidrein");
  if (!bidarg || !*bidarg) return 0;
  bid_t r;
  char bid[64];
  upper_copy(bid, sizeof bid, bidarg);
  if (strlen(bid) > size_t(kBidLen)) trace(kTraceError, "bidrein", "BID %s too long", bid);
  if (strlen(file) > size_t(kBidFileLen))
    trace(kTraceError, "bidrein", "filename %s too long", file);
  snprintf(r.bid, sizeof r.bid, "%s", bid);
  snprintf(r.file, sizeof r.file, "%s", file);
  guarded_file rec(kBidFile, "sr+b"), hash(kBidHash, "sr+b");
  if (!rec || !hash) return 0;
  if (!append_linked(rec.get(), hash.get(), r)) return 0;
  if (records_of(rec.get()) > cfg().maxbids + 10000u) {
    trace(kTraceNote, "bidrein", "maxbids");
    request_reorg();
  }
  return 1;
}

uint32_t bidcount() {
  int64_t n = platform::file_size(kBidFile);
  return n > 0 ? uint32_t(n / kBidRecord) : 0;
}

const char* newbid() {
  lastfunc("newbid");
  caltime_t c{};
  breakdown(int64_t(clock_now()) + zone_offset(), c);
  if (!g_bid.lastday) g_bid.lastday = c.mday;
  guarded_file rec(kBidFile, "sr+b");
  uint16_t seq = rec ? read_lastbid(rec.get()) : 0;
  if (c.mday != g_bid.lastday) {
    seq = uint16_t((uint32_t(cfg().bidoffset) * 10368u) % kSeqWrap);
    g_bid.lastday = c.mday;
  } else if (seq >= kSeqWrap) {
    seq = 0;
  }
  char call[7];
  snprintf(call, sizeof call, "%-6s", cfg().boxcall);
  for (char* p = call; *p; ++p)
    if (*p == ' ') *p = '_';
  // The year digit wraps after 36 years so every BID keeps to 0-9 and A-Z.
  int ydigit = ((c.year + 1900 - 1990) % 36 + 36) % 36;
  // Bounded: after one full round of sequence numbers the last one is used as it is.
  rec.close();
  for (uint32_t tries = 0; tries < kSeqWrap; ++tries) {
    seq = uint16_t(seq + 1);
    if (seq >= kSeqWrap) seq = 1;
    snprintf(g_bid.newbid, sizeof g_bid.newbid, "%c%1X%c%s%c%c%c", b36digit(c.mday),
             unsigned(c.mon + 1), b36digit(ydigit), call, b36digit(seq / 1296),
             b36digit(seq / 36 % 36), b36digit(seq % 36));
    if (!bidexists(g_bid.newbid)) break;
    if (tries + 1 == kSeqWrap) trace(kTraceError, "newbid", "no free BID today");
  }
  guarded_file w(kBidFile, "sr+b");
  if (w) write_lastbid(w.get(), seq);
  return g_bid.newbid;
}

void tmpbid_set(int slot, const char* bid) {
  if (slot < 0 || slot >= kTmpBids) return;
  snprintf(own_transfer().bids[size_t(slot)].data(), 13, "%s", bid ? bid : "");
}

void tmpbid_clear(int slot) {
  if (slot < 0 || slot >= kTmpBids) return;
  own_transfer().bids[size_t(slot)][0] = 0;
}

const tmpbid_slots_t* tmpbids_of(int tid) {
  if (tid == -1) return g_transfer[kMaxTasks].used ? &g_transfer[kMaxTasks].bids : nullptr;
  if (tid < 0 || tid >= kMaxTasks || !g_transfer[size_t(tid)].used) return nullptr;
  task_t* t = t_task(tid);
  if (!t || t->serial != g_transfer[size_t(tid)].serial) return nullptr;
  return &g_transfer[size_t(tid)].bids;
}

bool tmpbid_find(const char* bid) {
  if (!bid || !*bid) return false;
  for (int tid = -1; tid < kMaxTasks; ++tid) {
    const tmpbid_slots_t* slots = tmpbids_of(tid);
    if (!slots) continue;
    for (const auto& s : *slots)
      if (s[0] && strcmp(s.data(), bid) == 0) return true;
  }
  return false;
}

void set_bid_reorg_start(void (*start)()) { g_bid.start_reorg = start; }

bid_reader::bid_reader(bool chains) : rec_(kBidFile, "srb") {
  if (chains) hash_.reset(s_fopen(kBidHash, "srb"));
  chains_ = chains;
}

bid_reader::operator bool() const { return rec_ && (!chains_ || hash_); }

bool bid_reader::read(uint32_t n, bid_t& out) { return rec_ && read_record(rec_.get(), n, out); }

bool bid_reader::lastbid(uint16_t& out) {
  unsigned char b[kBidRecord] = {};
  if (!rec_ || fseek(rec_.get(), 0, SEEK_SET) != 0 ||
      fread(b, 1, kBidRecord, rec_.get()) != size_t(kBidRecord))
    return false;
  out = get_le16(b + 28);
  return true;
}

bool bid_reader::chain(uint16_t h, uint32_t& first) {
  return hash_ && hash_get32(hash_.get(), long(h) * 4, first);
}

void bid_reset_for_tests() { g_bid = bid_state_t{}; }

}  // namespace velmora
