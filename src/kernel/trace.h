// Trace and system logs: one call for every diagnostic, written to trace/syslog.vel and
// trace/syslog_r.vel and shown in the console ring. Level 3 ends the calling task, level 4
// the program.
#pragma once

#include <cstdarg>
#include <string_view>

namespace velmora {

enum : int {
  kTraceRoutine = 0,
  kTraceNote = 1,
  kTraceError = 2,
  kTraceTaskEnd = 3,
  kTraceFatal = 4
};

// `format` is a format of the program itself (never station data).
void trace(int level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vtrace(int level, const char* name, const char* format, va_list ap);
void syslog_line(const char* text, int level);
void tracefile(const char* file, const char* text);
void cmdlog(const char* text);
void pwlog(const char* call, const char* uplink, const char* text);
void wlog(const char* text, const char* call);

// Console ring read by the Console window task.
int trace_ring_get();  // next character, or -1 when the ring is empty
// The task woken when a line goes into the ring; -1 none.
void trace_ring_reader(int tid);
std::string_view last_trace_line();
// Headless: trace lines are also written to standard error.
void trace_to_stderr(bool on);

// Upward seam of the trace: what the session layer tells it about the running task's session.
struct trace_session_info_t {
  const char* (*call)() = nullptr;  // the session's call sign, or nullptr / "" without one
  bool (*is_import)() = nullptr;    // the session is an import job
};
void set_trace_session_info(const trace_session_info_t& info);

}  // namespace velmora
