// Hooks the mail store into the station at start: its commands into the command table, STATUS
// LIMITS, and its links to the session input and output, the user database and generated mails.
#pragma once

namespace velmora {

void store_install();

}  // namespace velmora
