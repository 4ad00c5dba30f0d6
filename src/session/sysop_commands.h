// The sysop command line: the 52 sysop keywords, and a line that is no sysop command offered to
// the configuration parser. Commands whose subsystems are not built answer as unknown words.
#pragma once

namespace velmora {

// 1 when the line was a sysop command or a configuration line, 0 otherwise.
int sysopcmd(char* line);  // may wait
// Where the settings text of a SETUSER line begins (past the keyword and the call sign's
// word); nullptr for any other line.
const char* setuser_text(const char* line);
// The handler of a sysop keyword whose subsystem lies above the session layer (REORG, BEACON,
// POSTFWD ...), installed by that subsystem; the argument is the rest of the line. False for
// a word that is no sysop keyword.
using sysop_handler = void (*)(char* arg);
bool register_sysop_command(const char* keyword, sysop_handler fn);
// Offers unknown words of sysop sessions to sysopcmd (installed at start).
void sysop_commands_install();

}  // namespace velmora
