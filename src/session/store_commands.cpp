// Command handlers of the mail store: SEND and its type forms, STATUS LIMITS.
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

void store_cmd_send(char* args, int number) {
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

void store_cmd_limits(char*, int) { showlimits(); }

}  // namespace velmora
