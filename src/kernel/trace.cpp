// Trace lines and the small append-only logs. System log lines are appended by plain opens,
// outside the file semaphores, so that a trace never waits for a file.
#include "kernel/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/clock.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "platform/fs.h"

namespace velmora {

namespace {

// Turns diagnostics into short lines and hands them to the log files and the console. vtrace does
// the routing: a line goes through syslog_line to disk, is kept as the last line, optionally goes
// to standard error, and enters a character ring that one reader task empties with trace_ring_get.
// Its highest two levels then end the task or the program. The smaller logs skip the ring and
// write through s_fopen.
constexpr int kRingSize = 300;

// Equal wr and rd mean an empty ring, so one slot stays unused and at most 299 characters wait.
struct trace_t {
  char ring[kRingSize] = {};
  int wr = 0, rd = 0;
  bool writer = false;
  char last[200] = {};
  bool to_stderr = false;
  int reader = -1;  // task that shows the ring
  trace_session_info_t info;
};

trace_t& tr() {
  static trace_t s;
  return s;
}

char level_letter(int level) {
  switch (level) {
    case 0:
      return 'R';
    case 1:
      return 'L';
    case 2:
      return 'S';
    case 3:
      return 'F';
    case 4:
      return 'A';
    default:
      return ' ';
  }
}

// Gives nullptr for an absent or empty call, so callers test one value and choose their own
// substitute.
const char* session_call() {
  const current_t& c = current();
  if (c.tid < 0 && !c.task) return nullptr;
  if (!c.session || !tr().info.call) return nullptr;
  const char* call = tr().info.call();
  return call && *call ? call : nullptr;
}

void append_raw(const char* path, const std::string& line) {
  int fd = platform::open_handle(path, platform::handle_mode::append);
  if (fd < 0) fd = platform::open_handle(path, platform::handle_mode::create);
  if (fd < 0) return;  // a log that can neither be opened nor created is skipped
  platform::handle_write(fd, line.data(), line.size());
  platform::close_handle(fd);
}

void ring_put(char c) {
  auto& t = tr();
  int next = (t.wr + 1) % kRingSize;
  if (next == t.rd) {
    // Once a stop is requested the new character is dropped instead, and unread text stays.
    if (stopstate().stopreq) return;
    t.rd = (t.rd + 1) % kRingSize;  // a full ring loses its oldest character
  }
  t.ring[t.wr] = c;
  t.wr = next;
}

}  // namespace

void set_trace_session_info(const trace_session_info_t& info) { tr().info = info; }
void trace_ring_reader(int tid) { tr().reader = tid; }
void trace_to_stderr(bool on) { tr().to_stderr = on; }
std::string_view last_trace_line() { return tr().last; }

int trace_ring_get() {
  auto& t = tr();
  if (t.rd == t.wr) return -1;
  // The cast keeps bytes above 127 positive, so that byte 255 is not mistaken for the -1 of an
  // empty ring.
  int c = static_cast<unsigned char>(t.ring[t.rd]);
  t.rd = (t.rd + 1) % kRingSize;
  return c;
}

void syslog_line(const char* text, int level) {
  char msg[104];
  snprintf(msg, sizeof msg, "%s", text);
  for (char* p = msg; *p; ++p)
    if (*p == 26) *p = char(159);
  const char* src = session_call();
  char line[200];
  snprintf(line, sizeof line, "%s %6s: %s\r\n", format_time(clock_now(), 11), src ? src : "SYSTEM",
           msg);
  int tl = kernel_settings().tracelevel;
  // With tracelevel 0, a level 0 line goes to syslog_r.vel only and a level 2 line to both files.
  // With tracelevel 2, level 1 is dropped and level 2 goes to syslog.vel only.
  if (level < tl) return;
  if (tl == 0) append_raw("trace/syslog_r.vel", line);
  if (level != 0) append_raw("trace/syslog.vel", line);
}

void vtrace(int level, const char* name, const char* format, va_list ap) {
  auto& t = tr();
  char msg[264];
  int n = vsnprintf(msg, sizeof msg, format, ap);
  if (n < 0) {
    msg[0] = 0;
    n = 0;
  }
  stop_state_t& st = stopstate();
  if (!st.stopped) {
    // vsnprintf returns the length the whole text needed, so n can exceed the buffer. A text of
    // 100 characters is cut to 79 without this notice.
    if (n > 149) syslog_line("trace overflow", kTraceError);
    msg[79] = 0;
    char line[200];
    snprintf(line, sizeof line, "#%c %s: %s", level_letter(level), name, msg);
    syslog_line(line, level);
    snprintf(t.last, sizeof t.last, "%s", line);
    if (t.to_stderr) fprintf(stderr, "%s\n", line + 1);
    if (!st.stopreq) {
      // Keeps lines of different tasks from mixing; a nonzero result from wdelay ends the wait.
      while (t.writer && wdelay(21) == 0) {
      }
      t.writer = true;
      ring_put('\n');
      for (const char* p = line + 1; *p; ++p) ring_put(*p);
      t.writer = false;
      if (t.reader >= 0) t_wake(t.reader);
    }
  }
  // Outside the stopped test, so a fatal call still ends the program when nothing is logged any
  // more.
  if (level == kTraceFatal) {
    char line[200];
    snprintf(line, sizeof line, "%s: %s", name, msg);
    snprintf(st.fatalmsg, sizeof st.fatalmsg, "%.58s", line);
    exit(1);
  }
  if (level == kTraceTaskEnd) {
    const current_t& c = current();
    if (c.task && c.session) {
      const char* call = tr().info.call ? tr().info.call() : "";
      // Logged at kTraceError, so the nested call does not come back into this branch.
      trace(kTraceError, "terminated", "%d:%s \"%.30s\"", c.tid, call ? call : "",
            c.task->command);
    }
    // Without a running task there is nothing to end, and the call returns to its caller.
    if (c.tid >= 0 && c.task) t_exit();
  }
}

void trace(int level, const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vtrace(level, name, format, ap);
  va_end(ap);
}

void tracefile(const char* file, const char* text) {
  std::string path = std::string("trace/") + file;
  FILE* fp = s_fopen(path.c_str(), "sab");
  if (!fp) fp = s_fopen(path.c_str(), "swb");
  if (!fp) return;
  fprintf(fp, "%s %s\r\n", format_time(clock_now(), 11), text);
  s_fclose(fp);
}

void cmdlog(const char* text) {
  if (tr().info.is_import && tr().info.is_import()) return;
  char buf[81];
  snprintf(buf, sizeof buf, "%s", text);
  for (char* p = buf; *p; ++p)
    if (*p == 26) *p = char(159);
  const char* call = session_call();
  char line[100];
  snprintf(line, sizeof line, "%6s: %s", call ? call : "", buf);
  tracefile("cmdlog.vel", line);
}

void pwlog(const char* call, const char* uplink, const char* text) {
  char line[200];
  snprintf(line, sizeof line, "%s via %-9s %s", call, uplink, text);
  tracefile("pwlog.vel", line);
}

void wlog(const char* text, const char* call) {
  std::string lower(call);
  // tolower is undefined for negative values, hence the cast; call AB1C gives r_ab1c.vel.
  for (auto& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  std::string path = "fwd/wlog/r_" + lower + ".vel";
  FILE* fp = s_fopen(path.c_str(), "sat");
  if (!fp) return;
  fseek(fp, 0, SEEK_END);
  // Written as it stands: the caller supplies any time and line end.
  fputs(text, fp);
  s_fclose(fp);
}

}  // namespace velmora
