// The mail store's connections to the sessions: the command handlers and the store hooks that
// read the session's input, look up users and queue generated mails.
#include "session/store_install.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "session/command.h"
#include "session/home_mailbox.h"
#include "session/login.h"
#include "session/runutil.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/store_commands.h"
#include "store/board_tree.h"
#include "store/disk_guard.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "util/time.h"

namespace velmora {

namespace {

// One piece of the session's input with its line end. A link line longer than the piece is
// handed over in several pieces, only the last with its line end, so that nothing of it is
// lost; the console and import files give whole lines.
int session_piece(char* buf, int max) {
  task_t* t = current().task;
  if (!t || max < 3) return -1;
  if (t->indev == kDevLink) {
    t_unlock(true);  // the wait for input must let the other tasks run
    int n = 0;
    while (n < max - 2) {
      int c = getc();
      if (c < 0) {
        if (n == 0) return -1;
        break;
      }
      if (c == 0) {  // nothing from the device: let the others run and ask again
        waitfor(kEventSlice);
        continue;
      }
      if (c == '\n') continue;  // the line feed after a Return
      if (c == '\r') {
        buf[n++] = '\n';
        break;
      }
      buf[n++] = char(c);
    }
    buf[n] = 0;
    if (session_t* s = current().session) {
      s->abort = 0;
      s->pagelines = 0;
    }
    if (task_t* now = current().task) now->lastinput = int32_t(clock_now());  // not idle
    return n;
  }
  if (t->indev != kDevConsole && t->indev != kDevFile) return -1;
  if (!getline(buf, max - 2, true)) return -1;
  size_t n = strlen(buf);
  buf[n++] = '\n';
  buf[n] = 0;
  return int(n);
}

// One byte of a binary part, unchanged.
int session_byte() {
  task_t* t = current().task;
  if (!t) return -1;
  if (t->indev == kDevFile) {
    session_t* s = current().session;
    if (!s || !s->infile) return -1;
    int c = fgetc(s->infile);
    return c == EOF ? -1 : c;
  }
  if (t->indev != kDevLink && t->indev != kDevConsole) return -1;
  return getc() & 0xFF;
}

// Input keeps arriving (a long binary part): the session is not idle.
void session_busy() {
  if (task_t* t = current().task) t->lastinput = int32_t(clock_now());
}

bool session_user(const char* call, user_info_t& out) {
  char c[10];
  snprintf(c, sizeof c, "%s", call);
  if (strlen(c) > 6) return false;
  user_t u;
  if (!loaduser(c, u, false)) return false;
  snprintf(out.name, sizeof out.name, "%s", u.name);
  snprintf(out.mybbs, sizeof out.mybbs, "%s", u.mybbs);
  snprintf(out.newcall, sizeof out.newcall, "%s", u.newcall);
  out.away = u.away != 0;
  out.awayend = u.awayend;
  snprintf(out.awaytext, sizeof out.awaytext, "%s", u.awaymsg);
  snprintf(out.notify, sizeof out.notify, "%s", u.notify);
  out.haspassword = static_cast<unsigned char>(u.password[0]) > 1;
  out.sfpwtype = char(u.sfpwtype);
  out.sysop = false;
  out.holdmin = u.fhold;
  return true;
}

// A stored mail counts for its sender and, in a personal mail box, for its addressee, in the
// user file; the session's copy of its own record follows, since some commands write that
// copy back whole.
void count_for(const char* call, bool sent) {
  char c[10];
  snprintf(c, sizeof c, "%s", call);
  if (!c[0] || strlen(c) > 6) return;
  session_t* s = cur_session();
  if (s && s->call[0] && strcasecmp(c, s->call) == 0)
    ++(sent ? s->user.sentcount : s->user.rcvdcount);
  if (sent)
    countsent(c);
  else
    countrcvd(c);
}

void count_stored(const mail_event_t& e) {
  if (e.what != mail_change::stored) return;
  const header_t& h = *e.head;
  if (h.usermail) count_for(h.origto, false);
  count_for(h.from, true);
}

void session_genmail(const char* sendline, const char* text) { (void)genmail(sendline, text); }

// The mail filter runs as a program of its own; the session waits for it in steps, so the
// other tasks go on, and a filter that hangs is ended after two minutes.
constexpr int kProgramWaitMs = 120000;

int session_program(const char* const* argv) {
  const long pid = platform::spawn_process(argv);
  return pid < 0 ? -1 : wait_program(pid, kProgramWaitMs, "m_filter", argv[0]);
}

}  // namespace

void store_install() {
  for (const char* k : {"SEND", "SA", "SB", "SP"})
    (void)register_command_handler(k, store_cmd_send);
  store_hooks_t h = store_hooks();
  h.getline = session_piece;
  h.getbyte = session_byte;
  h.user_lookup = session_user;
  h.genmail = session_genmail;
  h.quotacheck = quotacheck;
  h.run_program = session_program;
  h.reset_timeout = session_busy;
  set_store_hooks(h);
  subscribe_mail_events(count_stored);
}

}  // namespace velmora
