// The default station: installing the shipped station files into a home, the demo settings
// and the greeting that tells a newcomer how to reach the station.
#include "config/station.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/calls.h"
#include "config/config.h"
#include "config/init_file.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/start_options.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/fileops.h"
#include "util/time.h"

#ifndef VELMORA_DATA_DIR
#define VELMORA_DATA_DIR "data"
#endif

namespace velmora {

namespace {

constexpr int kMaxDepth = 8;  // deeper trees (or a link loop) are not station data

struct login_hint_t {
  std::string who, how;
};
struct station_state_t {
  std::vector<login_hint_t> hints;  // in the order the ways in came up
};
station_state_t& st() {
  static station_state_t s;
  return s;
}

bool ends_with(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool is_station_file(const std::string& name) {
  return !name.empty() && name[0] != '.' && !ends_with(name, ".md") && !ends_with(name, ".tsv");
}

// A home without a configuration and without boards is new.
bool new_home() {
  return !platform::exists(kInitFile) && !platform::exists(kInitReplacement) &&
         !platform::is_dir("info");
}

// Files that only a new home gets: a station with boards but no bulletin.vel rebuilds its
// tree from the board directories at start, which a shipped tree would hide.
bool new_home_only(const std::string& rel) { return rel == "bulletin.vel"; }

// Installs the files below `src` (absolute or home-relative) as `rel` in the home.
int install_tree(const std::string& src, const std::string& rel, int depth, bool fresh) {
  std::vector<std::string> entries;
  if (depth > kMaxDepth || !platform::list_dir(src.c_str(), entries)) return 0;
  int installed = 0;
  for (const std::string& e : entries) {
    if (!is_station_file(e)) continue;
    std::string from = src + "/" + e;
    std::string to = rel.empty() ? e : rel + "/" + e;
    if (platform::is_dir(from.c_str())) {
      installed += install_tree(from, to, depth + 1, fresh);
      continue;
    }
    if (platform::exists(to.c_str()) || (new_home_only(to) && !fresh)) continue;
    if (!rel.empty() && xmkdir(rel.c_str()) != 0) continue;
    // Through a temporary name: a copy cut short (a full disk, a kill) never stands as the
    // station's own file, which a later start would keep.
    const std::string tmp = to + ".$$$";
    if (copyfile(from.c_str(), tmp.c_str()) != 0 || xrename(tmp.c_str(), to.c_str()) != 0) {
      trace(kTraceError, "station", "install %s: %s", to.c_str(),
            platform::error_text(platform::last_errno()));
      platform::remove_file(tmp.c_str());
      continue;
    }
    ++installed;
  }
  return installed;
}

// The box and its sysop have calls of their own, as on the air: a sysop under the box's call
// could name no home mailbox, and mails to the sysop would be refused.
const char* const kDemoSettings =
    "; demo station\n"
    "boxaddress N0BBS.#LOCAL.USA.NOAM\n"
    "sysopcall N0CALL\n"
    "disable 0\n";

// The seed with the local time of the host's zone.
std::string demo_settings() {
  std::string text = kDemoSettings;
  int16_t offset = 0, summer = 0;
  if (host_zone_defaults(clock_now(), offset, summer)) {
    char zone[64];
    snprintf(zone, sizeof zone, "stimeoffset %d\nsummertime %d\n", int(offset), int(summer));
    text += zone;
  }
  return text;
}

}  // namespace

std::string station_data_dir() {
  const char* env = getenv("VELMORA_DATA");
  if (env && *env) return env;
  return VELMORA_DATA_DIR;
}

int station_install(const std::string& datadir) {
  lastfunc("station_install");
  if (datadir.empty() || !platform::is_dir(datadir.c_str())) {
    trace(kTraceError, "station", "no station data in %s", datadir.c_str());
    return -1;
  }
  int n = install_tree(datadir, "", 0, new_home());
  if (n > 0) trace(kTraceNote, "station", "%d station files installed", n);
  return n;
}

int station_demo_seed() {
  lastfunc("station_demo_seed");
  if (platform::exists(kInitFile) || platform::exists(kInitReplacement)) return 0;
  guarded_file f(kInitFile, "swt");
  if (!f) {
    trace(kTraceError, "station", "demo %s errno=%d", kInitFile, errno);
    return -1;
  }
  bool ok = fputs(demo_settings().c_str(), f.get()) >= 0;
  int err = errno;
  if (f.close() != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    trace(kTraceError, "station", "demo %s errno=%d", kInitFile, err);
    platform::remove_file(kInitFile);  // a torn seed would stand as the station's own file
    return -1;
  }
  return 1;
}

void station_prepare(bool demo) {
  station_install(station_data_dir());
  if (demo) station_demo_seed();
}

void station_add_login_hint(std::string_view who, std::string_view how) {
  for (login_hint_t& h : st().hints) {
    if (h.who == who) {
      h.how = how;
      return;
    }
  }
  st().hints.push_back({std::string(who), std::string(how)});
}

void station_drop_login_hint(std::string_view who) {
  auto& v = st().hints;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->who == who) {
      v.erase(it);
      return;
    }
  }
}

void station_clear_login_hints() { st().hints.clear(); }

void station_greeting() {
  const config_t& c = cfg();
  putf("Station %s, sysop %s, home %s\n", c.boxaddress, c.sysopcall, start_options().home.c_str());
  if (st().hints.empty())
    putf("No login is open: the console has no input and no TCP port listens.\n");
  for (const login_hint_t& h : st().hints) putf("Log in %s.\n", h.how.c_str());
  putf(start_options().headless ? "Stop with Ctrl-C or SIGTERM.\n" : "Stop with Alt-X.\n");
}

bool station_setup_hint() {
  const config_t& c = cfg();
  char call[sizeof c.boxcall];
  snprintf(call, sizeof call, "%s", c.boxcall);
  const bool box_unset = !callok(call);
  const bool sysop_unset = strcmp(c.sysopcall, config_t{}.sysopcall) == 0;
  if (!box_unset && !sysop_unset) return false;
  const std::string ini = start_options().home + "/" + kInitFile;
  putf("This station is not set up yet: box %s, sysop %s.\n", c.boxaddress, c.sysopcall);
  putf("Set in %s:\n", ini.c_str());
  putf("  boxaddress  the box call and its area, e.g. N0BBS.#LOCAL.USA.NOAM\n");
  putf("  sysopcall   your own call sign (not the box call)\n");
  putf("  disable 0   to let users in\n");
  putf("then start again. Until then \".\" at the login logs in as %s.\n", c.sysopcall);
  putf("A demo station runs at once: start with --demo on a new home.\n");
  return true;
}

}  // namespace velmora
