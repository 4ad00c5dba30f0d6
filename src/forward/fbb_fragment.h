// Fragment files of compressed receptions: the compressed file of a mail as far as it arrived,
// kept in fwd/fbb so that a broken transfer is resumed when the same BID is proposed again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velmora {

// Header of a fragment file; the compressed data follows at kFbbFragmentData.
//   offset  0  9  "FBBHSIGN" NUL
//   offset 11  4  "001" NUL
//   offset 15 13  BID, NUL-terminated
//   offset 116 9  "FBBHSIGN" NUL
//   every other byte 0
// Position p of the transferred file (its 2 CRC bytes first) lies at file offset 125 + p.
constexpr size_t kFbbFragmentHeader = 127;
constexpr long kFbbFragmentData = 127;
constexpr long kFbbFragmentBase = 125;          // file offset of transfer position 0
constexpr int kFbbFragmentNumbers = 98;         // names 01 .. 98
constexpr int kFbbFragmentSearch = 50;          // numbers searched for a resumable one
constexpr int64_t kFbbFragmentMinSize = 2048;   // smaller ones are not worth resuming
constexpr uint32_t kFbbFragmentDiscard = 1024;  // the last kilobyte received is distrusted
constexpr int64_t kFbbFragmentMaxAge = 604800;  // seconds (7 days)

struct fbb_fragment_header_t {
  std::string bid;  // at most 12 characters
};
using fbb_fragment_bytes_t = std::array<uint8_t, kFbbFragmentHeader>;

void fbb_fragment_encode(const fbb_fragment_header_t& h, fbb_fragment_bytes_t& out);
enum class fbb_fragment_check { ok, short_header, sign_broken, wrong_version };
// Fails without touching `out`.
[[nodiscard]] fbb_fragment_check fbb_fragment_decode(std::span<const uint8_t> in,
                                                     fbb_fragment_header_t& out);

// "fwd/fbb/<call><nn>.lhb", lower case.
std::string fbb_fragment_name(const std::string& call, int number);

// A fragment of `bid` from `call` that can be resumed: the transfer offset to ask for and its
// number; offset 0 when there is none. Old, damaged and too short fragments met on the way are
// deleted; those of other mails and those in use are left alone.
struct fbb_resume_t {
  uint32_t offset = 0;
  int number = 0;
};
fbb_resume_t fbb_check_fragment(const std::string& call, const std::string& bid, int64_t now);

// The first fragment number from 1 on without a file; 0 when all 98 exist.
int fbb_free_fragment(const std::string& call);

}  // namespace velmora
