// The mail beacon: UI frames along the paths of beacon.vel that name the local users with
// unread personal mail; its text is the head of beachead.vel and the calls in chunks.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// The beacon's chunks, each sent as one UI frame; the number of calls listed (may wait).
struct beacon_text_t {
  std::vector<std::string> chunks;
  int calls = 0;
};
beacon_text_t boxlist_text();
// Splits the head and the calls into chunks as the beacon sends them.
beacon_text_t beacon_chunks(const std::string& head, const std::vector<std::string>& calls,
                            int mailbeacon);

// Task body of "Beacon" (flags 9).
void mailbeacon(char* arg);

}  // namespace velmora
