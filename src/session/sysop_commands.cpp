// Sysop commands. The table holds all 52 keywords so that abbreviations pick the same command
// as on any station; only commands whose subsystems exist are carried out, the others answer
// as unknown words, so nothing pretends to work.
#include "session/sysop_commands.h"

#include <cstring>
#include <string>

#include "config/config.h"
#include "config/init_file.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "platform/fs.h"
#include "session/cfgflex.h"
#include "session/command.h"
#include "session/session.h"
#include "session/change.h"
#include "util/pattern.h"

namespace velmora {

namespace {

const char* const kSysopKeywords[] = {
    "CONNECT", "LOGIN", "CALL",     "OSHELL",   "TNC",     "W2",      "UWIN",     "TWIN",
    "RTEXT",   "CAT",   "RPRG",     "WTEXT",    "WPRG",    "RBIN",    "WBIN",     "SLR",
    "CLOG",    "REORG", "LIFETIME", "MKBOARD",  "RMBOARD", "MVBOARD", "SHUTDOWN", "NEW",
    "KILL",    "TEST",  "IMPORT",   "DISABLE",  "ENABLE",  "SETUSER", "BEACON",   "GREP",
    "TGREP",   "TAIL",  "BEGIN",    "BATCH",    "EXPORT",  "PWGEN",   "POSTFWD",  "MONITOR",
    "NOTE",    "MACRO", "CFGFLEX",  "ORM",      "OMV",     "OCP",     "OMD",      "APPEND",
    "HOLD",    "SETPW", "YMBTEST",  "SCMDLIST", ""};
static_assert(sizeof kSysopKeywords / sizeof kSysopKeywords[0] == 53);

enum : int { kTnc = 5, kDisable = 28, kEnable = 29, kSetuser = 30, kCfgflex = 43, kHold = 49 };

void line_end() {
  const current_t& c = current();
  if (!c.user || c.user->lf != 6) putc('\n');
  putlinefeeds();
}

// Shows the lines of init.vel that set the key the sysop just changed.
void show_setting(const char* line) {
  char key[20] = "^";
  size_t n = 1;
  for (const char* p = line; *p && *p != ' ' && *p != '=' && n < 19 && p - line < 18; ++p)
    key[n++] = *p;
  key[n] = 0;
  grep_sink_t out;
  out.put = [](void*, const char* text) { putv(text); };
  grepfile("init.vel", key, optbit('I'), out);
}

// A line that is no sysop command: a setting of init.vel, applied, saved and shown; 0 when
// the configuration knows no such key.
int setting_line(const char* line) {
  std::string copy = line;
  if (!mbinitbef(copy.data(), 0)) return 0;
  line_end();
  mbparsave();
  show_setting(line);
  return 1;
}

// DISABLE and ENABLE: the sysop's word, which also ends a closing by a full disk.
void set_box(bool disabled) {
  line_end();
  putf(disabled ? "Box disabled\n" : "Box enabled\n");
  cfg().disable = disabled ? 1 : 0;
  cfg().diskclosed = false;
  mbparsave();
}

bool sysop_fallback(char* line) { return sysopcmd(line) == 1; }

struct sysop_state_t {
  sysop_handler installed[sizeof kSysopKeywords / sizeof kSysopKeywords[0]] = {};
};
sysop_state_t g_sysop;

}  // namespace

bool register_sysop_command(const char* word, sysop_handler fn) {
  for (size_t i = 0; kSysopKeywords[i][0]; ++i) {
    if (strcmp(kSysopKeywords[i], word) == 0) {
      g_sysop.installed[i + 1] = fn;
      return true;
    }
  }
  return false;
}

int sysopcmd(char* line) {
  lastfunc("sysopcmd");
  while (*line == ' ') ++line;
  char* arg = line;
  int kw = keyword(kSysopKeywords, arg, 0);
  if (kw == 0) return setting_line(line);
  switch (kw) {
    case kDisable:
      // "disable 0" is the setting as init.vel writes it, not the command with a word after it.
      if (*arg) return setting_line(line);
      set_box(true);
      return 1;
    case kEnable:
      set_box(false);
      return 1;
    case kTnc:
      line_end();
      l2_tnccmd(arg);
      return 1;
    case kCfgflex:
      line_end();
      if (*arg && platform::exists("cfgflex.vel")) {
        putf("Flexnet configuration upload started.\n");
        t_fork(kForkSession | kForkBackground, 0, cfgflex, arg);
      } else {
        putf("Syntax: CFGFLEX <flexcall> (cfgflex.vel must exist)\n");
      }
      return 1;
    case kHold:
      line_end();
      mbchange(arg, 8, true);
      return 1;
    default:
      if (kw > 0 && size_t(kw) < sizeof g_sysop.installed / sizeof g_sysop.installed[0] &&
          g_sysop.installed[kw]) {
        line_end();
        g_sysop.installed[kw](arg);
        return 1;
      }
      return 0;
  }
}

const char* setuser_text(const char* line) {
  while (*line == ' ') ++line;
  if (keyword(kSysopKeywords, line, 0) != kSetuser) return nullptr;
  while (*line && *line != ' ') ++line;
  while (*line == ' ') ++line;
  return line;
}

void sysop_commands_install() {
  command_fallbacks_t fb = command_fallbacks();
  fb.sysop = sysop_fallback;
  set_command_fallbacks(fb);
}

}  // namespace velmora
