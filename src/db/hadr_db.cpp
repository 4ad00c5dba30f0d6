// H-address files: opening and creating, the chain walk, appending, the address completion,
// the last-heard time and the count. Learning lives in hadr_learn.cpp, the rebuilds in
// hadr_reorg.cpp. Records are only appended and each new one heads its chain, so the record
// is written before the head that names it: a crash between the two loses only the new record.
#include "db/hadr_db.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "config/calls.h"
#include "config/config.h"
#include "db/hash_file.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/encoding.h"

namespace velmora {

namespace {

constexpr int kChainSteps = 500;

struct hadr_state_t {
  bool opened_once = false;  // creation happens only at the first open of a run
  unsigned reorg_requests = 0;
  void (*reorg_start)() = nullptr;
};
hadr_state_t g_hadr;

bool get16(FILE* f, long pos, uint16_t& out) {
  unsigned char b[2];
  if (!f || fseek(f, pos, SEEK_SET) != 0 || fread(b, 1, 2, f) != 2) return false;
  out = get_le16(b);
  return true;
}

bool put16(FILE* f, long pos, uint16_t v) {
  unsigned char b[2];
  put_le16(b, v);
  if (!f || fseek(f, pos, SEEK_SET) != 0 || fwrite(b, 1, 2, f) != 2) return false;
  return fflush(f) == 0;
}

uint32_t records_in(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return 0;
  long len = ftell(f);
  return len > 0 ? uint32_t(len / long(kHadrRecordSize)) : 0;
}

// A new, empty data file holding record 0 only.
bool hadr_tryopen() {
  platform::remove_file(kHadrHash);  // chains of a lost data file mean nothing
  guarded_file f(kHadrFile, "sw+b");
  if (!f) return false;
  unsigned char zero[kHadrRecordSize] = {};
  return fwrite(zero, 1, kHadrRecordSize, f.get()) == kHadrRecordSize && fflush(f.get()) == 0;
}

std::string key_of(const char* address) {
  std::string k(callpart(address));
  for (auto& c : k) c = char(toupper(static_cast<unsigned char>(c)));
  return k;
}

bool key_matches(const hadr_t& r, const std::string& key) {
  std::string k = key_of(r.address);
  return k == key;
}

}  // namespace

hadr_files::hadr_files() {
  lastfunc("hadr_open");
  const bool first = !g_hadr.opened_once;
  g_hadr.opened_once = true;
  if (first && platform::file_size(kHadrFile) <= 0 && !hadr_tryopen()) {
    trace(kTraceFatal, "hadr_tryopen", "can't create");
    return;
  }
  rec_.reset(s_fopen(kHadrFile, "sr+b"));
  hash_.reset(s_fopen(kHadrHash, "sr+b"));
  if (!hash_ && first) hash_.reset(s_fopen(kHadrHash, "sw+b"));
  if (first && hash_ && hashinit(hash_.get(), kHadrHashEntries) != 0)
    trace(kTraceError, "hadr_open", "hashinit failed");
}

bool hadr_read(FILE* f, uint32_t n, hadr_t& out) {
  unsigned char b[kHadrRecordSize];
  if (!f || fseek(f, long(n) * long(kHadrRecordSize), SEEK_SET) != 0) return false;
  if (fread(b, 1, kHadrRecordSize, f) != kHadrRecordSize) return false;
  return hadr_decode(b, out);
}

bool hadr_write(FILE* f, uint32_t n, const hadr_t& r) {
  unsigned char b[kHadrRecordSize];
  hadr_encode(r, b);
  if (!f || fseek(f, long(n) * long(kHadrRecordSize), SEEK_SET) != 0) return false;
  if (fwrite(b, 1, kHadrRecordSize, f) != kHadrRecordSize) return false;
  return fflush(f) == 0;
}

uint32_t newhadr(hadr_t& rec, FILE* data, FILE* hash) {
  lastfunc("newhadr");
  uint16_t h = strhash(key_of(rec.address));
  uint16_t head = 0;
  if (!get16(hash, long(h) * 2, head)) return 0;
  uint32_t n = records_in(data);
  if (n == 0) n = 1;  // record 0 is never a mailbox
  // The links are 16 bits: a number that does not fit would wrap onto an old record and
  // join two chains. Refuse instead, and let the reorganisation make room.
  if (n >= kHadrMaxRecords) {
    trace(kTraceError, "newhadr", "%s full, %s not added", kHadrFile, rec.address);
    ++g_hadr.reorg_requests;
    if (g_hadr.reorg_start) g_hadr.reorg_start();
    return 0;
  }
  if (head >= n) head = 0;  // a head beyond the file names a record that was never written
  rec.next = head;
  if (!hadr_write(data, n, rec)) {
    trace(kTraceError, "newhadr", "fwrite %s: %s", rec.address, platform::error_text(errno));
    return 0;
  }
  if (!put16(hash, long(h) * 2, uint16_t(n))) {
    trace(kTraceError, "newhadr", "hash %s: %s", rec.address, platform::error_text(errno));
    return 0;
  }
  return n;
}

namespace {

uint32_t walk(FILE* data, FILE* hash, const std::string& key, int steps, hadr_t& out) {
  uint16_t n = 0;
  if (!get16(hash, long(strhash(key)) * 2, n)) return 0;
  for (int i = 0; n && i < steps; ++i) {
    hadr_t r;
    if (!hadr_read(data, n, r)) return 0;
    if (key_matches(r, key)) {
      out = r;
      return n;
    }
    n = r.next;
  }
  return 0;
}

}  // namespace

uint32_t hadr_find(hadr_files& f, const char* address, hadr_t& rec, bool create) {
  lastfunc("hadr_find");
  if (!f.ok() || !address || destkind(address) != kDestCall) return 0;
  std::string key = key_of(address);
  if (uint32_t n = walk(f.rec(), f.hash(), key, kChainSteps, rec)) return n;
  if (!create) return 0;
  rec = hadr_t{};
  snprintf(rec.address, sizeof rec.address, "%s", address);
  return newhadr(rec, f.rec(), f.hash());
}

uint32_t hdrin(const char* address, FILE* data, FILE* hash) {
  hadr_t r;
  return walk(data, hash, key_of(address), 200, r);
}

vtime_t hadr_lastheard(const char* address) {
  hadr_files f;
  hadr_t r;
  if (!hadr_find(f, address, r, false)) return 0;
  return r.wptime ? r.wptime : r.hdate;
}

void expand_hadr(char* address, int level) {
  lastfunc("expand_hadr");
  for (char* p = address; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  std::string first(address, strcspn(address, "."));
  std::string bare = first.substr(0, first.find('-'));
  if (bare == cfg().boxcall) {
    std::string mycall = cfg().mycall[0];
    for (auto& c : mycall) c = char(toupper(static_cast<unsigned char>(c)));
    if (!(strchr(address, '-') && first != mycall))
      snprintf(address, kHadrAddrLen + 1, "%s", cfg().boxaddress);
  } else if (level >= 2 && (!strchr(address, '.') || level >= 3)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      hadr_files f;
      hadr_t r;
      if (!hadr_find(f, address, r, false)) continue;
      if (strlen(r.address) > 9 && strchr(r.address, '.')) {
        if (attempt == 1) trace(kTraceNote, "expand_hadr", "load retry %s", address);
        snprintf(address, kHadrAddrLen + 1, "%s", r.address);
        break;
      }
    }
  }
  size_t n = strlen(address);
  if (n >= 5 && strcmp(address + n - 5, ".EURO") == 0) address[n - 2] = 0;
}

uint32_t hadr_count() {
  int64_t n = platform::file_size(kHadrFile);
  return n > 0 ? uint32_t(n / int64_t(kHadrRecordSize)) : 0;
}

void set_hadr_reorg_request(void (*start)()) { g_hadr.reorg_start = start; }
unsigned hadr_reorg_requests() { return g_hadr.reorg_requests; }
void hadr_reset_for_tests() { g_hadr = hadr_state_t{}; }

}  // namespace velmora
