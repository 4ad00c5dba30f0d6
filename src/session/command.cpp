// The command interpreter: one line from the prompt through repeat, echo, trace, keyword,
// restrictions, dispatch and the error count.
#include "session/command.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/trace.h"
#include "session/alter.h"
#include "session/command_internal.h"
#include "session/session.h"
#include "session/sysop_commands.h"

namespace velmora {

namespace {

// Runs one input line for the session. mbcommand trims it, masks secrets before it reaches the
// task list and logs, looks up the word, applies the refusals, sets job and options and calls the
// handler. A handler reports failure through command_failed; the cost gathers in g_failed_cost,
// which mbcommand clears before the call and adds to the session's errors after it. Words without
// a handler go to the hooks from set_command_fallbacks, then to unknown_command.
int g_failed_cost = 0;

// Built on first use, so hooks can be set before this file's own statics are initialised.
command_fallbacks_t& fallbacks() {
  static command_fallbacks_t f;
  return f;
}

bool in_list(int n, std::initializer_list<int> singles,
             std::initializer_list<std::pair<int, int>> ranges = {}) {
  for (int s : singles)
    if (n == s) return true;
  for (auto [a, b] : ranges)
    if (n >= a && n <= b) return true;
  return false;
}

// Refused like an unknown word (status bit 8, TELL answers, convers).
bool refused_as_unknown(const session_t* s, int n) {
  // These are numbers of the keyword table, here and in the lists below; renumbering commands
  // means changing them too. Ranges include both ends.
  if ((s->user.status & 8) && in_list(n, {11, 14, 86})) return true;
  if (s->job == kJobTell &&
      in_list(n, {35, 36, 53, 79, 86, 95},
              {{4, 7}, {9, 11}, {14, 17}, {22, 29}, {48, 50}, {71, 73}, {81, 84}}))
    return true;
  if (s->job == kJobConvers && in_list(n, {35, 36, 48, 50, 72, 84}, {{9, 11}, {22, 26}}))
    return true;
  return false;
}

// Refused until the user has given the password.
bool refused_for_password(const session_t* s, int n) {
  if (cfg().userpw < 2 || s->pwok || s->sysop) return false;
  return in_list(n, {12, 14, 15, 37, 49, 50, 53, 82, 83, 86}, {{4, 7}});
}

void line_end() {
  const user_t* u = cur_user();
  if (!u || u->lf != 6) putc('\n');
}

// Where the secret of a command line begins, 0 when it carries none: the PRIV answer, the
// password of ALTER PW or TTYPW, and of SETUSER call PW or TTYPW.
size_t secret_offset(const char* line) {
  const char* p = line;
  while (*p == ' ') ++p;
  // keyword moves `p` past the word, while setuser_text needs the line from its start. SETUSER is
  // tried only when the word is no user keyword. An offset of 0 can mean "none" because a command
  // word comes before any secret.
  const char* first = p;
  int n = keyword(user_keywords(), p, 0);
  if (n == kCmdPriv) return size_t(p - line);
  const char* settings = n == kCmdAlter ? p : n == 0 ? setuser_text(first) : nullptr;
  size_t offset = 0;
  if (!settings || !alter_secret(settings, &offset)) return 0;
  return size_t(settings - line) + offset;
}

}  // namespace

void command_failed(int cost) { g_failed_cost += cost; }

void set_command_fallbacks(const command_fallbacks_t& fb) { fallbacks() = fb; }
const command_fallbacks_t& command_fallbacks() { return fallbacks(); }

void mask_secrets(const char* line, char* out, size_t cap) {
  snprintf(out, cap, "%s", line);
  // Control characters count as blanks here, so that a tab never carries a secret past the
  // mask, whichever way the line is then read.
  std::string probe = line;
  for (char& c : probe)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  // The probe replaces characters one for one, so an offset found in it also fits the line.
  size_t cut = secret_offset(probe.c_str());
  if (cut && cut < strlen(line) && cut + 4 < cap) snprintf(out + cut, cap - cut, "***");
}

int unknown_command(const char* original) {
  line_end();
  putv(msgf(81, original));
  session_t* s = cur_session();
  if (s && s->user.helplevel) putv(ms(82));
  s = cur_session();
  // Stops at 255 instead of wrapping to a small count: 252 + 5 gives 255.
  if (s) s->errors = uint8_t(s->errors + 5 > 255 ? 255 : s->errors + 5);
  return 1;
}

int mbcommand(const char* input, bool echo) {
  lastfunc("mbcommand");
  register_own_commands();
  session_t* s = cur_session();
  task_t* t = current().task;
  if (!s || !t) return 1;
  char buf[kCommandWork + 1];
  // ESC [ A is the cursor-up key: it runs the task's stored command again, if there is one.
  if (input[0] == 27 && input[1] == '[' && input[2] == 'A' && t->command[0])
    snprintf(buf, sizeof buf, "%s", t->command);
  else
    snprintf(buf, sizeof buf, "%s", input);
  char masked[kCommandWork + 8];
  mask_secrets(buf, masked, sizeof masked);
  {
    const char* q = buf;
    while (*q == ' ') ++q;
    // PRIV's answer is the password of the hour: the task list shows only a dash.
    int k = keyword(user_keywords(), q, 0);
    lastcmd(k == kCmdPriv ? "-" : masked);
  }
  if (s->quit) return 1;
  size_t len = strlen(buf);
  while (len && buf[len - 1] == ' ') buf[--len] = 0;
  char* line = buf;
  while (*line == ' ') ++line;
  if (echo && s->user.echo && t->indev == kDevLink) {
    putv(line);
    putc('\n');
  }
  if (!*line) {
    line_end();
    s = cur_session();
    s->errors++;
    return 1;
  }
  char original[kCommandWork + 1];
  // The fallbacks and the unknown-word answer need the whole line, while `args` moves on past the
  // command word.
  snprintf(original, sizeof original, "%s", line);
  mask_secrets(original, masked, sizeof masked);
  trace(kTraceRoutine, s->call, "%s", masked);
  if (s->sysop) cmdlog(masked);
  char* args = line;
  int n = keyword(user_keywords(), args, 0);
  command_handler h = command_handler_of(n);
  if (n != 0 && !h) n = 0;  // not hooked in yet: answered as an unknown word
  s = cur_session();
  // 0 is in the list because unknown_command ends the line itself.
  if (!in_list(n, {0, 8, 22, 25, 72, 84})) {
    line_end();
    if (n != kCmdPw && n != kCmdSysop && s->job != kJobConvers) putlinefeeds();
  }
  s = cur_session();
  if (n && refused_as_unknown(s, n)) {
    s->errors = uint8_t(s->errors + 5);
    putv(msgf(81, original));
    return 1;
  }
  if (n && refused_for_password(s, n)) {
    putv(ms(167));
    return 1;
  }
  // runutil is asked first and for every user, the sysop hook only for a sysop and only when
  // runutil did not take the line.
  if (n == 0) {
    bool taken = false;
    if (fallbacks().runutil) taken = fallbacks().runutil(original);
    if (!taken && cur_session()->sysop && fallbacks().sysop) taken = fallbacks().sysop(original);
    if (!taken) return unknown_command(original);
  } else {
    const command_entry_t& e = user_command(n);
    s = cur_session();
    // A negative job leaves the session's job as it is. A read command inside TELL keeps kJobTell,
    // so the TELL refusals still hold for the next line.
    if (e.job >= 0 && !(e.job == kJobRead && s->job == kJobTell)) s->job = uint16_t(e.job);
    if (e.optkind >= 0) s->optkind = uint16_t(e.optkind);
    if (e.parse_options) {
      optmasks_t m;
      getoptions(args, m);
      s->opt = m.on;
      s->optmask = m.keep;
      // With 2 the typed options are combined with the user's stored ones for s->optkind, which
      // must therefore be set first; otherwise only the typed ones count.
      if (e.parse_options == 2) {
        bool continuous = false;
        s->options = applyoptions(s->optkind, m, s->user.opts.data(), false, continuous);
      } else {
        s->options = m.on;
      }
      while (*args == ' ') ++args;
    }
    g_failed_cost = 0;
    h(args, n);
    if (int cost = g_failed_cost) {
      g_failed_cost = 0;
      // The session is fetched again and tested, since the handler may have ended it.
      s = cur_session();
      if (s) s->errors = uint8_t(s->errors + cost > 255 ? 255 : s->errors + cost);
      return 1;
    }
  }
  s = cur_session();
  // One successful command clears the count, so only errors in a row add up.
  if (s) s->errors = 0;
  return 0;
}

int quotacheck() {
  session_t* s = cur_session();
  const config_t& c = cfg();
  if (!s || c.userquota == 0 || s->sysop || s->user.status == 1) return 0;
  // The quota counts units of 1000 bytes, and the sum is taken in 64 bits so it cannot wrap. A
  // quota of 500 allows 500000 bytes: 450000 from the day plus 20000 received and 40000 sent is
  // over, exactly 500000 is not.
  if (uint64_t(c.userquota) * 1000 < uint64_t(s->user.daybytes) + s->rxbytes + s->txbytes) {
    putv(msgf(79, int(c.userquota)));
    putv(ms(80));
    return 1;
  }
  return 0;
}

// Returns 1, after the unknown-command message without a word, when the session is already in that
// job.
int jobcheck(int job) {
  session_t* s = cur_session();
  if (s && s->job == job) {
    putv(msgf(81, ""));
    return 1;
  }
  return 0;
}

}  // namespace velmora
