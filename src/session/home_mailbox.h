// The home mailbox of a user (set by the user, learned from White Pages and from mails, kept
// by rules of age and origin) and the small per-call operations other parts use to read or
// update single facts of any call sign's user record.
#pragma once

#include <cstdint>
#include <string>

#include "util/time.h"

namespace velmora {

struct user_t;

// Seam of the home-mailbox logic to forwarding's address database and route display and to
// parts not built yet (BIDs of White Pages, generated mails, the White Pages). Every hook is
// optional; a missing one leaves the address as it is, makes no BID, shows no route and
// sends no mail.
struct home_mailbox_hooks_t {
  std::string (*expand_hadr)(const char* address) = nullptr;  // completes an address
  std::string (*newbid)() = nullptr;                          // a fresh BID
  void (*showpath)(const char* address, int mode) = nullptr;  // route to an address
  void (*genmail)(const char* sendline, const char* text) = nullptr;
  // One White Pages update (call, BID, home, reporting station, origin, name, zip, qth,
  // time of the statement, hops).
  void (*wp_update)(const char* call, const char* bid, const char* home, const char* reporter,
                    const char* origin, const char* name, const char* zip, const char* qth,
                    vtime_t time, int hops) = nullptr;
};
void set_home_mailbox_hooks(const home_mailbox_hooks_t& hooks);
const home_mailbox_hooks_t& home_mailbox_hooks();

// The home mailbox given by the session's user; 1 set, 0 refused (may wait).
int usermybbs(const char* address, bool check, vtime_t time);
// Records a statement that `call`'s home mailbox is `home`, made at `time` (0: now, by the
// user) and reported by `origin`; `bid` and `name` may be nullptr (may wait).
void set_mybbs(const char* call, const char* home, vtime_t time, const char* bid,
               const char* origin, int hops, const char* name);
// Gives `call` the home mailbox `home` when its record names none (the demo station's sysop
// gets the box, so that mails to the sysop are taken); a home set before stays. 1 when set,
// else 0 (may wait).
int home_mailbox_default(const char* call, const char* home);
// 1 when `result` (7 bytes) holds the current new call of `call`, else 0 with result = call.
int get_newcall(const char* call, char* result);  // may wait

// Per-call operations; each upper-cases `call` in place and does nothing (0 or "") when it is
// not a valid call sign. All may wait.
void get_ttypw(char* call, char* out);  // out: 9 bytes
int get_nopurge(char* call);
int get_fwddelay(char* call);
// `out` (40 bytes) receives ufwd.
void get_ufwd(char* call, char* out);
int get_readlock(char* call);
void countrcvd(char* call);
void countsent(char* call);
// Returns mybbsset; see the modes in home_mailbox.cpp.
int get_mybbs(char* call, char* buffer, int mode);
void learn_name(char* call, const char* text);
void learn_qth(char* call, const char* text);
void learn_zip(char* call, const char* text);
// "(name) " or "name " in a shared buffer; empty when there is no name.
const char* nametext(char* call, bool brackets);
int home_here(char* call, vtime_t* time);

// Whether the first call-sign part of `address` (up to a '.' or '-') is `call`.
[[nodiscard]] bool same_box(const char* address, const char* call);

}  // namespace velmora
