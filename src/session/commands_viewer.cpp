// The file viewers of the interpreter (CRONTAB, SLOG, PWLOG ... WLOG, PARAMETER): matching
// lines of a station file, or its last 2500 bytes.
#include <cctype>
#include <cstring>
#include <string>

#include "config/dialog.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "platform/fs.h"
#include "session/command.h"
#include "session/command_internal.h"
#include "session/session.h"
#include "session/session_task.h"

namespace velmora {

namespace {

constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }
constexpr long kTailBytes = 2500;

bool line_matches(const char* line, const char* pattern, bool ignore_case) {
  if (!ignore_case) return strstr(line, pattern) != nullptr;
  return stristr(line, pattern) != nullptr;
}

}  // namespace

// Shows the lines of `file` that contain `pattern`, or without a pattern its last 2500 bytes
// from the first line that begins within them; message 170 when the file cannot be opened.
void fileview(const char* file, const char* pattern) {
  lastfunc("fileview");
  session_t* s = cur_session();
  bool ignore_case = s ? (s->optmask & bit('I')) != 0 : true;
  guarded_file f(file, "srt");
  if (!f) {
    putv(msgf(170, file));
    return;
  }
  char line[260];
  if (*pattern) {
    while (fgets(line, sizeof line, f.get())) {
      if (line_matches(line, pattern, ignore_case)) putv(line);
      if (breakcheck()) return;
    }
    return;
  }
  fseek(f.get(), 0, SEEK_END);
  long size = ftell(f.get());
  if (size > kTailBytes) {
    fseek(f.get(), size - kTailBytes, SEEK_SET);
    // Begin at the first whole line.
    int c;
    while ((c = fgetc(f.get())) != EOF && c != '\n') {
    }
  } else {
    fseek(f.get(), 0, SEEK_SET);
  }
  while (fgets(line, sizeof line, f.get())) {
    putv(line);
    if (breakcheck()) return;
  }
}

namespace {

const char* viewer_file(int n) {
  switch (n) {
    case 68:
      return "convat.vel";
    case 69:
      return "reject.vel";
    case 70:
      return "convert.vel";
    case 75:
      return "trace/syslog.vel";
    case 76:
      return "trace/swap.vel";
    case 77:
      return "trace/eraselog.vel";
    case 78:
      return "trace/unknown.vel";
    case 85:
      return "trace/pwlog.vel";
    case 87:
      return "trace/sfhold.vel";
    case 89:
      return "trace/rejlog.vel";
    default:
      return nullptr;
  }
}

void cmd_viewer(char* args, int n) {
  const char* file = viewer_file(n);
  if (!file) return;
  // The password log names who changed a password and its length: not for every user.
  session_t* s = cur_session();
  if (n == kCmdPwlog && (!s || !s->sysop)) {
    putf("Sysop only.\n");
    return;
  }
  while (*args == ' ') ++args;
  fileview(file, args);
}

void cmd_wlog(char* args, int) {
  char call[10] = {};
  for (size_t i = 0; args[i] && args[i] != ' ' && i < 9; ++i) call[i] = args[i];
  if (strlen(call) > 6 || !callok(call)) return;
  std::string path = "fwd/wlog/r_";
  for (const char* p = call; *p; ++p) path += char(tolower(static_cast<unsigned char>(*p)));
  path += ".vel";
  fileview(path.c_str(), "");
}

// The listing of CRONTAB: crontab.vel through the file viewer, with the viewer's arguments.
// What the command says when there is nothing to list stays with the command.
void crontab_listing(char* args) {
  while (*args == ' ') ++args;
  fileview("crontab.vel", args);
}

void cmd_crontab(char* args, int) { crontab_listing(args); }

void cmd_parameter(char* args, int) {
  while (*args == ' ') ++args;
  fileview("init.vel", args);
}

}  // namespace

void register_viewer_commands() {
  register_command_handler("CRONTAB", cmd_crontab);
  for (const char* k : {"CONVAT", "REJECT", "CONVERT", "SLOG", "SWAPLOG", "ERLOG", "UNKNOWN",
                        "PWLOG", "SFHOLD", "RLOG"})
    register_command_handler(k, cmd_viewer);
  register_command_handler("WLOG", cmd_wlog);
  register_command_handler("PARAMETER", cmd_parameter);
}

void register_own_commands() {
  static bool done = false;
  if (!done) {
    done = true;
    register_info_commands();
    register_session_commands();
    register_viewer_commands();
    register_part_commands();
  }
}

void session_commands_install() { register_own_commands(); }

}  // namespace velmora
