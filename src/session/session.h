// The session record: the state of one logged-in user or forward partner, allocated with its
// task (fork flag 1) and reached through current().session; its user record is
// current().user. Also the services the kernel calls to create, destroy and log out sessions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config/calls.h"
#include "config/messages.h"
#include "db/user_db.h"
#include "kernel/task.h"
#include "kernel/task_io.h"
#include "session/macros.h"
#include "session/sysoplink.h"
#include "store/session_facts.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/options.h"
#include "util/words.h"

namespace velmora {

struct header_t;    // the mail header of the store (allocated by the store when needed)
struct fwdstate_t;  // forward protocol state (allocated by the forward machines)
struct talkmsg_t;   // talk message queue entry

// Activities (job).
enum : uint16_t {
  kJobIdle = 0,
  kJobFwdLink = 1,
  kJobSend = 13,
  kJobRead = 14,
  kJobCommand = 15,
  kJobList = 16,
  kJobTell = 19,
  kJobConvers = 23,
};

constexpr int kSessionLine = 300;
constexpr int kMaxErrors = 30;  // the command loop ends above this

// The I/O state (byte counts, paging, the stop of a listing, file redirection, the activity)
// is the task_io_t the kernel's task input and output work on; who the session is, its kind,
// rights, the partner's SID letters and the user record are the session_facts_t the store and
// forwarding read.
struct session_t : task_io_t, session_facts_t {
  task_t* task = nullptr;  // the task this session belongs to
  // identity
  uint8_t counted = 0;   // counts for the maximum-logins rule
  char mycall[10] = {};  // the mailbox call the user connected to
  // options of the current command
  uint32_t opt = 0;        // letters given
  uint32_t optmask = ~0u;  // letters not switched off
  uint16_t optkind = 0;    // which default set of the user applies
  uint32_t options = 0;    // effective letters
  uint8_t rangeset = 0;
  int32_t rangefirst = 1, rangelast = -1;
  int32_t listsince = 0;
  // buffers and counters
  char line[kSessionLine] = {};
  uint16_t rxmails = 0, txmails = 0;
  uint8_t errors = 0;  // bad-input counter
  // times
  int32_t logintime = 0;
  int32_t checktime = 0;
  // boards and mail (filled by the store)
  char curboard[30] = {};
  char boarddir[51] = {};
  char boardname[10] = {};
  char boardpath[51] = {};
  int16_t boardnum = 0;
  int16_t minlife = 0;
  uint8_t personal = 0;  // the current lookup is a personal mail box
  char listmask[60] = {};
  char listpath[60] = {};
  char mailpath[60] = {};
  char mailname[8] = {};
  header_t* header = nullptr;  // task memory of the store, freed with the task
  char lastreadboard[10] = {};
  uint16_t lastreadnum = 0;
  char tmpbids[5][14] = {};
  uint8_t filebusy = 0;
  talkmsg_t* talkq = nullptr;
  // language cache
  msg_cache_t msgcache;
  // forwarding
  uint8_t sidfamily = 0, sidversion = 0;
  char pwanswer[6] = {};
  int16_t padoffset = -1;
  uint32_t fbboffset = 0;
  int8_t fwdpriv = -1;  // forward privilege state
  // Outgoing: what the partner answered to the own SID (kSidAnswer... in fwd_session.h).
  uint8_t sidanswer = 0;
  fwdstate_t* fwdstate = nullptr;  // task memory of the forward machines
};

// Installs the task services and the trace's session information. Called once at start.
void session_services_install();

// The running session, or nullptr.
session_t* cur_session();
user_t* cur_user();

// Helpers of session fields.
[[nodiscard]] bool session_is_import(const session_t* s);
void session_origin_from_task(session_t* s);

}  // namespace velmora

namespace velmora {
// Whether a call is a partner in the forward configuration (fwd.vel).
[[nodiscard]] bool is_forward_partner(const char* call);
}  // namespace velmora
