// The journal of stores in progress (fwd/pending.vel): a mail's board and name are entered
// before its index record is written and its BID registered, and removed once its forward
// queue entries are written. A start after a kill between the two finds the mail there and
// enters and queues it still; otherwise it would be known by its BID but never sent on.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct pending_store_t {
  std::string board;
  std::string name;
};

// Enters a store in progress, synced; false when it could not be written.
bool pending_store_add(const char* board, const char* name);
// Removes the entry of a store that ended; the file goes with its last entry.
void pending_store_done(const char* board, const char* name);
// The entries left, oldest first.
std::vector<pending_store_t> pending_stores();
// Removes the journal.
void pending_stores_clear();

}  // namespace velmora
