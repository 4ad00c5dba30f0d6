// Changing stored mails in place: erasing and unerasing (index, forward line, check list,
// erase log), new lifetimes, holding and releasing, the read flag; the command driver that
// selects the mails; removing an empty board directory.
#pragma once

#include <string>

#include "store/board_index.h"

namespace velmora {

enum : int {
  kChangeErase = 0,
  kChangeUnerase = 1,
  kChangeForward = 2,
  kChangeTransfer = 3,
  kChangeLifetime = 4,
  kChangeReply = 5,
  kChangeComment = 6,
  kChangeUnread = 7,
  kChangeHold = 8,
};

// The SEND dialogue that REPLY and COMMENT run with the send line they build.
void set_reply_sender(void (*mbsend)(const char* sendline));

// ERASE, UNERASE, ... on the mails the arguments select; the number of mails changed.
int mbchange(char* args, int mode, bool verbose);  // may wait
// Erases (or unerases) the current mail (mailname, mailpath, listpath); 1 done, 0 refused.
int markerased(char code, bool unerase, bool force);  // may wait
// New lifetime of the current mail counted from today.
void marklifetime(int days);  // may wait
// Holds (X) or, with the command letter U, releases the current mail; 1 when changed.
int hold();  // may wait
// Removes an empty board directory; 1 when it was a TMP board that left the tree.
int rmemptydir(const char* path);  // may wait
// One erase-log line when ERASELOG asks for it.
void logerase(char code, const char* who, const char* from, const char* to, const char* bid,
              const char* title);

// Sets the one-character field `f` of the index record of `name` from `from` to `to` (any
// character when `from` is 0); true when the record was changed.
bool set_index_char(const char* listpath, const char* name, record_field_t f, char from, char to);
// Writes `v`, cut or blank-padded to the field's width, into field `f` of the record (no
// test of the old value).
bool set_index_field(const char* listpath, const char* name, record_field_t f,
                     const std::string& v);

// ERASE, UNERASE, FORWARD, TRANSFER, SETLIFETIME, LT, REPLY, COMMENT, FOLLOWUP, CP, UNREAD.
void change_command(char* args, int number);

}  // namespace velmora
