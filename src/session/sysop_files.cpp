// The sysop's file commands: viewing, searching, receiving and changing files, a command's
// output into a file, commands from a file, batch jobs and operating-system commands. Every
// name is a path inside the home directory; an operating-system command runs by argument
// vector, never through a shell.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "session/command.h"
#include "session/command_internal.h"
#include "session/file_transfer.h"
#include "session/runutil.h"
#include "session/session.h"
#include "session/sysop_internal.h"
#include "util/callsign.h"
#include "util/fileops.h"
#include "util/options.h"
#include "util/pattern.h"
#include "util/words.h"

namespace velmora {

namespace {

// TAIL hands this to fio_send_text negated, to count from the end of the file, and BEGIN hands it
// over as it is, to count from the start.
constexpr int kTailBytes = 2000;
// Pause in milliseconds between two looks at a followed file.
constexpr unsigned kFollowMs = 349;

// Works on arg itself: callers go on to read their words from the same pointer, so this has to run
// before any word is taken. The letters end up in the session, where search_options and the
// command bodies look them up.
void read_options(char* arg) {
  optmasks_t m;
  getoptions(arg, m);
  session_t* s = cur_session();
  s->opt = m.on;
  s->optmask = m.keep;
}

// The option letters of a search: those given, with I (ignore case) unless switched off.
uint32_t search_options() {
  const session_t* s = cur_session();
  uint32_t o = s->opt;
  if (s->optmask & optbit('I')) o |= optbit('I');
  return o;
}

// The sink's callbacks carry no state of their own and fetch the session on each call. The stop
// callback is how an abort by the user ends a long search.
void grep_to_user(const char* file, const char* pattern) {
  grep_sink_t out;
  out.put = [](void*, const char* text) { putv(text); };
  out.stop = [](void*) { return cur_session()->abort != 0; };
  out.cannot_open = [](void*, const char* name) { putv(msgf(172, name)); };
  grepfile(file, pattern, search_options(), out);
}

// Shows what is added to the file from now on, until a stop request, the end of the session or a
// line of input.
void follow(const char* path) {
  guarded_file f(path, "lrt");
  if (!f) {
    putv(msgf(170, path));
    return;
  }
  fseek(f.get(), 0, SEEK_END);
  // New text must run through without a page prompt, which would hold up the loop.
  cur_session()->nopaging = 1;
  while (!stopstate().stopreq && !cur_session()->quit) {
    int c;
    bool any = false;
    while ((c = fgetc(f.get())) != EOF) {
      putc(c);
      any = true;
    }
    if (any) flushout();
    // The end-of-file mark of a stream is sticky; without clearing it, later reads could keep
    // returning EOF although the file has grown.
    clearerr(f.get());
    // Tested before and after the pause, so input that came during the output does not wait out
    // another interval.
    if (inputready()) break;
    wdelay(kFollowMs);
    if (inputready()) break;
  }
  char discard[84];
  // Takes the line that ended the loop out of the input, so that it is not run as the next
  // command.
  getline(discard, 80, true);
}

// True when output goes to a file, or when input comes from a file and output is not kDevNone. An
// import running with output kDevNone may therefore still start an EXPORT.
bool file_redirected() {
  const task_t* t = current().task;
  return t->outdev == kDevFile || (t->indev == kDevFile && t->outdev != kDevNone);
}

std::string two_words(char* arg, std::string& second) {
  std::string first;
  char* rest = sysop_word(arg, first, 49);
  sysop_word(rest, second, 49);
  return first;
}

// OMV and OCP: two names inside the home and the operation's result.
void two_file_command(char* arg, int (*op)(const char*, const char*), const char* name) {
  // The order of the declarators matters: to must be constructed before two_words receives it by
  // reference.
  std::string to, from = two_words(arg, to);
  // The tests short-circuit, so op runs after both names are known to be present and inside the
  // home. A missing second word arrives here as an empty string.
  bool ok = !from.empty() && !to.empty() && path_inside_home(from) && path_inside_home(to) &&
            op(from.c_str(), to.c_str()) == 0;
  putf("%s %s.\n", name, ok ? "ok" : "error");
}

}  // namespace

std::string sysop_path(const char* name, const char* what) {
  std::string p = name;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty()) return p;
  if (!path_inside_home(p)) {
    putf("%s: %s is not inside the home directory.\n", what, p.c_str());
    return {};
  }
  return p;
}

char* sysop_word(char* arg, std::string& out, size_t max) {
  std::string buf(max + 1, '\0');
  const char* rest = getword(arg, buf.data(), max);
  // Assigning through c_str() cuts the padding zeros, so size() and empty() describe the word and
  // not the buffer.
  out = buf.c_str();
  // Turns the const result of getword back into a pointer into the caller's writable line.
  return arg + (rest - arg);
}

void sysop_rtext(char* arg) {
  std::string p = sysop_path(arg, "RTEXT");
  if (p.empty()) return;
  if (!fio_send_text(p.c_str(), 0, false)) return;
  // Ctrl-Z marks the end of the text for the receiver; it is left out when sending failed.
  putc(26);
  putc('\n');
}

void sysop_wtext(char* arg) {
  std::string p = sysop_path(arg, "WTEXT");
  if (p.empty())
    putv(msgf(171));
  else
    fio_receive_text(p.c_str());
}

void sysop_rbin(char* arg) {
  std::string p = sysop_path(arg, "RBIN");
  if (p.empty())
    putv(msgf(171));
  else
    fio_send_binary(p.c_str(), false);
}

void sysop_wbin(char* arg) {
  std::string p = sysop_path(arg, "WBIN");
  if (p.empty())
    putv(msgf(171));
  else
    fio_receive_binary(p.c_str());
}

void sysop_tail(char* arg) {
  read_options(arg);
  while (*arg == ' ') ++arg;
  std::string p = sysop_path(arg, "TAIL");
  if (p.empty()) return;
  if (cur_session()->opt & optbit('F'))
    follow(p.c_str());
  else
    fio_send_text(p.c_str(), -kTailBytes, false);
}

void sysop_begin(char* arg) {
  std::string p = sysop_path(arg, "BEGIN");
  if (!p.empty()) fio_send_text(p.c_str(), kTailBytes, false);
}

void sysop_grep(char* arg) {
  read_options(arg);
  std::string pattern;
  char* rest = sysop_word(arg, pattern, 59);
  std::string p = sysop_path(rest, "GREP");
  // The pattern is the first word, up to 59 characters, and needs quotes if it contains blanks;
  // the remainder is the file name.
  if (pattern.empty() || p.empty()) return;
  grep_to_user(p.c_str(), pattern.c_str());
}

void sysop_slr(char* arg) {
  read_options(arg);
  while (*arg == ' ') ++arg;
  fileview("trace/syslog_r.vel", arg);
}

void sysop_clog(char* arg) {
  read_options(arg);
  while (*arg == ' ') ++arg;
  fileview("trace/cmdlog.vel", arg);
}

void sysop_tgrep(char* arg) {
  read_options(arg);
  if (!*arg) {
    putf("Syntax: TGREP [pattern] <fwd-bbs>\n");
    return;
  }
  std::string first;
  char* rest = sysop_word(arg, first, 59);
  // A single word is the partner and shows the whole trace; with two, the first is the pattern to
  // search for.
  std::string partner = *rest ? rest : first;
  char call[10] = {};
  snprintf(call, sizeof call, "%s", partner.c_str());
  // The length is tested on the full word because call has already cut it to 9 characters. The
  // call becomes part of a path that does not pass through sysop_path, so this test must come
  // before the path is built.
  if (partner.size() > 6 || !callok(call)) {
    putf("Syntax: TGREP [pattern] <fwd-bbs>\n");
    return;
  }
  std::string path = "trace/t_";
  for (const char* c = call; *c; ++c) path += char(tolower(static_cast<unsigned char>(*c)));
  path += ".vel";
  if (*rest)
    grep_to_user(path.c_str(), first.c_str());
  else
    fileview(path.c_str(), "");
}

void sysop_orm(char* arg) {
  std::string p = sysop_path(arg, "ORM");
  putf(!p.empty() && xunlink(p.c_str()) == 0 ? "rm ok.\n" : "rm error.\n");
}

void sysop_omv(char* arg) { two_file_command(arg, xrename, "mv"); }
void sysop_ocp(char* arg) { two_file_command(arg, copyfile, "cp"); }

void sysop_omd(char* arg) {
  slashes(arg);
  std::string p = sysop_path(arg, "OMD");
  putf(!p.empty() && xmkdir(p.c_str()) == 0 ? "md ok.\n" : "md error.\n");
}

void sysop_append(char* arg) {
  std::string text;
  char* rest = sysop_word(arg, text, 79);
  if (!*rest) {
    putf("Syntax: APPEND <textline> <filename>\n");
    return;
  }
  std::string p = sysop_path(rest, "APPEND");
  if (p.empty()) return;
  guarded_file f(p.c_str(), "sat");
  // One message covers both a failed open and a failed write.
  if (!f || fprintf(f.get(), "%s\n", text.c_str()) < 0) putv(msgf(170, p.c_str()));
}

void sysop_export(char* arg) {
  if (!*arg) {
    putf("Syntax: EXPORT <filename> <box-command>\n");
    return;
  }
  // A session has a single outfile and one pair of saved devices, which a nested export would
  // overwrite.
  if (file_redirected()) return;
  read_options(arg);
  const uint32_t o = cur_session()->opt;
  std::string name;
  char* command = sysop_word(arg, name, 49);
  std::string p = sysop_path(name.c_str(), "EXPORT");
  if (p.empty()) return;
  const bool append = o & optbit('A'), binary = o & optbit('B');
  // Options A and B together give "sab", neither gives "swt".
  const char* mode = append ? (binary ? "sab" : "sat") : (binary ? "swb" : "swt");
  FILE* f = s_fopen(p.c_str(), mode);
  if (!f) {
    putf("export: can't open %s\n", p.c_str());
    return;
  }
  s_fsetopt(f, kOptKillDelete);
  session_t* s = cur_session();
  task_t* t = current().task;
  // The file is in place before the output device is switched to it.
  s->outfile = f;
  s->inrestore = uint8_t(t->indev);
  s->outrestore = uint8_t(t->outdev);
  t->indev = kDevNone;
  t->outdev = kDevFile;
  s->nopaging = 1;
  if (o & optbit('U')) s->sysop = 0;
  if (*command) mbcommand(command, false);
  // Session and task are fetched again, not kept across the command that just ran.
  s = cur_session();
  t = current().task;
  s->sysop = 1;
  if (s->outfile) {
    // The option set for the duration of the command is taken off before the normal close.
    s_fsetopt(s->outfile, kOptNone);
    s_fclose(s->outfile);
    s->outfile = nullptr;
  }
  t->indev = s->inrestore;
  t->outdev = s->outrestore;
}

void sysop_import(char* arg) {
  lastfunc("sysimport");
  if (!*arg) {
    putf("Syntax: IMPORT <filename>\n");
    return;
  }
  task_t* t = current().task;
  // With a file already in use as input or output, the name goes to runbatch instead, cut at
  // ".imp": week.imp becomes week.
  if (t->indev == kDevFile || t->outdev == kDevFile) {
    std::string name = arg;
    if (size_t imp = name.find(".imp"); imp != std::string::npos) name.resize(imp);
    runbatch(name.data());
    return;
  }
  // The extension is added before the path check, so the check covers the final name.
  std::string p = sysop_path(defaultext(arg, "imp"), "IMPORT");
  if (p.empty()) return;
  // Text mode: an import file has DOS line ends, and a CR must not end up in a command.
  FILE* f = s_fopen(p.c_str(), "lrt");
  if (!f) {
    putf("import: file not found.\n");
    return;
  }
  session_t* s = cur_session();
  t = current().task;
  // The file stays open on return and belongs to the session; its lines are then read as the
  // task's input. The old device is kept in inrestore for when the import ends.
  s->infile = f;
  s->inrestore = uint8_t(t->indev);
  t->indev = kDevFile;
}

void sysop_batch(char* arg) { runbatch(arg); }

void sysop_oshell(char* arg) {
  std::vector<std::string> words;
  for (const char* p = arg; *p;) {
    char w[130];
    p = getword(p, w, sizeof w - 1);
    // An empty word ends the list, which also covers trailing blanks.
    if (!w[0]) break;
    words.emplace_back(w);
  }
  if (words.empty()) {
    putf("Syntax: OSHELL <program> [arguments]\n");
    return;
  }
  // The words arrive as separate arguments, so a * or | in them is plain text to the program.
  int code = run_captured(words, true, nullptr);
  if (code != 0) putf("exit code %d\n", code);
}

}  // namespace velmora
