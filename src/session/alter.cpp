// ALTER and its keywords, the user data display and the option groups. ALTER works on the
// session's user record and writes it back at once, so a change is on disk before the next
// command (TELL jobs only show states and save nothing).
#include "session/alter.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/dialog.h"
#include "session/home_mailbox.h"
#include "session/login.h"
#include "session/reading_deps.h"

namespace velmora {

namespace {

// The index is the option group number, 0 for IDIR up to 7 for PS, the same index that selects an
// entry of the user's opts, so the order here must follow the group numbers.
const char* const kGroupNames[8] = {"Info-Dir",  "User-Dir",  "Info-List", "User-List",
                                    "Info-Read", "User-Read", "Check",     "PS"};

// Working memory that outlives a call. The letters buffer holds one letter for each of 32 bits and
// the terminator. The displayed record is kept apart from the session's user record, so showing
// another user does not overwrite the record ALTER is working on.
struct state_t {
  char letters[33] = {};
  user_t shown;  // the copy showuser displays
};
state_t& st() {
  static state_t s;
  return s;
}

// The cast matters: toupper is undefined for negative values, which a plain char above 127 can
// have. The change is made in place, and several callers later use the changed text.
void upcase(char* t) {
  for (; *t; ++t) *t = char(toupper(static_cast<unsigned char>(*t)));
}
bool iequal(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool has_value(const char* t) { return t && *t; }
// Text without leading digits, the empty text included, reads as 0. Setters for which a missing
// value means "show only" must therefore test has_value first.
long number(const char* t) { return strtol(t, nullptr, 10); }
int bit01(const char* t) { return number(t) != 0 ? 1 : 0; }
// Cuts the text to cap - 1 characters and always ends it with a zero byte. The cap must be at
// least 1, and the two areas must not overlap because memcpy is used.
void copyn(char* out, size_t cap, const char* in) {
  size_t n = strlen(in);
  if (n >= cap) n = cap - 1;
  memcpy(out, in, n);
  out[n] = 0;
}
// The first byte carries the state: 0 means no password, 1 means disabled, and anything higher is
// the start of the password text. The unsigned cast keeps bytes above 127 on the "set" side.
bool password_set(const user_t& u) { return static_cast<unsigned char>(u.password[0]) > 1; }
bool password_disabled(const user_t& u) { return u.password[0] == 1; }
void sysop_only() { putf("Sysop only.\n"); }

// Where a keyword's value begins: past blanks, one '=' and blanks, so that "PW=x", "PW = x"
// and "PW x" all give "x".
template <typename C>
C* value_start(C* p) {
  // At most one '=' is skipped, so "PW==x" gives "=x" and a value may itself begin with that sign.
  p = skipsp(p);
  if (*p == '=') p = skipsp(p + 1);
  return p;
}

void alter_mybbs(char* text, bool tell) {
  session_t& s = rd_session();
  optmasks_t m;
  getoptions(text, m);
  char* p = skipsp(text);
  char adr[80] = {};
  const char* rest = getword(p, adr, 40);
  char tm[20] = {};
  getword(rest, tm, 19);
  // Without an address, or in a TELL job, the stored mailbox is only shown, so usermybbs is never
  // reached from there. The second word is a time as a plain number, and a missing one counts as
  // 0.
  if (!adr[0] || tell) {
    if (s.user.mybbs[0])
      putmsg(122, s.user.mybbs);
    else
      putmsg(123);
    return;
  }
  bool check = !(m.on & optbit('L'));
  if (!usermybbs(adr, check, vtime_t(number(tm)))) putmsg(124);
}

// A new password text is appended to the stored one, so a long password can be entered in several
// commands; to replace one, it must first be removed with an empty value or "off". The loop runs
// once and only gives the branches a common exit to the final "disabled" message.
void alter_pw(char* text) {
  session_t& s = rd_session();
  user_t& u = s.user;
  // This stands before the first branch so that every way out has passed it, refusals included. It
  // hands over "-" and not the text, which contains a password.
  lastcmd("-");
  do {
    // This test comes before the permission check. Once the marker byte is set, that check turns
    // away everyone but a sysop, so a user can disable the password but cannot bring it back
    // alone.
    if (iequal(text, "disable")) {
      u.password[0] = 1;
      u.password[1] = 0;
      u.loginpwtype = u.sfpwtype = u.pwline = 0;
      break;
    }
    if (!((cfg().userpw != 0 && !password_disabled(u)) || s.sysop)) {
      sysop_only();
      break;
    }
    // The marker of a disabled password is one byte long but is not text, so it must count as
    // length 0.
    size_t old = password_disabled(u) ? 0 : strlen(u.password);
    size_t add = strlen(text);
    // The joined text may have 39 characters: 30 stored plus 9 new passes, 30 plus 10 is refused.
    // This is the bound that the strcat below depends on.
    if (add + old > 39) {
      putmsg(130);
      break;
    }
    if (!text[0] || iequal(text, "off")) {
      // The whole field is cleared, not just its first byte, so no remainder of the former text is
      // written to disk with the record. The types and PWLINE go back to 0 because they mean
      // nothing without a password.
      memset(u.password, 0, sizeof u.password);
      u.loginpwtype = u.sfpwtype = u.pwline = 0;
      putmsg(131);
      pwlog(s.call, s.uplink, "Password removed.");
      break;
    }
    // The marker has to go before the append, otherwise the new text would follow byte 1 and the
    // record would still count as disabled.
    if (password_disabled(u)) u.password[0] = 0;
    strcat(u.password, text);
    putf("Using %s-PW for login, %s-PW for S&F. ", pwtype_name(u.loginpwtype),
         pwtype_name(u.sfpwtype));
    putmsg(132, int(strlen(u.password)));
    char line[60];
    // Only the old and new lengths go into the log line, not the password.
    snprintf(line, sizeof line, "pw appended (len %d -> %d)", int(old), int(strlen(u.password)));
    pwlog(s.call, s.uplink, line);
  } while (false);
  if (password_disabled(u)) putf("Password disabled.\n");
}

void alter_pwtype(char* text, bool login) {
  user_t& u = rd_session().user;
  if (!password_set(u)) {
    putf("Error: no password set.\n");
    return;
  }
  // The invalid value is sorted out before the result is narrowed to eight bits and stored, so a
  // mistyped word leaves the former type in place.
  int v = pwtype_value(text);
  if (v == kPwInvalid) {
    putf("Syntax: ALTER LOGINPWTYPE VELTRA | INACTIVE\n");
    return;
  }
  (login ? u.loginpwtype : u.sfpwtype) = uint8_t(v);
  if (v == kPwOff) {
    putf(login ? "AX25-login-password inactive.\n" : "S&F-password inactive.\n");
  } else if (login) {
    putf("Password-type for AX25-logins set to %s.\n", pwtype_name(v));
  } else {
    putf("Password-type for S&F set to %s.\n", pwtype_name(v));
  }
}

void alter_default(const char* call) {
  session_t& s = rd_session();
  if (!s.pwok && !s.sysop) {
    sysop_only();
    return;
  }
  putmsg(142);
  // Any answer other than 1 ends here with the record unchanged. The temporary string lives until
  // the whole expression has been evaluated, so its pointer stays valid during the question.
  if (askyes(std::string(ms(143)).c_str()) != 1) return;
  putmsg(144);
  user_t& u = s.user;
  // Fields a sysop set stay unless a sysop asks: a password alone must not lift a lock.
  uint16_t status = u.status, fhold = u.fhold;
  uint8_t rlimit = u.rlimit, readlock = u.readlock, nopurge = u.nopurge;
  userdefaults(call, u);
  // A sysop's reset ends with status 0. For anyone else the saved value replaces this at once,
  // together with the other four fields that were read before userdefaults ran.
  u.status = 0;
  if (!s.sysop) {
    u.status = status;
    u.fhold = fhold;
    u.rlimit = rlimit;
    u.readlock = readlock;
    u.nopurge = nopurge;
  }
}

// The first byte of ufwd holds the state: 0 is passive, 1 is off, and anything else begins a
// connect path. An empty value changes nothing, and the state after the command is printed in
// every case.
void alter_ufwd(char* text) {
  user_t& u = rd_session().user;
  if (iequal(text, "PASSIV") || iequal(text, "PASSIVE")) {
    u.ufwd[0] = 0;
  } else if (iequal(text, "OFF")) {
    u.ufwd[0] = 1;
    u.ufwd[1] = 0;
  } else if (text[0]) {
    size_t n = strlen(text);
    // A path needs 5 to 39 characters and no dot. It is stored only when the user's MYBBS is this
    // box; otherwise the old setting stays and is what the lines below print.
    if (n >= 5 && n <= 39 && !strchr(text, '.')) {
      if (same_box(u.mybbs, cfg().boxcall))
        copyn(u.ufwd, sizeof u.ufwd, text);
      else
        putf("MYBBS is not set to %s\n", cfg().boxaddress);
    } else {
      putf("Syntax: ALTER UFWD <path>|PASSIVE|OFF\n");
    }
  }
  if (u.ufwd[0] == 0)
    putf("User-FWD: PASSIVE.\n");
  else if (u.ufwd[0] == 1)
    putf("User-FWD: OFF.\n");
  else
    putf("User-FWD connect path set to \"%s\"\n", u.ufwd);
}

void alter_paclen(char* text) {
  session_t& s = rd_session();
  const config_t& c = cfg();
  if (!s.sysop && c.paclen == 0) {
    sysop_only();
    return;
  }
  long v = number(text);
  // Four cases pass: no value (show only), the configured range, 0 when the configured maximum is
  // 256, and 0 to 256 for a sysop. With a range of 40 to 200, a user's 0 is refused while a
  // sysop's 0 is stored.
  bool ok = !text[0] || (v >= c.minpaclen && v <= c.maxpaclen) || (v == 0 && c.maxpaclen == 256) ||
            (s.sysop && v >= 0 && v <= 256);
  if (ok) {
    if (text[0]) s.user.paclen = uint16_t(v);
    putf("Paclen %i\n", int(s.user.paclen));
  } else {
    putf("Valid range for Paclen is %i-%i.\n", int(c.minpaclen), int(c.maxpaclen));
    if (c.maxpaclen == 256) putf("Disable with 0.\n");
  }
}

// NEWCALL and NOTIFICATION share their checks.
bool call_setting(char* text, char* field, const char* own) {
  char* p = skipsp(text);
  upcase(p);
  // An empty value or the user's own call clears the field, and this is the only case that returns
  // false.
  if (!p[0] || strcmp(p, own) == 0) {
    field[0] = 0;
    return false;
  }
  char probe[8];
  // True means that a value was given, not that it was stored. A bad call leaves the field as it
  // was, and the callers find out by comparing the field with the text, which works because the
  // text was put into upper case in place.
  if (strlen(p) > 6) return true;
  copyn(probe, sizeof probe, p);
  if (!callok(probe)) return true;
  copyn(field, 7, probe);
  return true;
}

void alter_quota(char* text, const char* call) {
  session_t& s = rd_session();
  user_t& u = s.user;
  // Only a sysop's value sets the counter, given in kilobytes: 100 stores 102400 bytes. The
  // session's own counts are cleared with it so that they are not added on top of the new figure.
  if (has_value(text) && s.sysop) {
    s.txbytes = s.rxbytes = 0;
    uint32_t kb = uint32_t(strtoul(text, nullptr, 10));
    putmsg(152, long(kb));
    u.daybytes = kb * 1024;
    return;
  }
  uint64_t bytes = u.daybytes;
  // The running session's bytes are not yet in the stored figure, so they are added, but only when
  // the record is that of the session's own call. With 2048 stored, 1000 sent and 1096 received,
  // the sum is 4144 and 4 KB are shown. The 64-bit sum cannot wrap.
  if (strcmp(call, s.call) == 0) bytes += uint64_t(s.txbytes) + s.rxbytes;
  putmsg(153, long(bytes / 1024));
  if (cfg().userquota != 0) putmsg(154, int(cfg().userquota));
}

void alter_away(char* text, bool endtime) {
  user_t& u = rd_session().user;
  bool off = strcmp(text, "0") == 0 || strcmp(text, "OFF") == 0 || strcmp(text, "off") == 0;
  if (!endtime) {
    if (strlen(text) > 79) {
      putf("Away message too long.\n");
      u.away = 0;
    } else if (!text[0]) {
    } else if (off) {
      putf("Away function disabled.\n");
      u.away = 0;
    } else {
      copyn(u.awaymsg, sizeof u.awaymsg, text);
      putf("Away function enabled with this message:\n");
      putf("%s\n", text);
      u.away = 1;
      // A new message drops the former end time, so AWAYENDTIME has to be given after AWAY. It is
      // also refused while away is off.
      u.awayend = 0;
    }
    return;
  }
  if (!u.away) {
    putf("Away is disabled, no away endtime set.\n");
  } else if (!text[0]) {
  } else if (off) {
    putf("Away endtime disabled.\n");
    u.awayend = 0;
  } else {
    u.awayend = int32_t(parse_date(text));
    // No confirmation appears for a result of 0 or less; 0 is also the stored value for "no end
    // time".
    if (u.awayend > 0) putf("Away endtime set: %s\n", format_time(u.awayend, 2));
  }
}

// One keyword's work on the session's user record: the value text (it may be changed in
// place) and the call whose record it is.
struct alter_arg_t {
  int group;  // the option group of IDIR .. PS
  char* text;
  const char* call;
};

user_t& user() { return rd_session().user; }
bool in_tell() { return rd_session().job == kJobTell; }

void set_command(alter_arg_t& a) {
  upcase(a.text);
  if (strlen(a.text) > 20) {
    // The text is already in upper case here, so the next test also catches "quit" and every other
    // command that begins with Q.
    putmsg(125);
  } else if (a.text[0] == 'Q') {
    putmsg(126);
  } else {
    copyn(user().command, sizeof user().command, a.text);
    putmsg(127, user().command);
  }
}

void set_speech(alter_arg_t& a) {
  session_t& s = rd_session();
  upcase(a.text);
  std::string code = speechof(a.text);
  if (code.empty() || code[0] == '?' || in_tell()) {
    putmsg(150);
    putv(langlist());
    return;
  }
  copyn(s.user.speech, sizeof s.user.speech, code.c_str());
  // The message cache is reset before the confirmation is printed, so that message is not taken
  // from what was cached for the former language.
  s.msgcache.lang = -1;
  s.msgcache.stamp = 0;
  putmsg(149, s.user.speech);
}

void set_mybbs(alter_arg_t& a) { alter_mybbs(a.text, in_tell()); }

void set_helplevel(alter_arg_t& a) {
  long v = number(a.text);
  if (v < 0 || v > 2) {
    putmsg(133);
    return;
  }
  user().helplevel = uint16_t(v);
  putmsg(134, int(v));
}

void set_lines(alter_arg_t& a) {
  long v = number(a.text);
  // An empty value also reads as 0 and ends here. Values from 1 to 3 and negative ones are
  // refused, so the smallest page length that can be stored is 4.
  if (v == 0) {
    user().lines = 0;
    putmsg(139);
  } else if (v > 3) {
    user().lines = uint16_t(v);
    putmsg(140, int(v));
  } else {
    putmsg(141);
  }
}

void set_default(alter_arg_t& a) { alter_default(a.call); }

void set_name(alter_arg_t& a) {
  user_t& u = user();
  if (strlen(a.text) > 14) {
    putmsg(145);
    return;
  }
  capitalise(a.text);
  copyn(u.name, sizeof u.name, a.text);
  u.nameset = 1;
  putmsg(146, u.name);
}

void set_prompt(alter_arg_t& a) {
  if (strlen(a.text) > 20) {
    putmsg(128);
    return;
  }
  // An empty value does not leave an empty prompt but brings back the configured default.
  copyn(user().prompt, sizeof user().prompt, a.text[0] ? a.text : cfg().defprompt);
  putmsg(129);
}

void set_reject(alter_arg_t& a) {
  upcase(a.text);
  if (strlen(a.text) > 76) {
    putmsg(147);
    return;
  }
  // The words are stored with a blank on both sides, so every word in the list has a blank before
  // and after it, the first and last included. 76 characters become 78. showuser skips the leading
  // blank again.
  snprintf(user().reject, sizeof user().reject, " %s ", a.text);
  putmsg(148, a.text);
}

void set_ttypw(alter_arg_t& a) {
  user_t& u = user();
  // The first TTYPW can only come from a sysop. A user who has one may change or remove it, but
  // after removal needs a sysop again.
  if (!rd_session().sysop && !u.ttypw[0]) {
    sysop_only();
  } else if (strlen(a.text) >= 9) {
    putf("TTYPW may only have up to 8 characters.\n");
  } else {
    copyn(u.ttypw, sizeof u.ttypw, a.text);
    putf(a.text[0] ? "TTYPW ok.\n" : "TTYPW disabled.\n");
  }
  lastcmd("-");
}

void set_pw(alter_arg_t& a) { alter_pw(a.text); }

void set_lf(alter_arg_t& a) {
  user_t& u = user();
  long v = number(a.text);
  if (v < -1 || v > 5) {
    putmsg(135);
    return;
  }
  // The field is unsigned, so -1 is kept as 6. A typed 6 was already refused by the range check,
  // which leaves that value free for this meaning, and showuser prints it as -1 again.
  u.lf = uint16_t(v == -1 ? 6 : v);
  if (u.lf == 0)
    putmsg(136);
  else if (u.lf == 1)
    putmsg(137, 1);
  else if (u.lf == 6)
    putf("Really no linefeeds.\n");
  else
    putmsg(138, int(u.lf));
}

void set_nothing(alter_arg_t&) {}

// IDIR .. PS: a TELL job may only show them.
void set_options(alter_arg_t& a) {
  if (has_value(a.text) && in_tell()) {
    (void)jobcheck(kJobTell);
    return;
  }
  // option_change recognises only the letters A to Z in upper case and ignores others, so this
  // must come first.
  upcase(a.text);
  setoptions(a.text, a.group);
}

void set_status(alter_arg_t& a) {
  user_t& u = user();
  if (!rd_session().sysop) {
    sysop_only();
    return;
  }
  if (has_value(a.text)) u.status = uint16_t(number(a.text));
  putmsg(151, u.call, int(u.status));
}

void set_quota(alter_arg_t& a) { alter_quota(a.text, a.call); }

void set_nopurge(alter_arg_t& a) {
  user_t& u = user();
  // Without the right to change it, the value is passed over silently and the answer simply shows
  // the state still in force. FHOLD and RLIMIT work the same way.
  if (has_value(a.text) && (rd_session().sysop || (cfg().nopurge & 2)))
    u.nopurge = uint8_t(bit01(a.text));
  putf(u.nopurge ? "NOPURGE 1 (purge disabled)\n" : "NOPURGE 0 (purge enabled)\n");
}

void set_pwline(alter_arg_t& a) {
  user_t& u = user();
  if (!password_set(u)) {
    putf("Error: no password set.\n");
    return;
  }
  if (has_value(a.text)) u.pwline = uint8_t(bit01(a.text));
  putf("PWLINE %d\n", int(u.pwline));
}

void set_readlock(alter_arg_t& a) {
  user_t& u = user();
  if (has_value(a.text)) {
    long v = number(a.text);
    if (v < 0 || v > 2) {
      putf("Syntax: ALTER READLOCK 0..2\n");
      return;
    }
    if (rd_session().sysop || cfg().readlock != 0)
      u.readlock = uint8_t(v);
    else
      sysop_only();
  }
  putf("READLOCK %d\n", int(u.readlock));
}

void set_echo(alter_arg_t& a) {
  user_t& u = user();
  if (has_value(a.text)) u.echo = uint8_t(bit01(a.text));
  putf(u.echo ? "ECHO 1 (ON).\n" : "ECHO 0 (OFF).\n");
}

void set_delete(alter_arg_t& a) {
  session_t& s = rd_session();
  if (!s.sysop || strcmp(a.call, s.call) == 0) return;
  putf("%s deleted.\n", a.call);
  // A record is deleted by emptying its call; the write to disk follows in mbalter's save. A sysop
  // cannot delete the record of the call the session runs under.
  s.user.call[0] = 0;
  user_cache_clear();
}

void set_fdelay(alter_arg_t& a) {
  user_t& u = user();
  if (has_value(a.text) && !in_tell()) {
    long v = number(a.text);
    if (v > 60 || v < 0) {
      putf("Syntax: FDELAY 0..60\n");
      return;
    }
    u.fdelay = uint16_t(v);
  }
  putf("FDELAY %d min\n", int(u.fdelay));
}

void set_fhold(alter_arg_t& a) {
  user_t& u = user();
  if (has_value(a.text) && rd_session().sysop) u.fhold = uint16_t(bit01(a.text));
  putf("FHOLD %d\n", int(u.fhold));
}

void set_rlimit(alter_arg_t& a) {
  user_t& u = user();
  if (has_value(a.text) && rd_session().sysop) u.rlimit = uint8_t(bit01(a.text));
  putf("RLIMIT %d\n", int(u.rlimit));
}

void set_ufwd(alter_arg_t& a) { alter_ufwd(a.text); }

void set_binmode(alter_arg_t& a) {
  if (has_value(a.text)) {
    if (!iequal(a.text, "AUTOBIN")) {
      putf("Syntax: ALTER BINMODE AUTOBIN\n");
      return;
    }
    user().binmode = 0;
  }
  putf("Binary parts of mails will be sent using the ");
  putf("AutoBIN");
  putf(" protocol.\n");
}

void set_paclen(alter_arg_t& a) { alter_paclen(a.text); }
void set_loginpwtype(alter_arg_t& a) { alter_pwtype(a.text, true); }
void set_sfpwtype(alter_arg_t& a) { alter_pwtype(a.text, false); }

void set_newcall(alter_arg_t& a) {
  user_t& u = user();
  if (!call_setting(a.text, u.newcall, u.call)) {
    putf("New call removed.\n");
  } else if (!u.newcall[0] || strcmp(u.newcall, skipsp(a.text)) != 0) {
    putf("New call invalid.\n");
  } else {
    putf("New call %s stored.\n", u.newcall);
    trace(1, "mbalter", "%s newcall %s", u.call, u.newcall);
  }
}

void set_dirformat(alter_arg_t& a) {
  long v = number(a.text);
  if (v < 0 || v > 1) {
    putf("Syntax: ALTER DIRFORMAT 0|1\n");
    return;
  }
  user().dirformat = uint8_t(v);
  putf("Dirformat %d saved.\n", int(v));
}

void set_away(alter_arg_t& a) { alter_away(a.text, false); }
void set_awayendtime(alter_arg_t& a) { alter_away(a.text, true); }

void set_qth(alter_arg_t& a) {
  user_t& u = user();
  if (strlen(a.text) > 30) {
    putf("QTH too long\n");
    return;
  }
  capitalise(a.text);
  copyn(u.qth, sizeof u.qth, a.text);
  u.qthset = 1;
  putf("QTH set: %s\n", u.qth);
}

void set_zip(alter_arg_t& a) {
  user_t& u = user();
  if (strlen(a.text) > 8) {
    putf("Zip-Code too long\n");
    return;
  }
  capitalise(a.text);
  copyn(u.zip, sizeof u.zip, a.text);
  u.zipset = 1;
  putf("Zip-Code set: %s\n", u.zip);
}

void set_notification(alter_arg_t& a) {
  user_t& u = user();
  if (!call_setting(a.text, u.notify, u.call))
    putf("Notification disabled.\n");
  else if (!u.notify[0] || strcmp(u.notify, skipsp(a.text)) != 0)
    putf("Notification call invalid.\n");
  else
    putf("Notification enabled for call %s.\n", u.notify);
}

void set_httpsurface(alter_arg_t&) { putmsg(168); }

// The keywords; their order decides abbreviations. `tell`: it may show its state inside a
// TELL job; `pw`: refused to a session without password when USERPW asks for one; `group`:
// the option group of IDIR .. PS, else -1.
struct alter_keyword_t {
  const char* word;
  void (*set)(alter_arg_t&);
  bool tell;
  bool pw;
  int group = -1;
};
// A setter marked for TELL must cope with an empty value and then only show its state, because
// mbalter blanks the value in such a job. A new entry also needs kAlterKeywords raised.
constexpr alter_keyword_t kKeywords[] = {
    {"COMMAND", set_command, false, false},
    {"SPEECH", set_speech, true, false},
    {"FORWARD", set_mybbs, true, true},
    {"HELPLEVEL", set_helplevel, false, false},
    {"LINES", set_lines, false, false},
    {"DEFAULT", set_default, false, true},
    {"NAME", set_name, false, false},
    {"PROMPT", set_prompt, false, false},
    {"REJECT", set_reject, false, false},
    {"TTYPW", set_ttypw, false, true},
    {"PW", set_pw, false, true},
    {"LF", set_lf, false, false},
    {"UMLAUT", set_nothing, true, false},
    {"IDIR", set_options, false, true, kOptIdir},
    {"UDIR", set_options, false, true, kOptUdir},
    {"ILIST", set_options, false, true, kOptIlist},
    {"ULIST", set_options, false, true, kOptUlist},
    {"IREAD", set_options, false, true, kOptIread},
    {"UREAD", set_options, false, true, kOptUread},
    {"CHECK", set_options, false, true, kOptCheck},
    {"PS", set_options, false, true, kOptPs},
    {"STATUS", set_status, false, true},
    {"QUOTA", set_quota, true, false},
    {"NOPURGE", set_nopurge, false, true},
    {"PWLINE", set_pwline, false, true},
    {"READLOCK", set_readlock, false, true},
    {"ECHO", set_echo, true, false},
    {"MYBBS", set_mybbs, true, true},
    {"DELETE", set_delete, false, true},
    {"FDELAY", set_fdelay, true, false},
    {"FHOLD", set_fhold, false, true},
    {"RLIMIT", set_rlimit, false, true},
    {"UFWD", set_ufwd, false, true},
    {"BINMODE", set_binmode, true, false},
    {"PACLEN", set_paclen, false, true},
    {"LOGINPWTYPE", set_loginpwtype, false, true},
    {"SFPWTYPE", set_sfpwtype, false, true},
    {"NEWCALL", set_newcall, false, true},
    {"DIRFORMAT", set_dirformat, false, false},
    {"AWAY", set_away, false, true},
    {"QTH", set_qth, false, false},
    {"ZIP", set_zip, false, false},
    {"AWAYENDTIME", set_awayendtime, false, true},
    {"NOTIFICATION", set_notification, false, true},
    {"HTTPSURFACE", set_httpsurface, false, true},
};
static_assert(std::size(kKeywords) == kAlterKeywords);

// The number keyword() gives a keyword word: its place in the table plus one.
constexpr int keyword_number(std::string_view word) {
  for (size_t i = 0; i < std::size(kKeywords); ++i)
    if (kKeywords[i].word == word) return int(i) + 1;
  return 0;
}
constexpr int kaPw = keyword_number("PW");
constexpr int kaTtypw = keyword_number("TTYPW");
constexpr int kaDelete = keyword_number("DELETE");
// keyword_number gives 0 for a word that is not in the table, so renaming one of these three stops
// the build instead of quietly switching off its special treatment.
static_assert(kaPw != 0 && kaTtypw != 0 && kaDelete != 0);

// The words for keyword(), ended by "".
const char* const* keyword_words() {
  // The list is built from the table on the first call and kept in a static array, so the two
  // cannot drift apart and the returned pointer stays valid. The extra element holds the closing
  // "".
  static const auto words = [] {
    std::array<const char*, std::size(kKeywords) + 1> w{};
    for (size_t i = 0; i < std::size(kKeywords); ++i) w[i] = kKeywords[i].word;
    w.back() = "";
    return w;
  }();
  return words.data();
}

// A TELL job may use no keyword (the display) and those that show a state.
bool tell_allowed(int kw) { return kw == 0 || kKeywords[kw - 1].tell; }
bool needs_password(int kw) { return kw != 0 && kKeywords[kw - 1].pw; }

// Carries out one keyword on the session's user record.
void apply(int kw, char* text, const char* call) {
  // The number must not be 0, as the index is one lower; mbalter handles 0 itself before calling
  // this.
  const alter_keyword_t& k = kKeywords[kw - 1];
  alter_arg_t a{k.group, text, call};
  k.set(a);
}

}  // namespace

void capitalise(char* text) {
  if (!text[0]) return;
  bool allupper = true;
  for (const char* p = text; *p; ++p) {
    if (!isupper(static_cast<unsigned char>(*p))) allupper = false;
  }
  // Mixed text with a capital or another sign in front is left as typed. "ANNA" and "anna" become
  // "Anna", "LaPaz" stays, and so does "NEW YORK", because its blank is not an upper-case letter.
  if (!islower(static_cast<unsigned char>(text[0])) && !allupper) return;
  for (char* p = text; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
  text[0] = char(toupper(static_cast<unsigned char>(text[0])));
}

// Bit 0 gives 'A', so the value 5 gives "AC". Every call overwrites the same buffer, so a caller
// must use or copy the result before the next one.
const char* optletters(uint32_t set) {
  char* out = st().letters;
  int n = 0;
  for (int b = 0; b < 32; ++b) {
    if (set & (1u << b)) out[n++] = char('A' + b);
  }
  out[n] = 0;
  return out;
}

uint32_t option_change(uint32_t group, const char* text) {
  auto bit = [](char c) -> uint32_t { return (c >= 'A' && c <= 'Z') ? optbit(c) : 0; };
  size_t n = strlen(text);
  // Two or more letters without a sign are a whole new set, while one letter alone is added to the
  // group. An empty text would give an empty set, which is why setoptions does not call this
  // without a value.
  if (n != 1 && !strchr(text, '-') && !strchr(text, '+')) {
    uint32_t set = 0;
    for (const char* p = text; *p; ++p) set |= bit(*p);
    return set;
  }
  uint32_t added = 0, removed = 0;
  for (size_t i = 0; i < n;) {
    char c = text[i];
    if (c == '-' || c == '+') {
      if (i + 1 < n) (c == '-' ? removed : added) |= bit(text[i + 1]);
      i += 2;
    } else if (bit(c)) {
      // A sign may stand before or after its letter. "+A-B" adds A and removes B, and "AB-" does
      // the same, but "A-B" takes the minus with A, so it removes A and adds B.
      if (i + 1 < n && text[i + 1] == '-') {
        removed |= bit(c);
        i += 2;
      } else {
        added |= bit(c);
        i += 1;
      }
    } else {
      i += 1;
    }
  }
  // Removal comes first, so a letter named both ways ends up set.
  return (group & ~removed) | added;
}

void setoptions(const char* text, int group) {
  session_t& s = rd_session();
  // The options of the current command are reset before the group is checked, so this happens even
  // for a group out of range. The group itself changes only in memory; mbalter does the saving.
  s.opt = 0;
  s.optmask = ~0u;
  if (group < 0 || group > 7) return;
  uint32_t& g = s.user.opts[size_t(group)];
  if (text && text[0]) g = option_change(g, text);
  std::string letters = optletters(g);
  putmsg(119, letters, kGroupNames[group]);
  putmsg(120);
}

void showuser(const char* call_in, bool full) {
  lastfunc("showuser");
  session_t& s = rd_session();
  char call[8];
  copyn(call, sizeof call, call_in);
  upcase(call);
  user_t& u = st().shown;
  if (loaduser(call, u, false) != 1) {
    putmsg(118, call);
    return;
  }
  // A sysop counts as the owner here and sees the same additional fields for every user.
  bool own = strcmp(call, s.call) == 0 || s.sysop;
  if (u.reject[0] == 0) memset(u.reject, 0, sizeof u.reject);
  putmsg(95, call);
  if (u.newcall[0] || s.sysop) putf("New callsign..(A NE).%s\n", u.newcall[0] ? u.newcall : "none");
  putmsg(96, u.mybbsset == 1 ? '@' : '?', u.mybbs);
  if (u.mybbstime) putf(" (%s)", format_time(u.mybbstime, 12));
  putf("\n");
  if (full) {
    putmsg(97, u.reject[0] == ' ' ? u.reject + 1 : u.reject);
    putmsg(98, u.prompt);
    putmsg(99, u.command);
    putmsg(100, u.name);
    putf("QTH...........(A QT).%s\n", u.qth);
    putf("ZIP-Code.......(A Z).%s\n", u.zip);
    putmsg(101, u.speech);
    putmsg(102, int(u.lines));
    putmsg(103, int(u.helplevel));
    if (u.lf == 6)
      putf("Linefeeds..(A LF).-1\n");
    else
      putmsg(104, int(u.lf));
    // Groups 0 to 6 use the messages 105 to 111, and PS has its own line below. The letters are
    // copied into a string because the next optletters call reuses the buffer.
    for (int g = 0; g < 7; ++g) putmsg(105 + g, std::string(optletters(u.opts[size_t(g)])));
    putf("PS-Options.(A PS).%s\n", optletters(u.opts[7]));
    if (own) {
      putf("FHold.........(A FH).%-20d", int(u.fhold));
      putf("FWD-Delay..(A FD).%d min\n", int(u.fdelay));
    } else {
      putf("FWD-Delay.....(A FD).%d min\n", int(u.fdelay));
    }
    putf("User-Forward..(A UF).");
    if (u.ufwd[0] == 0)
      putf("passive\n");
    else if (u.ufwd[0] == 1)
      putf("off\n");
    else
      putf("%s\n", u.ufwd);
    if (u.dirformat) putf("Dirformat.....(A DI).%d\n", int(u.dirformat));
    if ((cfg().paclen != 0 || s.sysop) && u.paclen)
      putf("Paclen........(A PA).%i\n", int(u.paclen));
    if (own) {
      putf("Status........(A ST).%-20d", int(u.status));
      putf("No-Purge...(A NO).%d\n", int(u.nopurge));
      // A disabled password is shown as -1, which keeps its marker byte from looking like a length
      // of 1. Only lengths are displayed, for TTYPW too.
      int pwlen = password_disabled(u) ? -1 : int(strlen(u.password));
      putf("Passwordlen...(A PW).%-20d", pwlen);
      putf("TTYPWlen..(A TTY).%d\n", int(strlen(u.ttypw)));
      if (password_set(u)) putf("PW-Line......(A PWL).%d\n", int(u.pwline));
      putf("Readlock.....(A REA).%-20d", int(u.readlock));
      putf("\n");
      putf("Binmode........(A B).");
      putf("AutoBIN ");
      putf("            HTTP-Surface.........%d\n", int(u.httpsurface));
      putf("Away...........(A A).%-20d", int(u.away));
      if (u.away && u.awayend)
        putf("Awayend.(A AWAYE).%s\n", format_time(u.awayend, 2));
      else
        putf("\n");
      if (u.away && u.awaymsg[0]) putf("Away Message: %s\n", u.awaymsg);
      if (u.notify[0] || s.sysop) putf("Notification.(A NOT).%s\n", u.notify[0] ? u.notify : "off");
    }
  } else {
    putmsg(113, u.name);
  }
  std::string login;
  if (u.lastlogin) {
    if (u.lastcheck) putmsg(114, std::string(format_time(u.lastcheck, 12)));
    if (u.lastquit) putmsg(115, std::string(format_time(u.lastquit, 12)));
    login = format_time(u.lastlogin, 12);
  } else {
    login = std::string(ms(94));
  }
  putmsg(116, login);
  if (u.via[0] && u.lastlogin) putf("  via %s", u.via);
  putf("\n");
  putmsg(117, long(u.logins), long(u.rcvdcount), long(u.readcount), long(u.sentcount));
}

int alter_keyword(const char*& text) {
  const char* p = skipsp(text);
  int kw = keyword(keyword_words(), p, 0);
  // Only a match skips the '='. Without one the text is left at its first word, which mbalter then
  // tries as a callsign.
  if (kw) p = value_start(p);
  text = p;
  return kw;
}

// Finds the password without applying anything: "PW = abc" gives offset 5. The offset is written
// only when the result is true, so a caller must not read it otherwise.
bool alter_secret(const char* text, size_t* offset) {
  const char* p = text;
  int kw = alter_keyword(p);
  if (kw != kaPw && kw != kaTtypw) return false;
  *offset = size_t(p - text);
  return true;
}

int mbalter(const char* fixed, char* text, const char* call_in) {
  lastfunc("mbalter");
  session_t& s = rd_session();
  char call[8];
  copyn(call, sizeof call, call_in);
  // From here on the session's user record is that of the given call, which need not be the
  // session's own. The setters all work on it. This load is the only step that can make the result
  // 0; refused values still return 1.
  if (loaduser(call, s.user, true) != 1) return 0;
  char* p = skipsp(text);
  if (!fixed && !p[0]) {
    showuser(call, true);
    return 1;
  }
  int kw;
  if (fixed) {
    const char* f = fixed;
    kw = keyword(keyword_words(), f, 0);
    p = value_start(p);
  } else {
    const char* q = p;
    kw = alter_keyword(q);
    // The keyword search works on a const pointer, so the distance it moved is applied to the
    // writable one. The setters need that one because they change the text in place.
    p += q - p;
  }
  bool tell = s.job == kJobTell;
  if (tell) {
    if (!tell_allowed(kw)) {
      s.errors = uint8_t(s.errors + 5);
      putmsg(121);
      return 1;
    }
    // Cutting off the value turns every permitted keyword into a pure display. It has to happen
    // before apply, since the setters for ECHO or BINMODE do not check for a TELL job themselves.
    p[0] = 0;
  }
  // USERPW has steps: any value but 0 lets users set a password in alter_pw, and from 2 on the
  // marked keywords also demand that the session has given one.
  if (cfg().userpw >= 2 && !s.pwok && !s.sysop && needs_password(kw)) {
    putmsg(168);
    return 1;
  }
  if (kw == 0) {
    // A first word that is no keyword may be a callsign of up to 6 characters, whose data is then
    // shown. Longer text leaves the probe empty and gets the error message.
    char probe[8] = {};
    if (strlen(p) <= 6) copyn(probe, sizeof probe, p);
    if (probe[0] && callok(probe))
      showuser(probe, true);
    else
      putmsg(121);
  } else {
    apply(kw, p, call);
  }
  if (!tell) {
    (void)saveuser(s.user);
    // set_delete emptied the cache before the record was written, so it is emptied again after the
    // save to keep the deleted user from being found there.
    if (kw == kaDelete) user_cache_clear();
  }
  return 1;
}

void alter_command(char* args, int number) {
  session_t& s = rd_session();
  char own[8];
  copyn(own, sizeof own, s.call);
  switch (number) {
    case kCmdAlter:
      (void)mbalter(nullptr, args, own);
      break;
    case kCmdName:
      (void)mbalter("NAME", args, own);
      break;
    case kCmdMybbs:
    case kCmdNh:
      if (!skipsp(args)[0])
        putmsg(83);
      else
        (void)mbalter("FORWARD", args, own);
      break;
    case kCmdQuota:
      (void)mbalter("QUOTA", args, own);
      break;
    case kCmdCt: {
      (void)loaduser(own, s.user, false);
      vtime_t now = clock_now();
      // CT sets the time both in the record and in the session, because QT later writes the
      // session's value back as the last check. Without the second assignment, QT would undo CT.
      s.user.lastcheck = int32_t(now);
      s.checktime = int32_t(now);
      (void)saveuser(s.user);
      putf("Last D N (CHECK) is set to:       %s\n", format_time(now, 12));
      break;
    }
    case kCmdQt: {
      (void)loaduser(own, s.user, false);
      // The check time comes from the session and only the quit time is the current one. The
      // record is loaded anew first, since the session's user record may still be that of another
      // call.
      s.user.lastcheck = s.checktime;
      s.user.lastquit = int32_t(clock_now());
      (void)saveuser(s.user);
      putf("Last QUIT is set to current time: %s\n", format_time(s.user.lastquit, 12));
      break;
    }
    default:
      break;
  }
}

}  // namespace velmora
