// Sysop commands. The table holds all 52 keywords so that abbreviations pick the same command
// as on any station; only commands whose subsystems exist are carried out, the others answer
// as unknown words, so nothing pretends to work.
#include "session/sysop_commands.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/init_file.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "platform/fs.h"
#include "session/cfgflex.h"
#include "session/command.h"
#include "session/fileio.h"
#include "session/session.h"
#include "session/change.h"
#include "util/pattern.h"

namespace velmora {

namespace {

const char* const kSysopKeywords[] = {
    "CONNECT", "LOGIN",  "CALL",    "OSHELL", "TNC",     "W2",      "UWIN",   "TWIN",
    "RTEXT",   "CAT",    "RPRG",    "WTEXT",  "WPRG",    "RBIN",    "WBIN",   "SLR",
    "CLOG",    "REORG",  "LIFETIME", "MKBOARD", "RMBOARD", "MVBOARD", "SHUTDOWN", "NEW",
    "KILL",    "TEST",   "IMPORT",  "DISABLE", "ENABLE", "SETUSER", "BEACON", "GREP",
    "TGREP",   "TAIL",   "BEGIN",   "BATCH",  "EXPORT",  "PWGEN",   "POSTFWD", "MONITOR",
    "NOTE",    "MACRO",  "CFGFLEX", "ORM",    "OMV",     "OCP",     "OMD",    "APPEND",
    "HOLD",    "SETPW",  "YMBTEST", "SCMDLIST", ""};
static_assert(sizeof kSysopKeywords / sizeof kSysopKeywords[0] == 53);

enum : int {
  kTnc = 5,
  kRtext = 9,
  kCat = 10,
  kRprg = 11,
  kWtext = 12,
  kWprg = 13,
  kRbin = 14,
  kWbin = 15,
  kDisable = 28,
  kEnable = 29,
  kSetuser = 30,
  kTail = 34,
  kBegin = 35,
  kCfgflex = 43,
  kHold = 49,
};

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

// The file name of a transfer command: its first word.
std::string first_word(const char* arg) {
  while (*arg == ' ') ++arg;
  const char* end = arg;
  while (*end && *end != ' ') ++end;
  return std::string(arg, size_t(end - arg));
}

// RTEXT, CAT, BEGIN and TAIL: a text file to the user (limit as fio_setlimit takes it).
void send_text(const char* arg, int limit, bool eof_mark) {
  fileio_t f = fio_text();
  (void)fio_setname(f, first_word(arg).c_str());
  fio_setlimit(f, limit);
  if (fio_send(f) && eof_mark) putf("\x1a\n");
}

void transfer(bool binary, bool receive, const char* arg) {
  fileio_t f = binary ? fio_binary() : fio_text();
  (void)fio_setname(f, first_word(arg).c_str());
  if (receive)
    (void)fio_receive(f);
  else
    (void)fio_send(f);
}

// TAIL -F file: new characters of the file as they come, until the user types something.
void follow(const char* arg) {
  fileio_t f = fio_text();
  if (!fio_setname(f, first_word(arg).c_str()) || !f.exists) {
    (void)fio_send(f);  // says why
    return;
  }
  guarded_file in(f.path.c_str(), "srt");
  if (!in) return;
  fseek(in.get(), 0, SEEK_END);
  for (;;) {
    int c = fgetc(in.get());
    if (c != EOF) {
      putc(c);
      continue;
    }
    clearerr(in.get());
    flushout();
    wdelay(349);
    if (inputready()) break;
  }
}

void tail(const char* arg) {
  while (*arg == ' ') ++arg;
  if (*arg == '-') {
    bool f = false;
    for (; *arg && *arg != ' '; ++arg) f = f || toupper(static_cast<unsigned char>(*arg)) == 'F';
    if (f) return follow(arg);
  }
  send_text(arg, -kFioBeginLimit, false);
}

bool sysop_fallback(char* line) { return sysopcmd(line) == 1; }

}  // namespace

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
    case kRtext:
    case kCat:
      line_end();
      send_text(arg, 0, true);
      return 1;
    case kBegin:
      line_end();
      send_text(arg, kFioBeginLimit, false);
      return 1;
    case kTail:
      line_end();
      tail(arg);
      return 1;
    case kRprg:
    case kRbin:
    case kWtext:
    case kWprg:
    case kWbin:
      line_end();
      transfer(kw != kWtext, kw == kWtext || kw == kWprg || kw == kWbin, arg);
      return 1;
    default:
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
