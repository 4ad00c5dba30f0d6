// The session tasks: link connections, the console login, import jobs and generated mails,
// and the session entry and command loop they all pass through.
#include "session/session_task.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/sysop_bell.h"
#include "forward/fwd_config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "session/command.h"
#include "session/fwd_session.h"
#include "session/logbook.h"
#include "session/login.h"
#include "session/session.h"
#include "session/talk.h"
#include "session/task_listing.h"
#include "store/disk_guard.h"
#include "store/mail_file.h"

namespace velmora {

namespace {

void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = strnlen(src, cap - 1);
  memmove(dst, src, n);
  dst[n] = 0;
}

// Login kind by the connected call; 0 for a call the mailbox does not answer.
int login_kind(const char* mycall) {
  const config_t& c = cfg();
  if (!*mycall) return kLoginMain;
  for (int i = 0; i < 4; ++i) {
    if (!c.mycall[i][0] || strcasecmp(c.mycall[i], mycall) != 0) continue;
    if (i == 0 || i == 3) return kLoginMain;
    if (i == 1) return kLoginFwdCall;
    if (i == 2) return c.sfonly ? 0 : kLoginUser;
  }
  return 0;
}

// The closed-mailbox rule; false when the session must end.
bool access_allowed(const char* call) {
  session_t* s = cur_session();
  // A mailbox closed by a full disk opens by itself once there is room again.
  disk_reopen();
  const config_t& c = cfg();
  bool import = s->origin == session_origin::import;
  bool partner = is_forward_partner(call);
  // A box closed by a full disk still lets its forward partners in: each offer gets LATER
  // until there is room, and they are not left waiting at the door.
  bool disabled = c.disable && !(c.diskclosed && partner);
  bool closed = (disabled && !import) || (c.sfonly && !import && !partner);
  if (!closed) return true;
  putv(msgf(73, c.boxcall));
  s->msgcache.stamp = 0;
  if (strcasecmp(call, c.sysopcall) == 0) return true;
  if (s->origin == session_origin::console) return true;
  char line[82];
  getline(line, 80, true);
  if (strncasecmp(line, "pw", 2) == 0 || strncasecmp(line, "sy", 2) == 0) {
    getpw();
    if (cur_session()->sysop) return true;
  }
  return false;
}

// Prompt of the command loop: extra line ends, the help hint and the user's prompt.
void show_prompt() {
  putlinefeeds();
  session_t* s = cur_session();
  if (s->user.helplevel) putv(ms(91));
  s = cur_session();
  macro_values_t v = session_macro_values();
  char out[kMacroOut + 8];
  expandmacros(s->user.prompt, out, v);
  out[79] = 0;
  putv(out);
  flushout();
}

void reset_session(session_t* s) {
  task_t* t = s->task;
  session_origin o = s->origin;
  FILE* in = s->infile;
  FILE* out = s->outfile;
  uint8_t ir = s->inrestore, orr = s->outrestore;
  s->~session_t();
  new (s) session_t{};
  s->task = t;
  s->origin = o;
  s->infile = in;
  s->outfile = out;
  s->inrestore = ir;
  s->outrestore = orr;
}

void killtime_task(char*) {
  lastfunc("killtime");
  killtime_checker(t_tid());
  while (!stopstate().stopreq) {
    wdelay(killtime_sleep_ms());
    test_killtime();
  }
  killtime_checker(-1);
}

}  // namespace

bool is_forward_partner(const char* call) { return fwdpartner_find(call) >= 0; }

void killtime_service_install() {
  for (int i = 0; i < kMaxTasks; ++i)
    if (task_t* t = t_task(i); t && strcmp(t->name, "killtime") == 0) return;
  t_fork(kForkBackground, 0, killtime_task, "killtime");
}

void sessionentry(const char* call, const char* uplink, const char* mycall) {
  lastfunc("sessionentry");
  session_t* s = cur_session();
  if (!s) return;
  session_origin_from_task(s);
  char my[10] = {};
  for (int i = 0; i < 9 && mycall[i]; ++i)
    my[i] = char(toupper(static_cast<unsigned char>(mycall[i])));
  copy_text(s->mycall, sizeof s->mycall, my);
  copy_text(s->user.speech, sizeof s->user.speech, speechof(call).c_str());
  s->msgcache.stamp = 0;
  if (!access_allowed(call)) return;
  char c[8];
  copy_text(c, sizeof c, call);
  if (!callok(c)) return;
  int kind = login_kind(my);
  if (kind == 0) return;
  mblogin(c, kind, uplink);
  s = cur_session();
  if (!s->call[0]) return;
  if (s->fwd != kFwdUser) {
    fwdmainloop();  // a forward partner's or station's session
  } else {
    commandloop(true);
  }
  mblogout(kLogoutRegular);
}

void commandloop(bool prompt) {
  lastfunc("commandloop");
  cur_session()->job = kJobIdle;
  char line[84];
  for (;;) {
    session_t* s = cur_session();
    if (s->quit || s->errors > kMaxErrors || stopstate().stopreq) break;
    if (prompt) show_prompt();
    if (inputready()) {
      getline(line, 80, true);
      cur_session()->job = kJobCommand;
      mbcommand(line, true);
      s = cur_session();
      s->job = kJobIdle;
      s->nopaging = 0;
      t_setkilltime(cfg().usrtimeout);
      task_t* t = current().task;
      prompt = !inputready() || (s->user.echo && t && t->indev == kDevLink);
      waitfor(kEventSlice);
    } else {
      if (convout(true)) {
        prompt = true;
      } else {
        // Typed keys, link bytes and talk messages wake the task.
        wdelay(kSleepMaxMs);
        prompt = false;
      }
    }
  }
}

int getlogin(char* call) {
  lastfunc("getlogin");
  call[0] = 0;
  {
    guarded_file issue("issue.vel", "srt");
    if (issue) {
      int ch;
      while ((ch = fgetc(issue.get())) != EOF) putc(ch);
    }
  }
  putf("\n\nVelmora-Mailbox V1.06b53 (DOS)%s\n", cfg().callformat == 1 ? " (CB)" : "");
  for (int attempt = 0; attempt < 3; ++attempt) {
    putf("\n%s login: ", cfg().boxcall);
    char in[10] = {};
    getline(in, 8, true);
    for (char* p = in; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
    bool star = in[0] == '*';
    char* word = star ? in + 1 : in;
    if (strcmp(word, ".") == 0) {
      copy_text(call, 7, cfg().sysopcall);
      if (!call[0]) copy_text(call, 7, cfg().boxcall);
    } else {
      char c[10];
      copy_text(c, sizeof c, word);
      if (callok(c)) copy_text(call, 7, c);
    }
    if (call[0]) {
      putc('\n');
      return star ? 2 : 1;
    }
    if (in[0]) {
      putf("\nlogin incorrect.\n");
      wdelay(1000);
    }
    if (stopstate().stopreq) return 0;
  }
  putf("\nsorry.\n\n");
  wdelay(534);
  return 0;
}

void console_login_loop() {
  lastfunc("mbwindows");
  killtime_service_install();
  while (!stopstate().stopreq) {
    session_t* s = cur_session();
    if (!s) {
      wdelay(500);
      continue;
    }
    reset_session(s);
    s->origin = session_origin::console;
    char call[8];
    if (getlogin(call) == 0) continue;
    sessionentry(call, "Console", "");
    cur_session()->quit = 0;
  }
}

void boxusertask(char* connect_line) {
  lastfunc("boxusertask");
  session_t* s = cur_session();
  task_t* t = current().task;
  if (!s || !t) return;
  s->origin = session_origin::link;
  l2_attach();
  const char* p = connect_line;
  char call[7] = {}, uplink[10] = {};
  int n = 0;
  while (*p && isalnum(static_cast<unsigned char>(*p)) && n < 6) call[n++] = *p++;
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  n = 0;
  while (*p && static_cast<unsigned char>(*p) > ' ' && n < 9) uplink[n++] = *p++;
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  n = 0;
  while (*p && static_cast<unsigned char>(*p) > ' ' && n < 9) t->downlink[n++] = *p++;
  t->downlink[n] = 0;
  signal_sound(1);
  copy_text(t->name, sizeof t->name, call);
  std::string my = l2_peercall();
  // The TCP back end has already checked the password: the login does not ask again.
  if (l2_verified()) s->pwok = 1;
  sessionentry(call, uplink, my.c_str());
  s = cur_session();
  t = current().task;
  l2_disconnect(s->quit != 2 ? 1 : 0);
  l2_attach();
  signal_sound(2);
}

void mbimport(char* file) {
  lastfunc("mbimport");
  session_t* s = cur_session();
  task_t* t = current().task;
  if (!s || !t) return;
  s->origin = session_origin::import;
  t->outdev = kDevNone;
  s->inrestore = kDevNone;
  FILE* f = s_fopen(file, "lrt");
  if (!f) return;
  s = cur_session();
  s->infile = f;
  current().task->indev = kDevFile;
  while (testlock("sendlock")) {
    lastcmd("wait sendlock");
    wdelay(30130);
  }
  sessionentry(cfg().boxcall, "Import", "");
}

bool genmail(const char* sendline, const char* text) {
  lastfunc("genmail");
  if (strcmp(cfg().boxheader, "Velmora") == 0) {
    trace(kTraceRoutine, "genmail", "ignored - boxheader %s", cfg().boxheader);
    return false;
  }
  // A new import file: one left from before a restart is never overwritten.
  mailfile_t mf;
  if (!create_mailfile("temp", "swt", mf, nullptr, ".imp")) {
    int e = errno;
    trace(kTraceError, "genmail", "fopen temp errno=%d %s", e, strerror(e));
    return false;
  }
  const std::string name = mf.path;
  FILE* f = mf.file.release();
  // The text must stay text: a line that would end the mail early would turn the rest of it
  // into commands of the import job.
  std::string body;
  const char* p = text;
  while (*p) {
    const char* e = strchr(p, '\n');
    std::string l = e ? std::string(p, size_t(e - p)) : std::string(p);
    for (auto& ch : l)
      if (ch == 26) ch = ' ';
    if (l == "nnnn") l = " nnnn";
    body += l;
    if (e) body += '\n';
    p = e ? e + 1 : p + l.size();
  }
  bool ok = fprintf(f, "%s\n", sendline) > 0 && fprintf(f, "%s\nnnnn\nimpdel\n", body.c_str()) > 0;
  ok = fflush(f) == 0 && ok;
  s_fclose(f);
  if (!ok) {
    trace(kTraceError, "genmail", "write %s", name.c_str());
    return false;
  }
  return t_fork(kForkSession | kForkBackground, 0, mbimport, name.c_str()) >= 0;
}

}  // namespace velmora
