// The user settings: ALTER with its 45 keywords (also reached through NAME, MYBBS, QUOTA and
// SETUSER), the user data display and the option-letter groups of the listing commands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr int kAlterKeywords = 45;

// Applies one setting to the record of `call` (loaded into the session's user record) and
// saves it. `keyword` is nullptr for ALTER itself (the keyword is then the first word of
// `text`), else a fixed keyword such as "NAME". 1 done, 0 when the record cannot be loaded.
int mbalter(const char* keyword, char* text, const char* call);  // may wait
// Matches the keyword at the start of an ALTER text (blanks skipped) and moves `text` to where
// its value begins: past the keyword, blanks, one '=' and blanks. 0 when no keyword matches.
int alter_keyword(const char*& text);
// True when the ALTER text sets a password (PW, TTYPW); `offset` is where the password begins.
[[nodiscard]] bool alter_secret(const char* text, size_t* offset);
// The user data display; `full` 0 is the short form of USERS <call>.
void showuser(const char* call, bool full);  // may wait
// Changes and shows option group `group` (0 IDIR .. 7 PS) of the session's user.
void setoptions(const char* text, int group);  // may wait
// The letters 'A' + n of the set bits, ascending, in a shared buffer.
const char* optletters(uint32_t set);
// New group value after a change text: single letters with '+'/'-', or a whole new set.
[[nodiscard]] uint32_t option_change(uint32_t group, const char* text);
// NAME, QTH and ZIP: all upper case, or a lower-case first letter, becomes "Xxxx".
void capitalise(char* text);

// The command handlers of ALTER, NAME, MYBBS, QUOTA, USERS <call>, CT and QT.
void alter_command(char* args, int number);

}  // namespace velmora
