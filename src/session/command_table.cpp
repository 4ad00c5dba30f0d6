// The user command table, its keyword matcher and the registration of command handlers.
#include <cctype>
#include <cstring>
#include <string>

#include "session/command.h"
#include "session/command_internal.h"

namespace velmora {

namespace {

// keyword, alias (the entry it acts as), job, optkind, option parsing
struct table_row_t {
  const char* keyword;
  int16_t alias;
  int16_t job;
  int16_t optkind;
  uint8_t parse;
};

// The position of a row is its keyword number, so the order is fixed: the kCmd constants, the
// alias column and the bare case numbers in viewer_file all count on it. A row put in the middle
// would shift every later number; a new one belongs at the end, together with a larger
// kUserCommands.
constexpr table_row_t kRows[kUserCommands] = {
    {"ALTER", 0, -1, -1, 0},
    {"DIR", 0, 16, 0, 0},
    {"LIST", 0, 16, 2, 0},
    {"SEND", 0, 13, -1, 0},
    {"SA", 4, 13, -1, 0},
    {"SB", 4, 13, -1, 0},
    {"SP", 4, 13, -1, 0},
    {"READ", 0, 14, 4, 0},
    {"TALK", 0, -1, -1, 0},
    {"WRITE", 9, -1, -1, 0},
    {"WALL", 0, -1, -1, 0},
    {"ERASE", 0, -1, -1, 0},
    {"FORWARD", 0, -1, -1, 0},
    {"TRANSFER", 0, -1, -1, 0},
    {"REPLY", 0, 13, -1, 0},
    {"HELP", 0, -1, -1, 0},
    {"?", 16, -1, -1, 0},
    {"HEADER", 8, 14, 4, 0},
    {"KOPF", 8, 14, 4, 0},
    {"CHECK", 0, 16, 6, 0},
    {"CD", 0, -1, -1, 0},
    {"QUIT", 0, -1, -1, 0},
    {"CT", 0, -1, -1, 0},
    {"QT", 0, -1, -1, 0},
    {"BYE", 0, -1, -1, 0},
    {"MSG", 9, -1, -1, 0},
    {"MYBBS", 0, -1, -1, 0},
    {"NEXT", 0, -1, -1, 1},
    {"NH", 27, -1, -1, 0},
    {"USERS", 0, -1, -1, 0},
    {"TIME", 0, -1, -1, 1},
    {"DATE", 31, -1, -1, 1},
    {"AKTUELL", 0, -1, -1, 0},
    {"PATH", 0, -1, -1, 0},
    {"CONVERS", 9, -1, -1, 0},
    {"CHAT", 9, -1, -1, 0},
    {"UNERASE", 0, -1, -1, 0},
    {"SETLIFETIME", 0, -1, -1, 0},
    {"LT", 38, -1, -1, 0},
    {"STATUS", 0, -1, -1, 0},
    {"LOG", 0, -1, -1, 1},
    {"INFO", 0, -1, -1, 0},
    {"VERSION", 0, -1, -1, 0},
    {"BIDLIST", 0, -1, -1, 1},
    {"PS", 0, -1, 7, 2},
    {"SEMAPHORES", 0, -1, -1, 0},
    {"MEM", 0, -1, -1, 1},
    {"PW", 0, -1, -1, 0},
    {"SYSOP", 0, -1, -1, 0},
    {"PRIV", 0, -1, -1, 0},
    {"WHOAMI", 0, -1, -1, 0},
    {"QUOTA", 0, -1, -1, 0},
    {"PURGE", 0, -1, -1, 0},
    {"PARAMETER", 0, -1, -1, 1},
    {"FIND", 0, -1, -1, 0},
    {"#OK#", 0, -1, -1, 0},
    {"BIN-RX", 56, -1, -1, 0},
    {"BIN-TX", 56, -1, -1, 0},
    {"(BIN-RX):", 56, -1, -1, 0},
    {"(BIN-TX):", 56, -1, -1, 0},
    {"(YAPP-RX):", 56, -1, -1, 0},
    {"(YAPP-TX):", 56, -1, -1, 0},
    {"(DIDADIT-RX):", 56, -1, -1, 0},
    {"(DIDADIT-TX):", 56, -1, -1, 0},
    {"<GP>:", 56, -1, -1, 0},
    {"(WPP)", 56, -1, -1, 0},
    {"CRONTAB", 0, -1, -1, 1},
    {"CONVAT", 67, -1, -1, 1},
    {"REJECT", 67, -1, -1, 1},
    {"CONVERT", 67, -1, -1, 1},
    {"NAME", 0, -1, -1, 0},
    {"EXIT", 0, -1, -1, 0},
    {"F>", 0, -1, -1, 0},
    {"FINGER", 30, -1, -1, 0},
    {"SLOG", 67, -1, -1, 1},
    {"SWAPLOG", 67, -1, -1, 1},
    {"ERLOG", 67, -1, -1, 1},
    {"UNKNOWN", 67, -1, -1, 1},
    {"SLEEP", 0, -1, -1, 0},
    {"SF", 0, -1, -1, 0},
    {"MAN", 16, -1, -1, 0},
    {"COMMENT", 0, 13, -1, 0},
    {"FOLLOWUP", 82, 13, -1, 0},
    {"LOGOUT", 72, -1, -1, 0},
    {"PWLOG", 67, -1, -1, 1},
    {"CP", 14, -1, -1, 0},
    {"SFHOLD", 67, -1, -1, 1},
    {"FWDCHECK", 0, -1, -1, 0},
    {"RLOG", 67, -1, -1, 1},
    {"CHECKCOUNT", 0, -1, -1, 0},
    {"RUNUTILS", 0, -1, -1, 0},
    {"TELL", 0, -1, -1, 0},
    {"PING", 0, -1, -1, 0},
    {"UNREAD", 0, -1, -1, 0},
    {"IMPDEL", 0, -1, -1, 0},
    {"CMDLIST", 0, -1, -1, 0},
    {"WLOG", 0, -1, -1, 0},
};

// The two arrays count differently: keywords starts at 0, as the matcher walks it, while entries
// starts at 1, so that a keyword number indexes it directly.
struct table_t {
  const char* keywords[kUserCommands + 1];
  command_entry_t entries[kUserCommands + 1];
  table_t() {
    for (int i = 0; i < kUserCommands; ++i) {
      keywords[i] = kRows[i].keyword;
      entries[i + 1] = command_entry_t{kRows[i].keyword, nullptr, kRows[i].job, kRows[i].optkind,
                                       kRows[i].parse};
    }
    // The matcher and CMDLIST stop at this empty string; without it they would run past the array.
    keywords[kUserCommands] = "";
    // The neutral entry that user_command returns for numbers out of range: no handler, and job
    // and optkind left alone.
    entries[0] = command_entry_t{"", nullptr, -1, -1, 0};
  }
};

// Built on first use, so a handler can be registered at any time without depending on the order in
// which files are initialised.
table_t& tab() {
  static table_t t;
  return t;
}

}  // namespace

// With minlen 1, "SP X" gives 7: SEND agrees in one letter but is followed by 'P', SP agrees in
// two and is followed by a blank, and `pos` ends on the X. A lone "S" gives 4, because SEND is the
// first of the equal matches.
int keyword(const char* const* table, const char*& pos, int minlen) {
  int best = 0, bestcount = 0;
  for (int i = 0; table[i] && table[i][0]; ++i) {
    const char* k = table[i];
    int n = 0;
    while (k[n] && pos[n] && toupper(static_cast<unsigned char>(pos[n])) == k[n]) n++;
    char after = pos[n];
    // The strict comparison keeps the earlier entry on a tie, so the table order decides what an
    // abbreviation means. It also demands at least one agreeing letter, even with minlen 0.
    if (n > bestcount && n >= minlen && (after == 0 || after == ' ' || after == '=')) {
      best = i + 1;
      bestcount = n;
    }
  }
  // Without a match bestcount is 0, so no letters are consumed, though leading blanks are still
  // skipped. A '=' after the keyword stays for the caller.
  pos += bestcount;
  while (*pos == ' ') ++pos;
  return best;
}

// Moves the writable pointer by the distance the const version advanced, which avoids casting
// const away.
int keyword(const char* const* table, char*& pos, int minlen) {
  const char* p = pos;
  int r = keyword(table, p, minlen);
  pos += p - pos;
  return r;
}

const char* const* user_keywords() { return tab().keywords; }

const command_entry_t& user_command(int number) {
  if (number < 1 || number > kUserCommands) return tab().entries[0];
  return tab().entries[number];
}

int command_alias(int number) {
  if (number < 1 || number > kUserCommands) return 0;
  return kRows[number - 1].alias;
}

// An entry's own handler wins over its alias: NH is hooked itself, whereas DATE has no handler
// here and reaches the one of TIME. The limit of three lookups also ends a chain of aliases that
// leads back to itself.
command_handler command_handler_of(int number) {
  for (int hop = 0; hop < 3 && number; ++hop) {
    if (command_handler h = user_command(number).handler) return h;
    number = command_alias(number);
  }
  return nullptr;
}

// The last registration wins, so a part installed later can replace a handler set earlier. Passing
// a null handler makes the entry fall back to its alias.
bool register_command_handler(std::string_view kw, command_handler fn) {
  for (int i = 1; i <= kUserCommands; ++i) {
    if (kw == tab().entries[i].keyword) {
      tab().entries[i].handler = fn;
      return true;
    }
  }
  return false;
}

}  // namespace velmora
