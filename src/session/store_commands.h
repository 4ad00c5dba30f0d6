// The store's commands as the command interpreter calls them: SEND and its type forms and
// STATUS LIMITS. The session layer hooks them into its table with
// register_command_handler once its interpreter is in; each first takes over the session's
// facts the store needs.
#pragma once

namespace velmora {

// Copies the session's call, uplink, kind, rights and option letters into the store's entry.
void store_sync_session();
// SEND, SA, SB, SP (number tells which) and STATUS LIMITS.
void store_cmd_send(char* args, int number);  // may wait
void store_cmd_limits(char* args, int number);

}  // namespace velmora
