// The interpreter's information commands: VERSION, TIME and DATE, INFO, STATUS, WHOAMI,
// CMDLIST, CHECKCOUNT, SLEEP and AKTUELL.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/dialog.h"
#include "config/help.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/kernel_settings.h"
#include "kernel/output.h"
#include "kernel/start_options.h"
#include "kernel/task_memory.h"
#include "kernel/watchdog.h"
#include "link/l2.h"
#include "platform/fs.h"
#include "session/command.h"
#include "session/command_internal.h"
#include "session/forward_commands.h"
#include "session/logbook.h"
#include "session/session.h"
#include "session/session_task.h"
#include "store/board_index.h"
#include "session/store_commands.h"
#include "util/system.h"

namespace velmora {

namespace {

// Valid for 'A' to 'Z' only: 'A' gives 1, 'C' gives 4. A lower-case letter would shift by 32 or
// more, which is undefined for this type.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

// Switches to whole megabytes from 10000 kB on, rounding down: 9999 stays "9999 kB", 10000 becomes
// "9 MB".
std::string space_text(uint64_t kb) {
  char b[32];
  if (kb > 9999)
    snprintf(b, sizeof b, "%ld MB", long(kb / 1024));
  else
    snprintf(b, sizeof b, "%ld kB", long(kb));
  return b;
}

// A configured directory as shown: a relative one below the home, in lower case.
std::string shown_dir(const char* configured) {
  std::string home = start_options().home.empty() ? platform::current_dir() : start_options().home;
  // The trailing slash goes because the join below adds its own.
  if (!home.empty() && home.back() == '/') home.pop_back();
  std::string d(configured);
  // Only the configured part is lowered; the home directory keeps its case.
  for (auto& c : d) c = char(tolower(static_cast<unsigned char>(c)));
  // An empty setting stands for the home itself, which is how VERSION gets its VEL-Home line.
  if (d.empty()) return home;
  if (d[0] == '/') return d;
  return home + "/" + d;
}

// The labels passed in are padded to equal length so that the colons line up; a directory longer
// than 32 characters is not cut but pushes its colon to the right.
void path_line(const char* label, const std::string& dir) {
  putf("%s%-32s : %s", label, dir.c_str(), space_text(diskfree(dir.c_str(), 0)).c_str());
  putf("  (%s)\n", space_text(diskfree(dir.c_str(), 1)).c_str());
}

void cmd_version(char*, int) {
  putf("Date: %s\n", format_time(clock_now(), 12));
  putf("\nVelmora V1.06b53 (DOS)%s", cfg().callformat == 1 ? " (CB)" : "");
  putf("\nCompiled %s %s", __DATE__, __TIME__);
  putf(" with support for:\n");
  // The feature list, broken at the first blank at or after column 40.
  std::string features = "runutils userLT users4convert ";
  std::string out;
  size_t col = 0;
  for (char c : features) {
    out += c;
    col++;
    if (c == ' ' && col >= 40) {
      out += '\n';
      col = 0;
    }
  }
  putv(out);
  // Closes the last row only if it is still open, so a break on the final blank gives no empty
  // line. The present list is 30 characters long and never reaches the break.
  if (col) putc('\n');
  putf("Uptime: %s\n", format_duration(clock_now() - stopstate().starttime, 0));
  putf("%s\n", cpuinfo());
  putf("PR-Interface: ");
  l2_versionline();
  putf("Available Memory                            : %s kB\n", freemem());
  path_line("Info-Path: ", shown_dir(cfg().infopath));
  path_line("User-Path: ", shown_dir(cfg().userpath));
  path_line("VEL-Home:  ", shown_dir(""));
}

void cmd_time(char*, int) {
  vtime_t now = clock_now();
  putf("%s\n", format_time(now, 14));
  session_t* s = cur_session();
  // The table row asks for option parsing, so `opt` already belongs to this line. Without option A
  // the command ends after the one line.
  if (!(s->opt & bit('A'))) return;
  putf("\nLocal time:\n");
  putf(" ANSI: %ld s (1970-01-01)\n", long(now));
  std::string fname(time2fname(0));
  putf(" File: %s\n", fname.c_str());
  putf(" ISO : %s\n", format_time(now, 15));
  putf("\nTimezone:\n");
  int32_t off = zone_offset();
  // The offset is in seconds: 19800 prints as +05:30. The remainder has the sign of the offset,
  // hence the abs: -12600 gives -3 hours and a remainder of -1800, shown as -03:30.
  putf("TZ : UTC%+03d:%02d", int(off / 3600), int(std::abs(off % 3600) / 60));
  if (kernel_settings().summertime)
    putf(" (summer time autocorrection is activated if needed)\n");
  else
    putc('\n');
  putf("\nUTC:\n");
  // The clock value counts local time, so taking the offset away gives UTC.
  putf(" ANSI: %ld s (1970-01-01)\n", long(now - off));
  // The precision cuts the text to 19 characters, so that the z follows directly on the time.
  putf(" ISO : %-19.19sz\n", format_time(now - off, 15));
}

void cmd_info(char*, int) {
  const config_t& c = cfg();
  putf("Info for BBS %s [%s]\n", c.boxaddress, c.boxheader);
  user_t u;
  char call[8];
  // The buffer holds seven characters and the terminator; a longer configured call is cut before
  // the lookup.
  snprintf(call, sizeof call, "%s", c.sysopcall);
  const char* name = "";
  // `name` points into `u`, so `u` has to live until the line is printed. With no sysop call set
  // or no stored record the name stays empty.
  if (call[0] && loaduser(call, u, false)) name = u.name;
  putf("Sysop:       %s %s\n", c.sysopcall, name);
  putf("Logincall:   %s\n", c.mycall[0]);
  if (c.mycall[1][0]) putf("Forward:     %s\n", c.mycall[1]);
  putc('\n');
  readtext("info");
}

void cmd_status(char* args, int) {
  // Only the first letter counts, in either case, so "STATUS C" and "STATUS CPU" are the same. An
  // empty argument falls through to the syntax text.
  char letter = char(toupper(static_cast<unsigned char>(args[0])));
  switch (letter) {
    case 'C':
      cpustatus();
      return;
    case 'M':
      memlist(0);
      return;
    case 'O':
      filelist();
      return;
    case 'S':
      semalist();
      return;
    case 'F':
      forward_status_listing();
      return;
    case 'L':
      store_cmd_limits(nullptr, kCmdStatus);
      return;
    default:
      break;
  }
  putf(
      "Syntax: STATUS FORWARD\n        STATUS CPU\n        STATUS LIMITS\n        STATUS "
      "MEMORY\n        STATUS OPENFILES\n        STATUS SEMAPHORES\n");
}

void cmd_whoami(char*, int) {
  session_t* s = cur_session();
  putf("You are %s(%s).\n", s->user.name, s->call);
}

void cmd_cmdlist(char*, int) {
  const char* const* k = user_keywords();
  // The number shown is the keyword number, which is the array index plus one.
  for (int i = 0; k[i][0]; ++i) putf("(%2d) %s\n", i + 1, k[i]);
}

void cmd_checkcount(char*, int) {
  int64_t size = platform::file_size("check.vel");
  // A size of zero or less counts as no records, and the division drops an incomplete record at
  // the end.
  long n = size > 0 ? long(size / kIndexRecordSize) : 0;
  putv(msgf(64, n));
}

void cmd_sleep(char* args, int) {
  // Asking for a leading digit refuses an empty argument as well as a minus sign, so the value
  // below is not negative.
  if (!isdigit(static_cast<unsigned char>(args[0]))) {
    putf("Syntax: SLEEP <seconds>\n");
    return;
  }
  long secs = atol(args);
  // Capped at one hour before the multiplication, so the milliseconds stay at 3600000 or less and
  // fit a 32-bit long.
  if (secs > 3600) secs = 3600;
  // One kernel delay holds at most 65535 ms; longer sleeps are made of several.
  long ms_left = secs * 1000;
  // SLEEP 150 waits 60000, 60000 and 30000 ms. The stop request is looked at before each step, and
  // a wdelay result of 1 ends the sleep early.
  while (ms_left > 0 && !stopstate().stopreq) {
    unsigned step = unsigned(ms_left > 60000 ? 60000 : ms_left);
    if (wdelay(step) == 1) break;
    ms_left -= long(step);
  }
}

void cmd_aktuell(char*, int) { shownews(1); }

void cmd_help(char* args, int) {
  while (*args == ' ') ++args;
  // The text goes out piece by piece; the callback returns false once breakcheck reports a break,
  // telling helptopic that the user wants no more.
  helptopic(args, [](std::string_view text) {
    putv(text);
    return breakcheck() == 0;
  });
}

}  // namespace

// DATE, ? and MAN are not hooked here because their alias leads to TIME or HELP. The results are
// ignored, so a misspelt keyword would go unnoticed and leave its command without this handler.
void register_info_commands() {
  register_command_handler("VERSION", cmd_version);
  register_command_handler("TIME", cmd_time);
  register_command_handler("INFO", cmd_info);
  register_command_handler("STATUS", cmd_status);
  register_command_handler("WHOAMI", cmd_whoami);
  register_command_handler("CMDLIST", cmd_cmdlist);
  register_command_handler("CHECKCOUNT", cmd_checkcount);
  register_command_handler("SLEEP", cmd_sleep);
  register_command_handler("AKTUELL", cmd_aktuell);
  register_command_handler("HELP", cmd_help);
}

}  // namespace velmora
