// The sysop command line: the 52 sysop keywords, and a line that is no sysop command offered to
// the configuration parser.
#pragma once

namespace velmora {

// 1 when the line was a sysop command or a configuration line, 0 otherwise.
int sysopcmd(char* line);  // may wait
// Where the settings text of a SETUSER line begins (past the keyword and the call sign's
// word); nullptr for any other line.
const char* setuser_text(const char* line);
// Offers unknown words of sysop sessions to sysopcmd (installed at start).
void sysop_commands_install();

// What the sysop commands start in the layers above the sessions: the console's windows
// (W2, UWIN, TWIN) and the periodic mail jobs (BEACON, POSTFWD), each a task entry, and the
// reorganisation (REORG), a starter called in the sysop's own task with the letters, which
// forks the job so that its progress lines reach that session. Without a window entry its
// command says there is no screen; without a job entry BEACON, POSTFWD and REORG answer as
// unknown words. A layer fills only its own fields.
struct sysop_services_t {
  void (*second_console)(char* arg) = nullptr;
  void (*users)(char* arg) = nullptr;
  void (*tasks)(char* arg) = nullptr;
  void (*mail_beacon)(char* arg) = nullptr;
  void (*postfwd)(char* arg) = nullptr;
  void (*reorg)(char* letters) = nullptr;  // starts the job; not a task entry
};
sysop_services_t& sysop_services();

}  // namespace velmora
