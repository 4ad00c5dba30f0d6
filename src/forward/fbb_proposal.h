// The lines of an FBB batch: proposal lines (FA, FB, FD), the checksum of a block on its closing
// "F>" line, and the "FS" answer line with one character (and maybe an offset) per proposal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/crc.h"

namespace velmora {

constexpr int kFbbMaxProposals = 5;
constexpr size_t kFbbProposalLine = 100;  // longest proposal line read
constexpr size_t kFbbAnswerLine = 53;     // longest answer line read

// Partner features that shape the batch, from its SID.
struct fbb_features_t {
  bool compressed = false;  // B: mails go as compressed blocks
  bool b1 = false;          // B1: file CRC and resumption
  bool d = false;           // D: FD proposals, CRCthp block checksum, lifetimes
  bool d1 = false;          // D1: a CRC after every data block (only together with B1)
};

// One proposal line:
//   kind  2   "FA", "FB" or "FD"
//   " %c %s %s %s %s %ld"   type, from, at, to, bid, size
//   " %d"                    lifereq, FD only and when not 0
struct fbb_proposal_t {
  char kind = 'A';  // the second letter: A, B or D
  char type = 'P';
  std::string from;  // at most 6 characters read
  std::string at;    // at most 39
  std::string to;    // at most 8
  std::string bid;   // at most 12
  uint32_t size = 0;
  int lifereq = 0;
};

// The kind a proposal goes out with: FD with D, FA with B, else FB.
char fbb_proposal_kind(const fbb_features_t& f);
// The line without its line end. Without D the destination is cut to 6 characters.
std::string fbb_proposal_encode(const fbb_proposal_t& p, const fbb_features_t& f);
// Reads a received line; false (and `out` untouched) unless it is "FA", "FB" or "FD", a blank,
// a type, and the sender, address, destination, BID and a decimal size follow.
[[nodiscard]] bool fbb_proposal_decode(std::string_view line, fbb_proposal_t& out);

// The checksum of a block: the two's complement of the byte sum of the lines, each counted with
// a CR; with D the CRCthp of the line characters without line ends.
class fbb_block_check_t {
 public:
  explicit fbb_block_check_t(bool d) : d_(d) {}
  void add_line(std::string_view line);
  // The closing line: "F> %02X" or, with D, "F> %02X%02X" (CRCthp low byte first).
  std::string closing_line() const;
  enum class verdict { ok, missing, wrong };
  // Checks a received closing line ("F>" and maybe a checksum); a bare "F>" is `missing`.
  verdict check(std::string_view line) const;

 private:
  bool d_;
  uint8_t sum_ = 0;
  crcthp_t crc_;
};

// One character of an answer line, with the resume offset of "!" and "A".
struct fbb_answer_t {
  char code = '+';
  uint32_t offset = 0;
  bool send() const { return code == '+' || code == 'Y' || code == 'H' || resume(); }
  bool resume() const { return code == '!' || code == 'A'; }
  bool later() const { return code == '=' || code == 'L'; }
  bool refused() const { return code == '-' || code == 'N'; }
  bool rejected() const { return code == 'R' || code == 'E'; }
};

enum class fbb_answer_result { ok, not_fs, too_short, bad_character };
// Reads "FS " and `count` answer characters; fails without touching `out`.
[[nodiscard]] fbb_answer_result fbb_answer_decode(std::string_view line, int count,
                                                  std::vector<fbb_answer_t>& out);
// The line "FS " with each answer; a resume is written "!" and its decimal offset.
std::string fbb_answer_encode(const std::vector<fbb_answer_t>& answers);

}  // namespace velmora
