// Board lookups over the directories below INFOPATH and USERPATH: a board is a directory of
// the info tree (one level of sub-boards), a personal mail box the directory of a call sign.
#include "store/reading_boards.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/fs.h"
#include "store/reading_deps.h"

namespace velmora {

namespace {

// The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined
// behaviour; upper does the same.
std::string lower(std::string t) {
  for (char& c : t) c = char(tolower(static_cast<unsigned char>(c)));
  return t;
}
std::string upper(std::string t) {
  for (char& c : t) c = char(toupper(static_cast<unsigned char>(c)));
  return t;
}
// Board names from outside never leave the mail directories.
bool name_safe(const std::string& n) {
  if (n.empty() || n.size() > 17) return false;
  for (char c : n) {
    // A dot is refused too, so ".." can never become part of a path built from the name.
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '/')) return false;
  }
  // A slash at either end or a double one would leave an empty path component. "A/B/C" passes here
  // but matches no board, as the tree is read only one level deep.
  return n.front() != '/' && n.back() != '/' && n.find("//") == std::string::npos;
}
std::string root(const char* configured, const char* fallback) {
  // Trailing slashes go because callers add their own: "INFO/" becomes "info".
  std::string r = configured[0] ? configured : fallback;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return lower(r);
}
template <size_t N>
void put(char (&field)[N], const std::string& v) {
  snprintf(field, N, "%s", v.c_str());
}

}  // namespace

// Each main board is followed by its sub-boards, as upper-case paths such as "IBM" and "IBM/DOS".
// An unreadable root gives an empty list.
std::vector<std::string> rd_board_paths() {
  std::vector<std::string> out, mains;
  std::string info = root(cfg().infopath, "info");
  if (!platform::list_dir(info.c_str(), mains)) return out;
  std::sort(mains.begin(), mains.end());
  for (const auto& m : mains) {
    if (m.empty() || m[0] == '.') continue;
    std::string d = info + "/" + m;
    if (!platform::is_dir(d.c_str())) continue;
    out.push_back(upper(m));
    std::vector<std::string> subs;
    if (!platform::list_dir(d.c_str(), subs)) continue;
    std::sort(subs.begin(), subs.end());
    for (const auto& sb : subs) {
      if (sb.empty() || sb[0] == '.') continue;
      if (platform::is_dir((d + "/" + sb).c_str())) out.push_back(upper(m + "/" + sb));
    }
  }
  return out;
}

// The session's board fields are set only after every check has passed, so a false return leaves
// the previous board selected.
bool rd_findboard(const char* name_in) {
  session_t& s = rd_session();
  std::string name = upper(name_in);
  if (!name_safe(name)) return false;
  char probe[8] = {};
  std::string path, dir, shortname;
  bool personal = false;
  if (name.size() <= 6) {
    snprintf(probe, sizeof probe, "%s", name.c_str());
  }
  // A call sign wins over a board of the same name, and its directory is not checked for
  // existence.
  if (probe[0] && callok(probe)) {
    personal = true;
    path = probe;
    shortname = probe;
    dir = root(cfg().userpath, "user") + "/" + lower(probe);
  } else {
    std::vector<std::string> boards = rd_board_paths();
    // The full path is tried first. Otherwise the first match in list order counts: with "A/DX"
    // and "B/DX", "DX" finds "A/DX".
    auto hit = std::find(boards.begin(), boards.end(), name);
    if (hit == boards.end()) {
      // A short name finds its sub-board.
      hit = std::find_if(boards.begin(), boards.end(), [&](const std::string& b) {
        size_t slash = b.find('/');
        return slash != std::string::npos && b.substr(slash + 1) == name;
      });
    }
    if (hit == boards.end()) return false;
    if (hit->size() == 1 && !s.sysop) return false;
    path = *hit;
    size_t slash = path.find('/');
    shortname = slash == std::string::npos ? path : path.substr(slash + 1);
    dir = root(cfg().infopath, "info") + "/" + lower(path);
  }
  put(s.boardpath, path);
  put(s.boardname, shortname);
  put(s.boarddir, dir);
  s.personal = personal ? 1 : 0;
  put(s.listmask, dir + "/*.*");
  put(s.listpath, dir + "/list.vel");
  return true;
}

// A nullptr means an unknown board or an index that did not open; only the first is reported. In
// the second case the session has already moved to the new board.
FILE* rd_preparedir(const char* name, bool verbose) {
  rd_yield();
  if (!rd_findboard(name)) {
    if (verbose) putmsg(35, name);
    return nullptr;
  }
  FILE* f = s_fopen(rd_session().listpath, "lrb");
  rd_yield();
  return f;
}

long rd_records(FILE* f) {
  long pos = ftell(f);
  fseek(f, 0, SEEK_END);
  // The division drops an incomplete record at the end of the file.
  long n = ftell(f) / kIndexRecord;
  fseek(f, pos, SEEK_SET);
  return n;
}

void rd_yield() {
  if (current().task) waitfor(1);
}

}  // namespace velmora
