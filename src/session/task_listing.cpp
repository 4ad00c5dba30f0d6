// PS and USERS listings over the task table, counting a call's sessions, MONITOR of another
// task and the inactivity timeouts.
#include "session/task_listing.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "config/calls.h"
#include "config/config.h"
#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/monitor.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "session/session.h"
#include "util/time.h"

namespace velmora {

namespace {

// Maps an option letter to its flag bit: 'A' is bit 0, 'B' bit 1, up to 'Z' at bit 25. Only
// capital letters are valid; a lower-case one would shift by 32 or more, which is undefined.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

// Stays null until set_timeout_notice is called. test_killtime checks it before each use, so
// without a receiver tasks are still marked as warned and killed, only silently.
void (*g_notice)(int tid, const char* text) = nullptr;

// The result may point into `buf`, which must therefore outlive its use; only a delay is formatted
// there, as its `dly` value.
const char* event_name(const task_t& t, char* buf, size_t n) {
  switch (t.event) {
    case kEventSlice:
      return "slice";
    case kEventDelay:
      snprintf(buf, n, "%u", unsigned(t.dly));
      return buf;
    case kEventKey:
      return "kbhit";
    default:
      return "other";
  }
}

// These job numbers do not count as busy. test_killtime spells out the same set for forwarding
// sessions, so a change here probably has to be made there too.
bool busy_job(uint16_t job) {
  return !(job == 0 || job == 1 || job == 4 || job == 6 || (job >= 8 && job <= 13));
}

// Each form fills six columns, as wide as the "Bytes " heading. The limits keep the number to four
// digits: 9999 prints as is, 10000 becomes 9k, 10239999 is still 9999k, and 10240000 becomes 9M.
std::string bytes_text(const session_t* s) {
  if (!s) return "      ";
  unsigned long b = (unsigned long)s->rxbytes + s->txbytes;
  char buf[16];
  if (b <= 9999)
    snprintf(buf, sizeof buf, "%4lu  ", b);
  else if (b > 10239999)
    snprintf(buf, sizeof buf, "%4luM ", b >> 20);
  else
    snprintf(buf, sizeof buf, "%4luk ", b >> 10);
  return buf;
}

// The caller's own task is tested first, so it reads "You" whatever its job is.
const char* job_name(const task_t& t, const session_t& s) {
  if (t.tid == t_tid()) return "You    ";
  switch (s.job) {
    case 0:
      return "Idle   ";
    case 1:
      return "FwdLink";
    case 2:
    case 3:
      return "FwdSend";
    case 4:
    case 5:
      return "FwdRecv";
    case 13:
      return "Send   ";
    case 14:
      return "Read   ";
    case 15:
      return "Cmd    ";
    case 16:
      return "Search ";
    case 19:
      return "Tell   ";
    case 23:
      return "Convers";
    default:
      return s.job >= 6 && s.job <= 12 ? "FBBfwd " : "";
  }
}

// Columns must appear in the same order and under the same flags as in ps_row, or headings and
// values drift apart.
void ps_header(uint32_t f) {
  std::string h = "Task ";
  if (f & bit('T')) h += "TP ";
  if (f & bit('A')) h += "Event  Kdeb ";
  h += " CPUt Create Input Name    ";
  if (f & bit('K')) h += "Killt ";
  if (f & bit('N')) h += "User ID       ";
  if (f & bit('M')) h += "Mycall   ";
  if (f & bit('U')) h += "Uplink    ";
  if (f & bit('D')) h += "Downlink       ";
  if (f & bit('C')) h += "Bytes ";
  if (f & bit('R')) h += "Board   ";
  if (!(f & (bit('M') | bit('U') | bit('R')))) h += " ";
  h += " Command\n";
  putv(h);
  putf("%s\n", std::string(79, '-').c_str());
}

// Starts from 45 columns and takes off a share for each optional column shown. With T, A and K
// that is 45 - 3 - 12 - 6 = 24; with all nine it is -36, and ps_row then prints the command uncut.
int command_width(uint32_t f) {
  int w = 45;
  const struct {
    char c;
    int w;
  } cuts[] = {{'T', 3},  {'A', 12}, {'K', 6}, {'N', 14}, {'M', 8},
              {'U', 10}, {'D', 14}, {'C', 6}, {'R', 8}};
  for (auto c : cuts)
    if (f & bit(c.c)) w -= c.w;
  return w;
}

void ps_row(const task_t& t, uint32_t f, bool viewer_sysop) {
  const session_t* s = t.session;
  char mark = ' ';
  // A sysop session is marked for every viewer, but the 'p' of a session with `pwok` set is shown
  // only when the viewer is a sysop.
  if (s && s->sysop)
    mark = 's';
  else if (s && s->pwok && viewer_sysop)
    mark = 'p';
  std::string r;
  char b[96];
  snprintf(b, sizeof b, "%c%3d ", mark, int(t.tid));
  r += b;
  if (f & bit('T')) snprintf(b, sizeof b, "%2d ", int(t.port)), r += b;
  if (f & bit('A')) {
    char ev[12];
    snprintf(b, sizeof b, "%-6s%3d%d%d ", event_name(t, ev, sizeof ev), int(t.forkflags),
             t.window ? 1 : 0, s ? 1 : 0);
    r += b;
  }
  // Each result is copied into a string before the next call, so the three values stay distinct
  // even if format_duration reuses one buffer.
  std::string cpu(format_duration(int32_t(t.cputicks), 2));
  std::string age(format_duration(clock_raw() - t.created, 1));
  std::string idle(format_duration(clock_now() - t.lastinput, 1));
  // A dot in the task name is what marks it as a system task here.
  const char* name = strchr(t.name, '.') ? "(system)" : t.name;
  snprintf(b, sizeof b, "%5s %6s%6s %-8.8s", cpu.c_str(), age.c_str(), idle.c_str(), name);
  r += b;
  if (f & bit('K')) {
    if (t.killtime)
      snprintf(b, sizeof b, "%5s ", format_duration(t.killtime - clock_now(), 1)), r += b;
    else
      r += "      ";
  }
  if (f & bit('N')) {
    char call[kTaskNameLen + 1];
    snprintf(call, sizeof call, "%s", t.name);
    user_t u;
    // The user record is looked up only when the task name passes as a call sign; otherwise, or
    // when loading fails, blanks keep the columns aligned.
    if (callok(call) && loaduser(call, u, false))
      snprintf(b, sizeof b, "%-14.14s", u.name), r += b;
    else
      r += std::string(14, ' ');
  }
  if (f & bit('M')) {
    if (s)
      snprintf(b, sizeof b, "%-9.9s", s->mycall), r += b;
    else
      r += std::string(9, ' ');
  }
  if (f & bit('U')) {
    if (s)
      snprintf(b, sizeof b, "%-9.9s ", s->uplink), r += b;
    else
      r += std::string(10, ' ');
  }
  if (f & bit('D')) snprintf(b, sizeof b, "%-15.15s", t.downlink), r += b;
  if (f & bit('C')) r += bytes_text(s);
  if (f & bit('R')) {
    if (s && s->fwd == kFwdUser) {
      // Only the part after the first slash is shown, so "A/B" gives "B"; a board without a slash
      // is shown whole.
      const char* slash = strchr(s->curboard, '/');
      snprintf(b, sizeof b, "%-8.8s", slash ? slash + 1 : s->curboard);
      r += b;
    } else {
      r += std::string(8, ' ');
    }
  }
  if (!(f & (bit('M') | bit('U') | bit('R')))) r += ' ';
  // The star marks a task that is waiting only for its next time slice, or whose session has a
  // busy job.
  bool busy = t.event == kEventSlice || (s && busy_job(s->job));
  r += busy ? '*' : ' ';
  putv(r);
  if (f & bit('W')) {
    putf("%s\n", t.command);
  } else {
    int w = command_width(f);
    if (w < 0)
      putf("%s\n", t.command);
    else
      putf("%.*s\n", w, t.command);
  }
}

}  // namespace

void set_timeout_notice(void (*fn)(int, const char*)) { g_notice = fn; }

void listprocess(uint32_t f) {
  lastfunc("listprocess");
  ps_header(f);
  const session_t* me = current().session;
  bool viewer_sysop = me && me->sysop;
  for (int i = 0; i < kMaxTasks; ++i) {
    const task_t* t = t_task(i);
    // Tasks without a session are listed only with option B.
    if (!t || (!t->session && !(f & bit('B')))) continue;
    ps_row(*t, f, viewer_sysop);
  }
  if (f & bit('S')) {
    putf("Wait:  ");
    for (int i = 0; i < ready_count(); ++i) putf("%d ", ready_at(i));
    putf("\nStack: ");
    for (int i = 0; i < kMaxTasks; ++i)
      if (const task_t* t = t_task(i)) putf("%d ", stack_used(*t));
    putf("(max=%d limit=%d)\n", stack_limit() - lowest_free_stack(), stack_limit());
  }
  putf("%s\n", std::string(79, '-').c_str());
}

// Kind 0 only counts, 1 and 2 print one line per session (2 adds `mycall`), and from 3 on a
// compact grid has kind - 2 entries per row, so 5 gives three. The count covers sessions with a
// call set, including the caller's own.
int listsessions(int kind) {
  lastfunc("listsessions");
  int count = 0, col = 0;
  for (int i = 0; i < kMaxTasks; ++i) {
    const task_t* t = t_task(i);
    if (!t || !t->session || !t->session->call[0]) continue;
    const session_t& s = *t->session;
    count++;
    if (kind == 0) continue;
    if (kind <= 2) {
      std::string line = job_name(*t, s);
      char b[64];
      snprintf(b, sizeof b, "  %-6s", s.call);
      line += b;
      if (kind == 2) {
        if (s.mycall[0])
          snprintf(b, sizeof b, " > %-9s", s.mycall), line += b;
        else
          line += " > (n/a)    ";
      }
      if (s.uplink[0]) line += std::string("  via ") + s.uplink;
      putv(line + "\n");
    } else {
      int per = kind - 2;
      if (col == 0)
        putc('\n');
      else
        putc(' ');
      putf("%d:%-6s", int(s.job), s.call);
      if (++col == per) col = 0;
    }
  }
  if (kind >= 3 && col) putc('\n');
  return count;
}

// The caller's own task is left out, and job 0 matches any job. Without `all` the first match
// returns 1, so the result is a yes or no; with `all` only sessions that are `counted` and not
// sysop add to the number.
int countcall(const char* call, int job, bool all) {
  int n = 0;
  for (int i = 0; i < kMaxTasks; ++i) {
    const task_t* t = t_task(i);
    if (!t || !t->session || i == t_tid()) continue;
    const session_t& s = *t->session;
    if (strcmp(s.call, call) != 0) continue;
    if (job && s.job != job) continue;
    if (!all) return 1;
    if (s.counted && !s.sysop) n++;
  }
  return n;
}

namespace {
struct killtime_state_t {
  int checker = -1;     // the task that runs test_killtime
  vtime_t planned = 0;  // when it next looks, 0 = when woken
};
killtime_state_t& kts() {
  static killtime_state_t s;
  return s;
}
}  // namespace

// Resetting `planned` to 0 makes the next non-zero t_setkilltime wake the new checker, whatever
// the old one had planned.
void killtime_checker(int tid) { kts() = killtime_state_t{tid, 0}; }

void killtime_changed() {
  auto& k = kts();
  if (k.checker >= 0) t_wake(k.checker);
}

unsigned killtime_sleep_ms() {
  constexpr unsigned kPassedStep = 2514;  // a passed time whose task is busy: look again
  vtime_t now = clock_now();
  vtime_t next = 0;
  for (int i = 0; i < kMaxTasks; ++i) {
    const task_t* t = t_task(i);
    if (!t) continue;
    // A warning already given no longer counts, or its passed time would keep the checker from
    // sleeping until the kill time.
    vtime_t warn = cfg().timeoutwarning && !t->warned ? t->warntime : 0;
    for (vtime_t when : {t->killtime, warn}) {
      if (when != 0 && (next == 0 || when < next)) next = when;
    }
  }
  kts().planned = next;
  if (next == 0) return kSleepMaxMs;
  // Times are whole seconds and due once passed (`<`), so the second after.
  int64_t ms = (int64_t(next) - now + 1) * 1000;
  // A time still ahead by 10 s gives 11000 ms and one equal to now gives 1000. Only a time already
  // passed comes out at 0 or below, and the fixed step then avoids a busy loop.
  if (ms <= 0) return kPassedStep;
  return unsigned(std::min<int64_t>(ms, kSleepMaxMs));
}

// Acts on the running task; 0 switches its timeout off. The warning falls at five sixths of the
// time: 12 minutes warn after 600 s and kill after 720 s.
void t_setkilltime(int minutes) {
  task_t* t = current().task;
  if (!t) return;
  if (minutes == 0) {
    t->killtime = t->warntime = 0;
    return;
  }
  vtime_t now = clock_now();
  t->killtime = now + minutes * 60;
  t->warntime = now + minutes * 50;
  // The checker sleeps until the earliest time it knows; an earlier one must wake it.
  auto& k = kts();
  vtime_t first = cfg().timeoutwarning ? t->warntime : t->killtime;
  if (k.planned == 0 || first < k.planned) killtime_changed();
}

void test_killtime() {
  lastfunc("test_killtime");
  vtime_t now = clock_now();
  for (int i = 0; i < kMaxTasks; ++i) {
    task_t* t = t_task(i);
    if (!t || t->event == kEventSlice) continue;
    const session_t* s = t->session;
    if (s) {
      // Sysop sessions are never warned or timed out. Others are handled only while their job is
      // in one of the idle states below, so work in progress is not cut off; tasks without a
      // session skip these tests.
      if (s->sysop) continue;
      if (s->fwd) {
        uint16_t j = s->job;
        if (!(j == 0 || j == 1 || j == 4 || j == 6 || (j >= 8 && j <= 13))) continue;
      } else if (!(s->job == 0 || s->job == 13)) {
        continue;
      }
    }
    if (cfg().timeoutwarning) {
      if (!t->warned && t->warntime && t->warntime < now) {
        if (s && g_notice) g_notice(i, "*** Timeout warning!\n");
        t->warned = 1;
      } else if (t->warned && t->warntime && t->warntime > now) {
        // A warning time that lies ahead again means the timeout was renewed, so the next one may
        // warn afresh.
        t->warned = 0;
      }
    }
    if (t->killtime && t->killtime < now) {
      trace(kTraceRoutine, "timeout", "%s: \"%s\"", t->name, t->command);
      if (s && g_notice) g_notice(i, "*** TIMEOUT\n");
      // The serial is kept because the slot number alone does not identify a task across the wait.
      // The wait also gives the session time to show the notice, and a kill time renewed meanwhile
      // spares the task.
      uint32_t serial = t->serial;
      wdelay(2409);
      // The slot may have been given to another task during the wait.
      task_t* again = t_task(i);
      if (again && again->serial == serial && again->killtime && again->killtime < clock_now())
        killtask(i, 0);
    }
  }
}

int monitor(int tid, uint32_t mask) {
  lastfunc("monitor");
  task_t* t = t_task(tid);
  if (!t || tid == t_tid()) {
    putf("monitor: invalid task-id.\n");
    return 0;
  }
  // A task has one `monbuf`, so only one monitor can be attached at a time.
  if (t->monbuf) {
    putf("monitor: task monitor busy.\n");
    return 0;
  }
  void* mem = t_malloc(sizeof(monitor_ring_t), "monb");
  if (!mem) return 0;
  auto* ring = new (mem) monitor_ring_t{};
  ring->owner = uint16_t(t_tid());
  ring->mask = mask;
  uint32_t serial = t->serial;
  t->monbuf = ring;
  putf("monitor: task %d (%s):\n", tid, t->name);
  int last = '\n';
  bool died = false;
  for (;;) {
    // The task is looked up anew on each round, since it may end, or its slot be reused, while
    // this loop waits.
    task_t* m = t_task(tid);
    if (!m || m->serial != serial) {
      died = true;
      break;
    }
    // Waiting input ends the monitor, except when the input device is none or a file, where it is
    // no key press by a user.
    if (inputready() && current().task->indev != kDevNone && current().task->indev != kDevFile)
      break;
    while (ring->rd != ring->wr) {
      last = static_cast<unsigned char>(ring->ring[ring->rd]);
      putc(last);
      ring->rd = uint16_t((ring->rd + 1) % kMonitorRing);
    }
    // Checked after the ring is drained, so what was stored before the overflow is still shown.
    // Setting `last` to 0 forces the closing newline.
    if (ring->overflow) {
      putf("\nmonitor: data discarded due to buffer congestion.");
      last = 0;
      break;
    }
    wdelay(274);
  }
  if (last != '\n') putc('\n');
  if (died) putf("monitor: server task died.\n");
  task_t* m = t_task(tid);
  // The ring is detached before it is freed, so the watched task does not go on writing into
  // released memory. Serial and pointer are both compared so that a new task in the slot, or
  // another monitor's ring, is left alone.
  if (m && m->serial == serial && m->monbuf == ring) m->monbuf = nullptr;
  t_free(mem);
  return 1;
}

}  // namespace velmora
