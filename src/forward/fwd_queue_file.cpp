// Queue files: the entry line, the index of live entries, the queue semaphore, removing
// older entries of a mail and the compaction.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "forward/fwd_queue_internal.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace fwdq {

namespace {

// Passed to queue_lock as the wait period while another holder has the queue's semaphore.
constexpr unsigned kCompactPeriod = 1543;
// Bounds how many mail files one compaction opens. Dead entries further back stay in the queue
// until a later compaction or until a session reads them.
constexpr int kVerifiedEntries = 8;
constexpr int kYieldLines = 201;

// The indexes are handed out by reference and kept while other queues are added, which
// unordered_map allows. The generation counter is shared by all queues, so a queue deleted and
// created again does not get its former number back.
struct queue_state_t {
  std::unordered_map<std::string, queue_index_t> indexes;
  uint32_t generations = 0;
  fwd_queue_stats_t stats;
};
queue_state_t g_q;

void yield() { waitfor(kEventSlice); }

bool live(const std::string& line) { return !line.empty() && line[0] != ' '; }

// Starts from an empty index with a new generation. If the file cannot be opened, size stays -1,
// so the next index_of that finds a file reads it again.
void read_index(queue_index_t& x, const std::string& queue) {
  x = queue_index_t{};
  x.generation = ++g_q.generations;
  guarded_file f(queue.c_str(), "srb");
  if (!f) return;
  ++g_q.stats.file_scans;
  long pos = 0;
  std::string line;
  while (line_at(f.get(), pos, line))
    if (live(line)) index_add(x, entry_name(line));
  x.size = platform::file_size(queue.c_str());
}

}  // namespace

fwd_queue_stats_t& stats() { return g_q.stats; }

// Restarts the generation counter and ends every reference from index_of. Cursors must be dropped
// with it, as fwd_queue_reset does, or an old cursor could match a reused number.
void index_reset() { g_q = queue_state_t{}; }

queue_index_t& index_of(const std::string& queue) {
  queue_index_t& x = g_q.indexes[queue];
  int64_t size = platform::file_size(queue.c_str());
  // Generation 0 marks an index just created by the map look-up. Without that test a missing file
  // (-1) would match the default size, and the index would keep the number that stale cursors
  // carry.
  if (size != x.size || x.generation == 0) {
    if (size < 0) {
      x = queue_index_t{};
      x.generation = ++g_q.generations;
    } else {
      read_index(x, queue);
    }
  }
  return x;
}

// Blanking keeps the byte offsets, so `rewritten` is false there and cursors stay good. A rewrite
// or deletion moves or ends them, and the new generation tells the cursors so.
void index_sync(queue_index_t& x, const std::string& queue, bool rewritten) {
  x.size = platform::file_size(queue.c_str());
  if (rewritten) x.generation = ++g_q.generations;
  if (x.size < 0) {
    x.live = 0;
    x.names.clear();
  }
}

void index_add(queue_index_t& x, const std::string& name) {
  ++x.live;
  ++x.names[name];
}

// A name goes when its count reaches 0, because remove_locked takes the mere presence of a name as
// "queued here".
void index_drop(queue_index_t& x, const std::string& name) {
  if (x.live) --x.live;
  auto it = x.names.find(name);
  if (it != x.names.end() && --it->second == 0) x.names.erase(it);
}

// Tries, then waits for a release and tries again, since another task may get the semaphore first.
// Both early returns leave held_ false, so callers must ask held() before they touch the file.
queue_lock::queue_lock(const std::string& queue, unsigned period_ms) : name_(queue) {
  for (;;) {
    if (lock(name_.c_str()) == 1) {
      held_ = true;
      return;
    }
    // The lock failed although nobody holds the semaphore, so waiting for a release would not
    // help.
    if (!testlock(name_.c_str())) {
      trace(kTraceError, "queue_lock", "no semaphore for %s", name_.c_str());
      return;
    }
    if (wait_release(name_.c_str(), period_ms) == 1) {
      // Outside a task or locked against switches nobody can release it for us.
      trace(kTraceError, "queue_lock", "%s held", name_.c_str());
      return;
    }
  }
}

queue_lock::~queue_lock() {
  if (held_) unlock(name_.c_str());
}

// Seeks on every call, so a caller may blank a line between two reads on the same stream. An empty
// line returns true with empty text, and a last line without a line end still counts.
bool line_at(FILE* f, long& pos, std::string& out) {
  if (fseek(f, pos, SEEK_SET) != 0) return false;
  out.clear();
  int c;
  long n = 0;
  while ((c = getc(f)) != EOF) {
    ++n;
    if (c == '\n') break;
    out += char(c);
  }
  if (n == 0) return false;
  pos += n;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

// Upper case, so that index keys and searches agree: "IBM/a123456 1234" gives "A123456". A line
// without a slash gives "", under which the index still counts it as live.
std::string entry_name(const std::string& line) {
  size_t slash = line.find('/');
  if (slash == std::string::npos) return "";
  size_t end = line.find(' ', slash);
  std::string n =
      line.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
  for (auto& c : n) c = char(toupper(static_cast<unsigned char>(c)));
  return n;
}

std::string entry_board(const std::string& line) {
  std::string b = line.substr(0, line.find('/'));
  size_t start = b.find_first_not_of(' ');
  b = start == std::string::npos ? "" : b.substr(start);
  for (auto& c : b) c = char(toupper(static_cast<unsigned char>(c)));
  return b;
}

// Overwrites one byte, so neither the file size nor any line offset changes. The flush brings a
// write error out here, before the caller counts the entry as removed.
bool blank_at(FILE* f, long pos) {
  return fseek(f, pos, SEEK_SET) == 0 && putc(' ', f) != EOF && fflush(f) == 0;
}

// Takes the last two path parts: both "IBM/A123456" and "x/IBM/A123456" give board "IBM". An empty
// board name or one over 8 characters fails before any look-up.
bool mail_path_of(const std::string& entry, std::string& mailpath) {
  size_t slash = entry.rfind('/');
  if (slash == std::string::npos) return false;
  size_t prev = entry.rfind('/', slash == 0 ? 0 : slash - 1);
  std::string board =
      entry.substr(prev == std::string::npos || prev >= slash ? 0 : prev + 1,
                   prev == std::string::npos || prev >= slash ? slash : slash - prev - 1);
  if (board.empty() || board.size() > 8) return false;
  std::string name = entry.substr(slash + 1);
  // findboard fills the session's board context; a look-up for the queue keeps it as it was.
  mail_ctx_t& m = mctx();
  const board_ctx_t saved_board = m.board;
  const uint8_t saved_usermail = m.hdr.usermail;
  const int16_t saved_lifetime = m.hdr.lifetime;
  char b[16];
  snprintf(b, sizeof b, "%s", board.c_str());
  bool found = findboard(b, true) != 0;
  // Must be copied before the saved context is put back, which overwrites boarddir.
  std::string dir = m.board.boarddir;
  m.board = saved_board;
  m.hdr.usermail = saved_usermail;
  m.hdr.lifetime = saved_lifetime;
  if (!found) return false;
  for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
  mailpath = dir + "/" + name;
  return true;
}

bool mail_alive(const std::string& mailpath) {
  guarded_file f(mailpath.c_str(), "srb");
  if (!f) return false;
  long pos = 0;
  std::string line;
  if (!line_at(f.get(), pos, line) || !line_at(f.get(), pos, line)) return false;
  return line.empty() || line[0] != '*';
}

}  // namespace fwdq

using namespace fwdq;

// The longest entry is 8+1+7+1+11+1+20 = 49 characters, which stays within kQueueLineMax, so
// compaction does not take it for garbage.
std::string fwd_entry_encode(const fwd_entry_t& e) {
  char buf[80];
  if (e.hold)
    snprintf(buf, sizeof buf, "%s/%s %ld %ld", e.board, e.name, long(e.size), long(e.hold));
  else
    snprintf(buf, sizeof buf, "%s/%s %ld", e.board, e.name, long(e.size));
  return buf;
}

// Strict, so that garbage is not taken for an entry: "IBM/A123456 1234" decodes with hold 0, while
// a 6-character name, a trailing blank or text after the hold time fails. `out` is assigned only
// after all checks.
bool fwd_entry_decode(std::string_view line, fwd_entry_t& out) {
  for (char c : line)
    if (static_cast<unsigned char>(c) < ' ') return false;  // no entry holds a control
  std::string s(line);
  size_t slash = s.find('/'), blank = s.find(' ');
  if (slash == 0 || slash == std::string::npos || blank == std::string::npos || blank < slash)
    return false;
  fwd_entry_t e;
  std::string board = s.substr(0, slash), name = s.substr(slash + 1, blank - slash - 1);
  if (board.size() > 8 || name.size() != 7) return false;
  const char* p = s.c_str() + blank + 1;
  char* end = nullptr;
  long size = strtol(p, &end, 10);
  if (end == p || (*end && *end != ' ')) return false;
  long hold = 0;
  if (*end == ' ') {
    p = end + 1;
    hold = strtol(p, &end, 10);
    if (end == p || *end) return false;
  }
  snprintf(e.board, sizeof e.board, "%s", board.c_str());
  snprintf(e.name, sizeof e.name, "%s", name.c_str());
  e.size = int32_t(size);
  e.hold = vtime_t(hold);
  out = e;
  return true;
}

// The result is file name, semaphore name and index key at once. Lower case makes "QX1BB" and
// "qx1bb" share all three: "fwd/u_qx1bb.vel".
std::string queue_path(char kind, const char* call) {
  std::string p = std::string("fwd/") + char(tolower(static_cast<unsigned char>(kind))) + "_";
  for (const char* c = call; *c; ++c) p += char(tolower(static_cast<unsigned char>(*c)));
  return p + ".vel";
}

namespace fwdq {

// The index decides first, so a mail that is not queued costs no file read. Otherwise the whole
// file is walked, because a mail may have several entries.
int remove_locked(const std::string& queue, const char* board, const char* name,
                  const char* oldboard) {
  queue_index_t& x = index_of(queue);
  std::string key(name);
  for (auto& c : key) c = char(toupper(static_cast<unsigned char>(c)));
  if (!x.names.count(key)) return 0;  // not queued here: no need to read the file
  guarded_file f(queue.c_str(), "sr+b");
  if (!f) return 0;
  ++g_q.stats.file_scans;
  std::string b1(board), b2(oldboard ? oldboard : "");
  for (auto* s : {&b1, &b2})
    for (auto& c : *s) c = char(toupper(static_cast<unsigned char>(c)));
  int removed = 0;
  long pos = 0, start = 0;
  std::string line;
  // `start` keeps the offset of the line's first character for blank_at, while `pos` already
  // points past the line.
  while (start = pos, line_at(f.get(), pos, line)) {
    // A blanked line still shows its mail name after the slash, so without the live test it would
    // be counted as removed again.
    if (!live(line) || entry_name(line) != key) continue;
    std::string eb = entry_board(line);
    // An empty b2 means no old board was given and must not match a line whose board part is
    // empty.
    if (eb != b1 && (b2.empty() || eb != b2)) continue;
    if (blank_at(f.get(), start)) {
      index_drop(x, key);
      ++removed;
    }
  }
  f.close();
  index_sync(x, queue, false);
  return removed;
}

}  // namespace fwdq

// Takes the semaphore itself; code that already holds it calls remove_locked. 0 also comes back
// when the semaphore could not be had.
int remove_oldentry(const std::string& queue, const char* board, const char* name,
                    const char* oldboard) {
  lastfunc("remove_oldentry");
  queue_lock l(queue, 1542);
  if (!l.held()) return 0;
  return remove_locked(queue, board, name, oldboard);
}

namespace {

bool is_mqueue(const std::string& queue) { return queue.rfind("fwd/m_", 0) == 0; }

// Reads the queue into the lines that stay; false when it cannot be read.
bool kept_lines(const std::string& queue, std::vector<std::string>& kept) {
  guarded_file f(queue.c_str(), "srb");
  if (!f) return false;
  ++stats().file_scans;
  long pos = 0;
  std::string line;
  int verified = 0, count = 0;
  while (line_at(f.get(), pos, line)) {
    // Lets other tasks run during a long queue; the semaphore stays held meanwhile.
    if (++count % kYieldLines == 0) yield();
    if (line.empty() || line.size() > size_t(kQueueLineMax)) {
      // A line too long for an entry is garbage as a whole, however many pieces it has.
      trace(kTraceError, "killforwarded", "trash");
      continue;
    }
    if (line[0] == ' ') continue;
    if (line.size() <= 10)
      trace(kTraceError, "killforwarded", "%s trash %s", queue.c_str(), line.c_str());
    // Only lines that got this far use up a check. With dead mails at live entries 3 and 12, entry
    // 3 is dropped and entry 12 stays.
    if (verified < kVerifiedEntries) {
      ++verified;
      std::string path;
      std::string entry = line.substr(0, line.find(' '));
      if (!mail_path_of(entry, path) || !mail_alive(path)) continue;
    }
    kept.push_back(line);
  }
  return true;
}

}  // namespace

void killforwarded(const std::string& queue) {
  lastfunc("killforwarded");
  // Lines of an m-queue are sent whole and need not be entries, so the checks against mails do not
  // fit them.
  if (is_mqueue(queue) || !platform::exists(queue.c_str())) return;
  queue_lock l(queue, kCompactPeriod);
  if (!l.held()) return;
  std::vector<std::string> kept;
  if (!kept_lines(queue, kept)) return;
  ++stats().compactions;
  // Compaction shifts the lines, so the offsets held in any task's cursor no longer fit; each
  // session has to start over on this queue.
  cursor_forget(queue);
  queue_index_t& x = index_of(queue);
  if (kept.empty()) {
    platform::remove_file(queue.c_str());
    index_sync(x, queue, true);
    return;
  }
  // Swaps the 4 characters ".vel" for ".tmp". The queue is replaced by a rename only after the
  // full text is flushed and closed.
  std::string tmp = queue.substr(0, queue.size() - 4) + ".tmp";
  bool ok;
  {
    guarded_file out(tmp.c_str(), "lwb");
    ok = bool(out);
    for (size_t i = 0; ok && i < kept.size(); ++i)
      ok = fprintf(out.get(), "%s\r\n", kept[i].c_str()) > 0;
    ok = ok && fflush(out.get()) == 0;
  }
  // A failed write never replaces the queue: it stays as it was, blanks and all.
  if (!ok || platform::rename_file(tmp.c_str(), queue.c_str()) != 0) {
    trace(kTraceError, "killforwarded", "write %s: %s", tmp.c_str(), platform::error_text(errno));
    platform::remove_file(tmp.c_str());
    index_sync(x, queue, true);
    return;
  }
  // Rebuilt from the kept lines, which saves reading the new file; index_sync then sets its size
  // and a new generation.
  x = queue_index_t{};
  for (const auto& line : kept) index_add(x, entry_name(line));
  index_sync(x, queue, true);
}

// Reads the file without the semaphore or the index. With `sizes`, "IBM/A123456 1234" adds 80 +
// 1234 = 1314 bytes, and a hold time is not added; without it, bytes is the file size, blanked
// lines included.
queue_count_t queue_count(const std::string& queue, bool sizes) {
  queue_count_t c;
  guarded_file f(queue.c_str(), "srb");
  if (!f) return c;
  c.exists = true;
  long pos = 0;
  std::string line;
  while (line_at(f.get(), pos, line)) {
    if (line.empty() || line[0] == ' ') continue;
    ++c.entries;
    if (sizes) {
      size_t blank = line.find(' ');
      c.bytes += 80 + (blank == std::string::npos ? 0 : atol(line.c_str() + blank + 1));
    }
  }
  if (!sizes) c.bytes = long(platform::file_size(queue.c_str()));
  return c;
}

const fwd_queue_stats_t& fwd_queue_stats() { return stats(); }

}  // namespace velmora
