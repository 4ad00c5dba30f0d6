// Password procedures: the five-number challenge, the sysop password from passwd.vel, the
// PRIV check against pwlist.vel, the password scheme names and the downlink's answers.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/trace.h"
#include "session/login.h"
#include "session/session.h"
#include "store/disk_guard.h"

namespace velmora {

namespace {

constexpr const char* kPasswd = "passwd.vel";

int default_rnd() { return rand(); }

// Reads the lines of passwd.vel without line ends.
bool passwd_lines(std::vector<std::string>& lines, size_t max_lines = 1000) {
  guarded_file f(kPasswd, "srt");
  if (!f) return false;
  char buf[128];
  while (lines.size() < max_lines && fgets(buf, sizeof buf, f.get())) {
    size_t n = strlen(buf);
    // Noted before the line end is stripped. fgets takes at most 127 characters, so a longer line
    // is kept cut to these and its rest skipped; otherwise the rest would count as a line of its
    // own and shift the name and password pairs of passwd_lookup.
    bool whole = n && buf[n - 1] == '\n';
    while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    lines.emplace_back(buf);
    if (!whole) {
      // Skip the rest of an over-long line.
      int c;
      while ((c = fgetc(f.get())) != EOF && c != '\n') {
      }
    }
  }
  // An empty file also gives true, so callers check `lines` themselves.
  return true;
}

}  // namespace

void sysop_diskcheck() { diskcheck(); }

// Positions count from 1. With password "abcdef" and rnd giving 7, 3, 7, 0, 4, 11 the positions
// are 2, 4, 1, 5, 6 (the second 7 repeats position 2 and is drawn again), so the prompt is " 2 4 1
// 5 6" and the expected answer "bdaef". An empty password leaves `expected` empty, which
// challenge() counts as failed.
challenge_t make_challenge(std::string_view password, int (*rnd)()) {
  if (!rnd) rnd = default_rnd;
  challenge_t c;
  int n = int(password.size());
  if (n <= 0) return c;
  for (int i = 0; i < 5; ++i) {
    for (;;) {
      int p = rnd() % n + 1;
      bool seen = false;
      for (int j = 0; j < i; ++j) seen = seen || c.pos[j] == p;
      // Five different positions need at least five characters; with a shorter password repeats
      // are let through, or this loop would not end.
      if (n > 4 && seen) continue;
      c.pos[i] = p;
      break;
    }
    c.prompt += " " + std::to_string(c.pos[i]);
    c.expected += password[size_t(c.pos[i] - 1)];
  }
  return c;
}

// The expected characters may stand anywhere in the line, so they can be sent among filler. An
// empty `expected` is refused first, because find() would match it in any line.
bool challenge_answer_ok(std::string_view line, std::string_view expected) {
  return !expected.empty() && line.find(expected) != std::string_view::npos;
}

int challenge(std::string_view password) {
  lastfunc("challenge");
  session_t* s = cur_session();
  if (!s) return 0;
  challenge_t c = make_challenge(password);
  if (c.expected.empty()) return 0;
  putf("%s> %s\n", cfg().boxcall, c.prompt.c_str());
  s = cur_session();
  getline(s->line, kSessionLine - 1, true);
  s = cur_session();
  return challenge_answer_ok(s->line, c.expected) ? 1 : 0;
}

bool sysop_password_set() {
  std::vector<std::string> lines;
  return passwd_lines(lines, 1) && !lines.empty() && !lines[0].empty();
}

int getpw() {
  lastfunc("getpw");
  std::vector<std::string> lines;
  if (!passwd_lines(lines, 1) || lines.empty()) return 0;
  std::string pw = lines[0];
  // A line of 120 characters is traced as 99 and used as 80.
  if (pw.size() > 99) pw.resize(99);
  if (pw.size() > 80) {
    trace(kTraceError, "getpw", "sysop pw %d chars", int(pw.size()));
    pw.resize(80);
  }
  if (pw.empty()) return 0;
  int ok = challenge(pw);
  session_t* s = cur_session();
  if (!s) return 0;
  if (ok) {
    s->sysop = 1;
    cmdlog("*** PW ok");
    pwlog(s->call, s->uplink, "sysop ok");
    sysop_diskcheck();
  } else {
    cmdlog("*** PW FAILURE ***");
    pwlog(s->call, s->uplink, "sysop failure");
  }
  // The session's flag, not the outcome of this try: a failure does not clear a flag set earlier.
  return cur_session()->sysop;
}

// Minute 50 on day 15 at hour 13 gives 65 % 60 = 5, so 5 * 27 + 13 = 148. The highest offset is 59
// * 27 + 23 = 1619 - 3, and even at hour 23 the four bytes read there stay within their row of 27.
long priv_offset(int minute, int mday, int hour) { return long((minute + mday) % 60) * 27 + hour; }

int privcheck(const char* answer, const char* file) {
  lastfunc("privcheck");
  session_t* s = cur_session();
  // The compare loop below reads exactly four bytes of `answer`.
  if (!s || strlen(answer) != 4) return 0;
  caltime_t c{};
  // The login time in local time picks the place, so the expected answer stays the same however
  // late in the session it is given.
  if (!breakdown(int64_t(s->logintime) + zone_offset(), c)) return 0;
  long pos = priv_offset(c.min, c.mday, c.hour);
  guarded_file f(file, "srb");
  if (!f) return 0;
  char want[4];
  if (fseek(f.get(), pos, SEEK_SET) != 0 || fread(want, 1, 4, f.get()) != 4) return 0;
  // Every byte is compared, so the time taken does not tell where an answer went wrong.
  unsigned diff = 0;
  for (int i = 0; i < 4; ++i)
    diff |= unsigned(static_cast<unsigned char>(want[i]) ^ static_cast<unsigned char>(answer[i]));
  return diff == 0 ? 1 : 0;
}

int pwtype_value(std::string_view name) {
  if (name.empty()) return kPwInvalid;
  auto eq = [&](const char* t) {
    // A string_view need not end in a zero byte, so the lengths are compared first and bound the
    // compare.
    return name.size() == strlen(t) && strncasecmp(name.data(), t, name.size()) == 0;
  };
  if (eq("VELTRA")) return kPwVeltra;
  if (eq("OFF") || eq("INACTIVE")) return kPwOff;
  return kPwInvalid;
}

const char* pwtype_name(int value) { return value == kPwVeltra ? "VELTRA" : "inactive"; }
int pwtype_count() { return 3; }

bool passwd_lookup(const char* remote, std::string& password) {
  std::vector<std::string> lines;
  if (!passwd_lines(lines)) return false;
  // Line 1 is the local sysop password; the pairs after it name a station and its password.
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    std::string name = lines[i];
    while (!name.empty() && !isalnum(static_cast<unsigned char>(name.back()))) name.pop_back();
    // An empty name would match every station, as a compare over zero characters is equal.
    if (name.empty()) continue;
    // Compared over the length of the stored name, so it also matches a longer `remote` that
    // begins with it. The first match wins: a longer name must stand before its own beginning.
    if (strncasecmp(remote, name.c_str(), name.size()) == 0) {
      password = lines[i + 1];
      return true;
    }
  }
  return false;
}

std::string downlink_answer(std::string_view line, std::string_view password, int (*rnd)()) {
  if (!rnd) rnd = default_rnd;
  std::string pw(password.substr(0, std::min<size_t>(password.size(), 85)));
  size_t real = pw.size();
  // Padding makes positions 1 to 85 valid indexes; `real` keeps the unpadded length for the
  // filler.
  pw.resize(85, ' ');
  // Numeric scheme: "nn) d d d d d" style lines.
  for (size_t i = 2; i <= 4 && i < line.size(); ++i) {
    if (line[i] != ')') continue;
    // "12) 31415" with password "27182" gives 3*2 + 1*7 + 4*1 + 1*8 + 5*2 = 35.
    if (line.size() < 12 && i + 1 < line.size() && line[i + 1] == ' ') {
      int sum = 0, k = 0;
      for (size_t j = i + 2; j < line.size() && k < 5; ++j) {
        if (!isdigit(static_cast<unsigned char>(line[j]))) continue;
        sum += (line[j] - '0') * (pw[size_t(k)] - '0');
        k++;
      }
      return std::to_string(sum) + "\n";
    }
    break;
  }
  // Five-number scheme: "call> n n n n n".
  size_t end = line.size();
  // Walks back over the numbers to the '>' that must stand right before them.
  while (end && (line[end - 1] == ' ' || line[end - 1] == '\r' || line[end - 1] == '\n' ||
                 isdigit(static_cast<unsigned char>(line[end - 1]))))
    end--;
  if (end == 0 || line[end - 1] != '>') return "";
  size_t gt = end - 1;
  if (gt < 5 || gt > 59) return "";
  int pos[5], k = 0;
  size_t j = gt + 1;
  while (k < 5 && j < line.size()) {
    while (j < line.size() && line[j] == ' ') j++;
    if (j >= line.size() || !isdigit(static_cast<unsigned char>(line[j]))) break;
    int v = 0;
    while (j < line.size() && isdigit(static_cast<unsigned char>(line[j])))
      v = v * 10 + (line[j++] - '0');
    pos[k++] = v;
  }
  if (k < 5) return "";
  trace(kTraceRoutine, "pw", "%.*s", int(line.size()), line.data());
  // One of six groups of five carries the answer, the others random characters of the same
  // password; with g = 3 it fills characters 11 to 15. A check like challenge_answer_ok finds it
  // there.
  int g = rnd() % 6 + 1;
  std::string out;
  for (int grp = 1; grp <= 6; ++grp) {
    for (int i = 0; i < 5; ++i) {
      if (grp == g) {
        int p = pos[i];
        out += (p >= 1 && p <= 85) ? pw[size_t(p - 1)] : ' ';
      } else {
        out += real ? pw[size_t(rnd() % int(real))] : ' ';
      }
    }
  }
  return out + "\n";
}

}  // namespace velmora
