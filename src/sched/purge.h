// The purge: the removal rule of an index record, the purge of one board or personal mail box,
// the whole nightly purge "Purge" and the PURGE command; the journal that lets a start finish
// a board's purge that a kill interrupted.
#pragma once

#include <cstdint>

#include "util/time.h"

namespace velmora {

enum class removal_t { keep, erased, expired };

// What happens to one 128-byte record at `now` under NOPURGE and REMERASE.
[[nodiscard]] removal_t purge_removal(const char* rec, vtime_t now);

struct purge_counts_t {
  unsigned erased = 0;   // removed with lifetime left
  unsigned expired = 0;  // removed with no lifetime left
  unsigned all = 0;      // sound records seen
};

// Purges one board (its path) or personal mail box (a call sign); `name` is upper-cased in
// place. 2: the user has nopurge; 1: the directory went with its board; 0 otherwise (also
// when another task held the board). Never removes a mail file before the new index that
// leaves it out is on disk (may wait).
int purgeboard(char* name, purge_counts_t& counts);

// Task body of "Purge" (flags 9).
void mbpurge(char* text);
// PURGE: `A` for the whole purge, else the boards named (default the own mail box).
void purge_command(char* args, int number);

// At start: finishes the board purge a kill interrupted (deletes only files the index on disk
// no longer holds, marks their check-list entries).
void purge_recover();

// Reorganisations asked for while a purge or reorganisation ran; the purge starts one at its
// end, the reorganisation clears the count.
unsigned& reorgwanted();

// The guard of a whole purge: nothing is deleted when more bulletins than this would expire
// (a clock set wrong), nor when the clock lies before the newest mail's name by more than
// names can run ahead of the clock.
constexpr unsigned kPurgeExpiredGuard = 10000;

}  // namespace velmora
