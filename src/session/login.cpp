// Login and logout: identity, user record, session kind, admission rules, greeting and login
// commands; at the end the statistics, the logbook and the closing trace.
#include "session/login.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/trace.h"
#include "session/command.h"
#include "session/logbook.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/talk.h"
#include "session/task_listing.h"

namespace velmora {

namespace {

// Takes a session from its call sign to a logged-in user and back. mblogin fills the session,
// loads the user record, settles the session kind and, for user sessions, runs admission,
// password, greeting and login commands in that order. An empty call marks a session that is not
// logged in: a refusal clears it, and mblogout clears it last. Most steps may wait, so the session
// pointer is fetched again after them. copy_text bounds the string copies and ends them with a
// zero, even when source and target overlap.
void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = strnlen(src, cap - 1);
  memmove(dst, src, n);
  dst[n] = 0;
}

bool import_origin(const session_t* s) { return s->origin == session_origin::import; }

// Rights come from where the session came from, never from what its uplink text says.
bool sysop_by_origin(const session_t* s) {
  return s->origin == session_origin::console || s->origin == session_origin::import;
}

// With the call empty, a later mblogout returns at once and writes neither statistics nor a
// logbook line.
void reject_login(session_t* s) { s->call[0] = 0; }

// The session kind from the login kind and the forward configuration.
uint16_t session_kind(const session_t* s, int kind) {
  if (import_origin(s)) return kFwdUser;
  bool partner = is_forward_partner(s->call);
  uint16_t fwd = 0;
  switch (kind) {
    case kLoginMain:
      fwd = partner ? 1 : 0;
      break;
    case kLoginFwdCall:
      fwd = 2;
      break;
    case kLoginForward:
      fwd = 1;
      break;
    default:
      fwd = 0;
      break;
  }
  // The configuration decides between 1 and 2: kind kLoginForward from a station that is no
  // partner becomes 2, and kLoginFwdCall from a partner becomes 1. Only one of the two tests can
  // apply, so neither undoes the other.
  if (fwd == 1 && !partner) fwd = 2;
  if (fwd == 2 && partner) fwd = 1;
  return fwd;
}

// Admission rules of a user session; false when the login is refused.
bool admit_user(session_t* s) {
  user_t& u = s->user;
  const config_t& c = cfg();
  // A limit of 0 means no limit, and sysops are exempt.
  if (!s->sysop && c.maxlogins != 0 && countcall(s->call, 0, true) >= c.maxlogins) {
    trace(kTraceRoutine, "mblogin", "%s - login rejected - maxlogin", s->call);
    return false;
  }
  if ((u.status & 2) && !s->sysop) {
    trace(kTraceRoutine, "mblogin", "%s - login rejected - status 2", s->call);
    return false;
  }
  // Unlike the tests above, this one holds for sysops too. The user sees a text, the sysop gets a
  // mail, and this login ends.
  if (u.status & 4) {
    trace(kTraceRoutine, "mblogin", "%s - connect rejected - status 4 - request sent", s->call);
    readtext("cstat4");
    flushout();
    s = cur_session();
    // Replaces the whole status, so the next login meets the status 2 test above and is refused
    // without another mail.
    s->user.status = 2;
    char line[80], text[80];
    snprintf(line, sizeof line, "SP %s < %s NEW_USER: %s", c.sysopcall, c.boxcall, s->call);
    snprintf(text, sizeof text, "User: %s - Status 4.\n", s->call);
    bool queued = genmail(line, text);
    s = cur_session();
    trace(kTraceRoutine, "mblogin", "%s - status 4 mail %s", s->call,
          queued ? "queued" : "not queued");
    // Saved whether or not the mail was queued.
    saveuser(s->user);
    return false;
  }
  return true;
}

// The user password at login; false when the answer was wrong.
bool login_password(session_t* s) {
  const user_t& u = s->user;
  // True means the login goes on without a question: passwords are off for users, none is stored,
  // the scheme is above 2, or the session already has its rights.
  if (cfg().userpw >= 3 || static_cast<unsigned char>(u.password[0]) <= 1 || u.loginpwtype > 2 ||
      s->sysop || s->pwok)
    return true;
  if (u.pwline) {
    putf("Password: ");
    char dummy[82];
    // This line is read and dropped; the challenge below decides.
    getline(dummy, 80, true);
    s = cur_session();
  }
  putc('\n');
  int ok = 1;
  // Only a scheme that really asked and was answered grants pwok; the inactive schemes 1
  // and 2 let the login go on without it.
  bool checked = s->user.loginpwtype == kPwVeltra;
  if (checked) ok = challenge(s->user.password);
  s = cur_session();
  // Takes a waiting carriage return so that it does not count as the next input.
  if (inputready() == '\r') getc();
  if (!ok) {
    pwlog(s->call, s->uplink, "userpw failure");
    return false;
  }
  s->pwok = uint8_t(ok && checked);
  return true;
}

void greeting(session_t* s) {
  const config_t& c = cfg();
  putf("\nVelmora %s (DOS)", "V1.06b53");
  if (c.callformat == 1) putf(" (CB) ");
  if (!readtext("ctext")) putc('\n');
  s = cur_session();
  if (s->user.helplevel == 2) readtext("cnew");
  putlinefeeds();
  if (c.asklogin) cein(cur_session()->call);
  // Must run before login_commands sets lastlogin to this login, or no news would look newer than
  // the last visit.
  shownews(0);
  s = cur_session();
  user_t& u = s->user;
  if (c.userpw >= 2 && static_cast<unsigned char>(u.password[0]) <= 1 && !s->sysop) {
    readtext("pwonly");
    putc('\n');
  }
  s = cur_session();
  // A new reference to the record, because the session was fetched again after output that may
  // wait.
  user_t& v = s->user;
  if (v.name[0]) putv(msgf(68, v.name));
  if (v.helplevel) putv(msgf(69, int(v.helplevel), int(v.lines)));
  if (v.lastlogin)
    putv(msgf(70, format_time(v.lastlogin, 12)));
  else
    putv(ms(71));
  s = cur_session();
  user_t& w = s->user;
  if (!w.mybbsset) {
    putv(ms(72));
  } else {
    char home[7] = {};
    // Keeps the part before the first dot, at most six characters: "ABC.DEF" gives "ABC".
    for (int i = 0; i < 6 && w.mybbs[i] && w.mybbs[i] != '.'; ++i) home[i] = w.mybbs[i];
    // 15552000 seconds are 180 days. A user whose home is this box gets the entry's time renewed
    // once it is older than that.
    if (strcmp(home, c.boxcall) == 0 && clock_now() - w.mybbstime > 15552000) {
      w.mybbstime = clock_now();
      saveuser(w);
    }
  }
  putlinefeeds();
  s = cur_session();
  if (s->user.reject[0]) {
    std::string r(s->user.reject);
    // Cut to 78 first, so the text has at most 79 characters with the closing space. A text that
    // already ends in a space gets no second one.
    if (r.size() > 78) r.resize(78);
    if (r.back() != ' ') r += ' ';
    copy_text(s->user.reject, sizeof s->user.reject, r.c_str());
  }
}

void login_commands(session_t* s) {
  if (import_origin(s)) return;
  char cmds[82];
  // The loop cuts the list at its commas, so it works on a copy and leaves the user's record
  // whole.
  copy_text(cmds, sizeof cmds, s->user.command);
  // Set after the greeting has shown the previous login, and saved before any command runs.
  s->user.lastlogin = s->logintime;
  saveuser(s->user);
  char* p = cmds;
  while (*p) {
    char* comma = strchr(p, ',');
    if (comma) *comma = 0;
    // An empty part (no login commands at all) is no bad input of the user's.
    if (p[strspn(p, " ")]) {
      mbcommand(p, false);
      // A quit among the commands must not end the session or carry over to the next part.
      cur_session()->quit = 0;
      t_setkilltime(cfg().usrtimeout);
    }
    if (!comma) break;
    p = comma + 1;
  }
}

void away_question(session_t* s) {
  user_t& u = s->user;
  if (!u.away) return;
  // An absence that ended before this login is cleared without a question; an end of 0 means none
  // was set.
  if (u.awayend && u.awayend < s->logintime) {
    u.away = 0;
    u.awayend = 0;
    return;
  }
  if (import_origin(s)) return;
  putf("\nNote: You are currently marked as away, disable now? (Y/N):");
  int c = toupper(getc());
  s = cur_session();
  // Changes the record in memory; mblogin saves it right after.
  if (c == 'Y' || c == 'J') s->user.away = 0;
}

}  // namespace

void mblogin(const char* call, int kind, const char* uplink) {
  lastfunc("mblogin");
  session_t* s = cur_session();
  if (!s) return;
  // A session still logged in is closed first, so its bytes and logbook line go to the old call.
  if (s->call[0]) mblogout(kLogoutKilled);
  s = cur_session();
  if (!uplink || !*uplink) uplink = cfg().boxcall;
  char c[7] = {};
  for (int i = 0; i < 6 && call[i]; ++i) c[i] = char(toupper(static_cast<unsigned char>(call[i])));
  copy_text(s->call, sizeof s->call, c);
  copy_text(s->curboard, sizeof s->curboard, c);
  s->logintime = clock_now();
  s->txbytes = s->rxbytes = 0;
  s->txmails = s->rxmails = 0;
  s->linkfill = 0;
  s->fwdpriv = -1;
  // Must come before admission and password, which both let sysops pass more easily.
  if (sysop_by_origin(s)) s->sysop = 1;
  if (s->sysop) sysop_diskcheck();
  s = cur_session();
  s->counted = 1;
  // The language chosen at the session entry stays when the record is new.
  char speech[4];
  copy_text(speech, sizeof speech, s->user.speech);
  if (!loaduser(c, s->user, true)) {
    s = cur_session();
    userdefaults(c, s->user);
  }
  s = cur_session();
  user_t& u = s->user;
  u.logins++;
  if (!langexists(u.speech)) copy_text(u.speech, sizeof u.speech, speechof(c).c_str());
  for (auto& b : s->tmpbids) b[0] = 0;
  // A record never checked before starts at this login.
  if (u.lastcheck == 0) u.lastcheck = s->logintime;
  s->checktime = u.lastcheck;
  s->fwd = session_kind(s, kind);
  copy_text(s->uplink, sizeof s->uplink, uplink);
  copy_text(u.via, sizeof u.via, uplink);
  if (s->fwd == kFwdUser) {
    // The first user login of a new day restarts the day's total, to which mblogout adds the
    // session's bytes.
    if (u.lastlogin && !same_day(u.lastlogin, s->logintime)) u.daybytes = 0;
    trace(kTraceRoutine, "mblogin", "%s %s", s->call, s->uplink);
    if (!admit_user(s)) {
      reject_login(cur_session());
      return;
    }
    s = cur_session();
    // Placed after admission, so the login limit and status still apply, but before the password,
    // which a sysop is not asked for. Only link sessions can gain the flag here.
    if (!s->sysop && s->origin == session_origin::link &&
        autosysop(s->call, s->mycall, s->task ? s->task->downlink : ""))
      s->sysop = 1;
    // Job logins pass admission but get no password question, greeting or login commands.
    if (kind != kLoginJob) {
      if (!login_password(s)) {
        reject_login(cur_session());
        return;
      }
      greeting(cur_session());
      login_commands(cur_session());
    }
  }
  s = cur_session();
  // Forward and job sessions skip login_commands, so their last login is set here.
  s->user.lastlogin = s->logintime;
  away_question(s);
  s = cur_session();
  saveuser(s->user);
}

void mblogout(int how) {
  lastfunc("mblogout");
  session_t* s = cur_session();
  // The call is cleared at the end, so a second logout does nothing.
  if (!s || !s->call[0] || !s->logintime) return;
  {
    // Tests whether the user file can be opened for writing. If not, the record update and the
    // logbook line are both skipped.
    guarded_file probe(kUsersFile, "sr+b");
    if (!probe) {
      trace(kTraceError, "mblogout", "no access to userfile");
    } else {
      probe.close();
      // A fresh copy from the file takes the totals, so the session's other in-memory values are
      // not written back.
      user_t u;
      char c[8];
      copy_text(c, sizeof c, s->call);
      if (!loaduser(c, u, false)) {
        trace(kTraceError, "mblogout", "no user %s", c);
      } else {
        s = cur_session();
        u.daybytes += s->rxbytes + s->txbytes;
        u.lastlogin = s->logintime;
        saveuser(u);
        s = cur_session();
        s->user.lastquit = u.lastquit;
        // A killed or disconnected session gets no farewell text.
        if (how == kLogoutRegular && s->fwd == kFwdUser) {
          readtext("qtext");
          flushout();
        }
      }
      s = cur_session();
      // Runs even when the user record was not found, but not for these three origins.
      if (s->origin != session_origin::import && s->origin != session_origin::mailsv &&
          s->origin != session_origin::pocsag)
        logbuch();
    }
  }
  s = cur_session();
  if (s->sysop) cmdlog("******** Logout");
  if (s->fwd == kFwdUser) wdelay(246);
  s = cur_session();
  const char* what = how == kLogoutKilled ? "kill" : how == kLogoutDisconnect ? "disc" : "logout";
  trace(kTraceRoutine, "mblogout", "%s (%s)", s->call, what);
  // Cleared only now, since the logbook, the command log and the trace still need the call.
  s->call[0] = 0;
  s->curboard[0] = 0;
  talk_drop_queue(s);
  // After logbuch has used the ticks, so the next session on this task starts from zero.
  if (s->task) s->task->cputicks = 0;
}

void cein(const char* call) {
  lastfunc("cein");
  session_t* s = cur_session();
  if (!s || import_origin(s)) return;
  // An empty home BBS is accepted below, so such a user is asked for it again at the next login,
  // while the filled fields are passed over.
  if (!s->user.name[0] || !s->user.mybbs[0]) {
    readtext("cein");
    struct field_t {
      const char* prompt;
      char* (*get)(user_t&);
      size_t cap;
      uint8_t* set;
    };
    auto ask = [](const char* prompt, char* buf) {
      putf("%s", prompt);
      getline(buf, 32, true);
      putc('\n');
    };
    char buf[40];
    // An empty answer repeats the question; a stop request or quit leaves the method before the
    // save below.
    while (!cur_session()->user.name[0]) {
      ask("\nName     : ", buf);
      if (buf[0]) {
        copy_text(cur_session()->user.name, 15, buf);
        cur_session()->user.nameset = 1;
      }
      if (stopstate().stopreq || cur_session()->quit) return;
    }
    while (!cur_session()->user.qth[0]) {
      ask("\nQTH      : ", buf);
      if (buf[0]) copy_text(cur_session()->user.qth, 31, buf), cur_session()->user.qthset = 1;
      if (stopstate().stopreq || cur_session()->quit) return;
    }
    while (!cur_session()->user.zip[0]) {
      ask("\nZIP-Code : ", buf);
      if (buf[0]) copy_text(cur_session()->user.zip, 9, buf), cur_session()->user.zipset = 1;
      if (stopstate().stopreq || cur_session()->quit) return;
    }
    putf("HomeBBS  : ");
    getline(buf, 32, true);
    putc('\n');
    s = cur_session();
    for (char* p = buf; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
    copy_text(s->user.mybbs, sizeof s->user.mybbs, buf);
    // An empty answer marks the home BBS as not set, which greeting points out.
    s->user.mybbsset = buf[0] ? 1 : 0;
    s->user.mybbstime = clock_now();
    saveuser(s->user);
  }
  s = cur_session();
  if (cfg().userquota && s->user.helplevel == 2 && !(s->user.status & 1)) {
    putf(
        "If you want to switch off the userquota (READ/SEND)\nlimitation, answer 'yes'. The "
        "system will send an automatically\ngenerated mail to the sysop informing him/her about "
        "your request.\nYes/No:");
    int c = toupper(getc());
    if (c == 'Y') {
      putc('\n');
      s = cur_session();
      // The bit is saved before the mail is made, so the question does not return at the next
      // login.
      s->user.status = uint16_t(s->user.status | 1);
      saveuser(s->user);
      char line[100], text[200];
      snprintf(line, sizeof line, "SP %s < %s NO_QUOTA: %s(%s)", cfg().sysopcall, cfg().boxcall,
               call, s->user.name);
      snprintf(text, sizeof text, "User : %s Name: %s Home-bbs: %s\n No userquota.\n", call,
               s->user.name, s->user.mybbs);
      genmail(line, text);
    }
  }
}

}  // namespace velmora
