// The board lookups of listing, reading and changing mails, made by the store's board table
// and index code: the result lands in the store's board context and is copied into the
// session record, whose fields the reading code works on.
#include "session/reading_boards.h"

#include <cctype>
#include <cstring>

#include "session/reading_deps.h"
#include "session/store_commands.h"
#include "store/board_complete.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace {

template <size_t N>
void put(char (&field)[N], const char* v) {
  snprintf(field, N, "%s", v);
}

// The store's board context into the session record.
void take_board_context() {
  session_t& s = rd_session();
  const mail_ctx_t& m = mctx();
  put(s.boardpath, m.board.boardpath);
  put(s.boardname, m.board.boardname);
  put(s.boarddir, m.board.boarddir);
  s.personal = m.hdr.usermail ? 1 : 0;
  std::string mask = boardmask(m.board.boardpath);
  put(s.listmask, mask.c_str());
  std::string list = m.board.boarddir;
  put(s.listpath, (list + "/list.vel").c_str());
}

}  // namespace

std::vector<std::string> rd_board_paths() {
  std::vector<std::string> out;
  for (int i = 0; i < boardcount(); ++i) out.emplace_back(board_at(i)->path);
  return out;
}

bool rd_findboard(const char* name_in) {
  char name[kBoardDirLen + 1];
  snprintf(name, sizeof name, "%s", name_in);
  if (!name[0] || findboard(name, rd_session().sysop != 0) == 0) return false;
  take_board_context();
  return true;
}

void rd_take_curboard() {
  session_t& s = rd_session();
  // Board paths come from the board table or are call signs: they always fit.
  static_assert(kBoardPathLen < sizeof s.curboard);
  snprintf(s.curboard, sizeof s.curboard, "%.*s", kBoardPathLen, s.boardpath);
}

FILE* rd_preparedir(const char* name, bool verbose) {
  FILE* f = preparedir(name, verbose);
  if (mctx().boardnum != 0) take_board_context();
  return f;
}

long rd_records(FILE* f) {
  long pos = ftell(f);
  fseek(f, 0, SEEK_END);
  long n = ftell(f) / kIndexRecordSize;
  fseek(f, pos, SEEK_SET);
  return n;
}

void rd_yield() {
  if (current().task) waitfor(1);
}

void change_board(const char* arg) {
  lastfunc("change_board");
  session_t& s = rd_session();
  char name[kBoardDirLen + 1];
  snprintf(name, sizeof name, "%.18s", *arg ? arg : s.call);
  if (char* end = strchr(name, ' ')) *end = 0;
  for (char* p = name; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  // A path names its board exactly; only a short name is completed.
  if (!strchr(name, '/') && !boardcomplete_table(name, sizeof name)) return;
  if (!rd_findboard(name)) {
    putmsg(87, name);
    return;
  }
  rd_take_curboard();
}

}  // namespace velmora
