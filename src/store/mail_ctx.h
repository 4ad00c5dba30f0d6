// What the mail store keeps per task (current mail header, board context, paths) and the hooks
// to the layers above it. The session's facts are the session record's own (session_facts.h);
// a hook that is not installed does nothing or takes its default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/files.h"
#include "store/mail_header.h"
#include "store/session_facts.h"

namespace velmora {

constexpr int kBoardDirLen = 50;

struct board_ctx_t {
  char boarddir[kBoardDirLen + 1] = {};
  char boardname[10] = {};
  char boardpath[kBoardDirLen + 1] = {};
  int16_t minlife = 0;
};

struct mail_ctx_t {
  session_facts_t own;  // the task's facts while it has no session record (see msess)
  header_t hdr;
  board_ctx_t board;
  int boardnum = 0;
  char listmask[kBoardDirLen + 8] = {};
  char listpath[kBoardDirLen + 10] = {};
  char mailpath[kBoardDirLen + 10] = {};
  char mailname[8] = {};
  char curboard[kBoardDirLen + 1] = {};
  uint32_t rxmails = 0;
  bool write_failed = false;  // the last writetext could not write or close the mail file
  bool store_failed = false;  // the last mbsend took the mail but could not store it
  uint32_t serial = 0;        // task the entry belongs to; a new task starts with a clean entry
};

// A guarded stream that can be opened again under another mode (guarded_file cannot).
class owned_file {
 public:
  owned_file() = default;
  ~owned_file() { reset(nullptr); }
  owned_file(const owned_file&) = delete;
  owned_file& operator=(const owned_file&) = delete;
  void reset(FILE* f) {
    if (f_) s_fclose(f_);
    f_ = f;
  }
  FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  FILE* f_ = nullptr;
};

// The running task's entry (the start-up task and code outside tasks share one entry).
mail_ctx_t& mctx();
// The entry of task `tid` when that task exists and has used the store, else nullptr.
mail_ctx_t* mctx_of(int tid);

// A user record as the store reads it.
struct user_info_t {
  char name[31] = {};
  char mybbs[40] = {};
  char newcall[7] = {};
  bool away = false;
  int32_t awayend = 0;
  char awaytext[81] = {};
  char notify[7] = {};
  bool haspassword = false;
  char sfpwtype = 0;
  bool sysop = false;
  uint16_t holdmin = 0;
};

// What the forward_list hook lists (the DIR sub-command numbers).
constexpr int kDirPath = 6;
constexpr int kDirOutstanding = 8;
constexpr int kDirDestinations = 12;

// Upward seam of the store: what it needs from the layers above it (the session's input, the
// user database's view for the sessions, routing and address completion of forwarding,
// generated mails, the mail filter). The wiring installs them; every hook is optional. What
// happens to a stored, changed or erased mail goes out through store/mail_events.h instead.
struct store_hooks_t {
  // The next piece of input, at most `max` characters, ending with '\n' at a line end;
  // -1 at the end of input (may wait). Default: keys of the task's console ring.
  int (*getline)(char* buf, int max) = nullptr;
  // One byte of a binary part, -1 at the end of input (may wait).
  int (*getbyte)() = nullptr;
  // A protocol line to a forward partner ("OK", "NO - ..."); default putf with a line end.
  void (*sendline)(const char* text) = nullptr;
  bool (*user_lookup)(const char* call, user_info_t& out) = nullptr;
  // Routing decision for a destination: 0 none, 1 partners (fills fwdline), 2 this
  // station, 4 by the address database. It may complete h.at. Default: 2 for a local call,
  // else 0.
  int (*route)(header_t& h, char* fwdline, size_t size) = nullptr;
  // H-address completion; default: the address unchanged.
  std::string (*expand_hadr)(const char* address, int level) = nullptr;
  // An automatic mail (send line, text).
  void (*genmail)(const char* sendline, const char* text) = nullptr;
  void (*set_mybbs)(const char* call, const char* address, int32_t time, const char* bid,
                    int source) = nullptr;
  void (*update_hadr)(const char* rline, int position, int flag) = nullptr;
  int (*quotacheck)() = nullptr;      // 1 when the user's quota is exceeded
  void (*reorg_bids)() = nullptr;     // start the BID reorganisation task
  void (*reset_timeout)() = nullptr;  // renew the session's inactivity time-out
  // Runs a program with an argument vector (never through a shell); its exit code, or -1
  // when it cannot be started.
  int (*run_program)(const char* const* argv) = nullptr;
  void (*hold)(const char* reason) = nullptr;  // the mail just stored is held
  // DIR PATH (which kDirPath) and DIR DESTINATIONS (kDirDestinations) with the pattern;
  // DIR OUTSTANDING (kDirOutstanding) with a partner's call, or U or I for every partner.
  void (*forward_list)(int which, const char* pattern) = nullptr;
  // STATUS LIMITS: the forward partners in effect, the destinations and the characters
  // their names take; default all 0.
  void (*forward_counts)(unsigned& partners, unsigned& dests, unsigned& destlen) = nullptr;
  // An erase request of another mailbox (E message): family address, the request's BID, its
  // sender, the BID to erase and the station that delivered it.
  void (*remote_erase)(const char* address, const char* bid, const char* sender, const char* erased,
                       const char* fromcall) = nullptr;
};
void set_store_hooks(const store_hooks_t& hooks);
const store_hooks_t& store_hooks();

// Defaults of the hooks, usable by code that must act when a hook is missing.
int store_getline(char* buf, int max);  // may wait
int store_getbyte();                    // may wait
void store_sendline(const char* text);
bool store_user(const char* call, user_info_t& out);
int store_route(header_t& h, char* fwdline, size_t size);
std::string store_expand_hadr(const char* address, int level);

}  // namespace velmora
