// The command interpreter: the 97-entry user command table with its keyword matcher, the
// restriction lists, the refusals and their error counting, and the dispatch to the handlers.
// Commands of other subsystems are hooked in with register_command_handler; a keyword without
// a handler answers as an unknown word does.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

constexpr int kUserCommands = 97;
constexpr int kCommandWork = 130;  // work buffer of one command line

// Keyword numbers of the user command table (position counted from 1; 0 = no match).
enum : int {
  kCmdAlter = 1,
  kCmdDir = 2,
  kCmdList = 3,
  kCmdSend = 4,
  kCmdSa = 5,
  kCmdSb = 6,
  kCmdSp = 7,
  kCmdRead = 8,
  kCmdTalk = 9,
  kCmdWrite = 10,
  kCmdWall = 11,
  kCmdErase = 12,
  kCmdForward = 13,
  kCmdTransfer = 14,
  kCmdReply = 15,
  kCmdHelp = 16,
  kCmdQuestion = 17,
  kCmdHeader = 18,
  kCmdKopf = 19,
  kCmdCheck = 20,
  kCmdCd = 21,
  kCmdQuit = 22,
  kCmdCt = 23,
  kCmdQt = 24,
  kCmdBye = 25,
  kCmdMsg = 26,
  kCmdMybbs = 27,
  kCmdNext = 28,
  kCmdNh = 29,
  kCmdUsers = 30,
  kCmdTime = 31,
  kCmdDate = 32,
  kCmdAktuell = 33,
  kCmdPath = 34,
  kCmdConvers = 35,
  kCmdChat = 36,
  kCmdUnerase = 37,
  kCmdSetlifetime = 38,
  kCmdLt = 39,
  kCmdStatus = 40,
  kCmdLog = 41,
  kCmdInfo = 42,
  kCmdVersion = 43,
  kCmdBidlist = 44,
  kCmdPs = 45,
  kCmdSemaphores = 46,
  kCmdMem = 47,
  kCmdPw = 48,
  kCmdSysop = 49,
  kCmdPriv = 50,
  kCmdWhoami = 51,
  kCmdQuota = 52,
  kCmdPurge = 53,
  kCmdParameter = 54,
  kCmdFind = 55,
  kCmdCrontab = 67,
  kCmdName = 71,
  kCmdExit = 72,
  kCmdFwdMode = 73,
  kCmdFinger = 74,
  kCmdSlog = 75,
  kCmdSleep = 79,
  kCmdSf = 80,
  kCmdMan = 81,
  kCmdComment = 82,
  kCmdFollowup = 83,
  kCmdLogout = 84,
  kCmdPwlog = 85,
  kCmdCp = 86,
  kCmdSfhold = 87,
  kCmdFwdcheck = 88,
  kCmdRlog = 89,
  kCmdCheckcount = 90,
  kCmdRunutils = 91,
  kCmdTell = 92,
  kCmdPing = 93,
  kCmdUnread = 94,
  kCmdImpdel = 95,
  kCmdCmdlist = 96,
  kCmdWlog = 97,
};

// The handler of a command: `args` is the rest of the line after the keyword (writable, at
// most kCommandWork characters), `number` the keyword number, so one handler can serve
// several keywords. Before it runs, the interpreter has set `job` and `optkind` from the
// table, and parsed the options when the table says so.
using command_handler = void (*)(char* args, int number);

struct command_entry_t {
  const char* keyword;
  command_handler handler;  // nullptr until the owning part is hooked in
  int16_t job;              // -1: leave `job` as it is
  int16_t optkind;          // -1: leave `optkind` as it is
  uint8_t parse_options;    // 1: getoptions; 2: also the effective options
};

// Matches the word at `pos` against a table of upper-case keywords that ends with an empty
// entry: the longest agreeing prefix of at least `minlen` letters that is followed by the end,
// a blank or '='; ties keep the earlier entry. Advances `pos` past the matched letters and the
// blanks after them; returns the keyword's number from 1, or 0.
int keyword(const char* const* table, const char*& pos, int minlen);
int keyword(const char* const* table, char*& pos, int minlen);

// The user command table's keywords, in order, ending with "".
const char* const* user_keywords();
const command_entry_t& user_command(int number);  // 1..97

// Installs the handlers of the session layer's own commands and of the mail commands; once,
// later calls do nothing. The program's wiring calls it at start; the interpreter makes sure
// of it before its first command (tests run commands without the wiring).
void session_commands_install();
// Hooks a handler into the table; false for an unknown keyword (exact, upper case).
bool register_command_handler(std::string_view keyword, command_handler fn);
// What the interpreter offers an unknown word to: the external programs and, for sysops, the
// sysop commands. Each returns true when it took the line.
struct command_fallbacks_t {
  bool (*runutil)(char* line) = nullptr;
  bool (*sysop)(char* line) = nullptr;
};
void set_command_fallbacks(const command_fallbacks_t& fb);
const command_fallbacks_t& command_fallbacks();

// Executes one command line. 0 when a command was executed, 1 when the line was empty,
// unknown, refused or the session is ending.
int mbcommand(const char* line, bool echo);  // may wait

// 1 (with messages 79 and 80) when the user has used up the daily transfer quota.
int quotacheck();
// 1 and message 81 with an empty text when the session's job is `job`.
int jobcheck(int job);

// A handler calls this when its command failed in a way that counts as bad input (a wrong
// password answer): the interpreter then adds `cost` to `errors` instead of clearing them.
void command_failed(int cost);

// Copies a command line with any password in it replaced by "***", for the trace, the
// command log and the task's command text.
void mask_secrets(const char* line, char* out, size_t cap);

}  // namespace velmora
