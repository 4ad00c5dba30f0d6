// Hooks the commands of reading, listing, changing mails, the check list and the user
// settings into the command table.
#include "session/reading_commands.h"

#include <cstring>

#include "session/change.h"
#include "session/check_list.h"
#include "session/command.h"
#include "session/listing.h"
#include "session/read.h"
#include "session/reading_boards.h"
#include "session/reading_deps.h"
#include "session/store_commands.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {

namespace {

// REPLY, COMMENT and FOLLOWUP store their mail through the store's SEND dialogue; the parser
// decides the type by the destination, as for a plain SEND.
void reply_through_store(const char* sendline) {
  mctx().hdr.type = '?';
  (void)mbsend(sendline, true);
}

void cd_command(char* args, int) { change_board(args); }

}  // namespace

void reading_commands_install() {
  // The store's own start (store_install) gives it the user lookup and the line reader.
  set_reply_sender(reply_through_store);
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
      {"CHECKCOUNT", check_command}, {"CD", cd_command},
  };
  for (const auto& e : kEntries) (void)register_command_handler(e.keyword, e.fn);
}

}  // namespace velmora
