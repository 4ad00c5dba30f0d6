// Talk between sessions: the per-session talk queue, one-line messages to a call or to ALL,
// the convers loop of TALK/WRITE/CONVERS/CHAT, WALL, and the system notices (a new personal
// mail, time-out warnings) that travel in the same queue.
#pragma once

#include <cstdint>

namespace velmora {

struct session_t;

constexpr int kTalkQueueMax = 19;  // entries a session keeps; a further message is dropped
constexpr int kTalkText = 100;     // text of one entry, up to 99 characters

// One queue entry, a block of task memory ("conv") of the receiving task. `notice` is set
// only by the system's own calls (talk_notice), never from a user's text.
struct talkmsg_t {
  talkmsg_t* next = nullptr;
  uint8_t notice = 0;  // 1: a new-mail notice, `text` holds "<call> <number>"
  char text[kTalkText] = {};
};

// Appends one entry to the queue of task `tid`'s session: the position of the new entry
// (1 for an empty queue), 20 when it was dropped. `first` prefixes the sender.
int convin(int tid, session_t* s, const char* sender, const char* text, bool first);
// Sends `text` from `sender` to every other session of `to` (a call, or ALL), split into parts
// of at most 80 characters; the result of the last convin, 0 when nobody received it.
int mbtalk(const char* sender, const char* to, const char* text);
// Shows and empties the running session's queue; 1 when anything was shown.
int convout(bool newline_first);  // may wait
// The sender's notice about a delivery to `name`.
void talkresult(int result, const char* name);  // may wait
// TALK, WRITE, CONVERS, CHAT (mode word = keyword).
void convers(char* arg, const char* mode);  // may wait
// The system notice of a new personal mail to the sessions of `call`.
void talk_notice(const char* call, const char* from, unsigned number);
// Frees the messages still waiting in the queue of `s`: they were for the user now logging out,
// not for whoever uses the session's task next (the console's task serves login after login).
void talk_drop_queue(session_t* s);
// The talk commands and the notices of the store and the time-outs (installed at start).
void talk_install();

}  // namespace velmora
