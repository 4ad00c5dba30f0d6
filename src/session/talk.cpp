// Talk queue and convers loop. Every session's queue is written by other tasks (convin) and
// read only by its own task (convout); tasks switch only while waiting, so no lock is needed.
// A delivery wakes the receiver, so it shows the message at once instead of polling for it.
#include "session/talk.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "config/config.h"
#include "config/messages.h"
#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "session/command.h"
#include "session/listing.h"
#include "session/session.h"
#include "session/task_listing.h"
#include "util/callsign.h"
#include "util/words.h"

namespace velmora {

namespace {

constexpr int kPartMax = 80;       // a message is sent in parts of at most this length
constexpr int kConversLine = 300;  // line buffer of the convers loop
// The convers loop renews the inactivity time at least this often; input and messages wake it.
constexpr unsigned kConversWakeMs = 30000;

void upcase(char* t) {
  for (; *t; ++t) *t = char(toupper(static_cast<unsigned char>(*t)));
}

// A talk message goes to logged-in user sessions only: import jobs and forward partners never
// show a queue.
bool receives(const session_t& s) { return s.call[0] && s.fwd == kFwdUser; }

talkmsg_t* new_entry(int tid) {
  void* block = t_malloc(sizeof(talkmsg_t), "conv");
  if (!block) return nullptr;
  t_settaskid(block, tid);
  return new (block) talkmsg_t{};
}

// Appends to the queue of `s`; the position, or kTalkQueueMax + 1 when it was dropped.
int enqueue(int tid, session_t* s, talkmsg_t* e) {
  int n = 0;
  talkmsg_t** tail = &s->talkq;
  while (*tail) {
    tail = &(*tail)->next;
    ++n;
  }
  if (n >= kTalkQueueMax) {
    t_free(e);
    return n + 1;
  }
  *tail = e;
  t_wake(tid);
  return n + 1;
}

// The length of the next part of `text`: up to 80 characters, cut after the last blank.
size_t part_length(const char* text, bool& drop_blank) {
  drop_blank = false;
  size_t len = strlen(text);
  if (len <= kPartMax) return len;
  for (size_t i = kPartMax; i > 0; --i) {
    if (text[i - 1] == ' ') {
      drop_blank = true;
      return i - 1;
    }
  }
  return kPartMax - 1;
}

template <typename F>
int for_each_receiver(const char* to, F&& deliver) {
  const bool all = strcasecmp(to, "ALL") == 0;
  int result = 0;
  for (int i = 0; i < kMaxTasks; ++i) {
    task_t* t = t_task(i);
    if (!t || !t->session || i == t_tid() || !receives(*t->session)) continue;
    if (all || strcmp(t->session->call, to) == 0) result = deliver(i, t->session);
  }
  return result;
}

// The listing line of a new mail in the user's own box, as DIR shows it.
void show_notice(const char* text) {
  char call[10] = {};
  unsigned number = 0;
  if (sscanf(text, "%9s %u", call, &number) != 2) return;
  putf("*SYSTEM*: ");
  putv(msgf(9, call, number));
  session_t* s = cur_session();
  snprintf(s->curboard, sizeof s->curboard, "%s", s->call);
  putc('\n');
  char arg[16];
  snprintf(arg, sizeof arg, "%u", number);
  s->optkind = 0;
  mbdir(arg, 0);
}

bool partner_reachable(const char* partner) {
  return strcmp(partner, "ALL") == 0 || countcall(partner, 0, false);
}

void not_logged_on(const char* partner, const char* mode) {
  char probe[10];
  snprintf(probe, sizeof probe, "%s", partner);
  if (callok(probe))
    talkresult(0, partner);
  else
    putv(msgf(78, mode));
}

void send_line(const char* partner, const char* text) {
  talkresult(mbtalk(cur_session()->call, partner, text), partner);
}

void set_command(const char* mode, const char* partner) {
  char cmd[40];
  snprintf(cmd, sizeof cmd, "%s %s", mode, partner);
  lastcmd(cmd);
  cur_session()->job = kJobConvers;
}

// The slash commands of the convers loop; false when the loop ends.
bool slash_command(char* line, char* partner, size_t cap, const char* mode) {
  const char letter = char(toupper(static_cast<unsigned char>(line[1])));
  char word[10] = {};
  const char* rest = getword_plain(line + 2 + strspn(line + 2, " "), word, 6);
  upcase(word);
  switch (letter) {
    case 'B':
    case 'Q':
      putv(msgf(76, mode));
      return false;
    case 'U':
    case 'W':
      listsessions(1);
      return true;
    case 'C':
    case 'M':
    case 'S':
    case 'T':
      if (!word[0]) {
        putv(msgf(75, mode, partner));
      } else if (!partner_reachable(word)) {
        talkresult(0, word);
      } else if (*rest) {
        send_line(word, rest);
      } else {
        snprintf(partner, cap, "%s", word);
        putv(msgf(75, mode, partner));
        set_command(mode, partner);
      }
      return true;
    default:
      putf("/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>\n");
      return true;
  }
}

void convers_loop(char* partner, size_t cap, const char* mode) {
  putv(msgf(75, mode, partner));
  std::string buf(kConversLine, '\0');
  for (;;) {
    if (cur_session()->quit || stopstate().stopreq) break;
    convout(false);
    if (inputready()) {
      char* line = buf.data();
      if (!getline(line, kConversLine - 1, true)) break;
      if (line[0] == '!') {
        mbcommand(line + 1, false);
        putv(msgf(75, mode, partner));
        set_command(mode, partner);
      } else if (line[0] == '/' && isalpha(static_cast<unsigned char>(line[1]))) {
        if (!slash_command(line, partner, cap, mode)) break;
      } else if (line[0]) {
        send_line(partner, line);
      }
    }
    flushout();
    t_setkilltime(cfg().usrtimeout);
    if (!inputready() && !cur_session()->talkq) wdelay(kConversWakeMs);
  }
}

void cmd_talk(char* args, int number) {
  const command_entry_t& e = user_command(number);
  convers(args, e.keyword);
}

void cmd_wall(char* args, int) {
  if (!*args) {
    putv(ms(90));
    return;
  }
  mbtalk(cur_session()->call, "ALL", args);
}

// A time-out warning reaches the session through its own queue.
void timeout_notice(int tid, const char* text) {
  task_t* t = t_task(tid);
  if (!t || !t->session) return;
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  convin(tid, t->session, "", line.c_str(), false);
}

}  // namespace

int convin(int tid, session_t* s, const char* sender, const char* text, bool first) {
  lastfunc("convin");
  talkmsg_t* e = new_entry(tid);
  if (!e) return kTalkQueueMax + 1;
  if (!first)
    snprintf(e->text, sizeof e->text, "%s", text);
  else if (strlen(text) < 69)
    snprintf(e->text, sizeof e->text, "*%s*: %s", sender, text);
  else
    snprintf(e->text, sizeof e->text, "*%s*:\n%s", sender, text);
  return enqueue(tid, s, e);
}

int mbtalk(const char* sender, const char* to, const char* text) {
  lastfunc("mbtalk");
  char from[10], dest[10];
  snprintf(from, sizeof from, "%s", sender);
  snprintf(dest, sizeof dest, "%s", to);
  upcase(from);
  upcase(dest);
  int result = 0;
  bool first = true;
  const char* p = text;
  do {
    bool drop = false;
    size_t n = part_length(p, drop);
    std::string part(p, n);
    p += n + (drop ? 1 : 0);
    result = for_each_receiver(
        dest, [&](int tid, session_t* s) { return convin(tid, s, from, part.c_str(), first); });
    first = false;
  } while (*p);
  return result;
}

void talk_notice(const char* call, const char* from, unsigned number) {
  for_each_receiver(call, [&](int tid, session_t* s) {
    talkmsg_t* e = new_entry(tid);
    if (!e) return kTalkQueueMax + 1;
    e->notice = 1;
    snprintf(e->text, sizeof e->text, "%.9s %u", from, number);
    return enqueue(tid, s, e);
  });
}

void talk_drop_queue(session_t* s) {
  while (s && s->talkq) {
    talkmsg_t* e = s->talkq;
    s->talkq = e->next;
    t_free(e);
  }
}

int convout(bool newline_first) {
  session_t* s = cur_session();
  if (!s || !s->talkq) return 0;
  bool any = false;
  while ((s = cur_session()) && s->talkq) {
    talkmsg_t* e = s->talkq;
    s->talkq = e->next;
    if (!any && newline_first) putc('\n');
    any = true;
    // The entry is copied and freed before any output: output may wait, and a kill then
    // frees the task's blocks.
    talkmsg_t copy = *e;
    t_free(e);
    if (copy.notice)
      show_notice(copy.text);
    else
      putf("%s\n", copy.text);
  }
  return any ? 1 : 0;
}

void talkresult(int result, const char* name) {
  char n[10];
  snprintf(n, sizeof n, "%s", name);
  upcase(n);
  if (result == 0)
    putf("*** %s: user not logged on.\n", n);
  else if (result == 10 || result == 15)
    putf("*** %s: %d lines pending.\n", n, result);
  else if (result > kTalkQueueMax)
    putf("*** %s: too many lines pending.\n", n);
}

void convers(char* arg, const char* mode) {
  lastfunc("convers");
  char partner[10] = {};
  const char* message = getword_plain(arg, partner, 9);
  upcase(partner);
  cur_session()->job = kJobConvers;
  if (!partner_reachable(partner)) {
    not_logged_on(partner, mode);
    return;
  }
  if (*message) {
    send_line(partner, message);
    return;
  }
  convers_loop(partner, sizeof partner, mode);
}

void talk_install() {
  for (const char* k : {"TALK", "WRITE", "MSG", "CONVERS", "CHAT"})
    register_command_handler(k, cmd_talk);
  register_command_handler("WALL", cmd_wall);
  set_timeout_notice(timeout_notice);
}

}  // namespace velmora
