// Hooks the commands of reading, listing, changing mails, the check list and the user
// settings into the command table.
#include "store/reading_commands.h"

#include <cstring>

#include "session/command.h"
#include "store/change.h"
#include "store/check_list.h"
#include "store/listing.h"
#include "store/mail_ctx.h"
#include "store/read.h"
#include "store/reading_deps.h"
#include "store/send.h"
#include "store/store_commands.h"

namespace velmora {

namespace {

// REPLY, COMMENT and FOLLOWUP store their mail through the store's SEND dialogue; the parser
// decides the type by the destination, as for a plain SEND.
void reply_through_store(const char* sendline) {
  store_sync_session();
  mctx().hdr.type = '?';
  (void)mbsend(sendline, true);
}

// The store asks the user database whether an addressee is known and where its home mailbox
// is. Used only while no other part has given the store its lookup.
bool user_from_db(const char* call_in, user_info_t& out) {
  char call[10];
  snprintf(call, sizeof call, "%s", call_in);
  user_t u;
  if (loaduser(call, u, false) != 1) return false;
  snprintf(out.name, sizeof out.name, "%s", u.name);
  snprintf(out.mybbs, sizeof out.mybbs, "%s", u.mybbs);
  snprintf(out.newcall, sizeof out.newcall, "%s", u.newcall);
  out.away = u.away != 0;
  out.awayend = u.awayend;
  snprintf(out.awaytext, sizeof out.awaytext, "%s", u.awaymsg);
  snprintf(out.notify, sizeof out.notify, "%s", u.notify);
  out.haspassword = static_cast<unsigned char>(u.password[0]) > 1;
  out.sfpwtype = char(u.sfpwtype);
  return true;
}

// The text of a reply comes through the session's own line reader, which may already hold
// lines typed ahead; reading keys behind its back would take them out of order. Used only
// while no other part has given the store its input.
int session_line(char* buf, int max) {
  task_t* t = current().task;
  if (!t || max < 3) return -1;
  if (t->indev == kDevLink) {
    int n = 0;
    while (n < max - 2) {
      int c = getc();
      if (c < 0) {
        if (n == 0) return -1;
        break;
      }
      if (c == 0) {
        waitfor(1);
        continue;
      }
      if (c == '\n') continue;
      if (c == '\r') {
        buf[n++] = '\n';
        break;
      }
      buf[n++] = char(c);
    }
    buf[n] = 0;
    return n;
  }
  if (t->indev != kDevConsole && t->indev != kDevFile) return -1;
  if (!getline(buf, max - 2, true)) return -1;
  size_t n = strlen(buf);
  buf[n++] = '\n';
  buf[n] = 0;
  return int(n);
}

}  // namespace

void reading_commands_install() {
  set_reply_sender(reply_through_store);
  store_hooks_t h = store_hooks();
  if (!h.user_lookup) h.user_lookup = user_from_db;
  if (!h.getline) h.getline = session_line;
  set_store_hooks(h);
  // ALTER and its family, CT and QT belong to the interpreter's own commands; CHECKCOUNT
  // counts from the session's check time here instead of counting the whole list.
  struct entry_t {
    const char* keyword;
    command_handler fn;
  };
  static const entry_t kEntries[] = {
      {"DIR", listing_command},      {"LIST", listing_command},   {"READ", read_command},
      {"HEADER", read_command},      {"KOPF", read_command},      {"NEXT", read_command},
      {"ERASE", change_command},     {"UNERASE", change_command}, {"FORWARD", change_command},
      {"TRANSFER", change_command},  {"CP", change_command},      {"SETLIFETIME", change_command},
      {"LT", change_command},        {"REPLY", change_command},   {"COMMENT", change_command},
      {"FOLLOWUP", change_command},  {"UNREAD", change_command},  {"CHECK", check_command},
      {"CHECKCOUNT", check_command},
  };
  for (const auto& e : kEntries) (void)register_command_handler(e.keyword, e.fn);
}

}  // namespace velmora
