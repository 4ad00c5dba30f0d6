// Route display and forward check: PATH and FIND (showpath), FWDCHECK (fwdcheck), one
// H-address record (show_hadr), the sysop's record editing (edit_hadr) and the listing of
// the whole database (browse_hadr). The routing runs on the running task's mail header, whose
// `at` and partner list are the only things changed.
#pragma once

#include <cstdint>

#include "forward/fwd_listings.h"

namespace velmora {

// Mode 0 (home mailbox check), 1 PATH, 2 FIND; in modes 1 and 2 options are read from the
// argument (may wait).
void showpath(char* arg, int mode, bool sysop, const fwd_sink& out);
void fwdcheck(char* arg, const fwd_sink& out);                               // may wait
void show_hadr(const char* address, uint32_t options, const fwd_sink& out);  // may wait
void edit_hadr(uint32_t options, const char* arg, const fwd_sink& out);      // may wait
void browse_hadr(const char* text, uint32_t options, const fwd_sink& out);   // may wait

}  // namespace velmora
