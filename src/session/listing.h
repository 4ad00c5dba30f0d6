// Mail listings: DIR and LIST of a board, of boards since a time and of the personal mail
// boxes; the listing line built from option letters; the filters of lock, reject words and
// erase marks; the decoding of an index record for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/board_index.h"
#include "util/time.h"

namespace velmora {

// Decodes a record as listings show it: an older record without flags stands for a personal
// mail in a personal box (`personal`) and a bulletin elsewhere; the read mark counts only for
// personal mail. False (out untouched) for a record that is not sound.
[[nodiscard]] bool index_decode_listed(const char* rec, bool personal, index_t& out);

// What a listing line needs besides the record.
struct listctx_t {
  uint32_t options = 0;   // effective letters
  bool usermail = false;  // the listing concerns a personal mail box
  int dirformat = 0;
  bool pop3 = false;  // session uplink "POP3": sizes in bytes always
};
// The text of one listing line, with its line end.
std::string listline_text(long number, const index_t& r, const listctx_t& c);
// The status character of a listed mail.
char list_status(const index_t& r, bool usermail);

// The user's reject words: true when they hide a record (sender and address probes).
[[nodiscard]] bool reject_hides(const char* reject, const char* rec);
// The same for a check-list entry, whose board field is probed first.
[[nodiscard]] bool reject_hides_check(const char* reject, const char* rec);
// The same for a whole board in DIR NEWS: the short name, then the main board's name.
[[nodiscard]] bool reject_hides_board(const char* reject, const char* path);

// Which records a reader may see in a box under a lock: 0 none, 1 only read ones, 2 only own.
struct lockctx_t {
  int lock = 0;
  const char* call = "";
  bool sysop = false;
};
[[nodiscard]] bool lock_allows(const lockctx_t& l, const char* rec);
// The session's lock for the current board: that of a personal box not the reader's own.
lockctx_t reader_lock();

// The board found last as the closing messages name it: a personal box with its owner's home
// mailbox ("CALL @ BOX", "CALL ? BOX" learned, "CALL @ ???" none).
std::string board_shown();

// The DIR and LIST commands; listform 1 for LIST.
void mbdir(char* args, int listform);  // may wait
// One board; `single` for a listing of one board. `lastmain` keeps the main board whose header
// was printed last in listings over several boards.
void listboard(const char* board, bool single, const char* pattern, std::string& lastmain);
// Personal mail boxes; the table of names grows as needed.
void dmusers(const char* pattern);    // may wait
void boxlist();                       // may wait
void dirnews(const char* pattern);    // may wait
void dirboards(const char* pattern);  // may wait
void boardinfo(const char* path);     // may wait
// DIR HEADERS: the lines of boardinf.vel that hold the pattern (all without one).
void boardheaders(const char* pattern);  // may wait

// The DIR and LIST command handler.
void listing_command(char* args, int number);

}  // namespace velmora
