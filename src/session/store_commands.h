// The store's commands as the command interpreter calls them: SEND and its type forms and
// STATUS LIMITS, hooked into the command table by store_install. The store reads the
// session's facts (session_facts_t) from the session record itself.
#pragma once

namespace velmora {

// SEND, SA, SB, SP (number tells which) and STATUS LIMITS.
void store_cmd_send(char* args, int number);  // may wait
void store_cmd_limits(char* args, int number);

}  // namespace velmora
