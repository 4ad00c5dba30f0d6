// The node configuration upload job: sends cfgflex.vel over a link to a node and records the
// node's answers in cfgflex.out.
#include "session/cfgflex.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "platform/fs.h"
#include "session/login.h"
#include "session/session.h"
#include "session/task_listing.h"
#include "util/time.h"

namespace velmora {

namespace {

void arm_kill(int seconds) {
  if (task_t* t = const_cast<task_t*>(current().task)) {
    t->killtime = clock_now() + seconds;
    killtime_changed();
  }
}

// The node's answers, line by line, as they come: while the file goes out and after it.
struct answers_t {
  FILE* out = nullptr;
  std::string line;
  int waiting = 0;     // command lines not yet answered by a "=>" prompt
  bool ended = false;  // a "***" line came

  void take_line() {
    if (out) {
      fputs(line.c_str(), out);
      fputc('\n', out);
    }
    if (line.compare(0, 3, "***") == 0) ended = true;
    if (line.compare(0, 2, "=>") == 0 && waiting > 0) --waiting;
    line.clear();
    arm_kill(60);
  }
  // Takes what has arrived without waiting.
  void collect() {
    while (!ended && l2_inputready()) {
      int c = l2_waitc();
      if (c == '\n' || c == 0) continue;
      if (c == '\r')
        take_line();
      else if (line.size() < 299)
        line += char(c);
    }
  }
};

}  // namespace

void cfgflex(char* arg) {
  lastfunc("cfgflex");
  char target[30];
  snprintf(target, sizeof target, "%.29s", arg ? arg : "");
  trace(kTraceRoutine, "cfgflex", "connect %s", target);
  arm_kill(60);
  lastcmd("Connect");
  std::array<std::string, kMaxOwnCalls> calls;
  int n = l2_owncalls(calls);
  const std::string& own = n > 1 ? calls[1] : calls[0];
  if (own.empty() || !makeconn(own.c_str(), target)) return;
  l2_attach();
  if (session_t* s = current().session) s->call[0] = 0;
  if (platform::exists("cfgflex.vel")) {
    trace(kTraceRoutine, "cfgflex", "sending %s", "cfgflex.vel");
    guarded_file in("cfgflex.vel", "lrt");
    guarded_file out("cfgflex.out", "lwt");
    answers_t ans;
    ans.out = out.get();
    lastcmd("TX cfg_file");
    if (in) {
      // Greetings of the node before the upload are not part of its answers.
      l2_drain();
      int c;
      while ((c = fgetc(in.get())) != EOF) {
        arm_kill(60);
        waitfor(kEventSlice);
        ans.collect();
        if (c == '\n') {
          l2_putc('\r');
          ++ans.waiting;
        } else {
          l2_putc(c);
        }
      }
      l2_putc('\r');
      l2_putc('\r');
      l2_flush();
    }
    trace(kTraceRoutine, "cfgflex", "receive %s", "cfgflex.out");
    lastcmd("RX cfg_result");
    ans.collect();
    char line[300];
    while (ans.waiting > 0 && !ans.ended) {
      if (!ans.line.empty()) {
        // Finish a line begun while sending.
        l2_getline(line, 299 - int(ans.line.size()), 1);
        ans.line += line;
      } else {
        l2_getline(line, 299, 1);
        ans.line = line;
      }
      ans.take_line();
    }
  }
  lastcmd("Delay");
  for (int i = 0; i < 100; ++i) {
    wdelay(226);
    l2_drain();
  }
  mblogout(0);
  l2_disconnect(0);
}

}  // namespace velmora
