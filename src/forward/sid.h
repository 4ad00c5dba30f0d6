// The system identifier (SID) of a forward session: reading a partner's SID (feature letters,
// software family, version, the password text after it), building the own SID, and the
// pieces of the two forward password schemes (five numbers, pad file) that need no session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/time.h"

namespace velmora {

// Feature bits beyond the letters: bit n is letter 'A' + n.
constexpr uint32_t kSidBinary1 = 1u << 26;  // "B1".."B4" after the last '-'
constexpr uint32_t kSidDigitD = 1u << 27;   // "D1".."D4" after the last '-'

// Software families of a SID.
enum : uint8_t {
  kSidVelmora = 0,
  kSidTheBox = 2,
  kSidFbb = 3,
  kSidRli = 4,
  kSidDp = 6,
  kSidWingt = 7,
  kSidOther = 8
};

inline bool sid_has(uint32_t options, char letter) {
  return letter >= 'A' && letter <= 'Z' && (options & (1u << (letter - 'A')));
}

// What a partner's SID line says.
struct sid_info_t {
  uint32_t options = 0;  // letters and the two digit bits
  uint8_t family = kSidOther;
  uint8_t version = 0;    // first two version digits, 1.9 gives 19
  bool has_text = false;  // "] " followed by a password text
  std::string text;       // that text
};

// The family by substring tests over the whole SID, upper-cased, in the fixed order.
[[nodiscard]] uint8_t sid_family(std::string_view sid);
// Reads one received line as a SID: leading '>' skipped, it must begin with '[' and hold a
// '$'. False (out untouched) for any other line.
[[nodiscard]] bool sid_decode(std::string_view line, sid_info_t& out);

// The feature letters of the own SID: the full set when not answering, else the set shared
// with the partner. `batch` says whether the batch protocol (letter F and compression B) may
// be offered at all.
std::string sid_letters(bool answering, uint32_t partner, bool batch);
// The own SID line without password text: "[Velmora-1.06b53-<letters>$]".
std::string sid_line(std::string_view letters);

// Reads the five numbers of a challenge. 1 and the positions when they are all between 1 and
// `pwlen`; 0 when the text holds five numbers of which one is out of range; -1 when it does
// not hold five numbers.
[[nodiscard]] int sid_challenge_decode(std::string_view text, int pwlen, int pos[5]);
// The answer to a challenge: a blank and six groups of five characters, group `group` (1..6)
// holding `answer`, every other character a random character of `password`.
std::string sid_answer_groups(std::string_view answer, std::string_view password, int group,
                              int (*rnd)());

// Time format 7 of a UTC time ("ddmmyyhhmm"), and its reading from the first digit of a text
// on; false when the text holds no such time.
std::string sid_logintime(vtime_t utc);
[[nodiscard]] bool sid_read_logintime(std::string_view text, int& mday, int& hour, int& minute);
// The offset into the pad file of a login time: the same rule as the PRIV check.
[[nodiscard]] long sid_pad_offset(int mday, int hour, int minute);
// Pad bytes go on the SID line: only printable characters other than the blank.
[[nodiscard]] bool sid_pad_printable(std::string_view bytes);

}  // namespace velmora
