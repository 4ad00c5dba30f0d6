// Session records: created with their task, copied for forked jobs, destroyed with the task;
// and what the kernel, the trace and the message texts learn about the running session.
#include "session/session.h"

#include <new>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task_io.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "session/login.h"
#include "session/task_listing.h"
#include "store/session_facts.h"
#include "util/time.h"

namespace velmora {

namespace {

session_t* create(task_t* task, const session_t* parent) {
  void* mem = t_malloc(sizeof(session_t), "sess");
  if (!mem) return nullptr;
  t_settaskid(mem, task->tid);
  session_t* s = parent ? new (mem) session_t(*parent) : new (mem) session_t{};
  s->task = task;
  if (parent) {
    // A job keeps the identity and rights of its session, never its files or its link.
    s->infile = s->outfile = nullptr;
    s->inrestore = s->outrestore = 0;
    s->header = nullptr;
    s->fwdstate = nullptr;
    s->talkq = nullptr;
    s->origin = session_origin::job;
  }
  return s;
}

void destroy(task_t* task) {
  session_t* s = task->session;
  if (!s) return;
  s->~session_t();
  t_free(s);
  task->session = nullptr;
  task->io = nullptr;
  task->user = nullptr;
}

user_t* user_of(session_t* s) { return s ? &s->user : nullptr; }
task_io_t* io_of(session_t* s) { return s; }
session_facts_t* facts_of(session_t* s) { return s; }

// The user's page length, send-after count (the station's PACLEN when the user has none) and
// extra line ends, for the task output.
io_limits_t output_limits() {
  io_limits_t l;
  const session_t* s = current().session;
  if (!s) return l;
  l.lines = s->user.lines;
  l.paclen = s->user.paclen > 0 ? s->user.paclen : cfg().paclen;
  l.lf = s->user.lf;
  return l;
}

void logout(int how) { mblogout(how); }

const char* trace_call() {
  session_t* s = current().session;
  return s ? s->call : nullptr;
}

bool trace_import() { return session_is_import(current().session); }

bool msg_current(msg_user_ref& out) {
  session_t* s = current().session;
  if (!s) return false;
  out.speech = s->user.speech;
  out.cache = &s->msgcache;
  return true;
}

void date_error() { putv(ms(89)); }

}  // namespace

session_t* cur_session() { return current().session; }
user_t* cur_user() { return current().user; }

bool session_is_import(const session_t* s) { return s && s->origin == session_origin::import; }

void session_origin_from_task(session_t* s) {
  if (!s || s->origin != session_origin::none) return;
  switch (s->task ? s->task->indev : 0) {
    case kDevConsole:
      s->origin = session_origin::console;
      break;
    case kDevLink:
      s->origin = session_origin::link;
      break;
    case kDevFile:
      s->origin = session_origin::import;
      break;
    default:
      s->origin = session_origin::job;
      break;
  }
}

void session_services_install() {
  task_services_t sv = task_services();  // the window and link entries stay
  sv.session_create = create;
  sv.session_destroy = destroy;
  sv.session_user = user_of;
  sv.session_io = io_of;
  sv.io_limits = output_limits;
  sv.logout = logout;
  set_task_services(sv);
  trace_session_info_t ti;
  ti.call = trace_call;
  ti.is_import = trace_import;
  set_trace_session_info(ti);
  msg_set_current(msg_current);
  set_date_error_handler(date_error);
  set_session_facts(facts_of);
}

}  // namespace velmora
