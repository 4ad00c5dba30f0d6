// The board lookups that listing, reading and changing mails need: a board name or call sign
// turned into the session's board context and index paths, the boards in table order, and
// the opening of a board's index.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velmora {

// Fills the session's board context (boarddir, boardname, boardpath, personal, listmask,
// listpath) for a board path, short board name or call sign. False when unknown.
[[nodiscard]] bool rd_findboard(const char* name);
// Bulletin board paths ("ALL", "TECH/LINUX"), in table order.
std::vector<std::string> rd_board_paths();
// The index of a board, opened shared for reading, or nullptr (message 35 with `verbose`).
FILE* rd_preparedir(const char* name, bool verbose);  // may wait
// The board found last becomes the session's current board.
void rd_take_curboard();
// Number of 128-byte records of an open index.
long rd_records(FILE* f);
// Yields once when running inside a task.
void rd_yield();

// CD: the board (or mail box) given, the user's own mail box without one, becomes the
// current board; message 87 when there is none of that name.
void change_board(const char* arg);

}  // namespace velmora
