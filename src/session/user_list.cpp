// The listings of the user database: the short list of known call signs and the USERS table
// with its option and text filters.
#include "session/user_list.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/dialog.h"
#include "config/messages.h"
#include "db/user_db.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "util/callsign.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/options.h"
#include "util/words.h"

namespace velmora {

namespace {

// 'A' is bit 0, so bit('C') is 4 and bit('F') is 32. The argument must be an upper-case letter;
// '@' would give a negative shift.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

bool contains_nocase(const char* text, const std::string& pat) {
  if (pat.empty()) return true;
  return stristr(text, pat.c_str()) != nullptr;
}

// An empty string means that the filter is not set. The date has its own flag, because a zero in
// `since` could not be told from a missing L=.
struct user_filters_t {
  std::string call, name, qth, zip, mybbs, via, speech;
  vtime_t since = 0;
  bool since_set = false;
};

// Takes each "X=word" out of the upper-cased arguments.
void take_filters(char* args, user_filters_t& f) {
  for (char* p = args; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  bool call_given = false;
  for (char* p = args; *p;) {
    // A key counts only at the start or after a blank, so an equals sign inside a word starts no
    // filter.
    if (p[1] == '=' && strchr("CNQZ@VSL", p[0]) && (p == args || p[-1] == ' ')) {
      char key = p[0];
      char* start = p;
      p += 2;
      // The filter keeps at most 11 characters; the loop after it skips the rest of a longer word
      // so that it is not read again.
      std::string word;
      while (*p && *p != ' ' && word.size() < 11) word += *p++;
      while (*p && *p != ' ') ++p;
      // Blanking the filter in place leaves only the free text for the call search below: "N=TOM
      // DB0" becomes "DB0" with blanks before it.
      memset(start, ' ', size_t(p - start));
      switch (key) {
        case 'C':
          f.call = word, call_given = true;
          break;
        case 'N':
          f.name = word;
          break;
        case 'Q':
          f.qth = word;
          break;
        case 'Z':
          f.zip = word;
          break;
        case '@':
          f.mybbs = word;
          break;
        case 'V':
          f.via = word;
          break;
        case 'S':
          f.speech = word;
          break;
        case 'L': {
          char d[16];
          snprintf(d, sizeof d, "%s", word.c_str());
          f.since = parse_date(d);
          f.since_set = true;
          break;
        }
      }
      continue;
    }
    ++p;
  }
  // Without C= the text left over is the call filter, again at most 11 characters and without the
  // blanks around it. If nothing is left, the filter stays empty and any call fits.
  if (!call_given) {
    const char* p = args;
    while (*p == ' ') ++p;
    std::string w;
    while (*p && w.size() < 11) w += *p++;
    while (!w.empty() && w.back() == ' ') w.pop_back();
    f.call = w;
  }
}

std::string bbs_part(const char* mybbs) {
  std::string s(mybbs);
  auto dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// Options and filters are joined by AND, so L with O finds nobody: one wants a login, the other
// none. C and F are not tested here, since they steer the listing in listusers.
bool passes(const user_t& u, uint32_t o, const user_filters_t& f) {
  // A first byte of 0 or 1 does not count as a password. The cast keeps characters above 127 from
  // turning negative where char is signed.
  bool pw = static_cast<unsigned char>(u.password[0]) > 1;
  if ((o & bit('L')) && u.logins < 1) return false;
  if ((o & bit('O')) && u.logins != 0) return false;
  if ((o & bit('U')) && u.mybbs[0]) return false;
  if ((o & bit('N')) && !u.mybbs[0]) return false;
  if ((o & bit('M')) && !u.mybbsset) return false;
  if ((o & bit('P')) && !pw) return false;
  if ((o & bit('Q')) && !u.newcall[0]) return false;
  if ((o & bit('T')) && !u.ttypw[0]) return false;
  if ((o & bit('H')) && u.helplevel != 0) return false;
  if ((o & bit('S')) && u.status < 1) return false;
  if ((o & bit('R')) && u.readlock < 1) return false;
  if ((o & bit('W')) && static_cast<unsigned char>(u.ufwd[0]) <= 1) return false;
  if ((o & bit('Y')) && !u.nopurge) return false;
  if ((o & bit('D')) && !u.fhold) return false;
  if ((o & bit('I')) && !u.rlimit) return false;
  // Letter case counts here, and take_filters has made the filter upper case; name, QTH, ZIP and
  // via are compared without regard to case.
  if (!f.call.empty() && !strstr(u.call, f.call.c_str())) return false;
  if (!contains_nocase(u.name, f.name) || !contains_nocase(u.qth, f.qth)) return false;
  if (!contains_nocase(u.zip, f.zip) || !contains_nocase(u.via, f.via)) return false;
  // Only the part before the first dot is searched: with "ABC.DE.EU" the filter "AB" fits and "EU"
  // does not.
  if (!f.mybbs.empty() && bbs_part(u.mybbs).find(f.mybbs) == std::string::npos) return false;
  if (!f.speech.empty() && !strstr(u.speech, f.speech.c_str())) return false;
  if (f.since_set && u.lastlogin < f.since) return false;
  return true;
}

}  // namespace

// An empty pattern lists every call; `local` leaves out users without a recorded login.
void listcalls(const char* pattern, bool local) {
  lastfunc("listcalls");
  putf("Directory of all %sknown user-calls:\n", local ? "locally " : "");
  user_reader f;
  int col = 0;
  for (uint32_t n = 1; f; ++n) {
    user_t u;
    if (!f.read(n, u)) break;
    if (u.call[0] && (!*pattern || strstr(u.call, pattern)) && (!local || u.lastlogin)) {
      putf("%-7s", u.call);
      // Eleven calls of seven columns make a line of 77 characters.
      if (++col == 11) {
        putc('\n');
        col = 0;
      }
    }
    if (breakcheck()) break;
  }
  // Ends a line that is only partly filled; after exactly 11 or 22 calls the loop has already done
  // it.
  if (col) putc('\n');
}

void listusers(char* args, uint32_t o) {
  lastfunc("listusers");
  user_filters_t f;
  // Changes the caller's `args`: the text becomes upper case and the filters are blanked out.
  take_filters(args, f);
  bool count_only = o & bit('C');
  if (!count_only)
    putf("Call   Mybbs   Name         QTH          ZIP    Logs Last via     PTHRSUNAFS\n");
  user_reader file;
  unsigned read = 0, found = 0;
  vtime_t now = clock_now();
  for (uint32_t n = 1; file; ++n) {
    user_t u;
    if (!file.read(n, u)) break;
    read++;
    // A record without a call counts as read but is never found.
    if (u.call[0] && passes(u, o, f)) {
      found++;
      if (!count_only) {
        // 1 stands for a password, 2 for a first byte of 1, 0 for an empty field.
        int p = static_cast<unsigned char>(u.password[0]) > 1 ? 1 : (u.password[0] == 1 ? 2 : 0);
        putf("%-6s %c%-6.6s ", u.call, u.mybbsset ? '@' : '?', bbs_part(u.mybbs).c_str());
        putf("%-12.12s %-12.12s %-5.5s %5ld %4s %-7.7s ", u.name, u.qth, u.zip, long(u.logins),
             u.lastlogin ? format_duration(now - u.lastlogin, 1) : "", u.via);
        // The nine numbers and the speech stand in the order of the heading's letters PTHRSUNAFS;
        // a new column must be added in both places.
        putf("%u%u%u%u%u%u%u%u%u%s\n", unsigned(p), unsigned(u.ttypw[0] != 0),
             unsigned(u.helplevel), unsigned(u.readlock), unsigned(u.status),
             unsigned(static_cast<unsigned char>(u.ufwd[0]) > 1), unsigned(u.nopurge),
             unsigned(u.away), unsigned(u.fhold), u.speech);
      }
      // F ends the listing at the first hit, so the total then tells how many records were read up
      // to it.
      if (o & bit('F')) break;
    }
    // The wait every 32 records gives other tasks a turn. A break is noticed only here, so up to
    // 32 more records may still be listed.
    if (read % 32 == 0) {
      waitfor(kEventSlice);
      if (breakcheck()) break;
    }
  }
  putf("%u users, %u found.\n", read, found);
}

}  // namespace velmora
