// The SID exchange of a forward session: the own SID with its password text, the partner's
// SID read and checked, and the two forward password schemes (five numbers from the
// partner's login password, a pad file shared with the partner).
//
// Safe forms kept here: a partner whose record asks for a password is refused when its SID
// carries no text at all; calling out never grants pwok; pad bytes go on the line only when
// printable; no password text reaches the trace.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/messages.h"
#include "forward/sid.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/fwd_session.h"
#include "session/login.h"
#include "session/session.h"

namespace velmora {

namespace {

bool outgoing(const session_t* s) { return s->job == kFwdJobSetup; }

bool record_has_password(const user_t& u) { return static_cast<unsigned char>(u.password[0]) > 1; }

void set_answer(session_t* s, const std::string& a) {
  snprintf(s->pwanswer, sizeof s->pwanswer, "%s", a.c_str());
}

// Four bytes of the pad file at `pos`; false when they cannot be read.
bool pad_bytes(const std::string& file, long pos, std::string& out) {
  guarded_file f(file.c_str(), "srb");
  if (!f) {
    trace(kTraceNote, "putsid", "%s", msgf(172, file.c_str()).c_str());
    return false;
  }
  char b[4];
  if (pos < 0 || fseek(f.get(), pos, SEEK_SET) != 0 || fread(b, 1, 4, f.get()) != 4) return false;
  out.assign(b, 4);
  return true;
}

// Compares every byte, so the time taken does not tell where an answer went wrong.
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

std::string trimmed(const char* text) {
  std::string t(text);
  size_t b = t.find_first_not_of(' ');
  size_t e = t.find_last_not_of(' ');
  return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

// The password text that goes with the own SID; false when no SID may be sent at all.
bool password_text(session_t* s, bool answering, std::string& text) {
  std::string pad = fwd_padfile(s->call);
  if (platform::exists(pad.c_str())) {
    if (!answering) {
      text = sid_logintime(s->logintime);
      return true;
    }
    if (s->padoffset < 0) {
      fwd_putline("*** no logintime");
      return false;
    }
    std::string bytes;
    if (!pad_bytes(pad, s->padoffset, bytes)) return true;
    if (!sid_pad_printable(bytes)) {
      // A control byte or blank would split or end the SID line: such a pad is refused.
      trace(kTraceError, "putsid", "%s: pad bytes at %d not printable", pad.c_str(),
            int(s->padoffset));
      return true;
    }
    text = bytes;
    return true;
  }
  const user_t& u = s->user;
  if (!record_has_password(u) || u.sfpwtype != kPwVeltra) return true;
  std::string pw(u.password, strnlen(u.password, sizeof u.password));
  if (!answering) {
    challenge_t c = make_challenge(pw);
    set_answer(s, c.expected);
    text = c.prompt;
  } else if (s->pwanswer[0]) {
    text = sid_answer_groups(s->pwanswer, pw, rand() % 6 + 1, [] { return rand(); });
  }
  return true;
}

}  // namespace

std::string fwd_padfile(const char* call) {
  std::string f = std::string(call) + ".pwd";
  for (auto& c : f) c = char(tolower(static_cast<unsigned char>(c)));
  return f;
}

bool putsid(bool answering) {
  lastfunc("putsid");
  session_t* s = cur_session();
  std::string text;
  if (!password_text(s, answering, text)) return false;
  s = cur_session();
  bool batch = fwd_batch_offered();
  std::string sid = sid_line(sid_letters(answering, s->sid, batch));
  if (!text.empty()) sid += ' ';
  fwd_putline(sid.c_str(), text.c_str());
  return true;
}

int sidauswert(char* buf) {
  lastfunc("sidauswert");
  for (int n = 0; n < 8; ++n) {
    if (!fwd_getline(buf, 118)) return 0;
    sid_info_t info;
    if (!sid_decode(buf, info)) continue;
    session_t* s = cur_session();
    std::string pad = fwd_padfile(s->call);
    // No text at all is checked as an empty one: a partner that must give a password does
    // not get in by leaving it out.
    const char* text = info.has_text ? info.text.c_str() : "";
    int ok =
        platform::exists(pad.c_str()) ? fwd_privauswert(text, pad.c_str()) : fwd_pwauswert(text);
    if (!ok) return 0;
    s = cur_session();
    s->sid = info.options;
    s->sidfamily = info.family;
    s->sidversion = info.version;
    return 1;
  }
  return 0;
}

int fwd_pwauswert(const char* text) {
  lastfunc("fwd_pwauswert");
  session_t* s = cur_session();
  s->pwok = 0;
  const user_t& u = s->user;
  if (!record_has_password(u) || u.sfpwtype >= kPwOff) {
    if (!*text) return 1;
    // The text may hold password characters: its length goes to the trace, not the text.
    trace(kTraceRoutine, "fwd_pwauswert", "str=<%zu characters>", strlen(text));
    fwd_putline("*** no password expected");
    return 0;
  }
  if (!*text) {
    fwd_putline("*** password expected");
    pwlog(s->call, s->uplink, "fwd pw empty");
    return 0;
  }
  if (u.sfpwtype != kPwVeltra) return 1;
  std::string pw(u.password, strnlen(u.password, sizeof u.password));
  if (outgoing(s)) {
    int pos[5];
    if (sid_challenge_decode(text, int(pw.size()), pos) != 1) {
      fwd_putline("*** pw value out of range");
      s->pwanswer[0] = 0;
      return 0;
    }
    std::string a;
    for (int p : pos) a += pw[size_t(p - 1)];
    set_answer(s, a);
    // Answering a challenge proves nothing about the partner: pwok stays as it is, 0.
    return 1;
  }
  if (s->pwanswer[0] && strstr(text, s->pwanswer)) {
    s->pwok = 1;
    return 1;
  }
  fwd_putline("*** pw failure");
  pwlog(s->call, s->uplink, "fwd pw failure");
  return 0;
}

int fwd_privauswert(const char* text, const char* padfile) {
  lastfunc("fwd_privauswert");
  session_t* s = cur_session();
  s->pwok = 0;
  if (outgoing(s)) {
    int d = 0, h = 0, mi = 0;
    if (!sid_read_logintime(text, d, h, mi)) {
      fwd_putline("*** no priv logindate");
      return 0;
    }
    s->padoffset = int16_t(sid_pad_offset(d, h, mi));
    return 1;
  }
  // The offset comes from the login time as sent in the own SID (UTC), the same numbers the
  // partner read.
  int d = 0, h = 0, mi = 0;
  std::string want;
  bool ok = sid_read_logintime(sid_logintime(s->logintime), d, h, mi) &&
            pad_bytes(padfile, sid_pad_offset(d, h, mi), want) && sid_pad_printable(want) &&
            same(trimmed(text), want);
  s = cur_session();
  if (!ok) {
    fwd_putline("*** priv failure");
    pwlog(s->call, s->uplink, "fwd priv failure");
    return 0;
  }
  s->pwok = 1;
  return 1;
}

}  // namespace velmora
