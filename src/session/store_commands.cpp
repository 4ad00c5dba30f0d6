// Command handlers of the mail store and the bridge from the session record to the store's
// view of the session.
#include "session/store_commands.h"

#include <cstdio>
#include <cstring>

#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "session/command.h"
#include "session/session.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {

void store_sync_session() {
  session_t* s = current().session;
  if (!s) return;
  mail_ctx_t& m = mctx();
  snprintf(m.s.call, sizeof m.s.call, "%s", s->call);
  snprintf(m.s.uplink, sizeof m.s.uplink, "%s", s->uplink);
  m.s.fwd = s->fwd;
  m.s.sysop = s->sysop != 0;
  m.s.pwok = s->pwok != 0;
  m.s.console = s->origin == session_origin::console;
  // The partner's SID letters belong to the forward protocol; a user's command options are
  // not meant here.
  m.s.options = 0;
  const user_t& u = s->user;
  snprintf(m.s.username, sizeof m.s.username, "%s", u.name);
  snprintf(m.s.mybbs, sizeof m.s.mybbs, "%s", u.mybbs);
  m.s.haspassword = static_cast<unsigned char>(u.password[0]) > 1;
  m.s.sfpwtype = char(u.sfpwtype);
}

void store_cmd_send(char* args, int number) {
  store_sync_session();
  while (*args == ' ') ++args;
  if (!*args) {
    putv(msgf(85));
    return;
  }
  // A new mail starts from a clean header: the flags of a mail read before must not stick.
  header_t& h = mctx().hdr;
  h = header_t{};
  switch (number) {
    case kCmdSa:
      h.type = 'A';
      break;
    case kCmdSb:
      h.type = 'B';
      break;
    case kCmdSp:
      h.type = 'P';
      break;
    default:
      h.type = '?';  // the parser decides by the destination
      break;
  }
  mbsend(args, true);
}

void store_cmd_limits(char*, int) {
  store_sync_session();
  showlimits();
}

}  // namespace velmora
