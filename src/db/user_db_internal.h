// State and record helpers shared by the files of the user database.
#pragma once

#include <cstdio>

#include "db/user_db.h"

namespace velmora {

struct userdb_state_t {
  FILE* users = nullptr;
  FILE* hash = nullptr;
  bool first_open = true;  // the first us_open since start may create the files
  user_t cache;            // the last record loaded or written
  bool cached = false;
  vtime_t reorg_time = 0;  // end of the last reorganisation
  int reorg_requests = 0;
  bool reorg_running = false;  // savers and creators wait while it is set
  int reorg_tid = -1;
  bool (*is_partner)(const char* call) = nullptr;
};
// The user database's state, shared by its files.
userdb_state_t& user_db_state();

bool read_record(FILE* f, uint32_t n, user_t& u);
bool write_record(FILE* f, uint32_t n, const user_t& u);
bool read_head(FILE* f, uint32_t h, uint32_t& n);
bool write_head(FILE* f, uint32_t h, uint32_t n);
long file_length(FILE* f);
int find_in_files(const char* call, FILE* users, FILE* hash, user_t& u, const char* who, int limit,
                  bool yield);
// Recreates userh2.vel at its size and relinks every record of users4.vel into it.
bool rebuild_user_hash();

}  // namespace velmora
