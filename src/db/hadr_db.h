// The H-address database: one record per known mailbox in hadr4.vel, found through the 65536
// chain heads of 16 bits in hadrhash.vel. Learning from routing lines, route reports and White
// Pages, completing bare calls to full addresses, the reorganisation and the old-format
// conversion.
#pragma once

#include <cstdint>
#include <cstdio>

#include "db/hadr_record.h"
#include "kernel/files.h"
#include "util/time.h"

namespace velmora {

constexpr const char* kHadrFile = "hadr4.vel";
constexpr const char* kHadrHash = "hadrhash.vel";
constexpr const char* kHadrOldFile = "hadr2.vel";
constexpr uint32_t kHadrHashEntries = 65536;  // 16-bit heads: 131072 bytes
// Chain links and heads are 16 bits, so no record number may reach this.
constexpr uint32_t kHadrMaxRecords = 65536;

// Both files opened for one operation (hadr_open on construction, hadr_close at the end).
// The first open of a run creates what is missing; later opens create nothing, and a
// missing file leaves ok() false, which every operation answers as "not found".
class hadr_files {
 public:
  hadr_files();  // may wait
  bool ok() const { return rec_ && hash_; }
  FILE* rec() const { return rec_.get(); }
  FILE* hash() const { return hash_.get(); }

 private:
  guarded_file rec_, hash_;
};

// Record access in open files; false on a short read or a failed write.
[[nodiscard]] bool hadr_read(FILE* f, uint32_t n, hadr_t& out);
[[nodiscard]] bool hadr_write(FILE* f, uint32_t n, const hadr_t& r);

// The record of an address (its call part is the key; only call-sign addresses have records).
// Returns its number and leaves it in `rec`, 0 when there is none; with `create` a missing
// record is made with the given address.
uint32_t hadr_find(hadr_files& f, const char* address, hadr_t& rec, bool create);
// Appends `rec` at the end of `data` and makes it the head of its chain; its number, or 0
// when a write failed or the file is full (then the reorganisation is requested).
uint32_t newhadr(hadr_t& rec, FILE* data, FILE* hash);
// Number of the record of `address` in the given files, 0 when absent (chains of at most 200).
uint32_t hdrin(const char* address, FILE* data, FILE* hash);

// What update_hadr needs to know of the mail whose routing line it reads.
struct hadr_mail_t {
  bool personal = false;
  const char* board = "";  // the board, or the addressee of a personal mail
  const char* bid = "";
  const char* fwdfrom = "";  // the partner that delivered the mail
};
// Learns from one routing line; `hop` is the number of routing lines above it (-1 for this
// mailbox's own line), `origin` 1 for the bottom line. 1 stored, 0 not (may wait).
int update_hadr(const char* rline, int hop, int origin, const hadr_mail_t& mail);

// A route report (active routing) and what the forward configuration knows of its sender.
struct hadr_route_t {
  char call[40] = {};
  vtime_t time = 0;
  int hops = 0;
  int32_t quality = 0;
  int32_t version = 0;
};
struct hadr_route_partner_t {
  bool listed = false;  // the report's call is a configured partner
  vtime_t qsince = 0;
  vtime_t qreport = 0;
};
// 1 when the record took the route over (the caller then restarts the partner's quality
// measurement), else 0. Writes the route-log line of the report's call (may wait).
int route_hadr(const hadr_route_t& r, const char* session_call, const hadr_route_partner_t& p);

// White Pages information about a mailbox.
struct hadr_wp_t {
  const char* address = "";
  vtime_t time = 0;
  const char* sysop = "";
  const char* hwkind = "";
  const char* hwaddress = "";
  const char* version = "";
  int32_t bversion = 0;
  int hops = 0;
};
// 0 nothing changed; 1 or more when the record changed (2 and 3: the sysop changed too or
// the information was refreshed) and the entry may be passed on (may wait).
int wpupdate_hadr(const hadr_wp_t& w);

// wptime, else hdate, of the record of `address`; 0 when unknown (may wait).
vtime_t hadr_lastheard(const char* address);
// Completes `address` (a buffer of at most 39 characters and its terminator) in place:
// the own call becomes the own full address; with level 2 a bare call, with level 3 any
// address, takes the stored full address; ".EURO" becomes ".EU" (may wait).
void expand_hadr(char* address, int level);

// Rebuilds both files without cleared, long-silent and broken records (may wait).
void reorghadr();
// At start, before the database is opened: completes or drops a reorganisation a kill
// interrupted.
void hadrrecover();
// Rewrites hadr4.vel from hadr2.vel when that is newer (may wait).
void hadr_convert();
[[nodiscard]] uint32_t hadr_count();

// The reorganisation asked for by a full data file: counted, and handed to the installed
// starter when there is one.
void set_hadr_reorg_request(void (*start)());
[[nodiscard]] unsigned hadr_reorg_requests();

// Test support: the next open counts as the first of a run again.
void hadr_reset_for_tests();

}  // namespace velmora
