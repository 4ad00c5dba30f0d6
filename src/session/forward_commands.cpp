// Forwarding's listings and actions as commands: their text goes to the session's output and
// stops when the user stops it.
#include "session/forward_commands.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/calls.h"
#include "config/messages.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_listings.h"
#include "forward/fwd_start.h"
#include "forward/route_display.h"
#include "kernel/output.h"
#include "session/command.h"
#include "session/home_mailbox.h"
#include "session/queue_listing.h"
#include "session/session.h"
#include "session/session_task.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace {

// Output callback for the listings. The text goes out before the abort flag is read, so the piece
// in hand is still written and a false return asks the producer to stop. Without a session it
// returns true.
bool to_user(std::string_view text) {
  putv(text);
  session_t* s = cur_session();
  return !(s && s->abort);
}

bool sysop_session() {
  session_t* s = cur_session();
  return s && s->sysop;
}

// Serves both PATH and FIND. The registered command number tells them apart and selects mode 2 for
// FIND, 1 otherwise.
void cmd_path(char* args, int number) {
  showpath(args, number == kCmdFind ? 2 : 1, sysop_session(), to_user);
}

void cmd_fwdcheck(char* args, int) { fwdcheck(args, to_user); }

void forward_list(int which, const char* pattern) {
  if (which == kDirPath) {
    printfwdlist(pattern, sysop_session(), to_user);
  } else if (which == kDirOutstanding) {
    char call[8] = {};
    snprintf(call, sizeof call, "%s", pattern);
    // Two or more characters are taken as a call, cut to seven by the buffer. A single one is a
    // letter, so "u" lists for 'U', and an empty pattern passes a zero character.
    if (strlen(call) > 1)
      (void)dirqueue(call, 0, to_user);
    else
      dirqueue_all(char(toupper(static_cast<unsigned char>(call[0]))), to_user);
  } else {
    dirfwdlist(pattern, to_user);
  }
}

// SF alone starts the user's own forward; a sysop names a partner, a user with forward, or
// ALL for the round to every partner.
void cmd_sf(char* args, int) {
  // Upper-cases the caller's buffer in place, so that "all" matches the ALL compared below.
  for (char* p = args; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  session_t* s = cur_session();
  if (!*args) {
    // A first byte of 0 or 1 counts as no forward. The cast keeps bytes above 127 from comparing
    // as negative.
    if (static_cast<unsigned char>(s->user.ufwd[0]) > 1) {
      putf("Starting User-S&F.\n");
      fwd_start_job(s->call);
    } else {
      putf("User-S&F not enabled.\n");
    }
    return;
  }
  // Tested only after the bare form, so that an ordinary user can still start their own forward.
  if (s->sysop != 1) {
    putf("Only sysops can start forward.\n");
    return;
  }
  char word[10] = {};
  // Takes the first word, at most nine characters; the zero-filled array keeps it terminated and
  // later words are ignored.
  for (size_t i = 0; args[i] && args[i] != ' ' && i < 9; ++i) word[i] = args[i];
  if (strcmp(word, "ALL") == 0) {
    putf("Starting forward to all partners.\n");
    (void)fwd_start_all();
    return;
  }
  char c[10];
  snprintf(c, sizeof c, "%s", word);
  bool user_fwd = false;
  user_t u;
  // The user record is loaded only for a valid call. A name that fails here can still pass below
  // as a forward partner.
  if (callok(c) && loaduser(c, u, false)) user_fwd = static_cast<unsigned char>(u.ufwd[0]) > 1;
  if (user_fwd || is_forward_partner(c)) {
    putf("Starting forward to %s.\n", c);
    fwd_start_job(c);
    return;
  }
  putf("Syntax: SF <adjacent bbs call>\n");
}

// expand_hadr writes its result into the buffer it is given, so it works on a local copy, cut to
// kHadrAddrLen characters.
std::string expand_home(const char* address) {
  char a[kHadrAddrLen + 1];
  snprintf(a, sizeof a, "%s", address);
  expand_hadr(a, 2);
  return a;
}

// Passes the sysop flag as false whoever asks, unlike PATH and FIND.
void show_home_route(const char* address, int mode) {
  char a[kHadrAddrLen + 1];
  snprintf(a, sizeof a, "%s", address);
  showpath(a, mode, false, to_user);
}

}  // namespace

void forward_status_listing() { fwdstat("", to_user); }

void forward_commands_install() {
  (void)register_command_handler("PATH", cmd_path);
  (void)register_command_handler("FIND", cmd_path);
  (void)register_command_handler("FWDCHECK", cmd_fwdcheck);
  (void)register_command_handler("SF", cmd_sf);
  // The current hooks are read, changed and set again, so that fields installed by others survive;
  // a fresh struct would clear them. The same holds for the home mailbox hooks below.
  store_hooks_t st = store_hooks();
  st.forward_list = forward_list;
  set_store_hooks(st);
  home_mailbox_hooks_t hm = home_mailbox_hooks();
  hm.expand_hadr = expand_home;
  hm.showpath = show_home_route;
  set_home_mailbox_hooks(hm);
}

}  // namespace velmora
