// The bulletin board tree: the sorted in-memory table, its file bulletin.vel, creating,
// removing and moving boards, and findboard, which turns a board name or call sign into its
// directory and lifetime limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

constexpr int kMaxBoards = 800;
constexpr int kBoardPathLen = 17;
constexpr int kBoardNameLen = 8;

struct board_t {
  char path[kBoardPathLen + 1] = {};  // upper case, MAIN or MAIN/SUB
  uint8_t nameofs = 0;                // offset of the short name in path
  uint16_t minlife = 1;               // days
  uint16_t lifetime = 999;            // days
  int32_t lastmail = 0;               // newest mail stored since start, not saved
};

// Board names on disk: every component only A-Z, 0-9, '_' and '-' (upper case here), so a
// name from outside can never leave the mail directories.
[[nodiscard]] bool board_name_safe(const char* path);

// Start-up: loads bulletin.vel, or rebuilds the table from the directories below the info
// root when the file gives no board (may wait).
void readtree(const char* inforoot);
void mbtreeload();
void intree(const char* name, const char* parent, const char* dir);
// Saves the table; false when the new file could not be written (the old one stays).
bool mbtreesave();

// Resolves a board name or call sign into the session's board context. Upper-cases `name`
// in place. 0 not found, -1 call sign without directory, -2 call sign with directory,
// i + 1 for board i.
int16_t findboard(char* name, bool allowshort);
// root/path/*.* for a board path or call sign, lower case.
std::string boardmask(const char* path);

// 0 created, 1 main board not found, 2 too many boards, 3 name exists, 4 invalid name.
int16_t mkboard(const char* main, const char* name, bool nocheck);
// 0 removed, 1 not found, 2 directory not empty.
int16_t rmboard(const char* path);
// 0 moved, 4 old board not found, else the mkboard code (may wait).
int16_t mvboard(const char* oldmain, const char* name, const char* newmain);
// The STATUS LIMITS table to the current output.
void showlimits();

// Read access to the table.
int boardcount();
board_t* board_at(int index);  // nullptr outside 0..boardcount()-1
// Directory roots with their defaults.
const char* inforoot();
const char* userroot();

// Test support: empties the table.
void boardtree_reset();

}  // namespace velmora
