// Replacing a database of two files (records and hash heads) by new copies so that a kill at
// any moment leaves one whole database: the new files are synced beside the live ones, a synced
// commit mark says they are complete, then each is renamed over its live name. A start
// finishes a committed replacement and drops one that was not committed.
#pragma once

namespace velmora {

struct db_files_t {
  const char* who;       // trace source
  const char* live[2];   // records, hash heads
  const char* fresh[2];  // the new copies beside them
  const char* bak[2];    // the previous version kept (a second name), or nullptr
  const char* mark;      // the commit mark
};

// The new files are complete and synced: keeps the old ones as .bak, writes the mark, renames.
// False when the mark could not be written (the new files are then dropped, the live ones
// stay) or a rename failed (the next start completes it).
bool db_commit(const db_files_t& d);
// Deletes the new copies (a reorganisation that failed or was not committed).
void db_discard(const db_files_t& d);
// At start, before the database is opened: finishes or drops an interrupted replacement, and
// gives back the .bak files when the live record file is missing.
void db_recover(const db_files_t& d);

}  // namespace velmora
