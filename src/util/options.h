// Option letters and number ranges that follow a command, and the effective option set of a
// command from the user's defaults. Option sets are 32-bit: bit n is the letter 'A' + n.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velmora {

constexpr int kOptionGroups = 8;
// Option groups: even ones are about bulletins, the next odd one about personal mails.
enum : int {
  kOptIdir = 0,   // listing boards (I)
  kOptUdir = 1,   // listing personal boxes (U)
  kOptIlist = 2,  // LIST of bulletins
  kOptUlist = 3,  // LIST of personal mails
  kOptIread = 4,  // READ of bulletins
  kOptUread = 5,  // READ of personal mails
  kOptCheck = 6,  // CHECK
  kOptPs = 7,     // PS
};

// The option masks of the current command.
struct optmasks_t {
  uint32_t on = 0;      // letters switched on
  uint32_t keep = ~0u;  // letters not switched off
};

// Reads the option words ("-ab-c+") at the start of `args`, blanking what it consumed.
void getoptions(char* args, optmasks_t& masks);
// (user's set of the group AND keep) OR on; a bulletin group on a personal box uses the
// personal group. Sets `continuous` when it is still false and the letter C is in the result.
[[nodiscard]] uint32_t applyoptions(int group, const optmasks_t& masks,
                                    const uint32_t user_opts[kOptionGroups], bool personal_box,
                                    bool& continuous);

constexpr uint32_t kRangeOpen = 0xFFFFFFFFu;
struct range_t {
  uint32_t first = 1;
  uint32_t last = kRangeOpen;
  bool given = false;
};
// Takes the first word of the form n, n-m, n- or -m out of `text`.
void getrange(char* text, range_t& range);

}  // namespace velmora
