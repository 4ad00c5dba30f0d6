// The BID database: bids2.vel (34-byte records, appended only, record 0 holds the BID
// sequence) and bidh2.vel (65536 chain heads). Lookup, insertion, new BIDs, the BIDs that
// sessions are receiving now, the reading of records for BIDLIST and the reorganisation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "kernel/files.h"

namespace velmora {

constexpr int kBidRecord = 34;
constexpr int kBidLen = 12;
constexpr int kBidFileLen = 16;
constexpr const char* kBidFile = "bids2.vel";
constexpr const char* kBidHash = "bidh2.vel";

//  offset width field
//   0     13   bid   upper case, zero-terminated, at most 12 characters
//  13     17   file  board/mailname, zero-terminated, at most 16 characters ("DUMMY": none)
//  30      4   next  record number of the next record of the chain, little-endian; 0 ends
// Record 0: zero except the 16-bit lastbid at offset 28.
struct bid_t {
  char bid[kBidLen + 1] = {};
  char file[kBidFileLen + 1] = {};
  uint32_t next = 0;
};
void bid_encode(const bid_t& r, unsigned char out[kBidRecord]);
// False (out untouched) on a short record or a field without its terminator.
[[nodiscard]] bool bid_decode(std::span<const unsigned char> in, bid_t& out);

// Opens (creating when missing) both files; traces at level 4 when they cannot be made.
void bidinit();
// Looks a BID up; with `newfile` its reference is changed. Returns true when known and then
// fills `file_out` (empty for a broken chain, which counts as known).
bool bidnewfilename(const char* bid, const char* newfile, std::string* file_out);
[[nodiscard]] bool bidexists(const char* bid);
// Appends a BID (no duplicate test); 1 inserted, 0 not.
int bidrein(const char* bid, const char* file);
// A new BID of this station; valid until the next call.
const char* newbid();
[[nodiscard]] uint32_t bidcount();

// BIDs in transfer, held per task: a task that ends leaves none behind.
constexpr int kTmpBids = 5;
using tmpbid_slots_t = std::array<std::array<char, kBidLen + 1>, kTmpBids>;
void tmpbid_set(int slot, const char* bid);
void tmpbid_clear(int slot);
[[nodiscard]] bool tmpbid_find(const char* bid);
// The slots of task `tid` (-1: code outside any task), nullptr when it has recorded none.
const tmpbid_slots_t* tmpbids_of(int tid);
// Clears a slot when it goes out of scope: every way out of a receive releases its BID.
class tmpbid_guard {
 public:
  explicit tmpbid_guard(int slot) : slot_(slot) {}
  ~tmpbid_guard() { tmpbid_clear(slot_); }
  tmpbid_guard(const tmpbid_guard&) = delete;
  tmpbid_guard& operator=(const tmpbid_guard&) = delete;

 private:
  int slot_;
};

// The BID reorganisation; keeps the newest MAXBIDS records (may wait). Crash-safe: the new
// files are written and synced beside the live ones, a commit mark is synced, then each is
// renamed over its live name; bidrecover finishes or drops what a kill interrupted.
void reorgbid();
// At start, before bidinit: completes a committed reorganisation, drops a half-made one,
// and puts back the database that REORG X set aside.
void bidrecover();
// REORG X: moves the live database aside (bids2.reo, bidh2.reo) so that bidinit makes an
// empty one; false (and the live files back) when a rename failed.
[[nodiscard]] bool bid_aside();
// Puts the set-aside database back over the temporary one; false when a rename failed.
bool bid_aside_restore();
[[nodiscard]] bool bid_aside_active();

// Seam for the periodic-job daemon above the databases: starts the reorganisation when the
// file has grown past MAXBIDS. Until one is installed the request is only counted.
void set_bid_reorg_start(void (*start)());

// Reads bids2.vel for listings; with `chains` bidh2.vel as well.
class bid_reader {
 public:
  explicit bid_reader(bool chains = false);
  explicit operator bool() const;  // the files asked for are open
  // Record n (1 on); false on a short or bad record, `out` then untouched.
  [[nodiscard]] bool read(uint32_t n, bid_t& out);
  // The BID sequence of record 0; false on a short file.
  [[nodiscard]] bool lastbid(uint16_t& out);
  // The newest record of the chain of hash `h` (0: an empty chain); false when unreadable.
  [[nodiscard]] bool chain(uint16_t h, uint32_t& first);

 private:
  guarded_file rec_;
  guarded_file hash_;
  bool chains_ = false;
};

// Test support: forget the remembered day of newbid.
void bid_reset_for_tests();

}  // namespace velmora
