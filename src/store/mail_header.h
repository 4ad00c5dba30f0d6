// The mail header in memory (header_t), the send-line and header-line parser mbsend_parse,
// the head of a mail file (writeheader) and the routing lines every mailbox adds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/rline.h"
#include "util/time.h"

namespace velmora {

constexpr int kFwdLineLen = 168;  // line 2 of a mail file, '.'-padded
constexpr int kReadByLen = 252;   // line 3 of a mail file
constexpr int kTitleLen = 80;
constexpr int kHeaderLineMax = 298;

// The flag block of a mail: 16 characters in this order after '|' in the header line and in
// the index record. Positions within the block:
enum : int {
  kFlagType = 0,
  kFlagHold = 1,
  kFlagFwdcount = 2,
  kFlagReplied = 3,
  kFlagContent = 4,
  kFlagErasecode = 5,
  kFlagReserved = 6,
  kFlagCount = 16,
};
struct mail_flags_t {
  char type = '?';       // B bulletin, P personal, T traffic, A acknowledgement, ? undecided
  char hold = '!';       // '!' none, 'X' held by the sysop, others set by forwarding
  char fwdcount = '!';   // '!' plus the number of sends
  char replied = '!';    // '1' when answered
  char content = '!';    // '!' text, 'B' binary, '6'..'9' 7plus kinds, 'H' HTML
  char erasecode = '!';  // '!' when not erased
  char reserved[kFlagCount - kFlagReserved] = {'!', '!', '!', '!', '!', '!', '!', '!', '!', '!'};
};

// One more send of a mail: the count is a character of the flags and stops at 127, the last
// one a char holds.
inline void count_send(mail_flags_t& f) {
  if (static_cast<unsigned char>(f.fwdcount) < 127) f.fwdcount = char(f.fwdcount + 1);
}

struct header_t : mail_flags_t {
  char to[9] = {};      // destination as given
  char origto[9] = {};  // destination under which the mail is filed here
  char from[7] = {};
  char fwdfrom[7] = {};  // partner the mail came from; empty for a mail entered here
  char at[40] = {};
  char bid[13] = {};
  int16_t lifereq = 0;   // requested days; remaining days when decoded from an index record
  int16_t lifetime = 0;  // days given to the mail
  uint16_t lines = 0;
  int32_t size = 0;
  int32_t binstart = 0;  // offset of the binary part's "#BIN#" line, 0 = none
  char fwdline[kFwdLineLen + 1] = {};
  char title[kTitleLen + 1] = {};
  uint8_t usermail = 0;  // origto is a call sign
  uint8_t read = 0;      // personal mail read by its addressee
  char erasemark = 0;    // erase code from the index or forward line, 0 = not erased
};

// Parser modes.
enum : int { kParseStored = 0, kParseSend = 1, kParseReaddress = 2 };

// Fills the current session's header from a send line or a stored header line; returns the
// first character of `to`, 0 when there is no destination. Mode kParseSend may make a new
// BID (may wait).
char mbsend_parse(const char* line, int mode);
// The same on a given header with the session facts given explicitly (tests, fuzzing).
struct parse_facts_t {
  int fwd = 0;                         // 0 user dialogue, 1 configured partner, 2 other station
  const char* call = "";               // the session's call sign
  const char* boxcall = "";            // the station's own call
  std::string (*makebid)() = nullptr;  // new BID, nullptr: newbid()
};
char mbsend_parse_into(header_t& h, const char* line, int mode, const parse_facts_t& f);

// The flag block as its 16 characters, and back; reading maps a content flag below '!' to '!'.
void header_flags(const mail_flags_t& h, char out[kFlagCount]);
void header_set_flags(mail_flags_t& h, const char in[kFlagCount]);

// Writes the head of a mail: existing = 0 a new mail (the four lines, routing line, From/To
// and X-Info lines, empty line), existing = 1 only the four lines with the real counts.
// Returns false when a write failed.
[[nodiscard]] bool writeheader(FILE* f, bool existing);
// The header line (line 1) of a header, without its line end.
std::string header_line(const header_t& h, bool existing);

// Reads line 1 of the current mail file (mailpath) into the header; 1, or 0 when the file
// cannot be opened (may wait).
int parse_headerline();

// The routing line of this station (local = mail entered here), without line end.
std::string make_rline(const header_t& h, bool local, vtime_t now);

// Whether `call` stands in a read-by line as a whole call sign (not inside a longer one).
[[nodiscard]] bool readby_has(const char* line, const char* call);

}  // namespace velmora
