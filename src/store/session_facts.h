// What the mail store and forwarding know of the session a mail comes through: where it came
// from, who it is, its kind and rights, the partner's SID letters and forward options, and the
// user record. The session record of the session layer is one of these (it derives from it),
// so each fact exists once; a task without a session record (a daemon, the start-up, a test)
// has an entry of its own in the store.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "db/user_db.h"

namespace velmora {

struct session_t;  // the session layer's record

// Where a session came from. Rights and the special uplinks are decided from this, never from
// the uplink text: console and import sessions are sysop, link sessions only after a check.
enum class session_origin : uint8_t {
  none = 0,
  console = 1,  // the Sysop window or a desktop login window
  link = 2,     // a link channel (radio, TCP, AGW)
  import = 3,   // an import job reading commands from a file
  mailsv = 4,   // the mail server job
  pocsag = 5,   // the paging job
  job = 6,      // a job forked from another session
};

// Session kinds (fwd): a user, a configured forward partner, a station that is not one.
enum : uint16_t { kFwdUser = 0, kFwdPartner = 1, kFwdStation = 2 };

struct session_facts_t {
  session_origin origin = session_origin::none;
  char call[7] = {};     // call sign without SSID; empty = not logged in, a daemon
  char uplink[10] = {};  // second word of the connect line, "Console", "Import", "SMTP" ...
  uint16_t fwd = kFwdUser;
  uint8_t sysop = 0;
  uint8_t pwok = 0;
  // Forward sessions: the partner's SID letters (bit n = 'A' + n), a configured partner with
  // option E, and whether the partner may send binary parts.
  uint32_t sid = 0;
  bool partner_e = false;
  bool bin_ok = false;
  int activity = 0;    // 6: FBB send state
  bool http = false;   // a session of the HTTP front end
  char peer[40] = {};  // HTTP peer address
  user_t user;         // the user's record

  bool on_console() const { return origin == session_origin::console; }
  // The user's name (at most 14 characters) and home mailbox (at most 39) as text.
  std::string user_name() const {
    return std::string(user.name, strnlen(user.name, sizeof user.name));
  }
  std::string user_mybbs() const { return std::string(user.mybbs, strnlen(user.mybbs, 39)); }
  bool has_password() const { return static_cast<unsigned char>(user.password[0]) > 1; }
  char sf_password_type() const { return char(user.sfpwtype); }
};

// The facts of the running task: its session record's, or the task's own entry in the store.
session_facts_t& msess();
// The facts of task `tid` (-1: outside any task), or nullptr when it has neither a session
// record nor a store entry.
const session_facts_t* msess_of(int tid);
// Upward seam of the store: the session layer tells it how to reach the facts of a session
// record (whose type the store does not see).
using session_facts_fn = session_facts_t* (*)(session_t* s);
void set_session_facts(session_facts_fn fn);

inline bool user_dialogue() { return msess().fwd == kFwdUser; }
inline bool has_opt(uint32_t options, char letter) { return options & (1u << (letter - 'A')); }

}  // namespace velmora
