// Board table and bulletin.vel. The table stays sorted by path after every change, and short
// names are unique in the whole tree, so lookups go by short name alone.
#include "store/board_tree.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "store/accept.h"
#include "store/board_complete.h"
#include "store/deps.h"
#include "store/mail_ctx.h"

namespace velmora {

using store_deps::callok;

namespace {

// Single table behind every function here. Inserting, erasing or sorting moves entries, so an
// index from findboard or a pointer from board_at holds only until the next change.
struct tree_state_t {
  std::vector<board_t> boards;  // sorted by path; at most kMaxBoards
};
tree_state_t g_tree;

// The cast matters: toupper is undefined for a negative char, which bytes above 127 can be.
void upcase(char* s) {
  for (; *s; ++s) *s = char(toupper(static_cast<unsigned char>(*s)));
}
std::string lower(std::string s) {
  for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Plain byte order of the whole path. A main board comes before its own sub-boards because its
// path is a prefix of theirs.
void sort_tree() {
  std::sort(g_tree.boards.begin(), g_tree.boards.end(),
            [](const board_t& a, const board_t& b) { return strcmp(a.path, b.path) < 0; });
}

// Sets the path together with nameofs, the offset of the short name: "INFO/TECH" gives 5, "INFO"
// gives 0. An over-long path would be cut silently, so callers check the length first.
void set_path(board_t& b, const std::string& path) {
  snprintf(b.path, sizeof b.path, "%s", path.c_str());
  const char* slash = strrchr(b.path, '/');
  b.nameofs = uint8_t(slash ? slash - b.path + 1 : 0);
}

// Takes upper case only, so names must go through upcase first. Dots and slashes fail, which keeps
// ".." from ever becoming part of a directory path.
bool component_safe(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// Short name of board i, the part after the last '/'.
const char* shortname(const board_t& b) { return b.path + b.nameofs; }

// Linear search that returns an index into the table, or -1. The compare is case-sensitive and
// stops after kBoardNameLen characters, so pass `comp` in upper case.
int find_short(const char* comp) {
  for (size_t i = 0; i < g_tree.boards.size(); ++i)
    if (strncmp(shortname(g_tree.boards[i]), comp, kBoardNameLen) == 0) return int(i);
  return -1;
}

// The numbers after a board name: up to two decimal numbers; missing ones are 65535.
void read_numbers(const char* p, unsigned& a, unsigned& b) {
  // 65535 lies above the 999 limit in mbtreeload, so a missing number ends up clamped there like
  // one that is too large.
  unsigned v[2] = {65535, 65535};
  for (int k = 0; k < 2; ++k) {
    while (*p == ' ' || *p == ',' || *p == '\t') ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) break;
    unsigned x = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      // Growth stops once x reaches 100000, so a long run of digits cannot overflow; 12345678
      // stays at 123456. The remaining digits are still consumed, or they would be read as the
      // second number.
      if (x < 100000) x = x * 10 + unsigned(*p - '0');
      ++p;
    }
    v[k] = x;
  }
  a = v[0];
  b = v[1];
}

}  // namespace

// Checks each part between slashes. A leading, trailing or doubled slash makes an empty part,
// which fails.
bool board_name_safe(const char* path) {
  if (!path || !*path) return false;
  const char* s = path;
  for (;;) {
    const char* e = strchr(s, '/');
    size_t n = e ? size_t(e - s) : strlen(s);
    if (!component_safe(s, n)) return false;
    if (!e) return true;
    s = e + 1;
  }
}

const char* inforoot() { return cfg().infopath[0] ? cfg().infopath : "info"; }
const char* userroot() { return cfg().userpath[0] ? cfg().userpath : "user"; }

int boardcount() { return int(g_tree.boards.size()); }
// Takes a zero-based index, while findboard returns one-based numbers: subtract 1 before passing
// its result here.
board_t* board_at(int i) {
  if (i < 0 || i >= boardcount()) return nullptr;
  return &g_tree.boards[size_t(i)];
}
void boardtree_reset() { g_tree.boards.clear(); }

// The count is fixed when the view is made, but paths are read from the live table at each call.
// An index that has since gone out of range yields "".
board_list_t board_table_view() {
  board_list_t v;
  v.count = boardcount();
  v.path = [](void*, int i) -> const char* { return board_at(i) ? board_at(i)->path : ""; };
  return v;
}

// Adds boards to the table without clearing it. A line without indent is a main board, one leading
// blank makes a sub-board of the last accepted line's main board. A missing file adds nothing,
// which readtree takes as the sign to scan the directories.
void mbtreeload() {
  lastfunc("mbtreeload");
  guarded_file f("bulletin.vel", "srt");
  if (!f) return;
  char raw[256];
  std::string lastpath;
  while (fgets(raw, sizeof raw, f.get())) {
    // No newline in the buffer and not at the end of the file means fgets stopped early. Without
    // the draining, the tail would be parsed as a line of its own.
    bool longline = !strchr(raw, '\n') && !feof(f.get());
    if (longline) {  // drop the rest of an over-long line
      int c;
      while ((c = fgetc(f.get())) != EOF && c != '\n') {
      }
    }
    if (raw[0] == ';') continue;
    // Only the first 38 characters of a line count; the rest of a longer line is ignored.
    char line[39];
    snprintf(line, sizeof line, "%.38s", raw);
    upcase(line);
    int level = 0;
    while (line[level] == ' ') ++level;
    const char* p = line + level;
    char name[kBoardNameLen + 1] = {};
    size_t n = 0;
    // Characters beyond kBoardNameLen are dropped but still stepped over, so that `p` ends up at
    // the numbers.
    while (*p >= '!' && *p <= '~') {
      if (n < kBoardNameLen) name[n++] = *p;
      ++p;
    }
    if (level >= 2) {
      trace(kTraceError, "mbtreeload", "bulletin.vel corrupt line: %s", line);
      continue;
    }
    if (!name[0]) continue;
    // With `true`, a one-letter name reaches the table lookup even in a kFwdUser session. The call
    // also overwrites the session's board context.
    if (findboard(name, true) > 0) continue;
    unsigned lt, ml;
    read_numbers(p, lt, ml);
    // Brings both numbers into range: "TECH 30" becomes 30 and 30, "TECH 0 5" becomes 999 and 5,
    // "TECH 30 90" becomes 30 and 30. A lifetime of 0 or none counts as 999, and minlife never
    // exceeds lifetime.
    if (lt >= 1000) lt = 999;
    if (ml >= 1000) ml = 999;
    if (lt == 0) lt = 999;
    if (ml > lt) ml = lt;
    std::string path = name;
    if (level == 1 && !lastpath.empty()) {
      // Only the first component of the last path is kept, so siblings share a parent: after
      // "INFO/TECH", a line " soft" gives "INFO/SOFT".
      std::string top = lastpath.substr(0, lastpath.find('/'));
      path = top + "/" + name;
    }
    if (path.size() >= kBoardPathLen + 1) {
      trace(kTraceError, "mbtreeload", "path %s too long", path.c_str());
      continue;
    }
    if (!board_name_safe(path.c_str())) {
      trace(kTraceError, "mbtreeload", "bad board name %s", path.c_str());
      continue;
    }
    board_t b;
    set_path(b, path);
    b.lifetime = uint16_t(lt);
    b.minlife = uint16_t(ml);
    g_tree.boards.push_back(b);
    lastpath = path;
    if (boardcount() >= kMaxBoards) {
      trace(kTraceError, "mbtreeload", "too many directories");
      g_tree.boards.pop_back();
      break;
    }
    // Sorted at once: findboard of the next line must see this board.
    sort_tree();
  }
}

// Adds one directory entry as a board when it is a directory and its name does not start with a
// dot. It appends without sorting, because readtree is walking the table by index meanwhile;
// readtree sorts at the end.
void intree(const char* name, const char* parent, const char* dir) {
  lastfunc("intree");
  if (!name[0] || name[0] == '.') return;
  std::string full = std::string(dir) + "/" + name;
  if (!platform::is_dir(full.c_str())) return;
  std::string path = parent[0] ? std::string(parent) + "/" + name : std::string(name);
  for (auto& c : path) c = char(toupper(static_cast<unsigned char>(c)));
  // A bad or over-long name must not stop the start: it is reported and left out.
  if (path.size() >= kBoardPathLen + 1) {
    trace(kTraceError, "intree", "name too long %s", path.c_str());
    return;
  }
  // The added "/" guarantees that strrchr finds a slash even for a main board. The temporary
  // string lives until the end of the whole condition, so the pointer into it is still valid for
  // strlen.
  if (!board_name_safe(path.c_str()) || strlen(strrchr(("/" + path).c_str(), '/') + 1) > 8) {
    trace(kTraceError, "intree", "bad board name %s", path.c_str());
    return;
  }
  if (boardcount() >= kMaxBoards) {
    trace(kTraceError, "intree", "too many boards");
    return;
  }
  board_t b;
  set_path(b, path);
  b.lifetime = 999;
  b.minlife = 1;
  g_tree.boards.push_back(b);
}

// Loads bulletin.vel, and only if that yields no boards builds the table from the directories
// below `root` and saves it, so that the next start can read the file.
void readtree(const char* root) {
  lastfunc("readtree");
  g_tree.boards.clear();
  g_tree.boards.reserve(kMaxBoards + 2);
  mbtreeload();
  if (g_tree.boards.empty()) {
    std::vector<std::string> entries;
    platform::list_dir(root, entries);
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) intree(e.c_str(), "", root);
    // Breadth first over the main boards only: the file cannot express a third level.
    size_t mains = g_tree.boards.size();
    for (size_t i = 0; i < mains; ++i) {
      std::string parent = g_tree.boards[i].path;
      std::string dir = std::string(root) + "/" + lower(parent);
      entries.clear();
      platform::list_dir(dir.c_str(), entries);
      std::sort(entries.begin(), entries.end());
      for (const auto& e : entries) {
        char up[64];
        snprintf(up, sizeof up, "%s", e.c_str());
        upcase(up);
        // Short names must be unique across the whole tree, so a sub-directory named like any
        // board already entered is left out, even under another parent.
        if (find_short(up) >= 0) {
          trace(kTraceError, "intree", "name exists %s", up);
          continue;
        }
        intree(e.c_str(), parent.c_str(), dir.c_str());
      }
      wdelay(0);
    }
    if (!g_tree.boards.empty()) {
      if (!mbtreesave()) trace(kTraceError, "readtree", "bulletin.vel not saved");
    }
  }
  sort_tree();
  trace(kTraceRoutine, "readtree", "%d bulletins", boardcount());
  if (msess().call[0]) putf("%d boards.\n", boardcount());
}

// Writes the whole table to a temporary file and syncs it before touching bulletin.vel, so a
// failed write leaves the old list in place. The previous list stays as bulletin.bak.
bool mbtreesave() {
  lastfunc("mbtreesave");
  sort_tree();
  const char* tmp = "bulletin.$$$";
  // Binary with explicit CR LF: the same bytes as a text stream, and it can be synced.
  guarded_file f(tmp, "swb");
  if (!f) {
    int e = errno;
    trace(kTraceError, "mbtreesave", "fopen %s errno=%d %s", tmp, e, platform::error_text(e));
    return false;
  }
  bool ok = fputs("; Velmora Bulletin Listfile\r\n;\r\n", f.get()) >= 0;
  for (const auto& b : g_tree.boards) {
    if (!ok) break;
    std::string field;
    // One blank per slash gives the level that mbtreeload reads back. INFO/TECH with 30 and 7
    // becomes " tech", padded to ten columns, then " 30   7". An eight-letter sub-board takes nine
    // columns, so a blank still parts it from a three-digit lifetime.
    for (const char* c = b.path; *c; ++c)
      if (*c == '/') field += ' ';
    field += lower(shortname(b));
    ok = fprintf(f.get(), "%-10s%3d %3d\r\n", field.c_str(), b.lifetime, b.minlife) > 0;
  }
  // Output is buffered, so a full disk may show only here and not at fprintf.
  if (ok) ok = platform::stream_sync(f.get()) == 0 && !ferror(f.get());
  if (!ok) {
    int e = errno;
    trace(kTraceError, "mbtreesave", "write %s errno=%d %s", tmp, e, platform::error_text(e));
    f.close();
    platform::remove_file(tmp);
    return false;
  }
  f.close();
  // The old backup goes first because renaming onto an existing file fails on some systems.
  store_deps::xunlink("bulletin.bak");
  if (platform::exists("bulletin.vel")) store_deps::xrename("bulletin.vel", "bulletin.bak");
  if (store_deps::xrename(tmp, "bulletin.vel") != 0) return false;
  // Syncs the directory as well, since the renames are changes to it and not to the file's
  // contents.
  platform::sync_dir("bulletin.vel");
  return true;
}

// Resolves a name and fills the session's board context and the header's lifetime and usermail.
// Returns the one-based table position, 0 if unknown, -2 for a call sign with a mail directory and
// -1 for one without. A call sign wins over a board of the same name. The caller's buffer is
// changed to upper case.
int16_t findboard(char* name, bool allowshort) {
  lastfunc("findboard");
  mail_ctx_t& m = mctx();
  board_ctx_t& bc = m.board;
  bc.boarddir[0] = bc.boardname[0] = bc.boardpath[0] = 0;
  upcase(name);
  const char* last = strrchr(name, '/');
  // Only the last component counts and its trailing blanks are cut, so "INFO/TECH " looks up
  // "TECH"; the parent given is not checked.
  last = last ? last + 1 : name;
  char comp[kBoardNameLen + 1] = {};
  snprintf(comp, sizeof comp, "%s", last);
  for (int i = int(strlen(comp)) - 1; i >= 0 && comp[i] == ' '; --i) comp[i] = 0;
  if (strlen(comp) == 1 && !allowshort && msess().fwd == kFwdUser) return 0;
  char call[16];
  snprintf(call, sizeof call, "%s", name);
  if (strlen(name) <= 6 && callok(call)) {
    // callok admits letters and digits only, so the directory stays below the user root.
    snprintf(bc.boarddir, sizeof bc.boarddir, "%s/%s", userroot(), lower(call).c_str());
    snprintf(bc.boardname, sizeof bc.boardname, "%s", call);
    snprintf(bc.boardpath, sizeof bc.boardpath, "%s", call);
    m.hdr.lifetime = int16_t(cfg().userlife);
    bc.minlife = 0;
    m.hdr.usermail = 1;
    return platform::is_dir(bc.boarddir) ? -2 : -1;
  }
  m.hdr.usermail = 0;
  int i = find_short(comp);
  // On a miss the directory, name and path stay empty as cleared above, but lifetime and minlife
  // keep their earlier values.
  if (i < 0) return 0;
  const board_t& b = g_tree.boards[size_t(i)];
  snprintf(bc.boarddir, sizeof bc.boarddir, "%s/%s", inforoot(), lower(b.path).c_str());
  snprintf(bc.boardpath, sizeof bc.boardpath, "%s", b.path);
  snprintf(bc.boardname, sizeof bc.boardname, "%s", shortname(b));
  m.hdr.lifetime = int16_t(b.lifetime);
  bc.minlife = int16_t(b.minlife);
  return int16_t(i + 1);
}

std::string boardmask(const char* path) {
  char call[16];
  snprintf(call, sizeof call, "%s", path);
  bool user = strlen(path) <= 6 && callok(call);
  return lower(std::string(user ? userroot() : inforoot()) + "/" + path + "/*.*");
}

// Returns 0 when the board was entered, 1 if the parent is missing or itself a sub-board, 2 when
// the table is full, 3 if the name is taken and 4 for a bad name or length. It changes the table
// and bulletin.vel but creates no directory.
int16_t mkboard(const char* mainarg, const char* namearg, bool nocheck) {
  lastfunc("mkboard");
  if (boardcount() >= kMaxBoards) {
    trace(kTraceError, "mkboard", "too many boards %s", namearg);
    return 2;
  }
  char mainb[64], name[64];
  snprintf(mainb, sizeof mainb, "%s", mainarg);
  snprintf(name, sizeof name, "%s", namearg);
  upcase(mainb);
  upcase(name);
  if (!name[0] || name[0] == '/' || strlen(name) > kBoardNameLen || strlen(mainb) > 20) return 4;
  if (!component_safe(name, strlen(name))) return 4;  // one component, safe letters only
  if (!nocheck) {
    char probe[64];
    snprintf(probe, sizeof probe, "%s", name);
    // Any nonzero result refuses the name, so one that reads as a call sign is turned down too:
    // findboard would never reach such a board.
    if (findboard(probe, true) != 0) return 3;
  }
  if (strcmp(mainb, "/") == 0) mainb[0] = 0;
  if (mainb[0]) {
    auto it = std::find_if(g_tree.boards.begin(), g_tree.boards.end(),
                           [&](const board_t& b) { return strcmp(b.path, mainb) == 0; });
    // A sub-board cannot carry boards: bulletin.vel has no way to write a third level.
    if (it == g_tree.boards.end() || strchr(mainb, '/')) return 1;
  }
  std::string path = mainb[0] ? std::string(mainb) + "/" + name : std::string(name);
  if (path.size() > kBoardPathLen) return 4;
  board_t b;
  set_path(b, path);
  b.lifetime = cfg().infolife;
  b.minlife = 1;
  g_tree.boards.push_back(b);
  sort_tree();
  mbtreesave();
  return 0;
}

// Takes the full path, not the short name. Returns 1 for an unknown board and 2 while its
// directory holds any entry not starting with a dot; a sub-board's directory counts as one.
int16_t rmboard(const char* patharg) {
  lastfunc("rmboard");
  char path[64];
  snprintf(path, sizeof path, "%s", patharg);
  upcase(path);
  auto it = std::find_if(g_tree.boards.begin(), g_tree.boards.end(),
                         [&](const board_t& b) { return strcmp(b.path, path) == 0; });
  if (it == g_tree.boards.end()) return 1;
  std::vector<std::string> entries;
  std::string dir = std::string(inforoot()) + "/" + lower(path);
  platform::list_dir(dir.c_str(), entries);
  for (const auto& e : entries)
    if (!e.empty() && e[0] != '.') return 2;
  g_tree.boards.erase(it);
  sort_tree();
  mbtreesave();
  return 0;
}

// Moves a board in the table first and then its files, so a refusal by mkboard leaves the disk
// untouched. Returns 4 for an unknown or over-long old path, otherwise the mkboard code.
int16_t mvboard(const char* oldmain, const char* name, const char* newmain) {
  lastfunc("mvboard");
  std::string om = oldmain, nm = name;
  for (auto& c : om) c = char(toupper(static_cast<unsigned char>(c)));
  for (auto& c : nm) c = char(toupper(static_cast<unsigned char>(c)));
  std::string oldpath = (om == "/" || om.empty()) ? nm : om + "/" + nm;
  if (oldpath.size() > 50) return 4;
  auto it = std::find_if(g_tree.boards.begin(), g_tree.boards.end(),
                         [&](const board_t& b) { return oldpath == b.path; });
  if (it == g_tree.boards.end()) return 4;
  board_t keep = *it;
  // The old entry goes first: its short name would block the new one.
  g_tree.boards.erase(it);
  // The name check is skipped because findboard answers nonzero for a name that looks like a call
  // sign, which would block moving such a board.
  int16_t r = mkboard(newmain, name, true);
  if (r != 0) {
    g_tree.boards.push_back(keep);
    sort_tree();
    return r;
  }
  std::string nmain = newmain;
  for (auto& c : nmain) c = char(toupper(static_cast<unsigned char>(c)));
  std::string newpath = (nmain == "/" || nmain.empty()) ? nm : nmain + "/" + nm;
  // mkboard entered the board with default limits and sorted the table, so the entry is found
  // again by path and given its old values. The save at the end writes them out.
  for (auto& b : g_tree.boards)
    if (newpath == b.path) {
      b.lifetime = keep.lifetime;
      b.minlife = keep.minlife;
    }
  std::string olddir = std::string(inforoot()) + "/" + lower(oldpath);
  std::string newdir = std::string(inforoot()) + "/" + lower(newpath);
  store_deps::xmkdir(newdir.c_str());
  std::vector<std::string> entries;
  platform::list_dir(olddir.c_str(), entries);
  for (const auto& e : entries) {
    if (e.empty() || e[0] == '.') continue;
    std::string from = olddir + "/" + e, to = newdir + "/" + e;
    if (store_deps::xrename(from.c_str(), to.c_str()) != 0) trace(kTraceError, "mvboard", "rename");
    wdelay(0);
  }
  platform::remove_dir(olddir.c_str());
  mbtreesave();
  return 0;
}

void showlimits() {
  lastfunc("showlimits");
  // Whole records only: 1000 bytes at 128 each count as 7. A size of zero or below gives 0.
  auto records = [](const char* f, long size) -> unsigned long {
    int64_t n = platform::file_size(f);
    return n > 0 ? (unsigned long)(n / size) : 0;
  };
  putf("Item          Current      Limit\n");
  putf("boardnames  %8u %11u\n", unsigned(boardcount()), unsigned(kMaxBoards));
  putf("convert     %8u %11u\n", unsigned(cvtcount()), 1000u);
  // These stay 0 when no forward_counts hook is set.
  unsigned partners = 0, dests = 0, destlen = 0;
  if (store_hooks().forward_counts) store_hooks().forward_counts(partners, dests, destlen);
  putf("fwdpartners %8u %11u\n", partners, 24u);
  putf("fwddest     %8u %11u\n", dests, 250u);
  putf("fwddestlen  %8u %11u\n", destlen, 3000u);
  putf("h-addrs     %8lu %11lu\n", records("hadr4.vel", 1024), 65535ul);
  putf("bids        %8lu %11lu\n", (unsigned long)bidcount(),
       (unsigned long)cfg().maxbids + 10000ul);
  putf("users       %8lu         -\n", records("users4.vel", 640));
  unsigned long info = records("check.vel", 128);
  // The limit is an estimate that allows 8 KB for each further mail: 80000 from disk_kb adds 10000
  // to the current count.
  putf("infomails   %8lu %11lu\n", info,
       info + (unsigned long)(platform::disk_kb(inforoot(), false) / 8));
  std::vector<std::string> entries;
  platform::list_dir(userroot(), entries);
  unsigned calls = 0;
  for (const auto& e : entries)
    if (!e.empty() && e[0] != '.') ++calls;
  putf("u-mailcalls %8u %11u\n", calls, 2000u);
  putf("languages   %8u %11u\n", unsigned(langcount(true)), unsigned(langcount(false)));
}

}  // namespace velmora
