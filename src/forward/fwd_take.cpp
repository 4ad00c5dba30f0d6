// Taking entries out of the queues for a forward session, removing sent ones and marking a
// mail as forwarded. A session compacts a queue at its first read and then reads on from a
// cursor; entries it passes over while they are held or their mail is busy wait in the
// cursor for their time, so each line is read once per session and a sent entry is blanked
// where the cursor found it.
#include <cctype>
#include <cstring>
#include <map>

#include "config/calls.h"
#include "config/config.h"
#include "forward/fwd_queue_internal.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace fwdq {

namespace {

constexpr unsigned kTakePeriod = 1542;

struct waiting_t {
  long pos;
  std::string line;
};

struct cursor_t {
  uint32_t generation = 0;
  long pos = 0;
  std::multimap<vtime_t, waiting_t> waiting;    // passed over, by the time to look again
  std::unordered_map<std::string, long> taken;  // entries handed out: where their line is
};

struct task_cursors_t {
  bool used = false;
  uint32_t serial = 0;
  std::unordered_map<std::string, cursor_t> queues;
};

struct take_state_t {
  std::array<task_cursors_t, kMaxTasks + 1> tasks{};  // last: outside any task
};
take_state_t g_take;

void yield() { waitfor(kEventSlice); }

task_cursors_t& my_cursors() {
  int tid = current().tid;
  size_t slot = (tid < 0 || tid >= kMaxTasks) ? size_t(kMaxTasks) : size_t(tid);
  task_t* t = tid >= 0 ? t_task(tid) : nullptr;
  uint32_t serial = t ? t->serial : 0;
  task_cursors_t& c = g_take.tasks[slot];
  if (!c.used || c.serial != serial) {
    c = task_cursors_t{};
    c.used = true;
    c.serial = serial;
  }
  return c;
}

// The session's cursor over a u- or i-file, compacting the queue when the session has none
// that is still good.
cursor_t& cursor_for(const std::string& queue) {
  task_cursors_t& tc = my_cursors();
  auto it = tc.queues.find(queue);
  if (it != tc.queues.end() && it->second.generation == index_of(queue).generation)
    return it->second;
  killforwarded(queue);
  cursor_t& c = tc.queues[queue];
  c = cursor_t{};
  c.generation = index_of(queue).generation;
  return c;
}

bool busy(const std::string& path) { return filestate(path.c_str()) >= 2; }

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class verdict { take, skip, wait };

// One live entry line of a u- or i-file.
verdict judge(const std::string& raw, vtime_t now, const std::vector<std::string>& out,
              std::string& entry) {
  std::string line = raw;
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
  if (line.size() <= 10) {
    trace(kTraceError, "getfwdlistentry", "trash: %s", line.c_str());
    return verdict::skip;
  }
  yield();
  fwd_entry_t e;
  if (!fwd_entry_decode(line, e)) {
    trace(kTraceError, "getfwdlistentry", "trash: %s", line.c_str());
    return verdict::skip;
  }
  if (e.hold > now) return verdict::wait;
  entry = upper(std::string(e.board) + "/" + e.name);
  std::string path;
  if (!mail_path_of(entry, path)) return verdict::skip;
  if (busy(path)) return verdict::wait;
  guarded_file f(path.c_str(), "srb");
  if (!f) return verdict::skip;
  long pos = 0;
  std::string l2;
  if (!line_at(f.get(), pos, l2) || !line_at(f.get(), pos, l2)) return verdict::skip;
  if (!l2.empty() && l2[0] == '*') {
    trace(kTraceRoutine, "getfwdlistentry", "erased: %s", entry.c_str());
    return verdict::skip;
  }
  for (const auto& o : out)
    if (o == entry) return verdict::skip;
  return verdict::take;
}

// Entries passed over earlier whose time has come, looked at once in this call.
void take_waiting(cursor_t& c, FILE* f, vtime_t now, int max, std::vector<std::string>& out) {
  std::vector<waiting_t> due;
  while (!c.waiting.empty() && c.waiting.begin()->first <= now) {
    due.push_back(c.waiting.begin()->second);
    c.waiting.erase(c.waiting.begin());
  }
  for (const auto& w : due) {
    long pos = w.pos;
    std::string line;
    if (!line_at(f, pos, line) || line != w.line) continue;  // removed meanwhile
    std::string entry;
    verdict v = int(out.size()) < max ? judge(line, now, out, entry) : verdict::wait;
    if (v == verdict::take) {
      out.push_back(entry);
      c.taken[entry] = w.pos;
    } else if (v == verdict::wait) {
      fwd_entry_t e;
      vtime_t again = fwd_entry_decode(line, e) && e.hold > now ? e.hold : now + 1;
      c.waiting.emplace(again, w);
    }
  }
}

int take_queue(const std::string& queue, int max, std::vector<std::string>& out) {
  cursor_t& c = cursor_for(queue);
  guarded_file f(queue.c_str(), "srb");
  if (!f) return 0;
  const vtime_t now = clock_now();
  const size_t before = out.size();
  take_waiting(c, f.get(), now, max, out);
  std::string line;
  while (int(out.size()) < max) {
    long start = c.pos;
    if (!line_at(f.get(), c.pos, line)) break;
    if (line.empty() || line[0] == ' ') continue;
    std::string entry;
    switch (judge(line, now, out, entry)) {
      case verdict::take:
        out.push_back(entry);
        c.taken[entry] = start;
        break;
      case verdict::wait: {
        fwd_entry_t e;
        vtime_t again = fwd_entry_decode(line, e) && e.hold > now ? e.hold : now + 1;
        c.waiting.emplace(again, waiting_t{start, line});
        break;
      }
      case verdict::skip:
        break;
    }
  }
  return int(out.size() - before);
}

// m-files are read whole every time: their lines are sent as they are.
int take_mqueue(const std::string& queue, int max, std::vector<std::string>& out) {
  guarded_file f(queue.c_str(), "srb");
  if (!f) return 0;
  long pos = 0;
  std::string line;
  int n = 0;
  while (int(out.size()) < max && line_at(f.get(), pos, line)) {
    if (line.size() <= 10) {
      if (!line.empty() && line[0] != ' ')
        trace(kTraceError, "getfwdlistentry", "trash: %s", line.c_str());
      continue;
    }
    if (line[0] == ' ') continue;
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    yield();
    bool dup = false;
    for (const auto& o : out) dup = dup || o == line;
    if (dup) continue;
    out.push_back(line);
    ++n;
  }
  return n;
}

// The partner's own mail box: mails not erased.
int take_mailbox(const char* call, char kind, int max, std::vector<std::string>& out) {
  std::string c(call);
  for (auto& ch : c) ch = char(tolower(static_cast<unsigned char>(ch)));
  std::string path = std::string(userroot()) + "/" + c + "/list.vel";
  guarded_file f(path.c_str(), "srb");
  if (!f) return 0;
  char rec[kIndexRecordSize];
  int n = 0;
  while (int(out.size()) < max && fread(rec, 1, sizeof rec, f.get()) == sizeof rec) {
    if (rec[14] != '>') continue;
    if (kind == 'c') return 1;
    std::string e = upper(std::string(call) + "/" + std::string(rec, 7));
    out.push_back(e);
    ++n;
  }
  return n;
}

}  // namespace

// Marked stale, never erased: a task that waits inside a read still holds its cursor.
void cursor_forget(const std::string& queue) {
  for (auto& t : g_take.tasks) {
    auto it = t.queues.find(queue);
    if (it != t.queues.end()) it->second.generation = 0;
  }
}

}  // namespace fwdq

using namespace fwdq;

int getfwdlistentry(const char* call, char kind, int max, std::vector<std::string>& out) {
  lastfunc("getfwdlistentry");
  switch (kind) {
    case 'u':
    case 'i':
      return take_queue(queue_path(kind, call), max, out);
    case 'm':
      return take_mqueue(queue_path(kind, call), max, out);
    default:
      return take_mailbox(call, kind, max, out);
  }
}

namespace {

bool begins_entry(const std::string& line, const std::string& entry) {
  return line.size() >= entry.size() && upper(line.substr(0, entry.size())) == entry;
}

// The whole-file way: every live line that begins with the entry.
int blank_all(FILE* f, const std::string& entry, queue_index_t* x) {
  long pos = 0, start = 0;
  std::string line;
  int found = 0;
  ++stats().file_scans;
  while (start = pos, line_at(f, pos, line)) {
    if (line.empty() || line[0] == ' ' || !begins_entry(line, entry)) continue;
    if (!blank_at(f, start)) continue;
    ++found;
    if (x) index_drop(*x, entry_name(line));
  }
  return found;
}

bool any_live(FILE* f) {
  long pos = 0;
  std::string line;
  ++stats().file_scans;
  while (line_at(f, pos, line))
    if (!line.empty() && line[0] != ' ') return true;
  return false;
}

// The cursor's note of where the entry was handed out, when it still holds there.
bool blank_taken(FILE* f, const std::string& queue, const std::string& entry, queue_index_t& x) {
  task_cursors_t& tc = my_cursors();
  auto q = tc.queues.find(queue);
  if (q == tc.queues.end() || q->second.generation != x.generation) return false;
  auto t = q->second.taken.find(entry);
  if (t == q->second.taken.end()) return false;
  long pos = t->second;
  q->second.taken.erase(t);
  std::string name = entry.substr(entry.find('/') + 1);
  auto n = x.names.find(name);
  if (n == x.names.end() || n->second != 1) return false;  // others may share it: look at all
  long p = pos;
  std::string line;
  if (!line_at(f, p, line) || line.empty() || line[0] == ' ' || !begins_entry(line, entry))
    return false;
  if (!blank_at(f, pos)) return false;
  index_drop(x, name);
  return true;
}

}  // namespace

int delfwdlistentry(const char* call, const char* entry_in) {
  lastfunc("delfwdlistentry");
  std::string entry = entry_in;
  char kind;
  if (entry.size() > 1 && entry[1] == ' ') {
    kind = 'm';
  } else {
    size_t slash = entry.find('/');
    if (slash == std::string::npos) {
      trace(kTraceNote, "delfwdlistentry", "invalid: %s", entry_in);
      return -1;
    }
    char part[16];
    snprintf(part, sizeof part, "%s", entry.substr(0, slash).c_str());
    kind = (slash <= 6 && callok(part)) ? 'u' : 'i';
    entry = upper(entry);
  }
  const std::string queue = queue_path(kind, call);
  // Like every other writer of the queue, under its semaphore.
  queue_lock l(queue, kTakePeriod);
  if (!l.held()) return -1;
  queue_index_t* x = kind == 'm' ? nullptr : &index_of(queue);
  guarded_file f(queue.c_str(), "sr+b");
  if (!f) {
    trace(kTraceRoutine, "delfwdlistentry", "not found: %s", entry_in);
    return -1;
  }
  int found = x && blank_taken(f.get(), queue, entry, *x) ? 1 : blank_all(f.get(), entry, x);
  if (found == 0) trace(kTraceRoutine, "delfwdlistentry", "not found: %s", entry_in);
  if (found > 1) trace(kTraceRoutine, "delfwdlistentry", "ambiguous: %s", entry_in);
  bool left = x ? (x->live > 0 || any_live(f.get())) : any_live(f.get());
  f.close();
  if (!left) {
    platform::remove_file(queue.c_str());
    cursor_forget(queue);
  }
  if (x) index_sync(*x, queue, !left);
  return found ? 0 : -1;
}

bool markfwd(const char* mailpath, const char* call) {
  lastfunc("markfwd");
  guarded_file f(mailpath, "sr+b");
  if (!f) return false;
  char buf[256];
  size_t n = fread(buf, 1, 255, f.get());
  buf[n] = 0;
  char* line2 = static_cast<char*>(memchr(buf, '\n', n));
  if (!line2) return false;
  ++line2;
  const size_t len = strlen(call);
  if (!len) return false;
  auto alnum = [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; };
  // The call as a whole word: QX1BB must not mark QX1BBS.
  for (char* p = line2; (p = strstr(p, call)) != nullptr; ++p) {
    if (p > line2 && alnum(p[-1])) continue;
    char* after = p + len;
    while (alnum(*after)) ++after;
    if (after != p + len) continue;
    if (*after != ' ' && *after != '.') return *after == '*';
    if (fseek(f.get(), long(after - buf), SEEK_SET) != 0 || putc('*', f.get()) == EOF) return false;
    return fflush(f.get()) == 0;
  }
  return false;
}

bool setfullpath(const char* entry) {
  lastfunc("setfullpath");
  mail_ctx_t& m = mctx();
  std::string e = entry;
  size_t slash = e.rfind('/');
  std::string board = "??", name = e;
  if (slash == std::string::npos) {
    trace(kTraceError, "setfullpath", "path %s", entry);
  } else {
    size_t prev = slash ? e.rfind('/', slash - 1) : std::string::npos;
    board = e.substr(prev == std::string::npos ? 0 : prev + 1,
                     prev == std::string::npos ? slash : slash - prev - 1);
    name = e.substr(slash + 1);
    if (board.size() > 8) {
      trace(kTraceError, "setfullpath", "fn %s", entry);
      board.resize(8);
    }
  }
  char b[16];
  snprintf(b, sizeof b, "%s", board.c_str());
  // A queue entry names its board exactly: one-letter boards (T of the TELL requests) too.
  if (findboard(b, true) == 0) return false;
  std::string lname = name;
  for (auto& c : lname) c = char(tolower(static_cast<unsigned char>(c)));
  snprintf(m.mailpath, sizeof m.mailpath, "%s/%s", m.board.boarddir, lname.c_str());
  snprintf(m.listpath, sizeof m.listpath, "%s/list.vel", m.board.boarddir);
  snprintf(m.mailname, sizeof m.mailname, "%.7s", upper(name).c_str());
  return true;
}

void fwd_queue_reset() {
  index_reset();
  g_take = take_state_t{};
}

}  // namespace velmora
