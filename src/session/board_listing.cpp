// DIR BOARDS and DIR HEADERS: the board tree, one line per board with its lifetimes, mails and
// the age of the newest one, and the board descriptions of boardinf.vel.
#include <cstring>
#include <string>
#include <vector>

#include "session/listing.h"
#include "session/reading_boards.h"
#include "session/reading_deps.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "util/mailname.h"

namespace velmora {

namespace {

bool has(uint32_t options, char letter) { return options & optbit(letter); }

}  // namespace

void boardinfo(const char* path) {
  FILE* f = s_fopen("boardinf.vel", "srt");
  if (!f) return;
  const char* slash = strchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    line[79] = 0;
    char* p = line;
    while (*p == ' ') ++p;
    cutlineend(p);
    if (strlen(p) <= name.size() + 2) continue;
    if (strncasecmp(p, name.c_str(), name.size()) != 0 || p[name.size()] != ' ') continue;
    char* d = p + name.size();
    while (*d == ' ') ++d;
    if (cfg().altboardinfo)
      putf(" - %s", d);
    else
      putf("%s\n", d);
  }
  s_fclose(f);
}

void boardheaders(const char* pattern) {
  lastfunc("boardheaders");
  FILE* f = s_fopen("boardinf.vel", "srt");
  if (!f) {
    putmsg(170, "boardinf.vel");
    return;
  }
  char line[256];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (*pattern && !stristr(line, pattern)) continue;
    putf("%s\n", line);
    if (rd_break()) break;
    rd_yield();
  }
  s_fclose(f);
}

namespace {

// How many mails a board's index holds and when its newest one was made; false when the index
// cannot be opened or holds none.
bool board_census(const char* path, long& count, vtime_t& newest) {
  FILE* f = rd_preparedir(path, false);
  if (!f) return false;
  count = rd_records(f);
  char name[kIxName.width + 1] = {};
  bool ok = count > 0 && fseek(f, (count - 1) * kIndexRecordSize, SEEK_SET) == 0 &&
            fread(name, 1, size_t(kIxName.width), f) == size_t(kIxName.width);
  s_fclose(f);
  if (!ok) return false;
  newest = f2time(name);
  return newest > 0;
}

// One line of DIR BOARDS with a pattern: the description (J) before it, or after it with
// ALTBOARDINFO; the path, the lifetimes, and the mails with the age of the newest one.
void dirboards_line(const board_t& b, uint32_t o) {
  const bool alt = cfg().altboardinfo != 0;
  if (has(o, 'J') && !alt) boardinfo(b.path);
  putf("%-18s %3d-%3d", b.path, int(b.minlife), int(b.lifetime));
  long count = 0;
  vtime_t newest = 0;
  if (board_census(b.path, count, newest)) {
    vtime_t now = clock_now();
    putf("%6ld %4s", count, format_duration(int32_t(now > newest ? now - newest : 0), 1));
  } else if (alt) {
    putf("%11s", "");
  }
  if (has(o, 'J') && alt) boardinfo(b.path);
  putf("\n");
}

}  // namespace

void dirboards(const char* pattern) {
  session_t& s = rd_session();
  if (pattern && pattern[0]) {
    putmsg(38);
    // A copy of the table: opening an index may rebuild it, and the board table may change
    // while the listing waits for the output.
    std::vector<board_t> boards;
    for (int i = 0; i < boardcount(); ++i) boards.push_back(*board_at(i));
    for (const board_t& b : boards) {
      const std::string path = b.path;
      if (pattern[0] != '*' && path.find(pattern) == std::string::npos) continue;
      const bool sub = b.nameofs != 0;
      if (sub && !(s.options & optbit('S'))) continue;
      if (!s.sysop && (path.size() < 2 || (sub && path.size() - b.nameofs == 1))) continue;
      dirboards_line(b, s.options);
      rd_yield();
      if (s.abort || rd_break()) break;
    }
    return;
  }
  std::vector<std::string> boards = rd_board_paths();
  putmsg(37);
  std::string line;
  bool main_hidden = false;
  for (const auto& b : boards) {
    size_t slash = b.find('/');
    std::string shortname = slash == std::string::npos ? b : b.substr(slash + 1);
    const bool hidden = !s.sysop && (b.rfind("TMP", 0) == 0 || shortname.size() == 1);
    if (slash == std::string::npos) main_hidden = hidden;
    // The sub-boards of a hidden main board would stand on the line of the one before it.
    if (hidden || (slash != std::string::npos && main_hidden)) continue;
    if (slash == std::string::npos) {
      if (!line.empty()) putf("%s\n", line.c_str());
      char head[20];
      snprintf(head, sizeof head, "%-8s", b.c_str());
      line = head;
      continue;
    }
    std::string piece = line.find(" /") == std::string::npos ? " / " : " ";
    piece += shortname;
    if (line.size() + piece.size() >= 80) {
      putf("%s\n", line.c_str());
      line = "         /";
      piece = " " + shortname;
    }
    line += piece;
  }
  if (!line.empty()) putf("%s\n", line.c_str());
}

}  // namespace velmora
