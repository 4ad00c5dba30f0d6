// Shared by the files of the sysop commands: the handlers by group and small helpers.
#pragma once

#include <string>

namespace velmora {

// A sysop command: `arg` is the rest of the line after the keyword and its blanks.
using sysop_handler = void (*)(char* arg);

// A file name from a command: inside the home directory, else the answer is printed and the
// result is empty. `what` names the command in the answer.
std::string sysop_path(const char* name, const char* what);
// The first word of `arg` (quote-aware, at most `max` characters) into `out`; the rest.
char* sysop_word(char* arg, std::string& out, size_t max);

// Files: RTEXT, CAT, WTEXT, TAIL, BEGIN, GREP, SLR, CLOG, TGREP, ORM, OMV, OCP, OMD, APPEND,
// EXPORT, IMPORT, BATCH, OSHELL.
void sysop_rtext(char* arg);
void sysop_wtext(char* arg);
void sysop_rbin(char* arg);  // RBIN, RPRG
void sysop_wbin(char* arg);  // WBIN, WPRG
void sysop_tail(char* arg);
void sysop_begin(char* arg);
void sysop_grep(char* arg);
void sysop_slr(char* arg);
void sysop_clog(char* arg);
void sysop_tgrep(char* arg);
void sysop_orm(char* arg);
void sysop_omv(char* arg);
void sysop_ocp(char* arg);
void sysop_omd(char* arg);
void sysop_append(char* arg);
void sysop_export(char* arg);
void sysop_import(char* arg);
void sysop_batch(char* arg);
void sysop_oshell(char* arg);
// Users: SETUSER, SETPW, PWGEN, LOGIN, CALL.
void sysop_setuser(char* arg);
void sysop_setpw(char* arg);
void sysop_pwgen(char* arg);
void sysop_login(char* arg);
void sysop_call(char* arg);

}  // namespace velmora
