// The reorganisation "Reorg": board indexes rebuilt from the mail files, the check list, the
// personal mail boxes, and the BID, user and H-address databases, selected by letters.
#pragma once

namespace velmora {

// Rebuilds the index of one board or personal mail box (createdirlist mode) (may wait).
void reorgboard(const char* name, int mode);
// Task body of the reorganisation; the letters select its steps (flags 9).
void reorg(char* letters);
// Starts the reorganisation as a background task with these letters; its id or -1.
int reorg_start(const char* letters);  // may wait

}  // namespace velmora
