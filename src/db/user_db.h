// The user database: one 640-byte record per call sign in users4.vel, found through the hash
// heads of userh2.vel (65536 chains of record numbers), a one-record cache, the
// reorganisation that rebuilds both files, and the reading of records for the listings.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "kernel/files.h"
#include "util/time.h"

namespace velmora {

constexpr size_t kUserRecordSize = 640;
constexpr uint32_t kUserHashEntries = 65536;
constexpr uint32_t kUserHashSize = 131072;  // hashinit's n: 65536 entries of 4 bytes = 2 n bytes
constexpr const char* kUsersFile = "users4.vel";
constexpr const char* kUserHashFile = "userh2.vel";

// users4.vel record, all numbers little-endian, texts zero-terminated inside their field:
//   0 call[7]      7 name[15]    22 qth[31]     53 qthset      54 zip[9]     63 zipset
//  64 mybbs[40]  104 mybbsset   105 mybbstime  109 via[10]    119 newcall[7]
// 126 prompt[21] 147 speech[4]  151 password[40] 191 reject[80] 271 command[21]
// 292 helplevel:2 294 logins:4  298 lf:2      300 lines:2    302 nopurge   303 nameset
// 304 lastlogin  308 lastcheck  312 lastquit  316 lastload   320 sentcount 324 rcvdcount
// 328 readcount  332 daybytes   336 opts[8]:4 368 ufwd[40]   408 loginpwtype 409 sfpwtype
// 410 ttypw[9]   419 fdelay:2   421 fhold:2   423 status:2   425 readlock  426 rlimit
// 427 pwline     428 echo       429 paclen:2  431 dirformat  432 binmode   433 reserved
// 434 away       435 awayend    439 awaymsg[80] 519 reserved[3] 522 notify[7]
// 529 reserved[9] 538 reserved  539 httpsurface 540 reserved[88] 628 oldrecno:2
// 630 oldnext:2  632 recno:4    636 next:4
struct user_t {
  char call[7] = {};
  char name[15] = {};
  char qth[31] = {};
  uint8_t qthset = 0;
  char zip[9] = {};
  uint8_t zipset = 0;
  char mybbs[40] = {};
  uint8_t mybbsset = 0;  // set by the user (listed '@'); learned values are listed '?'
  int32_t mybbstime = 0;
  char via[10] = {};
  char newcall[7] = {};
  char prompt[21] = {};
  char speech[4] = {};
  char password[40] = {};  // first byte 1: disabled
  char reject[80] = {};
  char command[21] = {};
  uint16_t helplevel = 0;
  uint32_t logins = 0;
  uint16_t lf = 0;     // extra line ends, 6 = none at all
  uint16_t lines = 0;  // page length, 0 = no paging
  uint8_t nopurge = 0;
  uint8_t nameset = 0;
  int32_t lastlogin = 0;
  int32_t lastcheck = 0;
  int32_t lastquit = 0;
  int32_t lastload = 0;  // when the record was read from the file
  uint32_t sentcount = 0;
  uint32_t rcvdcount = 0;
  uint32_t readcount = 0;
  uint32_t daybytes = 0;
  std::array<uint32_t, 8> opts{};
  char ufwd[40] = {};  // first byte 0 passive, 1 off
  uint8_t loginpwtype = 0;
  uint8_t sfpwtype = 0;
  char ttypw[9] = {};
  uint16_t fdelay = 0;
  uint16_t fhold = 0;
  uint16_t status = 0;
  uint8_t readlock = 0;
  uint8_t rlimit = 0;
  uint8_t pwline = 0;
  uint8_t echo = 0;
  uint16_t paclen = 0;
  uint8_t dirformat = 0;
  uint8_t binmode = 0;
  uint8_t reserved433 = 0;
  uint8_t away = 0;
  int32_t awayend = 0;
  char awaymsg[80] = {};
  std::array<uint8_t, 3> reserved519{};
  char notify[7] = {};
  char reserved529[9] = {};
  uint8_t reserved538 = 0;
  uint8_t httpsurface = 0;
  std::array<uint8_t, 88> reserved540{};
  uint16_t oldrecno = 0;
  uint16_t oldnext = 0;
  uint32_t recno = 0;  // 0: not in the file
  uint32_t next = 0;   // next record of the same hash chain, 0 = end
};

// Writes the record into exactly 640 bytes.
void user_encode(const user_t& u, std::span<char, kUserRecordSize> out);
// False (and `u` untouched) when fewer than 640 bytes are given.
[[nodiscard]] bool user_decode(std::span<const char> in, user_t& u);

// Gives a hash file 2 n bytes of zeros when its size is not that. A file of another size is
// rewritten to exactly 2 n bytes and true is returned in `wrong_size` (the chains must then
// be rebuilt by a reorganisation). -1 on a write failure, else 0.
int hashinit(FILE* f, uint32_t n, bool* wrong_size = nullptr);

// Opens both files (creating them on the first open since start); us_close closes them.
void us_open();  // may wait
void us_close();

// Loads the record of `call` (upper-cased in place); creates it with the defaults when it is
// unknown and `create` is set. 1 found or created, 0 not (then u.recno is 0).
int loaduser(char* call, user_t& u, bool create);  // may wait
// Writes the record back to its place; true only when it was written. A record loaded before
// a reorganisation is written to the call's new place.
bool saveuser(user_t& u);  // may wait
// A fresh record for a new user with the configured defaults (keeps recno, next, lastload).
void userdefaults(const char* call, user_t& u);
// Appends a record and links it at the head of its chain. 1 or 0.
int newuser(user_t& u, FILE* users, FILE* hash);
// Record number of `call` in the given files, or 0; yields between steps.
uint32_t udrin(const char* call, FILE* users, FILE* hash);  // may wait
// Rebuilds both files; with `purge` drops users who are no longer relevant. 0 or -1.
int reorguser(bool purge);  // may wait
// At start, before the database is opened: finishes or drops a reorganisation a kill
// interrupted.
void userrecover();
// Start-up check of the files.
void userinit();  // may wait
void user_cache_clear();
// Number of reorganisations that the database asks for (bad chain, wrong hash file size).
int user_reorg_requests();
// When the last reorganisation finished; records loaded before it have stale numbers.
vtime_t user_reorg_time();

// Reads users4.vel record by record for the listings of the commands.
class user_reader {
 public:
  user_reader();
  explicit operator bool() const { return bool(f_); }
  // Record n (1 on); false past the end or on a short record.
  [[nodiscard]] bool read(uint32_t n, user_t& out);

 private:
  guarded_file f_;
};

// For the TCP back end, before a session exists: whether the user has a login password, and
// whether `password` is that password (whole, compared in constant time).
[[nodiscard]] bool user_has_password(const char* call);                                 // may wait
[[nodiscard]] bool user_password_matches(const char* call, std::string_view password);  // may wait

}  // namespace velmora

namespace velmora {
// Forward partners are never purged; the forward configuration installs its test.
void set_user_partner_check(bool (*is_partner)(const char* call));
// Forgets the open state, the cache and the reorganisation time (a new home in tests).
void user_db_reset();
}  // namespace velmora
