// Periodic mail jobs: postfwd readdresses the mails of users whose home mailbox is elsewhere,
// and the monthly system information mail to the sysop.
#pragma once

namespace velmora {

// Task body of "Postfwd" (flags 9).
void postfwd(char* arg);
// Builds the monthly information mail and imports it (may wait).
void sysop_sysinfomail();

}  // namespace velmora
