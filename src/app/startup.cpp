// Program entry and the mailbox start. The home directory becomes the working directory, so
// every file name of the mailbox is relative to it.
#include "app/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "config/config.h"
#include "config/init_file.h"
#include "config/station.h"
#include "db/bid_db.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "desktop/desktop.h"
#include "forward/forward_install.h"
#include "kernel/clock.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "platform/events.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "sched/crond.h"
#include "sched/purge.h"
#include "session/forward_commands.h"
#include "session/home_mailbox.h"
#include "store/accept.h"
#include "store/board_tree.h"
#include "util/system.h"

namespace velmora {

namespace {

start_options_t& opts() { return start_options_mut(); }

const char* const kBanner = "Velmora Packet-Radio Mailbox V1.06b53  ";

void usage(const char* prog) {
  printf("\n%s [/C] [/M] [/F]\n", prog);
  printf(
      " /C  use only 25 display lines (no VGA screen)\n /M  use monochrome color set (for LCD "
      "display)\n /N  do not write into video memory\n /F  shows maximum of accessible file "
      "handles\nNote: FLEXNET.EXE must be resident for packet-radio usage.\n");
  // The options of this build, below the text of the DOS program.
  printf(
      "\n%s [--home DIR] [--demo] [/C] [/M] [/N] [/F]\n"
      " --home DIR  the station's home directory (else $VELMORA_HOME, else the directory\n"
      "             of the program)\n"
      " --demo      a new home gets a demo station that runs at once\n"
      " --help      this text\n"
      " --version   the version of the program\n",
      prog);
}

// Opens "$$n.$$$" files until the system refuses one, then removes them again.
void filehandle_test() {
  std::vector<FILE*> files;
  std::vector<std::string> names;
  for (int n = 0; n < 100; ++n) {
    char name[20];
    snprintf(name, sizeof name, "$$%d.$$$", n);
    FILE* f = platform::open_stream(name, "wb");
    if (!f) break;
    files.push_back(f);
    names.emplace_back(name);
  }
  printf("FILES=%d\n", int(files.size()));
  for (size_t i = files.size(); i-- > 0;) {
    fclose(files[i]);
    platform::remove_file(names[i].c_str());
  }
}

void exit_handler() {
  fflush(stdout);
  const stop_state_t& st = stopstate();
  if (st.fatalmsg[0])
    fprintf(stderr, "\a\n>>> unrecoverable error condition:\n    %s\n", st.fatalmsg);
}

std::string dirpart(const std::string& path) {
  std::string p = path;
  for (auto& c : p)
    if (c == '\\') c = '/';
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

constexpr const char* kHomeLockFile = "velmora.lck";

void report_lock_failure(const platform::exclusive_lock& lock, const std::string& home) {
  if (lock.status() == platform::exclusive_lock::state::busy) {
    std::string who = lock.holder().empty() ? "" : " (process " + lock.holder() + ")";
    fprintf(stderr, "velmora: home directory %s is already in use by another station%s\n",
            home.c_str(), who.c_str());
  } else {
    fprintf(stderr, "velmora: cannot lock %s in %s: %s\n", kHomeLockFile, home.c_str(),
            platform::error_text(lock.error()));
  }
}

}  // namespace

void mkworkdirs() {
  for (const char* d :
       {"log", "trace", "temp", "fwd", "fwd/export", "fwd/import", "msg", "fwd/fbb", "fwd/wlog"}) {
    platform::make_dir(d);  // an existing directory is fine
  }
}

void emptytempdir() {
  lastfunc("emptytempdir");
  platform::make_dir("temp");
  std::vector<std::string> entries;
  platform::list_dir("temp", entries);
  bool cleaned = false;
  for (const auto& e : entries) {
    std::string path = "temp/" + e;
    if (platform::remove_file(path.c_str()) == 0) cleaned = true;
  }
  if (cleaned) trace(kTraceNote, "emptytempdir", "Cleaned temp directory");
  platform::make_dir("temp");
}

void mbmainbegin() {
  lastfunc("mbmainbegin");
  trace(kTraceNote, "Start", "V1.06b53 DOS mem %skB hd %ldMB", freemem(),
        long(diskfree(".", 0) / 1024));
  emptytempdir();
  t_fork(0, 0, logind, "logind");
  // The station files a new home lacks, then the configuration defaults and files.
  station_prepare(opts().demo);
  // A database reorganisation that a kill interrupted is finished or dropped first.
  userrecover();
  hadrrecover();
  userinit();
  mbinitread();
  if (opts().demo) {
    home_mailbox_default(cfg().sysopcall, cfg().boxaddress);
    station_greeting();
  } else {
    station_setup_hint();
  }
  // A reorganisation or purge that a kill interrupted is finished or undone first.
  bidrecover();
  bidinit();
  readtree(inforoot());
  purge_recover();
  install_mailbox_services();
  forward_requeue_interrupted();
  cvtload();
  stopstate().starttime = clock_now();
  // Last: its t_fork switches tasks, and the start must count as finished by then.
  sched_start();
}

int velmora_main(int argc, char** argv) {
  lastfunc("main");
  platform::open_missing_std_handles();
  printf("%s\n", kBanner);
  auto& o = opts();
  std::vector<const char*> dos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      o.home = argv[++i];
    } else if (a.rfind("--home=", 0) == 0) {
      o.home = a.substr(7);
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--version") {
      printf("velmora %s, compiled %s %s\n", kVersion, __DATE__, __TIME__);
      return 0;
    } else {
      dos.push_back(argv[i]);
    }
  }
  // The DOS options are handled from the last to the first.
  for (size_t i = dos.size(); i-- > 0;) {
    char letter = char(toupper(static_cast<unsigned char>(dos[i][0] ? dos[i][1] : 0)));
    switch (letter) {
      case 'C':
        o.shortscreen = true;
        break;
      case 'M':
        o.mono = true;
        break;
      case 'N':
        o.novideo = true;
        break;
      case 'F':
        filehandle_test();
        return 0;
      default:
        usage(argv[0]);
        return 0;
    }
  }
  fflush(stdout);
  t_memreset();
  if (o.home.empty()) {
    if (const char* env = getenv("VELMORA_HOME"); env && *env) o.home = env;
  }
  if (o.home.empty()) {
    std::string self = platform::self_path();
    o.home = dirpart(self.empty() ? std::string(argv[0]) : self);
  }
  if (o.home.size() > 1 && o.home.back() == '/') o.home.pop_back();
  const std::string started_in = platform::current_dir();
  if (platform::change_dir(o.home.c_str()) != 0) {
    fprintf(stderr, "velmora: cannot use home directory %s: %s\n", o.home.c_str(),
            platform::error_text(platform::last_errno()));
    return 1;
  }
  o.home = platform::current_dir();
  // One station per home: a second one would write the same files at the same time.
  platform::exclusive_lock home_lock(kHomeLockFile);
  if (home_lock.status() != platform::exclusive_lock::state::held) {
    report_lock_failure(home_lock, o.home);
    return 1;
  }
  o.headless = o.novideo || !platform::stdin_is_tty() || !desktop_has_terminal();
  platform::install_signals(o.headless);
  atexit(exit_handler);
  // Every trace line is logged until the configuration sets its own level.
  kernel_settings().tracelevel = 0;
  mkworkdirs();
  install_task_services();
  desktop_prepare(o, mbmainbegin);
  maintask(desktop_task, "Desktop");
  desktop_restore();
  if (stopstate().restart) {
    // SHUTDOWN -R: the same program with the same arguments, from where it was started, so
    // that a relative home names the same directory. The home lock closes with the exec.
    trace_to_stderr(false);
    if (platform::change_dir(started_in.c_str()) == 0) platform::reexec_self(argv);
    fprintf(stderr, "velmora: restart failed: %s\n", platform::error_text(platform::last_errno()));
    return 1;
  }
  return 0;
}

}  // namespace velmora
