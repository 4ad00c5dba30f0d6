// The sysop's user commands: another user's settings (SETUSER, which also admits a new call
// with a login password), passwords from a generated list (PWGEN, SETPW), and working on as
// another call (LOGIN, CALL). No password is traced, logged or shown in clear.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/messages.h"
#include "db/user_db.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "session/alter.h"
#include "session/login.h"
#include "session/session.h"
#include "session/sysop_internal.h"
#include "util/callsign.h"
#include "util/fileops.h"
#include "util/words.h"

namespace velmora {

namespace {

constexpr int kPwLines = 81;
constexpr int kPwWidth = 20;
constexpr int kPwChars = kPwLines * kPwWidth;

// The call of a user command: at most 6 characters, upper case, a valid call sign.
bool read_call(char*& arg, char* call) {
  char word[10] = {};
  const char* rest = getword_plain(arg, word, 9);
  arg += rest - arg;
  for (char* c = word; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
  if (strlen(word) > 6 || !callok(word)) return false;
  snprintf(call, 7, "%s", word);
  return true;
}

// The session's own record again, after a command that loaded another user's into it.
void reload_own() {
  session_t* s = cur_session();
  s->msgcache.stamp = 0;
  char own[8];
  snprintf(own, sizeof own, "%s", s->call);
  (void)loaduser(own, s->user, true);
}

// Letters and digits, each drawn from the operating system's random source without bias.
bool random_alnum(char* out, int n) {
  static const char kSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSetSize = sizeof kSet - 1;  // 62
  constexpr unsigned kLimit = 256 - 256 % kSetSize;
  for (int i = 0; i < n;) {
    unsigned char b[64];
    if (!platform::random_bytes(b, sizeof b)) return false;
    for (unsigned char v : b)
      if (v < kLimit && i < n) out[i++] = kSet[v % kSetSize];
  }
  return true;
}

}  // namespace

void sysop_setuser(char* arg) {
  char call[8] = {};
  if (!read_call(arg, call) || !*arg) {
    putf("Syntax: SETUSER <call> <option> <value>\n");
    return;
  }
  char masked[140];
  size_t secret = 0;
  if (alter_secret(arg, &secret) && secret < strlen(arg))
    snprintf(masked, sizeof masked, "%.*s***", int(secret), arg);
  else
    snprintf(masked, sizeof masked, "%s", arg);
  trace(kTraceRoutine, "setuser", "%s %s", call, masked);
  if (!mbalter(nullptr, arg, call)) putv(msgf(118, call));
  reload_own();
}

void sysop_setpw(char* arg) {
  char call[8] = {};
  bool ok = read_call(arg, call);
  const char* p = arg;
  long number = nextnumber(p);
  if (!ok || number < 1) {
    putf("Syntax: SETPW <call> <number>\n");
    return;
  }
  session_t* s = cur_session();
  if (loaduser(call, s->user, false) != 1) {
    putv(msgf(118, call));
    reload_own();
    return;
  }
  do {
    guarded_file f("userpw.vel", "sr");
    if (!f) {
      putf("userpw.vel not found!\n");
      break;
    }
    std::string line;
    long lines = 0;
    while (lines < number && read_line_bin(f.get(), line, 38)) ++lines;
    if (lines < number) {
      putf("userpw.vel has only %i lines!\n", int(lines));
      break;
    }
    user_t& u = cur_session()->user;
    snprintf(u.password, sizeof u.password, "%s", line.c_str());
    (void)saveuser(u);
    putf("Using %s-PW for login, %s-PW for S&F. ", pwtype_name(u.loginpwtype),
         pwtype_name(u.sfpwtype));
    putv(msgf(132, int(line.size())));
    char text[40];
    snprintf(text, sizeof text, "pw set to %i char", int(line.size()));
    pwlog(call, cur_session()->call, text);
  } while (false);
  reload_own();
}

void sysop_pwgen(char* arg) {
  std::string name = *arg ? arg : "userpw.vel";
  const bool list = strcasecmp(name.c_str(), "userpw.vel") == 0;
  if (list) name = "userpw.vel";
  std::string p = sysop_path(name.c_str(), "PWGEN");
  if (p.empty()) return;
  char chars[kPwChars];
  if (!random_alnum(chars, kPwChars)) {
    trace(kTraceError, "pwgen", "no random source");
    return;
  }
  // The passwords are secrets: the file is the station user's alone.
  {
    guarded_file f(p.c_str(), "swt");
    if (!f) return;
    (void)platform::set_mode(p.c_str(), 0600);
    for (int i = 0; i < kPwChars; ++i) {
      fputc(chars[i], f.get());
      if (list && i % kPwWidth == kPwWidth - 1) fputc('\n', f.get());
    }
    if (!list) fputc('\n', f.get());
  }
  memset(chars, 0, sizeof chars);
  if (list)
    trace(kTraceRoutine, "pwgen", "userpw.vel created");
  else
    trace(kTraceRoutine, "pwgen", "%s created", p.c_str());
}

void sysop_login(char* arg) {
  char call[8] = {};
  if (!read_call(arg, call)) {
    putf("Syntax: LOGIN <new logincall>\n");
    return;
  }
  cmdlog("login changed");
  mblogin(call, kLoginMain, cur_session()->uplink);
  putf("login: call changed.\n");
}

void sysop_call(char* arg) {
  char call[8] = {};
  if (!read_call(arg, call)) {
    putf("Syntax: CALL <new logincall>\n");
    return;
  }
  char uplink[10];
  snprintf(uplink, sizeof uplink, "%s", cur_session()->uplink);
  mblogin(call, kLoginJob, uplink);
  cur_session()->msgcache.stamp = 0;
  cmdlog("call changed");
}

}  // namespace velmora
