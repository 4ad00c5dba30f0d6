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

// A field of a fixed-layout record: where it starts and how many bytes it takes; and a mark,
// the one character that stands at a fixed place between fields.
struct record_field_t {
  int off;
  int width;
};
struct record_mark_t {
  int off;
  char c;
};

// The index record (list.vel; check.vel holds copies of the same records). Every reader and
// writer of a record's bytes goes through these names.
// clang-format off
constexpr record_field_t kIxName      {0, 7};     // mail file name, upper case
constexpr record_mark_t  kIxFromMark  {7, '<'};   // blank in a deleted check entry
constexpr record_field_t kIxFrom      {8, 6};     // blank-padded
constexpr record_field_t kIxErase     {14, 1};    // '>' not erased, else the erase code
constexpr record_field_t kIxBoard     {15, 8};    // short board name or addressee
constexpr record_field_t kIxRead      {22, 1};    // 'R': personal mail read (in the board field)
constexpr record_mark_t  kIxFwdMark   {23, '~'};
constexpr record_field_t kIxFwdfrom   {24, 6};    // blanks for a local mail
constexpr record_mark_t  kIxAtMark    {30, '@'};
constexpr record_field_t kIxAt        {31, 6};    // first component, cut at '.' and '-'
constexpr record_mark_t  kIxBidMark   {37, '$'};
constexpr record_field_t kIxBid       {38, 12};
constexpr record_mark_t  kIxLifeMark  {50, '#'};
constexpr record_field_t kIxLifetime  {51, 3};    // days given, "%3d"
constexpr record_mark_t  kIxLinesMark {54, '%'};
constexpr record_field_t kIxLines     {55, 2};    // base 128
constexpr record_field_t kIxSize      {57, 3};    // base 128 of the packed size
constexpr record_mark_t  kIxFlagsMark {60, '|'};  // absent in the older form
constexpr record_field_t kIxFlags     {61, 16};   // the flag block (kFlagType ...)
constexpr record_mark_t  kIxTitleMark {77, '-'};
constexpr record_field_t kIxTitle     {78, 48};   // content tag and title, controls as '.'
constexpr record_field_t kIxOldTitle  {61, 65};   // the title of the older form
constexpr record_field_t kIxLineEnd   {126, 2};   // CR LF
// clang-format on
constexpr char kIxNotErased = '>';
constexpr char kIxReadMark = 'R';
static_assert(kIxFlags.width == kFlagCount);
static_assert(kIxLineEnd.off + kIxLineEnd.width == kIndexRecordSize);

// One mail's record decoded. The flag block is the header's (mail_flags_t).
struct index_t : mail_flags_t {
  char name[kIxName.width + 1] = {};
  char from[kIxFrom.width + 1] = {};
  char erasemark = 0;  // 0 when not erased
  char board[kIxBoard.width + 1] = {};
  bool read = false;
  char fwdfrom[kIxFwdfrom.width + 1] = {};
  char at[kIxAt.width + 1] = {};
  char bid[kIxBid.width + 1] = {};
  int lifetime = 0;  // days given
  uint16_t lines = 0;
  uint32_t size = 0;     // unpacked
  bool oldform = false;  // the older form: no flag block, all flags '!'
  char title[kIxTitle.width + 1] = {};
  vtime_t created = 0;  // the time of the name; set by the decoder, not encoded
};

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
// Days a decoded record has left at `now`: 999 for an unlimited mail, at least -99.
int index_days_left(const index_t& r, vtime_t now);

// Probes of raw records, for filters that look at a record before (or instead of) decoding
// it and for changes made in place.
[[nodiscard]] inline bool index_rec_erased(const char* rec) {
  return rec[kIxErase.off] != kIxNotErased;
}
[[nodiscard]] inline bool index_rec_read(const char* rec) {
  return rec[kIxRead.off] == kIxReadMark;
}
[[nodiscard]] inline bool index_rec_has(const char* rec, record_mark_t m) {
  return rec[m.off] == m.c;
}
// The record is sound enough to be one: '<' and '~' in their places.
[[nodiscard]] inline bool index_rec_sound(const char* rec) {
  return index_rec_has(rec, kIxFromMark) && index_rec_has(rec, kIxFwdMark);
}
// A check-list entry that a purge is to drop has a blank for its '<'.
[[nodiscard]] inline bool check_entry_deleted(const char* rec) {
  return rec[kIxFromMark.off] == ' ';
}
// A field as it stands, without trailing blanks and NULs.
std::string index_rec_text(const char* rec, record_field_t f);
// The mail name of a record in upper case.
std::string index_rec_name(const char* rec);

// Leaves `f` (an open index) at the n-th mail counted from the end and returns 1, counting
// only mails not erased unless `count_all`; when there are fewer, rewinds and returns how
// many there are.
int lastrecords(FILE* f, uint32_t n, bool count_all);

// A board's list mask ("info/tech/*.*") with "*.*" replaced by `name`, in lower case. A mask
// without "*.*" ends the task with a trace under `who`; "" is returned then.
std::string mask_path(const char* mask, const char* name, const char* who);

}  // namespace velmora
