// Home mailbox statements and the per-call lookups of user records. The lookup record is one
// module-wide buffer: a caller uses a result before it next waits.
#include "session/home_mailbox.h"

#include <cctype>
#include <cstring>

#include "session/reading_deps.h"

namespace velmora {

namespace {

// Keeps users' home mailboxes and answers small questions about user records, most of them through
// one shared lookup record. A request names a call; the record is loaded, created if needed, then
// read, or changed and saved. Home mailbox statements from the user and from reports meet in
// set_mybbs, which decides by time stamp whether the stored one gives way. Optional hooks,
// installed beforehand, supply address expansion, BIDs, mails and White Pages updates; a hook that
// is not set is skipped.
struct state_t {
  home_mailbox_hooks_t hooks;
  user_t lookup;  // the record the per-call operations work on
  char text[40] = {};
};
state_t& st() {
  static state_t s;
  return s;
}

void upcase(char* t) {
  for (; *t; ++t) *t = char(toupper(static_cast<unsigned char>(*t)));
}

// Copies at most n characters and terminates.
void copyn(char* out, size_t cap, const char* in, size_t n) {
  // The input is read for at most n bytes, so it need not be terminated within them. The output
  // needs room for at least one byte.
  size_t len = strnlen(in, n);
  if (len >= cap) len = cap - 1;
  memcpy(out, in, len);
  out[len] = 0;
}

// The first six characters of the call part of an address.
std::string box_of(const char* address) {
  std::string b(callpart(address));
  size_t cut = b.find('-');
  if (cut != std::string::npos) b.resize(cut);
  if (b.size() > 6) b.resize(6);
  return b;
}

// Loads `call` into the lookup record with creation; false for an invalid call.
bool load_lookup(char* call) {
  if (!callok(call)) return false;
  return loaduser(call, st().lookup, true) == 1;
}

}  // namespace

void set_home_mailbox_hooks(const home_mailbox_hooks_t& hooks) { st().hooks = hooks; }
const home_mailbox_hooks_t& home_mailbox_hooks() { return st().hooks; }

bool same_box(const char* address, const char* call) {
  // Only the address is shortened, so a call that carries an SSID never matches.
  return box_of(address) == std::string(call);
}

int usermybbs(const char* address, bool check, vtime_t time) {
  lastfunc("usermybbs");
  session_t& s = rd_session();
  char adr[40];
  copyn(adr, sizeof adr, address, 39);
  upcase(adr);
  std::string bid;
  if (check) {
    // Everything from the dash on is dropped, including an area part behind it: CALL-8.AREA
    // becomes CALL, which the hook may then expand again.
    char* dash = strchr(adr, '-');
    if (dash) *dash = 0;
    if (destkind(adr) != kDestCall) return 0;
    if (st().hooks.expand_hadr) {
      std::string full = st().hooks.expand_hadr(adr);
      copyn(adr, sizeof adr, full.c_str(), 39);
    }
    if (strcmp(adr, s.user.call) == 0) return 0;
    if (st().hooks.newbid) bid = st().hooks.newbid();
  }
  char own[8];
  copyn(own, sizeof own, s.user.call, 6);
  // Without the check no BID exists, so the statement is stored but produces no White Pages
  // update.
  set_mybbs(own, adr, time, bid.empty() ? nullptr : bid.c_str(), s.call, 0, nullptr);
  // set_mybbs saved the change through the lookup record, which leaves the session's own copy
  // stale. The key is copied out first because loaduser fills the record the call is stored in.
  char again[8];
  copyn(again, sizeof again, s.user.call, 6);
  (void)loaduser(again, s.user, false);
  putmsg(92, adr);
  if (!bid.empty()) putmsg(93);
  if (st().hooks.showpath) st().hooks.showpath(adr, 0);
  return 1;
}

void set_mybbs(const char* call_in, const char* home_in, vtime_t time, const char* bid_in,
               const char* origin, int hops, const char* name) {
  lastfunc("set_mybbs");
  vtime_t now = clock_now();
  char call[8];
  copyn(call, sizeof call, call_in, 7);
  upcase(call);
  if (!callok(call)) {
    trace(1, "set_mybbs", "call %s", call);
    return;
  }
  char home[40];
  copyn(home, sizeof home, home_in, 39);
  upcase(home);
  if (destkind(home) != kDestCall) {
    trace(0, "set_mybbs", "hadr %s@%s", call, home);
    return;
  }
  char bid[16] = {};
  if (bid_in) {
    copyn(bid, sizeof bid, bid_in, 15);
    upcase(bid);
    // A BID that is given but has fewer than 10 or more than 12 characters discards the whole
    // statement; a null BID skips this test.
    size_t n = strlen(bid);
    if (n < 10 || n > 12) {
      trace(2, "set_mybbs", "BID %s", bid);
      return;
    }
  }
  if (!load_lookup(call)) return;
  user_t& u = st().lookup;
  // A stored stamp in the future would make genuine newer reports look old, so both stamps are
  // limited to the present.
  if (u.mybbstime > now) u.mybbstime = int32_t(now);
  if (time > now) time = now;
  // Time 0 stands for a statement that takes effect at once: it passes this test and the two
  // below. A dated one must be newer than a home mailbox already marked as set.
  if (time != 0 && time <= u.mybbstime && u.mybbsset == 1) return;
  bool update = true;
  std::string newbox = box_of(home), oldbox = box_of(u.mybbs);
  // The same box is refreshed at most once in 604800 seconds, seven days. A report three days
  // after the stored stamp, 259200 seconds, changes nothing.
  if (time != 0 && newbox == oldbox && now - u.mybbstime < 604800) update = false;
  const char* boxcall = cfg().boxcall;
  // A dated report that moves a user away from this box triggers a warning mail. With a password
  // longer than three characters the record also stays unchanged, although the mail goes out.
  if (time != 0 && u.mybbsset == 1 && oldbox == boxcall && newbox != boxcall) {
    if (st().hooks.genmail) {
      std::string line = msg_formatf("SP %s < %s Warning: MYBBS set to %s", call, boxcall, newbox);
      std::string text = msg_formatf(
          "Your home-bbs was set to %s.\nOrigin: %s ID: %s Date: %s\n\nPlease check if this "
          "is correct!\n",
          home, origin ? origin : "", bid, format_time(time, 2));
      st().hooks.genmail(line.c_str(), text.c_str());
    }
    if (strlen(u.password) > 3) update = false;
  }
  if (!update) return;
  u.mybbstime = int32_t(time ? time : now);
  if (strlen(home) > 39) {
    copyn(u.mybbs, sizeof u.mybbs, std::string(callpart(home)).c_str(), 39);
  } else {
    copyn(u.mybbs, sizeof u.mybbs, home, 39);
  }
  u.mybbsset = 1;
  if (newbox != boxcall && static_cast<unsigned char>(u.ufwd[0]) > 1) u.ufwd[0] = 0;
  (void)saveuser(u);
  if (bid[0] && st().hooks.wp_update) {
    session_t* s = current().session;
    const char* reporter = s ? s->call : "";
    std::string nm = "?";
    if (name) {
      // Without a name from the caller, the stored one is passed on only if the user set it and
      // the statement originates from this session's own call; otherwise "?" is sent.
      nm = name;
    } else if (origin && s && strcmp(origin, s->call) == 0 && u.name[0] && u.nameset) {
      nm = std::string(u.name).substr(0, 14);
    }
    st().hooks.wp_update(call, bid, home, reporter, origin ? origin : "", nm.c_str(), u.zip, u.qth,
                         u.mybbstime, hops + 1);
  }
}

int home_mailbox_default(const char* call_in, const char* home) {
  lastfunc("home_mailbox_default");
  char call[8];
  copyn(call, sizeof call, call_in, 7);
  upcase(call);
  if (!load_lookup(call) || st().lookup.mybbs[0]) return 0;
  // Time 0 avoids the age tests, and the null BID keeps this default out of the White Pages.
  set_mybbs(call, home, 0, nullptr, cfg().boxcall, 0, nullptr);
  return 1;
}

int get_newcall(const char* call_in, char* result) {
  lastfunc("get_newcall");
  if (strlen(call_in) > 6) {
    copyn(result, 7, call_in, 6);
    return 0;
  }
  char call[8];
  copyn(call, sizeof call, call_in, 6);
  upcase(call);
  copyn(result, 7, call, 6);
  int steps = 0;
  // Follows the chain of new calls: with A to B and B to C the result is C after two steps. A
  // chain leading back to the start, or still unfinished after 20 steps, yields the original call
  // and 0.
  for (; steps < 20; ++steps) {
    char probe[8];
    copyn(probe, sizeof probe, result, 6);
    if (!callok(probe)) break;
    if (loaduser(probe, st().lookup, true) != 1) break;
    if (!st().lookup.newcall[0]) break;
    copyn(result, 7, st().lookup.newcall, 6);
    if (strcmp(result, call) == 0) {
      trace(2, "get_newcall", "loop %s", call);
      copyn(result, 7, call, 6);
      return 0;
    }
  }
  if (steps >= 1 && steps < 20) return 1;
  copyn(result, 7, call, 6);
  return 0;
}

void get_ttypw(char* call, char* out) {
  out[0] = 0;
  if (!load_lookup(call)) return;
  if (st().lookup.status & 2) return;
  copyn(out, 9, st().lookup.ttypw, 8);
}

int get_nopurge(char* call) { return load_lookup(call) ? st().lookup.nopurge : 0; }

int get_fwddelay(char* call) {
  if (!load_lookup(call)) return 0;
  session_t* s = current().session;
  int minutes = 0;
  // Delays add up in minutes: fdelay 15 and fhold 2 give 15 + 120 = 135. The hold part needs a
  // session and is spared for sysops and personal mail.
  if (!s || s->fwd == kFwdUser) minutes = st().lookup.fdelay;
  if (s && !s->sysop && !s->personal) minutes += 60 * st().lookup.fhold;
  return minutes;
}

void get_ufwd(char* call, char* out) {
  // The caller's buffer must hold 40 bytes; it stays all zero when the call is invalid or cannot
  // be loaded.
  memset(out, 0, 40);
  if (!load_lookup(call)) return;
  memcpy(out, st().lookup.ufwd, 40);
}

int get_readlock(char* call) { return load_lookup(call) ? st().lookup.readlock : 0; }

void countrcvd(char* call) {
  if (!load_lookup(call)) return;
  st().lookup.rcvdcount++;
  (void)saveuser(st().lookup);
}

void countsent(char* call) {
  if (!load_lookup(call)) return;
  st().lookup.sentcount++;
  (void)saveuser(st().lookup);
}

int get_mybbs(char* call, char* buffer, int mode) {
  if (!load_lookup(call)) return 0;
  user_t& u = st().lookup;
  // The buffer selects the operation: null asks only for the flag, an empty one receives the
  // address, and a filled one offers a new address. Mode 1 fills only an empty entry, while mode 2
  // also replaces one not marked as set.
  if (!buffer) return u.mybbsset;
  if (!buffer[0]) {
    copyn(buffer, 40, u.mybbs, 39);
    return u.mybbsset;
  }
  bool change = (mode == 1 && !u.mybbs[0]) || (mode == 2 && (!u.mybbs[0] || !u.mybbsset));
  if (change && strcmp(u.mybbs, buffer) != 0) {
    if (strlen(buffer) > 39) {
      copyn(u.mybbs, sizeof u.mybbs, std::string(callpart(buffer)).c_str(), 39);
    } else {
      copyn(u.mybbs, sizeof u.mybbs, buffer, 39);
    }
    // Clearing the flag marks the address as a guess, so the age test in set_mybbs does not
    // protect it from an older dated report.
    u.mybbsset = 0;
    u.mybbstime = int32_t(clock_now());
    (void)saveuser(u);
  }
  return u.mybbsset;
}

namespace {
// A learned value never replaces one the user entered.
template <size_t N>
void learn_field(char* call, const char* text, char (&field)[N], uint8_t& set, size_t width) {
  if (!text || !text[0]) return;
  if (!load_lookup(call)) return;
  (void)N;
  // The field and flag refer to the shared record, so after the load they show this user's values.
  // The flag is left alone, which lets later learned text replace earlier learned text.
  if (field[0] && set) return;
  copyn(field, N, text, width);
  (void)saveuser(st().lookup);
}
}  // namespace

void learn_name(char* call, const char* text) {
  learn_field(call, text, st().lookup.name, st().lookup.nameset, 14);
}
void learn_qth(char* call, const char* text) {
  learn_field(call, text, st().lookup.qth, st().lookup.qthset, 30);
}
void learn_zip(char* call, const char* text) {
  learn_field(call, text, st().lookup.zip, st().lookup.zipset, 8);
}

const char* nametext(char* call, bool brackets) {
  st().text[0] = 0;
  if (!load_lookup(call) || !st().lookup.name[0]) return st().text;
  // The trailing blank lets callers put the result directly before other text; without a name they
  // get an empty string. The next call overwrites the buffer.
  snprintf(st().text, sizeof st().text, brackets ? "(%s) " : "%s ", st().lookup.name);
  return st().text;
}

int home_here(char* call, vtime_t* time) {
  if (time) *time = 0;
  if (!load_lookup(call)) return 0;
  user_t& u = st().lookup;
  // The time handed back is the last login, not the stamp of the home mailbox, and it stays 0
  // while no home mailbox is marked as set.
  if (time && u.mybbsset) *time = u.lastlogin;
  return (u.mybbsset == 1 && box_of(u.mybbs) == cfg().boxcall) ? 1 : 0;
}

}  // namespace velmora
