// The command handlers of reading, listing, changing mails, the check list and the user
// settings, hooked into the user command table in one call at start-up.
#pragma once

namespace velmora {

void reading_commands_install();

}  // namespace velmora
