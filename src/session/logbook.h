// Standard texts of the msg directory, the current news and the logbook: one line per
// finished session in log/log<date>.vel, and the LOG command that lists or sums them up.
#pragma once

#include <cstdint>

#include "session/macros.h"
#include "util/time.h"

namespace velmora {

// What the % letters of the prompt and the standard texts show for the current session.
macro_values_t session_macro_values();
// msg/<name>.<suffix>, lower case, in a shared buffer.
const char* textpath(const char* name, const char* suffix);
// Shows a standard text with its macros; 1 when shown, 0 when no file was found.
int readtext(const char* name);  // may wait
// The current news: force 0 at login (only when newer than the last login), 1 for AKTUELL.
void shownews(int force);  // may wait
// The logbook file of the day of `t`.
const char* logbook_path(vtime_t t);
// Appends the current session's logbook line.
void logbuch();  // may wait
// The LOG command: `args` after the options, `opt` the letters given.
void putlogauszug(char* args, uint32_t opt);  // may wait

constexpr const char* kLogHeader =
    "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n";

}  // namespace velmora
