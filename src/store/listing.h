// Mail listings: DIR and LIST of a board, of boards since a time and of the personal mail
// boxes; the listing line built from option letters; the filters of lock, reject words and
// erase marks; the decoding of an index record for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/time.h"

namespace velmora {

constexpr int kRecordSize = 128;

// The fields of one 128-byte index record (or check-list entry) as listings use them.
//   0 name[7] 7 '<' 8 from[6] 14 erase mark 15 board[8] (22 'R' read) 23 '~' 24 fwdfrom[6]
//  30 '@' 31 at[6] 37 '$' 38 bid[12] 50 '#' 51 lifetime "%3d" 54 '%' 55 lines (base 128, 2)
//  57 size (base 128, 3, packed) 60 '|' 61 flags[16] 77 '-' 78 title[48] 126 CR LF
struct listrec_t {
  char name[8] = {};
  char from[7] = {};
  char erasemark = 0;  // 0 when not erased
  char to[9] = {};
  bool read = false;
  char fwdfrom[7] = {};
  char at[7] = {};
  char bid[13] = {};
  int lifetime = 0;    // days given
  int remaining = 0;   // days left (999 unlimited, at least -99)
  uint16_t lines = 0;
  uint32_t size = 0;
  char type = 'B', hold = '!', fwdcount = '!', replied = '!', content = '!', erasecode = '!';
  char title[49] = {};
  vtime_t created = 0;
};

// Decodes a record; `personal` tells the older form's type. False for a record that is not
// sound ('<' at 7, '~' at 23).
[[nodiscard]] bool decode_listrec(const char* rec, bool personal, vtime_t now, listrec_t& out);

// What a listing line needs besides the record.
struct listctx_t {
  uint32_t options = 0;   // effective letters
  bool usermail = false;  // the listing concerns a personal mail box
  int dirformat = 0;
  bool pop3 = false;      // session uplink "POP3": sizes in bytes always
};
// The text of one listing line, with its line end.
std::string listline_text(long number, const listrec_t& r, const listctx_t& c);
// The status character of a listed mail.
char list_status(const listrec_t& r, bool usermail);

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

// The DIR and LIST commands; listform 1 for LIST.
void mbdir(char* args, int listform);  // may wait
// One board; `single` for a listing of one board. `lastmain` keeps the main board whose header
// was printed last in listings over several boards.
void listboard(const char* board, bool single, const char* pattern, std::string& lastmain);
// Personal mail boxes; the table of names grows as needed.
void dmusers(const char* pattern);  // may wait
void boxlist();                     // may wait
void dirnews(const char* pattern);  // may wait
void dirboards(const char* pattern);  // may wait
void boardinfo(const char* path);   // may wait
// DIR HEADERS: the lines of boardinf.vel that hold the pattern (all without one).
void boardheaders(const char* pattern);  // may wait

// The DIR and LIST command handler.
void listing_command(char* args, int number);

}  // namespace velmora
