// Board index files list.vel: the 128-byte record of one mail, opening an index, appending
// the record of a new mail, rebuilding an index from the mail files and decoding a record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "store/mail_header.h"
#include "util/time.h"

namespace velmora {

constexpr int kIndexRecordSize = 128;

//  off width field
//   0   7  name      mail file name, upper case
//   7   1  '<'
//   8   6  from      blank-padded
//  14   1  erasemark '>' not erased, else the erase code
//  15   8  board     short board name or addressee; 22 = 'R': personal mail read
//  23   1  '~'
//  24   6  fwdfrom   blanks for a local mail
//  30   1  '@'
//  31   6  at        first component, cut at '.' and '-'
//  37   1  '$'
//  38  12  bid
//  50   1  '#'
//  51   3  lifetime  "%3d"
//  54   1  '%'
//  55   2  lines     base 128
//  57   3  size      base 128 of the packed size
//  60   1  '|'
//  61  16  flags     type hold fwdcount replied content erasecode, 10 x '!'
//  77   1  '-'
//  78  48  title     content tag and title, controls as '.', blank-padded
// 126   2  CR LF
struct index_t {
  char name[8] = {};
  char from[7] = {};
  char erasemark = 0;  // 0 when not erased
  char board[9] = {};
  bool read = false;
  char fwdfrom[7] = {};
  char at[7] = {};
  char bid[13] = {};
  int lifetime = 0;
  uint16_t lines = 0;
  uint32_t size = 0;    // unpacked
  char flags[17] = {};  // 16 flag characters
  bool oldform = false;
  char title[49] = {};
};
static_assert(kIndexRecordSize == 128);

// The record of a mail from its header, file name and short board name.
index_t index_from_header(const header_t& h, const char* name, const char* board);
void index_encode(const index_t& r, char out[kIndexRecordSize]);
// False (out untouched) for a short record or one that is not sound ('<' at 7, '~' at 23,
// '-' at 77, or the older form without flags).
[[nodiscard]] bool index_decode(std::span<const char> in, index_t& out);
// The content tag of a header ("(BIN) ", "(7+) " ...), empty for plain text.
const char* content_tag(const header_t& h);

// Opens the index of a board for reading, rebuilding it when missing or broken; nullptr when
// the board is unknown or the index cannot be had (may wait).
FILE* preparedir(const char* name, bool verbose);
// Appends the record of the mail just written (mailname) to the board index; the number of
// the new record, or 0 when the index did not grow by exactly one record (may wait).
int appenddirlist(bool check);
// Builds one record at the current position of `index` (may wait); true when written.
// `rebuild` is the createdirlist mode, or kAddInterrupted for a mail whose store a crash
// interrupted: its BID is registered, unless it names another mail, which makes this one a
// duplicate that is deleted.
bool add_dirlist(const char* filename, FILE* index, bool check, int rebuild, bool keepkind);
constexpr int kAddInterrupted = 3;
// Rebuilds the current board's index: mode 0 only when inconsistent, 1 and 2 always (see
// the BID handling of each). In mode 0 a mail file the old index did not hold is an
// interrupted store, entered in full (BID, check list). Mail files still being stored are left
// to their writers. The first open or append of a board's index in a run tests it the same
// way (may wait).
void createdirlist(int mode);
// Forgets which boards' indexes were tested in this run, as a restart does (tests).
void index_checks_reset();
// The consistency test of the current board's index (may wait).
[[nodiscard]] bool index_consistent(const std::vector<std::string>& names);
// Mail file names (callsigns = false) or call-sign directories of a directory, in order of
// arrival (mail names) or bytes (may wait).
std::vector<std::string> dirsort(const char* dir, bool callsigns);
// Decodes a record into the session's header; returns the time of its file name.
vtime_t parseindex(const char* record);

// A board's list mask ("info/tech/*.*") with "*.*" replaced by `name`, in lower case. A mask
// without "*.*" ends the task with a trace under `who`; "" is returned then.
std::string mask_path(const char* mask, const char* name, const char* who);

}  // namespace velmora
