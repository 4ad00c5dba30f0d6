// The sysop command line: the 52 sysop keywords, and a line that is no sysop command offered to
// the configuration parser. Commands whose subsystems are not built answer as unknown words.
#pragma once

namespace velmora {

// 1 when the line was a sysop command or a configuration line, 0 otherwise.
int sysopcmd(char* line);  // may wait
// Offers unknown words of sysop sessions to sysopcmd (installed at start).
void sysop_commands_install();

}  // namespace velmora
