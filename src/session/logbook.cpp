// Standard texts with their macros, the current news and the logbook line of a session.
#include "session/logbook.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/watchdog.h"
#include "link/l2.h"
#include "session/session.h"
#include "util/system.h"

namespace velmora {

namespace {

// Shows stored texts with their macros and writes one fixed-width line per session to the day's
// logbook. readtext finds its file through textpath and expands each macro with fresh session
// values; shownews compares file times with the last login before it calls readtext. The path
// functions return static buffers, so a result must be used before the next call. Session pointers
// are fetched again after calls that may wait.
std::string lower(std::string s) {
  for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Sessions of logged-in users (a call is set), this one included.
int logged_in_users() {
  int n = 0;
  for (int i = 0; i < kMaxTasks; ++i) {
    const task_t* t = t_task(i);
    // A cleared call means logged out, so refused and ended sessions drop out of the count.
    if (t && t->session && t->session->call[0]) ++n;
  }
  return n;
}

// The logbook flag of the current session.
char session_flag(const session_t* s, vtime_t now) {
  // Later tests override earlier ones: S beats F and U, which beat Q. Q needs a stored quit time
  // under 8 seconds old: with now at 1000, 993 counts and 992 does not.
  char flag = ' ';
  user_t u;
  char call[8];
  snprintf(call, sizeof call, "%s", s->call);
  if (loaduser(call, u, false) && u.lastquit > now - 8) flag = 'Q';
  s = cur_session();
  if (s->fwd == kFwdPartner) flag = 'F';
  if (s->fwd == kFwdStation) flag = 'U';
  if (s->sysop) flag = 'S';
  return flag;
}

}  // namespace

macro_values_t session_macro_values() {
  macro_values_t v;
  session_t* s = cur_session();
  if (!s) return v;
  // The text fields point into the session, so the values must be used while it lasts.
  v.avg_load = cpuload();
  v.board = s->curboard;
  v.call = s->call;
  v.link_free_buffers = l2_freebuffers();
  v.helplevel = s->user.helplevel;
  v.logintime = s->logintime;
  v.sysop = s->sysop;
  v.lastlogin = s->user.lastlogin;
  v.mybbs = s->user.mybbs;
  v.logins = logged_in_users();
  v.free_kb = atol(freemem());
  v.bytes = long(s->rxbytes + s->txbytes);
  return v;
}

const char* textpath(const char* name, const char* suffix) {
  static char buf[64];
  snprintf(buf, sizeof buf, "%s", lower(std::string("msg/") + name + "." + suffix).c_str());
  return buf;
}

int readtext(const char* name) {
  lastfunc("readtext");
  std::string suffix(ms(kMsgSuffix));
  FILE* fp = s_fopen(textpath(name, suffix.c_str()), "lrt");
  if (!fp) fp = s_fopen(textpath(name, "gb"), "lrt");
  if (!fp) fp = s_fopen(textpath(name, "dl"), "lrt");
  if (!fp) return 0;
  struct closer {
    FILE* f;
    ~closer() { s_fclose(f); }
  } f{fp};
  // Starting with a newline keeps an empty file from producing a blank line.
  int c, last = '\n';
  while ((c = fgetc(f.f)) != EOF) {
    if (c == '%') {
      int m = fgetc(f.f);
      if (m == EOF) break;
      char out[100];
      chartomakro(char(m), session_macro_values(), out, sizeof out);
      putf("%s", out);
      // The macro letter counts as the last character, so a text ending in %r still gets a closing
      // newline.
      last = m;
      continue;
    }
    putc(c);
    last = c;
  }
  if (last != '\n') putc('\n');
  return 1;
}

void shownews(int force) {
  lastfunc("shownews");
  session_t* s = cur_session();
  std::string code = s ? std::string(s->user.speech) : std::string("gb");
  vtime_t t = regfiletime(textpath("aktuell", code.c_str()));
  if (!t) t = regfiletime(textpath("aktuell", "gb"));
  if (!t) t = regfiletime(textpath("aktuell", "dl"));
  s = cur_session();
  // With no news file t is 0, so a session at login returns here silently.
  if (!force && s && s->user.lastlogin >= t) return;
  if (t) {
    putv(msgf(66, format_time(t, 12)));
    readtext("aktuell");
  } else {
    putv(ms(67));
  }
  if (!force) putlinefeeds();
}

const char* logbook_path(vtime_t t) {
  static char buf[32];
  snprintf(buf, sizeof buf, "log/log%s.vel", format_time(t, 16));
  return buf;
}

void logbuch() {
  lastfunc("logbuch");
  session_t* s = cur_session();
  task_t* t = current().task;
  if (!s || !t) return;
  vtime_t now = clock_now();
  char flag = session_flag(s, now);
  s = cur_session();
  t = current().task;
  if (t->cputicks > 30000) t->cputicks = 100;
  if (s->rxbytes <= 1 && flag != 'S') return;
  char line[200];
  char login[20];
  snprintf(login, sizeof login, "%s", format_time(s->logintime, 10));
  char logout[12];
  snprintf(logout, sizeof logout, "%s", format_time(now, 3));
  char cpu[16];
  snprintf(cpu, sizeof cpu, "%s", format_duration(int32_t(t->cputicks), 3));
  // The LOG command reads the flag at column 51 and searches the uplink from column 61, so these
  // widths are a file format.
  int n = snprintf(line, sizeof line, "%-6.6s %-14.14s", s->call, login);
  n += snprintf(line + n, sizeof line - size_t(n), "-%s%8lu%8lu%6s %c%4u%4u", logout,
                (unsigned long)s->txbytes, (unsigned long)s->rxbytes, cpu, flag,
                unsigned(s->txmails), unsigned(s->rxmails));
  if (s->uplink[0]) n += snprintf(line + n, sizeof line - size_t(n), "  via %s", s->uplink);
  snprintf(line + n, sizeof line - size_t(n), "\n");
  guarded_file f(logbook_path(now), "sat");
  if (!f) return;
  // In append mode the starting position is not guaranteed to be the end, and the size test needs
  // it.
  fseek(f.get(), 0, SEEK_END);
  // The LOG command skips the first line of each file, so the header must come first.
  if (ftell(f.get()) == 0) fputs(kLogHeader, f.get());
  fputs(line, f.get());
}

}  // namespace velmora
