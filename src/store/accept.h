// Acceptance rules: the verdict on the session's mail (wantmail), the reject rules of
// reject.vel, the board-name conversions of convert.vel, the address conversions of
// convat.vel, and the logs of refused and unroutable mails.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Verdicts.
enum : char {
  kAccept = '+',
  kNotWanted = '-',
  kReceiving = '=',
  kLater = 'L',
  kRefused = 'R',
};

// The refusal of a personal mail from a user to a call whose home mailbox is not known.
constexpr const char* kUserUnknown = "user unknown";

// With `reason` all checks are made and the reason of a refusal is stored there; without,
// only the preparation (conversion, board, lifetime) (may wait).
char wantmail(std::string* reason);

struct rejrule_t {
  char action = 0;
  char from[81] = {};
  char to[81] = {};
  char bid[81] = {};
  char at[81] = {};
  char type = 0;
};
// Mask of the fields given (1 from, 2 to, 4 bid, 8 at, 16 type); 0 for no rule.
int parse_rej(rejrule_t& rule, const char* line);
// The action of the first rule of reject.vel that applies to the session's mail, or 0
// (may wait).
char searchreject();

struct cvt_t {
  char name[9] = {};
  char newname[9] = {};
  int16_t lifetime = -1;
  char cond[32] = {};
};
void cvtload();
[[nodiscard]] int cvtcount();
// Applies convert.vel to a destination (at least 9 bytes); `lifetime` receives the
// conversion's lifetime when an entry names one.
void convert(char* name, int& lifetime);
// Applies convat.vel to an address (at least 40 bytes).
void convat(char* address);
// 1 when the mail can be filed under origto (perhaps after changing it to TMP).
int testmaildirectory();
void add_unknown();
void generate_ack(const char* sender, const char* destination, const char* title);
void rejlog(const char* reason);

}  // namespace velmora
