// The mail beacon. The text is built only while the box is open and no purge or reorganisation
// runs; a beacon whose text was not built is not sent at all.
#include "sched/beacon.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/user_db.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "session/macros.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/deps.h"

namespace velmora {

namespace {

// Finds users with waiting personal mail, lays their calls out behind a head text and sends the
// result as UI frames. mailbeacon drives the run: under its lock boxlist_text tests each mail box
// with announced, and beacon_chunks joins the hits to the head from read_head. The boxes are
// scanned once, before the path file is opened, so all paths get the same text.
void yield() { waitfor(kEventSlice); }

constexpr size_t kHeadMax = 150;
constexpr size_t kChunkBreak = 220;
constexpr size_t kLineBreak = 244;
constexpr int kCallsPerLine = 11;

std::string read_head() {
  guarded_file f("beachead.vel", "srt");
  std::string head;
  if (!f) return head;
  int c;
  macro_values_t v;
  // The limit is tested before each step, so a macro met at 149 characters can still be appended
  // whole and leave the head longer than 150.
  while (head.size() < kHeadMax && (c = fgetc(f.get())) != EOF) {
    if (c != '%') {
      head += char(c);
      continue;
    }
    int letter = fgetc(f.get());
    if (letter == EOF) break;
    char out[kMacroOut + 1];
    size_t n = chartomakro(char(letter), v, out, sizeof out);
    if (head.size() + n < 2900) head.append(out, n);
  }
  if (head.empty() || head.back() != '\n') head += '\n';
  return head;
}

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string first_component(const char* address) {
  std::string s(address);
  auto dot = s.find('.');
  return upper(dot == std::string::npos ? s : s.substr(0, dot));
}

// The call of a personal mail box when its newest unread, not erased mail is announced.
bool announced(const std::string& call, vtime_t limit) {
  std::string path = std::string(userroot()) + "/" + call + "/list.vel";
  for (auto& c : path) c = char(tolower(static_cast<unsigned char>(c)));
  guarded_file f(path.c_str(), "srb");
  if (!f) return false;
  fseek(f.get(), 0, SEEK_END);
  long n = ftell(f.get()) / kIndexRecordSize;
  char rec[kIndexRecordSize];
  // Going back from the last record, the first one neither erased nor read decides alone: if it is
  // too old, the answer is no without a look at earlier ones.
  for (long i = n - 1; i >= 0; --i) {
    if (fseek(f.get(), i * kIndexRecordSize, SEEK_SET) != 0 ||
        fread(rec, 1, kIndexRecordSize, f.get()) != size_t(kIndexRecordSize))
      return false;
    if (index_rec_erased(rec) || index_rec_read(rec)) continue;
    char name[kIxName.width + 1] = {};
    memcpy(name, rec, size_t(kIxName.width));
    vtime_t t = store_deps::f2time(name);
    if (t <= limit) return false;
    char c[16];
    snprintf(c, sizeof c, "%s", upper(call).c_str());
    user_t u;
    if (loaduser(c, u, false) != 1 || !u.mybbsset) return false;
    if (first_component(u.mybbs) != upper(cfg().boxcall)) return false;
    return u.lastlogin < t;
  }
  return false;
}

}  // namespace

beacon_text_t beacon_chunks(const std::string& head, const std::vector<std::string>& calls,
                            int mailbeacon) {
  beacon_text_t t;
  std::string chunk = head;
  size_t list_from = head.size();
  int on_line = 0;
  auto close_chunk = [&] {
    chunk = chunk.substr(0, list_from) + upper(chunk.substr(list_from));
    t.chunks.push_back(chunk);
  };
  for (const auto& call : calls) {
    const bool line_start = on_line == 0;
    // A chunk is closed only between lines, so no line of calls is split over two frames. With an
    // empty head and six-letter calls a line takes 77 characters; three lines make 231, which is
    // over 220, and the 34th call opens a new chunk.
    if (line_start && chunk.size() > kChunkBreak) {
      close_chunk();
      chunk.clear();
      list_from = 0;
    }
    chunk += call;
    ++on_line;
    ++t.calls;
    if (on_line == kCallsPerLine || chunk.size() >= kLineBreak) {
      chunk += '\n';
      on_line = 0;
    } else {
      chunk += ' ';
    }
  }
  // An unfinished line ends in a blank, which is turned into its line end here.
  if (on_line) chunk.back() = '\n';
  if (t.calls == 0 && mailbeacon == 1) chunk += "NONE\n";
  close_chunk();
  return t;
}

beacon_text_t boxlist_text() {
  lastfunc("boxlist");
  vtime_t limit = clock_now() - vtime_t(cfg().oldestbeacon) * 86400;
  std::vector<std::string> calls;
  for (const auto& box : dirsort(userroot(), true)) {
    if (announced(box, limit)) calls.push_back(box);
    yield();
  }
  return beacon_chunks(read_head(), calls, cfg().mailbeacon);
}

void mailbeacon(char*) {
  lastfunc("mailbeacon");
  named_lock one("beacon");
  if (!one.held()) return;
  if (cfg().disable || testlock("purgereorg")) {
    trace(kTraceRoutine, "mailbeacon", "not built: box disabled or purge running");
    return;
  }
  beacon_text_t text = boxlist_text();
  size_t len = 0;
  for (const auto& c : text.chunks) len += c.size();
  int paths = 0, frames = 0;
  // With calls to report, the frames go out whatever the setting. With none, 0 sends nothing, 1
  // sends the head with NONE, and another value sends the head alone.
  if (cfg().mailbeacon != 0 || text.calls > 0) {
    guarded_file f("beacon.vel", "srt");
    char line[72];
    while (f && fgets(line, sizeof line, f.get())) {
      size_t n = strlen(line);
      while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
      if (!n) continue;
      ++paths;
      // The chunk is taken by value, so the change of line ends stays in the copy and the next
      // path starts from the same text.
      for (auto chunk : text.chunks) {
        for (auto& c : chunk)
          if (c == '\n') c = '\r';
        l2_send_ui(line, chunk.c_str());
        ++frames;
      }
    }
  }
  trace(kTraceRoutine, "mailbeacon", "len=%lu num=%d frames=%d users=%d", (unsigned long)len, paths,
        frames, text.calls);
}

}  // namespace velmora
