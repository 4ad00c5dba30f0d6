// Line input and output of forward sessions, the forward trace t_<call>.vel, the busy test
// and the two waits of the link set-up: a node's connect answer and the partner's prompt.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/fwd_session.h"
#include "session/session.h"
#include "session/task_listing.h"
#include "util/time.h"

namespace velmora {

namespace {

std::string lower(const char* s) {
  std::string l(s);
  for (auto& c : l) c = char(tolower(static_cast<unsigned char>(c)));
  return l;
}

// A text up to its first Ctrl-Z.
std::string cut_eof(const char* s) {
  const char* z = strchr(s, 0x1a);
  return z ? std::string(s, size_t(z - s)) : std::string(s);
}

// Level 0 traces nothing, level 2 only partners with option T, and other levels trace every
// session. At level 2 a call missing from the partner table has a negative index and is not
// traced.
bool trace_wanted(session_t* s) {
  int level = cfg().fwdtrace;
  if (level == 0) return false;
  if (level != 2) return true;
  int i = fwdpartner_find(s->call);
  return i >= 0 && fwd_has_option(*fwdpartner(i), 'T');
}

std::string upper(const char* s) {
  std::string u(s);
  for (auto& c : u) c = char(toupper(static_cast<unsigned char>(c)));
  return u;
}

bool has(const std::string& line, const char* what) { return line.find(what) != std::string::npos; }

}  // namespace

// Needs a session with a call, because the call names the trace file. The first text is cut to 80
// characters, the second is written whole up to its Ctrl-Z.
void fwdtrace(const char* first, const char* second, char direction) {
  session_t* s = cur_session();
  if (!s || !s->call[0] || !trace_wanted(s)) return;
  char head[120];
  snprintf(head, sizeof head, "%2d%c %-.80s", t_tid(), direction, cut_eof(first).c_str());
  std::string line = std::string(format_time(clock_now(), 11)) + " " + head + cut_eof(second);
  line += "\r\n";
  std::string path = "trace/t_" + lower(s->call) + ".vel";
  // Opened for appending for each line. If that fails the line is dropped and the session goes on.
  guarded_file f(path.c_str(), "sab");
  if (!f) return;
  fputs(line.c_str(), f.get());
}

// The trace gets the text without the line feed, since fwdtrace adds its own line end.
void fwd_putline(const char* first, const char* second) {
  std::string line = std::string(first) + second + "\n";
  putv(line);
  fwdtrace(first, second, 'S');
}

// Judges one line per awaited answer: either outcome leaves the awaited state, so later lines
// return at once. A line starting with "***" is a refusal; another one marks the link as good and
// clears the failure count.
void fwd_note_answer(const char* line) {
  session_t* s = cur_session();
  if (!s || s->sidanswer != kSidAnswerAwaited) return;
  bool refused = strncmp(line, "***", 3) == 0;
  s->sidanswer = refused ? kSidAnswerRefused : kSidAnswerAccepted;
  if (!refused) {
    fwdpartner_t* p = fwd_partner();
    p->linkok = 1;
    p->failcount = 0;
  }
}

int fwd_getline(char* buf, int max) {
  int ok = getline(buf, max, true);
  size_t n = strlen(buf);
  if (n && buf[n - 1] == '\r') buf[n - 1] = 0;
  // Only a successful read may count as the answer; otherwise the empty text of a lost link would
  // be noted as acceptance.
  if (ok) fwd_note_answer(buf);
  if (cfg().fwdtimeout) t_setkilltime(cfg().fwdtimeout);
  fwdtrace(buf, "", 'R');
  return ok;
}

bool fwd_busy(const char* call) {
  for (int i = 0; i < kMaxTasks; ++i) {
    const task_t* t = t_task(i);
    // The calling task is passed over, or a session would find itself busy.
    if (!t || !t->session || i == t_tid()) continue;
    const session_t& o = *t->session;
    if (strcmp(o.call, call) != 0) continue;
    switch (o.job) {
      case 1:
      case 2:
      case 3:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10:
        return true;
      default:
        break;
    }
  }
  // No other task of this call is in one of the jobs above, so the count decides, with two as the
  // threshold.
  return countcall(call, 0, true) >= 2;
}

// Reads lines until one decides: 1 for a connection, 0 for a failure or when input ends. Other
// lines are skipped, and buf keeps the deciding line in its original case.
int waitconnect(char* buf, bool percent) {
  static const struct {
    const char* word;
    const char* note;
  } kFailures[] = {
      {"INVALID", "'INVALID' detected"}, {"FAILURE", "'FAILURE' detected"},
      {"BUSY", "'BUSY' detected"},       {"LOOP", " 'LOOP' detected"},
      {"FULL", " 'FULL' detected"},      {"NO CHAN", "'NO CHAN' detected"},
      {"NO ROUT", "'NO ROUT' detected"}, {"T ROUTE ", "'T ROUTE' detected"},
      {"PODRTA", "'PODRTA' detected"},   {"PREKINUTA", "'PREKINUTA' detected"},
  };
  for (;;) {
    if (!fwd_getline(buf, 80)) return 0;
    std::string l = upper(buf);
    // Must come before the success test, because "RECONNECTED TO" also contains "CONNECTED TO".
    if (has(l, "RECONNECTED")) {
      trace(kTraceRoutine, "waitconnect", "'RECONNECTED' detected");
      return 0;
    }
    // With percent set, a line needs both " @ " and "CONNECTE", or "ZPOSTAVLJEN" alone. Success is
    // tested before the failure words, so a line holding both counts as connected.
    if (percent ? (has(l, " @ ") && has(l, "CONNECTE")) || has(l, "ZPOSTAVLJEN")
                : has(l, "CONNECTED TO"))
      return 1;
    for (const auto& f : kFailures) {
      if (has(l, f.word)) {
        trace(kTraceRoutine, "waitconnect", "%s", f.note);
        return 0;
      }
    }
  }
}

// Returns 1 for a line ending in '>', 2 for one containing "|>" and 0 when the link failed or
// input ended. Here the case matters, unlike in waitconnect. The buffer must hold a line of 118
// characters.
int waitfwdprompt(char* buf) {
  for (;;) {
    if (!fwd_getline(buf, 118)) return 0;
    std::string l = buf;
    if (has(l, "RECONNECT") || has(l, "FAILURE")) return 0;
    // Tested before the plain prompt, since a line ending in "|>" also ends in '>' and would
    // return 1.
    if (has(l, "|>")) return 2;
    if (!l.empty() && l.back() == '>') return 1;
  }
}

}  // namespace velmora
