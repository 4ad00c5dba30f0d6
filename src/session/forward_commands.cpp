// Forwarding's listings and actions as commands: their text goes to the session's output and
// stops when the user stops it.
#include "session/forward_commands.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/messages.h"
#include "db/hadr_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_listings.h"
#include "forward/fwd_start.h"
#include "forward/route_display.h"
#include "session/command.h"
#include "session/home_mailbox.h"
#include "session/output.h"
#include "session/session.h"
#include "session/session_task.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace {

bool to_user(std::string_view text) {
  putv(text);
  session_t* s = cur_session();
  return !(s && s->abort);
}

bool sysop_session() {
  session_t* s = cur_session();
  return s && s->sysop;
}

void cmd_path(char* args, int number) {
  showpath(args, number == kCmdFind ? 2 : 1, sysop_session(), to_user);
}

void cmd_fwdcheck(char* args, int) { fwdcheck(args, to_user); }

void status_forward() { fwdstat("", to_user); }

void forward_list(int which, const char* pattern) {
  if (which == kDirPath) {
    printfwdlist(pattern, sysop_session(), to_user);
  } else if (which == kDirOutstanding) {
    char call[8] = {};
    snprintf(call, sizeof call, "%s", pattern);
    if (strlen(call) > 1)
      (void)dirqueue(call, 0, to_user);
    else
      dirqueue_all(char(toupper(static_cast<unsigned char>(call[0]))), to_user);
  } else {
    dirfwdlist(pattern, to_user);
  }
}

void start_one(const char* call) { fwd_start_job(call); }
void start_all() { (void)fwd_start_all(); }

bool is_partner(const char* call) { return fwdpartner_find(call) >= 0; }

std::string expand_home(const char* address) {
  char a[kHadrAddrLen + 1];
  snprintf(a, sizeof a, "%s", address);
  expand_hadr(a, 2);
  return a;
}

void show_home_route(const char* address, int mode) {
  char a[kHadrAddrLen + 1];
  snprintf(a, sizeof a, "%s", address);
  showpath(a, mode, false, to_user);
}

}  // namespace

void forward_commands_install() {
  (void)register_command_handler("PATH", cmd_path);
  (void)register_command_handler("FIND", cmd_path);
  (void)register_command_handler("FWDCHECK", cmd_fwdcheck);
  session_hooks_t& sh = session_hooks();
  sh.forward_status = status_forward;
  sh.start_forward = start_one;
  sh.start_forward_all = start_all;
  set_partner_check(is_partner);
  store_hooks_t st = store_hooks();
  st.forward_list = forward_list;
  set_store_hooks(st);
  home_mailbox_hooks_t hm = home_mailbox_hooks();
  hm.expand_hadr = expand_home;
  hm.showpath = show_home_route;
  set_home_mailbox_hooks(hm);
}

}  // namespace velmora
