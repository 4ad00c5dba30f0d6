// External programs of runutil.vel and batch jobs. A program is started directly with an
// argument vector (the user's arguments are separate words, never text for a shell) and the
// session waits for it in steps, so the other tasks keep running. Each run has its own run
// data file, named to the program in the environment variable VELMORA_RUNDAT.
#include "session/runutil.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "session/command.h"
#include "session/file_transfer.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/sysop_internal.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/options.h"
#include "util/pattern.h"
#include "util/words.h"

namespace velmora {

namespace {

// A program may run as long as the watchdog's long mode allows; then it is ended.
constexpr int64_t kProgramLimitMs = 30LL * 60 * 1000;
// Pause between two polls in wait_program, so the end of a program is noticed up to about 100 ms
// late.
constexpr unsigned kPollMs = 100;
// Caps both the argument text execrunutil keeps and a single word in add_arguments; sharing one
// limit means that even 129 characters without a blank fit into one word buffer.
constexpr size_t kArgsMax = 129;

struct runutil_state_t {
  std::vector<runutil_t> table;
};
runutil_state_t& rs() {
  static runutil_state_t s;
  return s;
}

// An empty name counts as not existing, so after_run can test each output name even when none was
// allotted.
bool platform_exists(const std::string& path) {
  return !path.empty() && regfiletime(path.c_str()) != 0;
}

bool flag(const runutil_t& e, char letter) { return (e.flags & optbit(letter)) != 0; }

// Ends the child when the waiting task is killed during its wait.
struct child_guard {
  long pid;
  bool done = false;
  // Also runs on the return after the time limit, where done is still false. Once poll_process has
  // reported an end or an error, done keeps a process number that may already belong to another
  // program from being killed.
  ~child_guard() {
    if (!done && pid >= 0) platform::kill_process(pid);
  }
};

// execrunutil takes several names in a row and relies on each call to yield a different one.
std::string temp_name() {
  std::string n = "temp/" + std::string(time2fname(0));
  for (char& c : n) c = char(tolower(static_cast<unsigned char>(c)));
  return n;
}

// The six output names, in the order of the run data.
struct run_files_t {
  std::string text, binary, autobin, yapp, import, usercmd, rundat;
};

// Needs a running session. The first line gives values by position, so their order is fixed; the
// lines after it repeat them under keywords and add the output names. When the file cannot be
// opened, the program is still started, with the variable naming a file that was not written.
void write_rundat(const run_files_t& f, const char* cmdline) {
  guarded_file out(f.rundat.c_str(), "swt");
  if (!out) return;
  const session_t* s = cur_session();
  const user_t& u = s->user;
  FILE* o = out.get();
  fprintf(o, "%s %s %s %s %d %d %d %d %s\n", u.call, u.mybbs, u.name, u.speech, s->pwok, s->sysop,
          int(u.status), int(u.helplevel), s->uplink);
  fprintf(o, "call       %s\nmybbs      %s\nname       %s\nlanguage   %s\n", u.call, u.mybbs,
          u.name, u.speech);
  fprintf(o, "password   %d\nsysop      %d\nstatus     %d\nhelplevel  %d\n", s->pwok, s->sysop,
          int(u.status), int(u.helplevel));
  fprintf(o, "digi       %s\n", current().task->downlink);
  fprintf(o, "txt_output %s\nbin_output %s\nimp_output %s\nuser_imp   %s\n", f.text.c_str(),
          f.binary.c_str(), f.import.c_str(), f.usercmd.c_str());
  fprintf(o, "cmdline    %s\nlogin_time %ld\nboard      %s\n", cmdline, long(s->logintime),
          s->curboard);
  fprintf(o, "abinoutput %s\nyappoutput %s\n", f.autobin.c_str(), f.yapp.c_str());
}

// An output of length 0 is not sent, only removed.
void send_and_delete_text(const std::string& path) {
  if (filesize(path.c_str()) > 0)
    fio_send_text(path.c_str(), 0, true);
  else
    (void)xunlink(path.c_str());
}

void send_binary(const std::string& path) {
  {
    // The inner block closes the file before it is removed.
    guarded_file f(path.c_str(), "lrb");
    // An int, so that the byte 0xFF stays distinct from EOF and does not end the transfer early.
    int c;
    while (f && (c = fgetc(f.get())) != EOF) rawputc(c);
  }
  (void)xunlink(path.c_str());
}

// The user's arguments as words: cut at the first '|', '>' and '<'.
void add_arguments(std::vector<std::string>& argv, std::string args) {
  // Cutting at each character in turn leaves the text before the earliest of them: "a b >c|d"
  // becomes "a b >c", then "a b ", which gives the words a and b.
  for (char stop : {'|', '>', '<'})
    if (size_t p = args.find(stop); p != std::string::npos) args.resize(p);
  for (const char* p = args.c_str(); *p;) {
    char w[kArgsMax + 1];
    p = getword_plain(p, w, kArgsMax);
    if (w[0]) argv.emplace_back(w);
  }
}

// The word must be in upper case, as the table is. With cmdword TEST and minlen 2, the words TE,
// TES and TEST match, T and TESTS do not. The first match in file order wins, and the pointer
// holds only until runutils() refills the table.
const runutil_t* find_entry(const char* word) {
  size_t len = strlen(word);
  for (const runutil_t& e : rs().table)
    if (len >= e.minlen && strncmp(e.cmdword, word, len) == 0 && len <= strlen(e.cmdword))
      return &e;
  return nullptr;
}

void after_run(const runutil_t& e, const run_files_t& f) {
  // With Q and without D, execrunutil allotted no names, so there is nothing to collect.
  if (flag(e, 'Q') && !flag(e, 'D')) return;
  if (platform_exists(f.text)) send_and_delete_text(f.text);
  if (platform_exists(f.binary)) send_binary(f.binary);
  if (platform_exists(f.autobin)) fio_send_binary(f.autobin.c_str(), true);
  if (platform_exists(f.yapp)) (void)xunlink(f.yapp.c_str());
  task_t* t = current().task;
  // In these cases the session's input stays as it is and the command file is not started.
  const bool redirected = t->outdev == kDevFile || (t->indev == kDevFile && t->outdev != kDevNone);
  if (!redirected && platform_exists(f.usercmd)) {
    if (FILE* in = s_fopen(f.usercmd.c_str(), "lrt")) {
      // The commands are read after this function has returned, so the removal of the file is tied
      // to its closing.
      s_fsetopt(in, kOptCloseDelete);
      session_t* s = cur_session();
      s->infile = in;
      // The old input device has to be saved before the next line replaces it.
      s->inrestore = uint8_t(t->indev);
      t->indev = kDevFile;
    }
  }
  if (platform_exists(f.import))
    t_fork(kForkSession | kForkBackground, 0, mbimport, f.import.c_str());
  (void)xunlink(f.rundat.c_str());
}

}  // namespace

// A line starting "te*st prog" gives cmdword TEST, minlen 2 and program prog; then come the
// options, and what is left is the description.
void runutil_parse(char* line, runutil_t& out) {
  runutil_t e;
  rtrim(line);
  char* p = line;
  size_t n = 0;
  int star = -1;
  for (; *p && *p != ' '; ++p) {
    if (*p == '*') {
      // Only the first star counts; it marks how many letters must be typed.
      if (star < 0) star = int(n);
      continue;
    }
    if (n < sizeof e.cmdword - 1) e.cmdword[n++] = char(toupper(static_cast<unsigned char>(*p)));
  }
  // Without a star, or with one in front of the first letter, the whole word must be typed.
  e.minlen = uint16_t(star > 0 ? star : int(n));
  while (*p == ' ') ++p;
  const char* after = getword(p, e.program, sizeof e.program - 1);
  // The same position as after, but in the writable line, because getoptions gets it as changeable
  // text.
  char* rest = p + (after - p);
  optmasks_t m;
  getoptions(rest, m);
  e.flags = m.on;
  while (*rest == ' ') ++rest;
  snprintf(e.descr, sizeof e.descr, "%s", rest);
  out = e;
}

void runutils() {
  guarded_file f("runutil.vel", "srt");
  // Cleared before the file is checked, so a missing runutil.vel leaves no programs active.
  rs().table.clear();
  if (!f) return;
  std::string line;
  while (read_line_bin(f.get(), line, 253)) {
    if (!line.empty() && line[0] == ';') continue;
    runutil_t e;
    runutil_parse(line.data(), e);
    rs().table.push_back(e);
  }
  trace(kTraceRoutine, "runutils", "%d runutils activated", int(rs().table.size()));
  const session_t* s = cur_session();
  // At start-up there may be no session to tell; the trace line above is written regardless.
  if (s && s->call[0] && !rs().table.empty()) putf("%d runutils.\n", int(rs().table.size()));
}

const std::vector<runutil_t>& runutil_table() { return rs().table; }

// Cuts and capitalises the word as execrunutil does, so both find the same entry.
bool runutil_for_tell(const char* line) {
  char word[12] = {};
  getword(line, word, 11);
  for (char* c = word; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
  const runutil_t* e = word[0] ? find_entry(word) : nullptr;
  return e && flag(*e, 'I') && !flag(*e, 'S');
}

void listrunutils(char* args) {
  const auto& t = rs().table;
  if (t.empty()) {
    putf("No runutils active.\n");
    return;
  }
  optmasks_t m;
  getoptions(args, m);
  const bool lng = m.on & optbit('L'), sys = m.on & optbit('S'), only_i = m.on & optbit('I');
  putf("%-14s", "Command");
  if (lng) putf(" %-19s ASFQCIPDT", "External program");
  putc('\n');
  for (const runutil_t& e : t) {
    if ((flag(e, 'S') && !sys) || (only_i && !flag(e, 'I'))) continue;
    std::string word = e.cmdword;
    // TEST with minlen 2 is shown as TE(ST).
    if (e.minlen < word.size()) word = word.substr(0, e.minlen) + "(" + word.substr(e.minlen) + ")";
    putf("%-14s ", word.c_str());
    if (lng) {
      putf("%-19s ", e.program);
      // The letters must keep the order of those in the heading, or the digits stand under the
      // wrong option.
      for (char c : std::string("ASFQCIPDT")) putc(flag(e, c) ? '1' : '0');
    }
    putf("  %s\n", e.descr);
  }
  putf("%d runutils active\n", int(t.size()));
}

int execrunutil(char* line) {
  if (rs().table.empty()) return 0;
  char word[12] = {};
  const char* after = getword(line, word, 11);
  std::string args = after;
  if (args.size() > kArgsMax) args.resize(kArgsMax);
  if (!word[0]) return 0;
  for (char* c = word; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
  const runutil_t* found = find_entry(word);
  if (!found) return 0;
  const runutil_t e = *found;  // NEW may replace the table while the program runs
  session_t* s = cur_session();
  // Nobody but a sysop gets past this line; a 0 from jobcheck leaves the line untaken, as if the
  // word were unknown.
  if (flag(e, 'S') && !s->sysop) return jobcheck(kJobTell);
  if (!flag(e, 'I') && jobcheck(kJobTell)) return 1;
  // Without a password check or sysop rights the line counts as not taken, and no message is given
  // here.
  if (flag(e, 'P') && !s->pwok && !s->sysop) return 0;
  run_files_t f;
  if (!flag(e, 'Q') || flag(e, 'D')) {
    f.text = temp_name();
    f.binary = temp_name();
    f.autobin = temp_name();
    f.yapp = temp_name();
    f.import = temp_name();
    f.usercmd = temp_name();
  }
  std::vector<std::string> argv{e.program};
  std::string cmdline = e.program;
  if (!flag(e, 'C')) {
    add_arguments(argv, args);
    // Keeps the text as typed, including what add_arguments cuts off; it goes only into the run
    // data.
    cmdline += " " + args;
  }
  std::string env;
  if (!flag(e, 'Q')) {
    f.rundat = temp_name() + ".dat";
    write_rundat(f, cmdline.c_str());
    env = "VELMORA_RUNDAT=" + f.rundat;
  }
  putc('\n');
  lastcmd(e.cmdword);
  // Standard output and error reach the user inside this call, before after_run sends the files
  // the program wrote by name.
  int code = run_captured(argv, false, env.empty() ? nullptr : env.c_str());
  (void)code;
  after_run(e, f);
  return 1;
}

int run_program_to(const std::vector<std::string>& argv, bool search, const char* out_path,
                   const char* err_path, const char* env) {
  std::vector<const char*> a;
  // These pointers refer to the strings in argv, which must stay unchanged until the program is
  // started; argv must not be empty, since argv[0] names the program.
  for (const auto& w : argv) a.push_back(w.c_str());
  a.push_back(nullptr);
  const long pid = platform::spawn_process_to(a.data(), out_path, err_path, search, env);
  if (pid < 0) {
    trace(kTraceError, "dosshell", "%s cannot be started", argv[0].c_str());
    return -1;
  }
  return wait_program(pid, kProgramLimitMs, "dosshell", argv[0].c_str());
}

int wait_program(long pid, int64_t limit_ms, const char* tag, const char* name) {
  child_guard child{pid};
  // The program runs in real time, also when the mailbox's own clock is a virtual one.
  const int64_t start = platform::system_clock_source().monotonic_ms();
  for (;;) {
    int code = 0;
    int r = platform::poll_process(child.pid, code);
    if (r != 0) {
      child.done = true;
      return r < 0 ? -1 : code;
    }
    // Checked after the poll, so a program that ended during the last pause still returns its exit
    // code. With the limit of 1,800,000 ms and pauses of 100 ms this makes at most about 18,000
    // rounds.
    if (platform::system_clock_source().monotonic_ms() - start >= limit_ms) {
      trace(kTraceError, tag, "%s overran, ended", name);
      return -1;  // the guard ends it
    }
    wdelay(kPollMs);
  }
}

int run_captured(const std::vector<std::string>& argv, bool search, const char* env) {
  const std::string out = temp_name(), err = temp_name();
  int code = run_program_to(argv, search, out.c_str(), err.c_str(), env);
  // Sent even when the run failed, so the user sees what was written before a time-out.
  send_and_delete_text(out);
  send_and_delete_text(err);
  return code;
}

void runbatch(char* name) {
  // Changes the caller's buffer: "Backup.bat" becomes "Backup", and the files are then backup.bat
  // and backup.imp.
  if (char* dot = strchr(name, '.')) *dot = 0;
  std::string base = name;
  // Names on disk are lower case; a crontab word or a sysop's name may come in capitals.
  for (char& c : base) c = char(tolower(static_cast<unsigned char>(c)));
  // An empty name, one over 46 characters, one with a blank or one leading out of the home
  // directory is dropped without a message.
  if (base.empty() || base.size() > 46 || !path_inside_home(base) ||
      base.find(' ') != std::string::npos)
    return;
  const std::string bat = base + ".bat", imp = base + ".imp";
  if (platform_exists(bat)) {
    trace(kTraceRoutine, "runbatch", "%s", bat.c_str());
    // Through the shell as a script file, so that it needs no execute bit; its input and
    // output are set here, never by a command line.
    std::vector<std::string> argv{"/bin/sh", "./" + bat};
    (void)run_program_to(argv, false, (base + ".out").c_str(), (base + ".err").c_str(), nullptr);
  }
  // Looked up only after the batch has ended, so a file it has just written is imported; one that
  // exists without a batch file is imported too.
  if (platform_exists(imp)) t_fork(kForkSession | kForkBackground, 0, mbimport, imp.c_str());
}

void runutil_install() {
  register_command_handler("RUNUTILS", [](char* args, int) { listrunutils(args); });
  // Starts from the fallbacks already set, so that the others survive when this one is replaced.
  command_fallbacks_t fb = command_fallbacks();
  fb.runutil = [](char* line) { return execrunutil(line) == 1; };
  set_command_fallbacks(fb);
  runutils();
}

}  // namespace velmora
