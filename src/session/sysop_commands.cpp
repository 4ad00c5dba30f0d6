// Sysop commands: the 52 keywords as one table of handlers, in the order that decides which
// command an abbreviation picks; a line that is no sysop command is offered to the
// configuration. This file holds the commands on the station as a whole (stop, reload, tasks,
// boards, jobs); the file and user commands live beside it.
#include "session/sysop_commands.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/init_file.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_listings.h"
#include "forward/route_display.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "platform/fs.h"
#include "session/cfgflex.h"
#include "session/change.h"
#include "session/command.h"
#include "session/login.h"
#include "session/runutil.h"
#include "session/session.h"
#include "session/sysop_internal.h"
#include "session/task_listing.h"
#include "store/accept.h"
#include "store/board_tree.h"
#include "util/fileops.h"
#include "util/options.h"
#include "util/pattern.h"
#include "util/words.h"

namespace velmora {

namespace {

// Turns a typed line into a sysop action. sysopcmd looks the first word up in kCommands and runs
// the handler with the rest of the line, or passes the whole line to setting_line. Handlers leave
// parsed options in the session record, where has_opt reads them, and start long jobs as tasks of
// their own. Windows, reorganising, mail beacons and forwarding are reached through pointers in
// sysop_services, which are tested for null before use. sysop_commands_install must run once
// before the command interpreter can offer lines here.
sysop_services_t& windows() { return sysop_services(); }

void line_end() {
  const current_t& c = current();
  if (!c.user || c.user->lf != 6) putc('\n');
  putlinefeeds();
}

// Shows the lines of init.vel that set the key the sysop just changed.
void show_setting(const char* line) {
  // The caret ties the key to the start of a line, and copying stops at a blank or an equals sign:
  // "usrtimeout=30" searches for "^usrtimeout". At most 18 characters are taken, which leaves room
  // for the caret and the end mark.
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
  // The parser gets a writable copy, because the untouched line is needed again for show_setting.
  std::string copy = line;
  if (!mbinitbef(copy.data(), 0)) return 0;
  line_end();
  // Saving comes before showing, since show_setting reads the file and not the settings in memory.
  mbparsave();
  show_setting(line);
  return 1;
}

// DISABLE and ENABLE: the sysop's word, which also ends a closing by a full disk.
void set_box(bool disabled) {
  putf(disabled ? "Box disabled\n" : "Box enabled\n");
  cfg().disable = disabled ? 1 : 0;
  // Clearing this matters for DISABLE too: while it is set, access_allowed still lets forward
  // partners into a disabled box.
  cfg().diskclosed = false;
  mbparsave();
}

// Replaces the session's option bits with those in arg. It must run before has_opt, which would
// otherwise see the bits of an earlier command.
void read_options(char* arg) {
  optmasks_t m;
  getoptions(arg, m);
  session_t* s = cur_session();
  s->opt = m.on;
  s->optmask = m.keep;
}

bool has_opt(char letter) { return (cur_session()->opt & optbit(letter)) != 0; }

void cmd_connect(char* arg) { downlink(arg); }
void cmd_tnc(char* arg) { l2_tnccmd(arg); }

void no_screen() { putf("No screen to open a window on.\n"); }

// The window commands end with a message when their service is null. W2 and UWIN ask for the
// focus, TWIN does not.
void cmd_w2(char*) {
  if (!windows().second_console) return no_screen();
  t_fork(kForkSession | kForkWindow | kForkFocus, 0, windows().second_console, "Sysop");
}
void cmd_uwin(char*) {
  if (!windows().users) return no_screen();
  t_fork(kForkSession | kForkWindow | kForkFocus, 0, windows().users, "Users");
}
void cmd_twin(char* arg) {
  if (!windows().tasks) return no_screen();
  // The last argument of t_fork reaches the task's function, so the text typed after TWIN is
  // handed on to the new window.
  t_fork(kForkSession | kForkWindow, 0, windows().tasks, arg);
}

void cmd_reorg(char* arg) {
  if (!windows().reorg) {
    putv(msgf(81, "REORG"));
    return;
  }
  // A set lock ends the command at once instead of waiting, so the sysop's session is not held up.
  if (testlock("purgereorg")) {
    putf("PURGE/REORG semaphore set. Retry later!\n");
    return;
  }
  for (char* p = arg; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  putf("REORG invoked.\n");
  // Runs in the sysop's own task, unlike the jobs started with t_fork, so the session takes no
  // further command until it returns.
  windows().reorg(arg);
}

void show_lifetime(const board_t& b) {
  putf("Lifetime %s: %d (min=%d) days.\n", b.path, b.lifetime, b.minlife);
}

// Limits the value while it is still a long, so a huge number cannot wrap when narrowed: 0 becomes
// 1 and 5000 becomes 999.
int clamp_days(long v) { return v < 1 ? 1 : v > 999 ? 999 : int(v); }

// Without a number after the board name the command only shows the current values; with one it
// changes, saves and then shows them.
void cmd_lifetime(char* arg) {
  if (!*arg) {
    putf(
        "Syntax: LIFETIME <board> <days_maximum> [<days_minimum>]\n"
        "            (with 1 <= days_maximum/days_minimum <= 999)\n\n");
    return;
  }
  std::string name;
  char* rest = sysop_word(arg, name, 28);
  // The search uses an upper-case copy, while name keeps the sysop's spelling for the error
  // message.
  char probe[32];
  snprintf(probe, sizeof probe, "%s", name.c_str());
  for (char* p = probe; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  int i = findboard(probe, cur_session()->sysop != 0);
  // findboard counts from 1 and board_at from 0; zero or less means there is no such board.
  board_t* b = i > 0 ? board_at(i - 1) : nullptr;
  if (!b) {
    putf("Board %s not found.\n", name.c_str());
    return;
  }
  const char* p = rest;
  long max = nextnumber(p);
  if (max >= 0) {
    b->lifetime = uint16_t(clamp_days(max));
    // A new maximum resets the minimum to 1 unless a second number follows. "1200" alone therefore
    // gives 999 and 1.
    b->minlife = 1;
    long min = nextnumber(p);
    if (min >= 0) b->minlife = uint16_t(clamp_days(min));
    (void)mbtreesave();
  }
  show_lifetime(*b);
}

// Accepts the two names apart, joined as MAIN/SUB, or /SUB for a board at the top level.
void cmd_mkboard(char* arg) {
  std::string first, second;
  char* rest = sysop_word(arg, first, 28);
  sysop_word(rest, second, 18);
  char main[30] = {}, sub[30] = {};
  snprintf(main, sizeof main, "%s", first.c_str());
  snprintf(sub, sizeof sub, "%s", second.c_str());
  // A single word is split here: "TECH/RADIO" gives TECH and RADIO, "/NEWS" gives / and NEWS. A
  // lone slash is left unsplit and ends in the syntax message.
  if (!sub[0] && main[0] && main[1]) {
    if (main[0] == '/') {
      snprintf(sub, sizeof sub, "%s", main + 1);
      // Cut only after the copy above, which reads the name from this very place.
      main[1] = 0;
    } else if (char* slash = strchr(main + 1, '/')) {
      *slash = 0;
      snprintf(sub, sizeof sub, "%s", slash + 1);
    }
  }
  if (!main[0] || !sub[0]) {
    putf("Syntax: MKBOARD <mainboard> <subboard>\n");
    return;
  }
  static const char* const kAnswers[] = {"Board created.\n", "Main board not found.\n",
                                         "Too many boards.\n", "Boardname exists.\n",
                                         "Invalid Boardname.\n"};
  int r = mkboard(main, sub, false);
  // The result is the index of the answer; the range check keeps other values from reading past
  // the table.
  if (r >= 0 && r <= 4) putf("%s", kAnswers[r]);
}

void cmd_rmboard(char* arg) {
  if (!*arg) {
    putf("Syntax: RMBOARD <mainboard> <subboard>\n");
    return;
  }
  std::string path = arg;
  // Only the first blank turns into a slash. "TECH RADIO" becomes "TECH/RADIO", and "/ NEWS"
  // becomes "//NEWS", which the loop below reduces to "NEWS".
  if (size_t b = path.find(' '); b != std::string::npos) path[b] = '/';
  // A top-level board is "/" and its name: the tree names it without the slash.
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  static const char* const kAnswers[] = {"Board removed.\n", "Board not found.\n",
                                         "Board is not empty.\n"};
  int r = rmboard(path.c_str());
  if (r >= 0 && r <= 2) putf("%s", kAnswers[r]);
}

void cmd_mvboard(char* arg) {
  std::string oldb, sub, newb;
  char* p = sysop_word(arg, oldb, 18);
  p = sysop_word(p, sub, 18);
  sysop_word(p, newb, 18);
  if (oldb.empty() || sub.empty() || newb.empty()) {
    putf("Syntax: MVBOARD <oldboard> <subboard> <newboard>\n");
    return;
  }
  // Indexed by the result of mvboard; the empty entry keeps the last text at index 4, so result 3
  // prints nothing.
  static const char* const kAnswers[] = {"Board moved.\n", "New mainboard not found.\n",
                                         "Too many boards.\n", "", "Old board not found.\n"};
  int r = mvboard(oldb.c_str(), sub.c_str(), newb.c_str());
  if (r >= 0 && r <= 4) putf("%s", kAnswers[r]);
}

void cmd_shutdown(char* arg) {
  read_options(arg);
  // Static, so the text stays valid after this handler has returned, while the station is still
  // stopping.
  static char reason[40];
  snprintf(reason, sizeof reason, "shutdown by %s", cur_session()->call);
  // Set before stopreq, so that the wish to restart is already in place when the stop begins.
  if (has_opt('R')) stopstate().restart = true;
  stopreq(reason);
}

// Runs the reload steps in a fixed order. Option Q leaves out only the statistics; the steps
// before and after them still run.
void cmd_new(char* arg) {
  read_options(arg);
  mbinitread();
  initfwdlist();
  if (!has_opt('Q')) {
    putf("HADR Statistics:\n");
    fwd_sink out = [](std::string_view t) {
      putv(t);
      // Returning false tells the listing to end once the sysop has aborted the output.
      return !cur_session()->abort;
    };
    browse_hadr("", optbit('C') | optbit('F') | optbit('S'), out);
  }
  cvtload();
  runutils();
  msg_dealloc(true);
}

void cmd_kill(char* arg) {
  const char* p = arg;
  long id = nextnumber(p);
  // nextnumber gives a negative value when no number is left, so this catches a missing id as well
  // as 0.
  if (id <= 0) {
    putf("Syntax: KILL <task-id>\n");
    return;
  }
  // Each id is handled by itself: one that fails prints the message and the loop goes on. The
  // sysop's own task is sorted out before killtask is called.
  for (; id >= 0; id = nextnumber(p))
    if (id == t_tid() || !killtask(int(id), 0)) putf("kill: own task ID or task not found.\n");
}

void cmd_test(char* arg) {
  if (toupper(static_cast<unsigned char>(arg[0])) == 'S') trace(kTraceTaskEnd, "test", "abort");
}

void cmd_disable(char*) { set_box(true); }
void cmd_enable(char*) { set_box(false); }

// Without text a background task does the mail beacon. With text, arg is sent at once to each path
// listed in beacon.vel.
void cmd_beacon(char* arg) {
  if (!*arg) {
    if (!windows().mail_beacon) {
      putv(msgf(81, "BEACON"));
      return;
    }
    putf("Beacon processing started.\n");
    t_fork(kForkSession | kForkBackground, 0, windows().mail_beacon, "Beacon");
    return;
  }
  int sent = 0;
  guarded_file f("beacon.vel", "srt");
  std::string path;
  // A file that cannot be opened skips the loop, and the command reports 0 frames. Empty lines are
  // neither sent nor counted.
  while (f && read_line_bin(f.get(), path, 80)) {
    if (path.empty()) continue;
    l2_send_ui(path.c_str(), arg);
    ++sent;
  }
  putf("%d beacon frames sent.\n", sent);
}

void cmd_postfwd(char*) {
  if (!windows().postfwd) {
    putv(msgf(81, "POSTFWD"));
    return;
  }
  putf("POSTFWD invoked.\n");
  t_fork(kForkSession | kForkBackground, 0, windows().postfwd, "Postfwd");
}

void cmd_monitor(char* arg) {
  if (!*arg) {
    putf("Syntax: MONITOR [-iords] <task-id>\n");
    return;
  }
  read_options(arg);
  // Paging stays off for this command only, as commandloop sets nopaging back to 0 after each
  // line.
  cur_session()->nopaging = 1;
  const char* p = arg;
  long id = nextnumber(p);
  monitor(int(id), cur_session()->opt);
}

// The note goes through "%s" so that percent signs in it are not taken as conversions.
void cmd_note(char* arg) { trace(kTraceNote, "note", "%s", arg); }
// Keeps a keyword in the table without an action: the line counts as handled and is not tried as a
// setting.
void cmd_nothing(char*) {}

void cmd_cfgflex(char* arg) {
  // Both the call and the file are checked before the task starts, so either one missing gives the
  // same syntax line.
  if (*arg && platform::exists("cfgflex.vel")) {
    putf("Flexnet configuration upload started.\n");
    t_fork(kForkSession | kForkBackground, 0, cfgflex, arg);
  } else {
    putf("Syntax: CFGFLEX <flexcall> (cfgflex.vel must exist)\n");
  }
}

void cmd_hold(char* arg) { mbchange(arg, kChangeHold, true); }
void cmd_scmdlist(char*);

struct sysop_command_t {
  const char* keyword;
  sysop_handler run;  // nullptr: the command needs a part that is not built
};

// In this order: an abbreviation takes the first keyword that begins with it.
const sysop_command_t kCommands[] = {
    {"CONNECT", cmd_connect},   {"LOGIN", sysop_login},     {"CALL", sysop_call},
    {"OSHELL", sysop_oshell},   {"TNC", cmd_tnc},           {"W2", cmd_w2},
    {"UWIN", cmd_uwin},         {"TWIN", cmd_twin},         {"RTEXT", sysop_rtext},
    {"CAT", sysop_rtext},       {"RPRG", sysop_rbin},       {"WTEXT", sysop_wtext},
    {"WPRG", sysop_wbin},       {"RBIN", sysop_rbin},       {"WBIN", sysop_wbin},
    {"SLR", sysop_slr},         {"CLOG", sysop_clog},       {"REORG", cmd_reorg},
    {"LIFETIME", cmd_lifetime}, {"MKBOARD", cmd_mkboard},   {"RMBOARD", cmd_rmboard},
    {"MVBOARD", cmd_mvboard},   {"SHUTDOWN", cmd_shutdown}, {"NEW", cmd_new},
    {"KILL", cmd_kill},         {"TEST", cmd_test},         {"IMPORT", sysop_import},
    {"DISABLE", cmd_disable},   {"ENABLE", cmd_enable},     {"SETUSER", sysop_setuser},
    {"BEACON", cmd_beacon},     {"GREP", sysop_grep},       {"TGREP", sysop_tgrep},
    {"TAIL", sysop_tail},       {"BEGIN", sysop_begin},     {"BATCH", sysop_batch},
    {"EXPORT", sysop_export},   {"PWGEN", sysop_pwgen},     {"POSTFWD", cmd_postfwd},
    {"MONITOR", cmd_monitor},   {"NOTE", cmd_note},         {"MACRO", cmd_nothing},
    {"CFGFLEX", cmd_cfgflex},   {"ORM", sysop_orm},         {"OMV", sysop_omv},
    {"OCP", sysop_ocp},         {"OMD", sysop_omd},         {"APPEND", sysop_append},
    {"HOLD", cmd_hold},         {"SETPW", sysop_setpw},     {"YMBTEST", cmd_nothing},
    {"SCMDLIST", cmd_scmdlist},
};
constexpr int kCommandCount = int(sizeof kCommands / sizeof kCommands[0]);
// Stops the build when an entry is added or removed, as a reminder to check the positions below.
// It does not notice a change of order.
static_assert(kCommandCount == 52);
// Positions in kCommands counted from 1, as keyword returns them. Moving entries ahead of these
// two means changing the numbers.
constexpr int kDisable = 28, kSetuser = 30;

// Built from kCommands on the first call and then kept, so the two lists cannot drift apart. The
// extra empty string marks the end for keyword.
const char* const* keywords() {
  static const auto words = [] {
    std::array<const char*, kCommandCount + 1> w{};
    for (int i = 0; i < kCommandCount; ++i) w[size_t(i)] = kCommands[i].keyword;
    w.back() = "";
    return w;
  }();
  return words.data();
}

void cmd_scmdlist(char*) {
  for (int i = 0; i < kCommandCount; ++i) putf("(%02d) %s\n", i + 1, kCommands[i].keyword);
}

bool sysop_fallback(char* line) { return sysopcmd(line) == 1; }

}  // namespace

// Returns 1 when the line was handled as a command or setting, otherwise 0, so that the caller can
// treat it as something else.
int sysopcmd(char* line) {
  lastfunc("sysopcmd");
  while (*line == ' ') ++line;
  // arg moves on to the text after the keyword, while line keeps the start, because setting_line
  // needs the key as well.
  char* arg = line;
  int kw = keyword(keywords(), arg, 0);
  if (kw == 0) return setting_line(line);
  // "disable 0" is the setting as init.vel writes it, not the command with a word after it.
  if (kw == kDisable && *arg) return setting_line(line);
  // keyword counts from 1: "di" finds DISABLE at 28, which is kCommands[27].
  const sysop_command_t& c = kCommands[kw - 1];
  // Tested before line_end, so that a command without a handler prints nothing.
  if (!c.run) return 0;
  line_end();
  c.run(arg);
  return 1;
}

// Returns the place in line where the text after SETUSER begins, or nullptr for another command.
// SETUSER with nothing behind it gives an empty string, not nullptr.
const char* setuser_text(const char* line) {
  while (*line == ' ') ++line;
  if (keyword(keywords(), line, 0) != kSetuser) return nullptr;
  while (*line && *line != ' ') ++line;
  while (*line == ' ') ++line;
  return line;
}

// One object for the whole program, returned by reference: a service entered here is seen by the
// handlers at the next command.
sysop_services_t& sysop_services() {
  static sysop_services_t s;
  return s;
}

void sysop_commands_install() {
  // Starts from the current set and changes one member, so fallbacks installed by others are kept.
  command_fallbacks_t fb = command_fallbacks();
  fb.sysop = sysop_fallback;
  set_command_fallbacks(fb);
}

}  // namespace velmora
