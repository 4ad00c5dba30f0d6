// Forward partners: fwd.vel read into the partner table (at most 23 partners in effect) and
// the destination table (at most 249 names, bit i of a mask for partner i), partner look-up,
// the time masks, the shortening of addresses against the own one, and the partner entry of a
// forward session.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace velmora {

constexpr int kFwdPartners = 24;    // table entries; the last one is never in effect
constexpr int kFwdDests = 250;      // mask entries; at most 249 destinations
constexpr int kFwdDestText = 3000;  // destination names with their blanks stay below this
constexpr int kFwdPathLen = 99;
constexpr int kFwdPathWordLen = 14;
constexpr int kFwdDestLen = 39;
constexpr int kFwdLineMax = 127;  // characters of fwd.vel read as one line
constexpr const char* kFwdFile = "fwd.vel";
constexpr const char* kFwdDefaultMask = "APAAAAAAAAAAAAAAAAAAAAAA";

struct fwdpartner_t {
  char call[7] = {};       // upper case, no SSID, or "DUMMY"; empty: end of the table
  char path[100] = {};     // connect path words, each followed by a blank
  char timemask[25] = {};  // one letter per local hour
  int32_t maxsize = 0;     // option B
  uint32_t options = 0;    // bit n: option letter 'A' + n
  // Run-time state, zeroed at every load.
  uint8_t linkok = 0;
  uint16_t failcount = 0;
  vtime_t lastout = 0;
  vtime_t lastin = 0;
  vtime_t lastwp = 0;
  int32_t rtt = 0;
  int32_t outcount = 0;
  int32_t incount = 0;
  int32_t mailtx = 0;
  int32_t mailrx = 0;
  uint8_t ssid = 0;
  uint8_t queuekind = 0;  // 2 personal, 1 bulletin, 0 nothing queued since the last pass
  uint16_t wprot = 0;
  vtime_t qsince = 0;
  vtime_t qreport = 0;
  int32_t quality = 0;
  int32_t qsamples = 0;
  int32_t qlast = 0;
};

inline bool fwd_has_option(const fwdpartner_t& p, char letter) {
  return letter >= 'A' && letter <= 'Z' && (p.options & (1u << (letter - 'A')));
}

// The two tables as one value: what a reading of fwd.vel builds.
struct fwd_table_t {
  std::array<fwdpartner_t, kFwdPartners> partners{};
  int partner_count = 0;
  std::string dest_text;           // names, each followed by one blank
  std::vector<std::string> dests;  // the same names in order
  std::array<uint32_t, kFwdDests> masks{};
  int dest_count() const { return int(dests.size()); }
};

// What reading the file reported, in order (trace lines and the texts for a user).
struct fwd_note_t {
  int level;            // trace level
  std::string trace;    // trace text
  int message = -1;     // message number for the user, or -1 for `user`
  std::string user;     // text for the user, empty for none
  bool syntax = false;  // a syntax error (the console speaker sounds)
};

// Reads fwd.vel text into a table. A syntax error leaves both counts 0.
fwd_table_t fwd_parse(std::string_view text, std::vector<fwd_note_t>* notes);
// One line's effect on a table being built: 0 go on, 1 stop (the table as it is), -1 syntax
// error.
int fwd_parse_line(fwd_table_t& t, const char* line, std::vector<fwd_note_t>* notes);

// Reads fwd.vel into the station's tables (writing the sample file when it is missing), with
// traces and, in a user session, the answers to the user (may wait).
void initfwdlist();
// Installs a parsed table (tests, benchmarks).
void fwd_install(const fwd_table_t& t);
const fwd_table_t& fwdtable();
// Partner i of the table, or nullptr beyond the partners in effect.
fwdpartner_t* fwdpartner(int i);

// Index of a partner by exact call among the partners in effect ("DUMMY" never), or -1.
[[nodiscard]] int fwdpartner_find(const char* call);
// 0 when the partner is not in the table or the hour does not allow this kind (0 personal,
// 1 bulletins, 2 m-queue, 3 poll); else 2 when its link is believed good, 1 when not.
[[nodiscard]] int isforwardtime(const char* call, int kind);
// The letter rule of a time mask for one kind.
[[nodiscard]] bool mask_letter_allows(char letter, int kind);

// Shortens a destination word against the own BOXADDRESS (in place, at most 39 characters):
// from the common end on, the word is cut at its next dot.
void strip_hadr(char* word);

// The partner entry of a forward session with `call`: the table entry, or a private entry of
// the running task made from the user's forward path (`kind` 1 expects a listed partner and
// traces otherwise). Not a forward session (`fwdkind` 0): the first table entry.
fwdpartner_t* fpara(const char* call, int fwdkind);  // may wait

// The sample fwd.vel written when the file is missing.
extern const char kFwdSample[];

}  // namespace velmora
