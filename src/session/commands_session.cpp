// The interpreter's session commands: ending the session, the CHECK and QUIT times, USERS,
// PS, the kernel lists, the privilege checks, LOG, SF, F>, TELL, IMPDEL and the ignored words.
#include <cctype>
#include <cstring>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/alter.h"
#include "session/command_internal.h"
#include "session/logbook.h"
#include "session/login.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/task_listing.h"
#include "session/user_list.h"

namespace velmora {

namespace {

// Reloads the session user's record for a change of its times; false when it is not stored.
bool reload_user(user_t& u) {
  char call[8];
  snprintf(call, sizeof call, "%s", cur_session()->call);
  return loaduser(call, u, false) == 1;
}

void cmd_quit(char*, int n) {
  session_t* s = cur_session();
  s->quit = n == kCmdQuit ? 2 : 1;
  user_t u;
  if (!reload_user(u)) return;
  s = cur_session();
  u.lastcheck = s->checktime;
  u.lastquit = clock_now();
  saveuser(u);
  s = cur_session();
  s->user.lastcheck = u.lastcheck;
  s->user.lastquit = u.lastquit;
}

void cmd_bye(char*, int) { cur_session()->quit = 1; }

void cmd_ct(char*, int) {
  user_t u;
  vtime_t now = clock_now();
  if (reload_user(u)) {
    u.lastcheck = now;
    saveuser(u);
  }
  session_t* s = cur_session();
  s->checktime = now;
  s->user.lastcheck = now;
  putf("Last D N (CHECK) is set to:       %s\n", format_time(now, 12));
}

void cmd_qt(char*, int) {
  user_t u;
  vtime_t now = clock_now();
  session_t* s = cur_session();
  if (reload_user(u)) {
    u.lastcheck = cur_session()->checktime;
    u.lastquit = now;
    saveuser(u);
  }
  s = cur_session();
  s->user.lastcheck = s->checktime;
  s->user.lastquit = now;
  putf("Last QUIT is set to current time: %s\n", format_time(now, 12));
}

void cmd_users(char* args, int) {
  while (*args == ' ') ++args;
  if (!*args) {
    listsessions(1);
    return;
  }
  if (args[0] == '*' && (args[1] == 0 || args[1] == ' ')) {
    listsessions(2);
    return;
  }
  char word[10] = {};
  size_t n = 0;
  while (args[n] && args[n] != ' ' && n < 9) {
    word[n] = args[n];
    n++;
  }
  if ((args[n] == 0 || args[n] == ' ') && callok(word)) {
    showuser(word, false);
    return;
  }
  optmasks_t m;
  getoptions(args, m);
  session_t* s = cur_session();
  s->opt = m.on;
  s->optmask = m.keep;
  listusers(args, m.on);
}

void cmd_ps(char*, int) { listprocess(cur_session()->options); }
void cmd_semaphores(char*, int) { semalist(); }
void cmd_mem(char*, int) { memlist(cur_session()->opt); }

// A failed password answer costs as much as five unknown words, and a second, so that a fast
// link cannot try passwords at speed.
void password_failed() {
  command_failed(5);
  wdelay(1000);
}

void cmd_sysop(char* args, int) {
  if (args[0] == 'o' || args[0] == 'O') {
    cur_session()->sysop = 0;
    return;
  }
  // Nothing to ask for: say so instead of failing without a word.
  if (!sysop_password_set()) {
    putf("No sysop password is set on this station (passwd.vel).\n");
    return;
  }
  if (!getpw()) password_failed();
}

void cmd_pw(char* args, int n) {
  session_t* s = cur_session();
  bool has_pw = static_cast<unsigned char>(s->user.password[0]) > 1;
  if (cfg().userpw == 3 && has_pw) {
    putc('\n');
    s = cur_session();
    int ok = s->user.loginpwtype == kPwVeltra ? challenge(s->user.password) : 0;
    s = cur_session();
    if (!ok) pwlog(s->call, s->uplink, "userpw failure");
    s->pwok = uint8_t(ok);
    if (!ok) password_failed();
    return;
  }
  if (cfg().userpw == 3 && !has_pw && !s->sysop) {
    readtext("pwonly");
    putc('\n');
    return;
  }
  cmd_sysop(args, n);
}

void cmd_priv(char* args, int) {
  char answer[8] = {};
  size_t n = 0;
  while (args[n] && args[n] != ' ' && n < 7) {
    answer[n] = args[n];
    n++;
  }
  if (args[n] && args[n] != ' ') answer[4] = 'x';  // longer than the table's four characters
  if (!platform::exists("pwlist.vel")) {
    putf("No PRIV password list on this station (pwlist.vel).\n");
    return;
  }
  if (privcheck(answer, "pwlist.vel")) {
    session_t* s = cur_session();
    s->sysop = 1;
    cmdlog("******** PRIV ok");
    pwlog(s->call, s->uplink, "sysop priv ok");
    sysop_diskcheck();
    return;
  }
  putf("Login: %s\n", format_time(cur_session()->logintime, 10));
  password_failed();
}

void cmd_log(char* args, int) { putlogauszug(args, cur_session()->opt); }

// TELL is answered by the talk part once it is built (while TELLMODE is on); until then it
// is not available.
void cmd_tell(char*, int) { putv(msgf(165, "TELL")); }

void cmd_impdel(char*, int) {
  session_t* s = cur_session();
  task_t* t = current().task;
  if (t && t->indev == kDevFile && s->infile) s_fsetopt(s->infile, kOptCloseDelete);
}

void cmd_ignored(char*, int) {}

}  // namespace

void register_session_commands() {
  register_command_handler("QUIT", cmd_quit);
  register_command_handler("EXIT", cmd_quit);
  register_command_handler("BYE", cmd_bye);
  register_command_handler("CT", cmd_ct);
  register_command_handler("QT", cmd_qt);
  register_command_handler("USERS", cmd_users);
  register_command_handler("PS", cmd_ps);
  register_command_handler("SEMAPHORES", cmd_semaphores);
  register_command_handler("MEM", cmd_mem);
  register_command_handler("PW", cmd_pw);
  register_command_handler("SYSOP", cmd_sysop);
  register_command_handler("PRIV", cmd_priv);
  register_command_handler("LOG", cmd_log);
  register_command_handler("IMPDEL", cmd_impdel);
  register_command_handler("TELL", cmd_tell);
  register_command_handler("#OK#", cmd_ignored);
}

}  // namespace velmora
