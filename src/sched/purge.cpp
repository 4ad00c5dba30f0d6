// The purge of boards and personal mail boxes. A board is purged in an order that a kill at
// any moment cannot turn into a lost or half-removed mail: the new index is written beside the
// old one and synced, the names to delete go into a synced journal, the new index replaces the
// old one in one rename, and only then are the mail files deleted. The journal is acted on
// only for names the index on disk no longer holds.
#include "sched/purge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/calls.h"
#include "config/config.h"
#include "config/messages.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "kernel/clock.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sched/progress.h"
#include "sched/reorg.h"
#include "session/change.h"
#include "session/check_list.h"
#include "session/session_task.h"
#include "store/autoreply.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/session_facts.h"
#include "util/mailname.h"

namespace velmora {

namespace {

void yield() { waitfor(kEventSlice); }

constexpr const char* kJournal = "purge.$$$";
constexpr vtime_t kHeldAge = 2529000;  // 29 days, 6 hours and 30 minutes
// A name decodes to its minute plus its counter, and a burst of names runs ahead of the clock
// by up to kNameLeadMax: only a newest mail further ahead than that and an hour more shows a
// clock set back.

struct purge_state_t {
  unsigned reorgwanted = 0;
  FILE* notice = nullptr;  // the notice import file of the running mbpurge, or none
  job_progress* progress = nullptr;
  uint64_t done = 0;  // records handled in this run, for the progress
};
purge_state_t g_purge;

std::string lower(std::string s) {
  for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string short_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string root_of(bool usermail) {
  std::string r = usermail ? userroot() : inforoot();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

int lifetime_field(const char* rec) {
  int v = 0;
  bool neg = false, any = false;
  for (int i = 0; i < kIxLifetime.width; ++i) {
    char c = rec[kIxLifetime.off + i];
    if (c == '-') neg = true;
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      any = true;
    }
  }
  if (!any) return 0;
  return neg ? -v : v;
}

// Whole days left, by truncating division as the lifetime has always been counted.
long remaining_days(const char* rec, vtime_t now) {
  long left = lifetime_field(rec);
  if (left == 999) return 999;
  char name[kIxName.width + 1] = {};
  memcpy(name, rec, size_t(kIxName.width));
  return left - long((int64_t(now) - int64_t(store_deps::f2time(name))) / 86400);
}

struct board_index_t {
  std::vector<std::string> records;  // 128 bytes each, in file order
  bool corrupt = false;
  bool cut = false;  // a trailing part record (a store under way or a crash)
};

bool read_index(const char* path, board_index_t& out) {
  guarded_file f(path, "srb");
  if (!f) return false;
  char rec[kIndexRecordSize];
  size_t got;
  while ((got = fread(rec, 1, kIndexRecordSize, f.get())) == size_t(kIndexRecordSize)) {
    if (!index_rec_has(rec, kIxFwdMark) || !index_rec_has(rec, kIxTitleMark)) out.corrupt = true;
    out.records.emplace_back(rec, size_t(kIndexRecordSize));
  }
  out.cut = got != 0;
  return true;
}

bool write_all(FILE* f, const std::string& s) {
  return fwrite(s.data(), 1, s.size(), f) == s.size();
}

// The journal of one board's purge: the board directory, then one mail name per line.
bool write_journal(const std::string& dir, const std::string& board,
                   const std::vector<std::string>& names) {
  FILE* f = platform::open_stream(kJournal, "wb");
  if (!f) return false;
  bool ok = write_all(f, dir + "\n" + board + "\n");
  for (const auto& n : names) ok = write_all(f, n + "\n") && ok;
  ok = platform::stream_sync(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  return ok && platform::sync_dir(kJournal) == 0;
}

// Blanks the '<' of the check-list entries of `names` (upper case) of board `board` (short
// name), in one pass over the list. Uses no guarded call, so that it also runs at start.
void mark_check(const std::string& board, const std::unordered_set<std::string>& names) {
  if (names.empty()) return;
  FILE* check = platform::open_stream(kCheckFile, "r+b");
  if (!check) return;
  std::vector<char> buf(size_t(kIndexRecordSize) * 256);
  long pos = 0;
  for (;;) {
    if (fseek(check, pos, SEEK_SET) != 0) break;
    size_t got = fread(buf.data(), 1, buf.size(), check) / kIndexRecordSize;
    if (got == 0) break;
    for (size_t k = 0; k < got; ++k) {
      const char* rec = buf.data() + k * kIndexRecordSize;
      std::string b = index_rec_text(rec, kIxBoard);
      if (b.empty() || board.find(b) == std::string::npos) continue;
      if (!names.count(index_rec_name(rec))) continue;
      long at = pos + long(k) * kIndexRecordSize + kIxFromMark.off;
      if (fseek(check, at, SEEK_SET) != 0 || fputc(' ', check) == EOF)
        trace(kTraceError, "purgeboard", "check write");
    }
    pos += long(got) * kIndexRecordSize;
  }
  fflush(check);
  platform::stream_sync(check);
  fclose(check);
}

// Deletes the mail files of the journal that the index on disk no longer holds; then the
// journal goes. Only platform calls: it runs at start and in a killed purge's unwinding.
void finish_journal() {
  FILE* j = platform::open_stream(kJournal, "rb");
  if (!j) return;
  char line[128];
  std::string dir, board;
  std::vector<std::string> names;
  int n = 0;
  while (fgets(line, sizeof line, j)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (n == 0)
      dir = s;
    else if (n == 1)
      board = s;
    else if (s.size() == size_t(kIxName.width))
      names.push_back(s);
    ++n;
  }
  fclose(j);
  std::unordered_set<std::string> indexed;
  if (!dir.empty()) {
    FILE* ix = platform::open_stream((dir + "/list.vel").c_str(), "rb");
    char rec[kIndexRecordSize];
    while (ix && fread(rec, 1, kIndexRecordSize, ix) == size_t(kIndexRecordSize))
      indexed.insert(index_rec_name(rec));
    if (ix) fclose(ix);
    platform::remove_file((dir + "/list.$$$").c_str());
  }
  std::unordered_set<std::string> gone;
  for (const auto& name : names) {
    if (indexed.count(name)) continue;  // the old index is still in place: the mail stays
    platform::remove_file((dir + "/" + lower(name)).c_str());
    gone.insert(name);
  }
  if (!board.empty() && board != "-") mark_check(board, gone);
  platform::remove_file(kJournal);
  platform::sync_dir(kJournal);
}

// Finishes the journal when the purge of a board ends in any way, a kill included.
struct journal_guard {
  bool active = false;
  ~journal_guard() {
    if (active) finish_journal();
  }
};

void write_notice(const char* rec) {
  if (!g_purge.notice) return;
  mail_ctx_t& m = mctx();
  vtime_t arrived = parseindex(rec);
  autoreply_mail_t a;
  a.title = m.hdr.title;
  a.from = m.hdr.from;
  a.to = m.hdr.to;
  a.type = m.hdr.type;
  a.usermail = true;
  a.hadr_time = hadr_lastheard;
  if (!autoreplyok(a)) return;
  char logline[160];
  snprintf(logline, sizeof logline, "%-6s > %-6s @%-6s %.22s", m.hdr.from, m.hdr.to, m.hdr.at,
           m.hdr.title);
  logline[79] = 0;
  tracefile("oldumail.vel", logline);
  fprintf(g_purge.notice, "\nSP %s < %s\nNot read: %.30s\n", m.hdr.from, cfg().boxcall,
          m.hdr.title);
  fprintf(g_purge.notice, "Your mail to %s @ %s received %s\nhas expired unread.\nnnnn\n", m.hdr.to,
          m.hdr.at, format_time(arrived, 10));
}

// The whole board pass once the index is read and the decision is made (may wait).
void purge_records(const std::string& dir, const std::string& board, bool usermail,
                   const board_index_t& ix, purge_counts_t& counts) {
  const vtime_t now = clock_now();
  std::string newindex;
  std::vector<std::string> removed;
  std::vector<const std::string*> removed_recs;
  for (const auto& r : ix.records) {
    removal_t k = purge_removal(r.data(), now);
    if (k == removal_t::keep) {
      newindex += r;
      continue;
    }
    removed.push_back(index_rec_name(r.data()));
    removed_recs.push_back(&r);
  }
  if (removed.empty()) return;
  std::string tmp = dir + "/list.$$$", listpath = dir + "/list.vel";
  {
    guarded_file out(tmp.c_str(), "swb");
    if (!out) {
      int e = platform::last_errno();
      trace(kTraceError, "purgeboard", "fopen %s errno=%d %s", tmp.c_str(), e,
            platform::error_text(e));
      return;
    }
    s_fsetopt(out.get(), kOptKillDelete);
    if (!write_all(out.get(), newindex) || platform::stream_sync(out.get()) != 0) {
      trace(kTraceError, "purgeboard", "write %s: %s", tmp.c_str(),
            platform::error_text(platform::last_errno()));
      return;
    }
    s_fsetopt(out.get(), kOptNone);
  }
  journal_guard jg;
  if (!write_journal(dir, usermail ? "-" : board, removed)) {
    trace(kTraceError, "purgeboard", "write %s: %s", kJournal,
          platform::error_text(platform::last_errno()));
    platform::remove_file(kJournal);
    platform::remove_file(tmp.c_str());
    return;
  }
  jg.active = true;
  platform::crash_point("purge");
  if (platform::rename_file(tmp.c_str(), listpath.c_str()) != 0) {
    trace(kTraceError, "purgeboard", "rename %s", tmp.c_str());
    return;  // the guard finds the old index in place and deletes nothing
  }
  platform::sync_dir(listpath.c_str());
  platform::crash_point("purge");
  std::unordered_set<std::string> gone;
  for (size_t i = 0; i < removed.size(); ++i) {
    long left = remaining_days(removed_recs[i]->data(), now);
    ++(left > 0 ? counts.erased : counts.expired);
    if (usermail && left <= 0 && !index_rec_read(removed_recs[i]->data()))
      write_notice(removed_recs[i]->data());
    store_deps::xunlink((dir + "/" + lower(removed[i])).c_str());
    gone.insert(removed[i]);
    platform::crash_point("purge");
    if (g_purge.progress) g_purge.progress->step(g_purge.done, board.c_str());
    yield();
  }
  if (!usermail) mark_check(board, gone);
  jg.active = false;
  platform::remove_file(kJournal);
}

}  // namespace

unsigned& reorgwanted() { return g_purge.reorgwanted; }

removal_t purge_removal(const char* rec, vtime_t now) {
  const long left = remaining_days(rec, now);
  const char type = rec[kIxFlags.off];
  const bool expired = left <= 0 && (type != 'B' || !(cfg().nopurge & 4));
  const bool current = index_rec_has(rec, kIxFlagsMark);
  if (current && type != 'B' && rec[kIxFlags.off + 1] != '!' && !(cfg().nopurge & 8)) {
    char name[kIxName.width + 1] = {};
    memcpy(name, rec, size_t(kIxName.width));
    if (int64_t(now) - int64_t(store_deps::f2time(name)) > kHeldAge)
      return left > 0 ? removal_t::erased : removal_t::expired;
  }
  if (expired) return removal_t::expired;
  char mark = rec[kIxErase.off];
  if (mark != kIxNotErased && !(mark == 'X' && cfg().remerase == 3)) return removal_t::erased;
  return removal_t::keep;
}

namespace {

struct board_sema {
  std::string name;
  bool held = false;
  explicit board_sema(const std::string& n) : name(n) {
    held = name.size() >= 10 || lock(name.c_str()) == 1;
  }
  ~board_sema() {
    if (held && name.size() < 10) unlock(name.c_str());
  }
};

void purge_dir(const std::string& dir, const std::string& sname, bool usermail,
               purge_counts_t& counts) {
  std::string listpath = dir + "/list.vel";
  board_index_t ix;
  if (!read_index(listpath.c_str(), ix)) return;
  if (ix.corrupt) {
    trace(kTraceError, "purgeboard", "corrupt %s", listpath.c_str());
    store_deps::xunlink(listpath.c_str());
    ++g_purge.reorgwanted;
  } else if (ix.cut) {
    // A record is being appended or a crash cut one: the index is rebuilt first.
    trace(kTraceError, "purgeboard", "incomplete %s", listpath.c_str());
    ++g_purge.reorgwanted;
  } else {
    counts.all += unsigned(ix.records.size());
    g_purge.done += ix.records.size();
    purge_records(dir, sname, usermail, ix, counts);
  }
}

bool is_mailbox_name(const char* name) {
  char buf[16];
  snprintf(buf, sizeof buf, "%s", name);
  return !strchr(name, '/') && callok(buf);
}

std::string dir_of(const char* name, bool usermail) {
  return lower(root_of(usermail) + "/" + name);
}

}  // namespace

int purgeboard(char* name, purge_counts_t& counts) {
  lastfunc("purgeboard");
  for (char* p = name; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  const bool usermail = is_mailbox_name(name);
  if (usermail) {
    char call[16];
    snprintf(call, sizeof call, "%s", name);
    user_t u;
    if (loaduser(call, u, true) >= 0 && u.nopurge) return 2;
  }
  const std::string sname = short_name(name), dir = dir_of(name, usermail);
  {
    board_sema bs(sname);
    if (!bs.held) return 0;
    lastcmd(name);
    purge_dir(dir, sname, usermail, counts);
    yield();
  }
  return rmemptydir(dir.c_str());
}

namespace {

// What the whole purge would do, found before anything is deleted.
struct purge_survey_t {
  unsigned expired_bulletins = 0;
  uint64_t records = 0;
  vtime_t newest = 0;
  std::string newest_name;
};

void survey_dir(const std::string& dir, bool bulletins, vtime_t now, purge_survey_t& s) {
  board_index_t ix;
  if (!read_index((dir + "/list.vel").c_str(), ix) || ix.corrupt) return;
  for (const auto& r : ix.records) {
    ++s.records;
    char name[kIxName.width + 1] = {};
    memcpy(name, r.data(), size_t(kIxName.width));
    vtime_t t = store_deps::f2time(name);
    if (t > s.newest) {
      s.newest = t;
      s.newest_name = name;
    }
    if (bulletins && purge_removal(r.data(), now) == removal_t::expired) ++s.expired_bulletins;
  }
  yield();
}

std::vector<std::string> mailbox_names() {
  std::vector<std::string> names;
  platform::list_dir(root_of(true).c_str(), names);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.empty() || n[0] == '.'; }),
              names.end());
  // Every box is purged, however many there are: the table grows with the directory.
  for (auto& n : names) n = n.substr(0, 6);
  return names;
}

// False when the purge must not run: the clock lies before the newest mail, or more
// bulletins would expire than the guard allows. Decided before a single file is deleted.
bool purge_allowed(const std::vector<std::string>& boxes, uint64_t& records) {
  const vtime_t now = clock_now();
  purge_survey_t s;
  for (int i = 0; i < boardcount(); ++i)
    if (const board_t* b = board_at(i)) survey_dir(dir_of(b->path, false), true, now, s);
  for (const auto& n : boxes) survey_dir(dir_of(n.c_str(), true), false, now, s);
  records = s.records;
  if (s.newest > now + kNameLeadMax + 3600) {
    trace(kTraceError, "mbpurge", "clock %s before newest mail %s: purge refused",
          format_time(now, 10), s.newest_name.c_str());
    return false;
  }
  if (!(cfg().nopurge & 4) && s.expired_bulletins > kPurgeExpiredGuard) {
    trace(kTraceError, "mbpurge", "%u lt aborting", s.expired_bulletins);
    return false;
  }
  return true;
}

void set_task_name(const char* name) {
  if (task_t* t = t_task(t_tid())) snprintf(t->name, sizeof t->name, "%s", name);
}

void bulletin_pass(purge_counts_t& c) {
  trace(kTraceNote, "mbpurge", "bulletins");
  mctx().hdr.usermail = 0;
  for (int i = 0; i < boardcount();) {
    const board_t* b = board_at(i);
    if (!b) break;
    char path[kBoardPathLen + 1];
    snprintf(path, sizeof path, "%s", b->path);
    if (purgeboard(path, c) != 1) ++i;
  }
  trace(kTraceNote, "mbpurge", "%u era, %u lt, %u all", c.erased, c.expired, c.all);
}

void mailbox_pass(const std::vector<std::string>& boxes) {
  trace(kTraceNote, "mbpurge", "users");
  mctx().hdr.usermail = 1;
  purge_counts_t c;
  for (size_t i = boxes.size(); i-- > 0;) {
    char name[16];
    snprintf(name, sizeof name, "%s", boxes[i].c_str());
    (void)purgeboard(name, c);
    yield();
  }
  trace(kTraceNote, "mbpurge", "%u era, %u lt, %u all", c.erased, c.expired, c.all);
}

// The notice file of one run: an import job of the box call's commands.
struct notice_file_t {
  std::string path;
  guarded_file f;
  notice_file_t() {
    if (!cfg().oldumail) return;
    path = lower("temp/" + std::string(store_deps::time2fname(0)) + ".imp");
    f.reset(s_fopen(path.c_str(), "lwt"));
    if (!f) {
      int e = platform::last_errno();
      trace(kTraceError, "mbpurge", "fopen %s errno=%d %s", path.c_str(), e,
            platform::error_text(e));
    }
    g_purge.notice = f.get();
  }
  ~notice_file_t() { g_purge.notice = nullptr; }
  // The run ended in order: the file is imported and deleted by its import job.
  void hand_over() {
    if (!f) return;
    fputs("\nimpdel\n", f.get());
    f.close();
    g_purge.notice = nullptr;
    (void)t_fork(kForkSession | kForkBackground, 0, mbimport, path.c_str());
  }
};

struct progress_scope {
  job_progress p;
  explicit progress_scope(progress_target_t to) : p("Purge", to) {
    g_purge.progress = &p;
    g_purge.done = 0;
  }
  ~progress_scope() { g_purge.progress = nullptr; }
};

}  // namespace

void mbpurge(char*) {
  lastfunc("mbpurge");
  progress_scope ps(progress_claim_starter());
  if (cfg().nopurge & 1) return;
  set_task_name("Purge");
  while (lock("purgereorg") != 1) wdelay(1026);
  struct release_t {
    ~release_t() { unlock("purgereorg"); }
  } release;
  purge_recover();
  msess().sysop = 1;
  std::vector<std::string> boxes = mailbox_names();
  uint64_t records = 0;
  if (!purge_allowed(boxes, records)) return;
  ps.p.set_total(records);
  notice_file_t notices;
  purge_counts_t c;
  if (!(cfg().nopurge & 4)) bulletin_pass(c);
  if (!(cfg().nopurge & 8)) mailbox_pass(boxes);
  if (!(cfg().nopurge & 4)) purgecheck();
  trace(kTraceNote, "mbpurge", "ready, %s sec cputime",
        format_duration(int32_t(t_task(t_tid()) ? t_task(t_tid())->cputicks * kTickMs / 1000 : 0),
                        3));
  notices.hand_over();
  if (g_purge.reorgwanted + unsigned(user_reorg_requests()) > 0) reorg_start("");
}

void purge_command(char* args, int) {
  lastfunc("purge_command");
  mail_ctx_t& m = mctx();
  if (cfg().nopurge & 1) {
    putf("Purge disabled.\n");
    return;
  }
  if (testlock("purgereorg") || testlock("sendlock")) {
    putf("PURGE/REORG semaphore set. Retry later!\n");
    return;
  }
  while (*args == ' ') ++args;
  if (!msess().sysop) *args = 0;
  if ((args[0] == 'a' || args[0] == 'A') && (args[1] == 0 || args[1] == ' ')) {
    putf("PURGE (whole file system) started.\n");
    progress_offer_starter();
    (void)t_fork(kForkSession | kForkBackground, 0, mbpurge, args);
    return;
  }
  char text[80];
  snprintf(text, sizeof text, "%s", *args ? args : msess().call);
  for (char* p = text; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  std::vector<std::string> words;
  for (char* w = strtok(text, " "); w; w = strtok(nullptr, " ")) words.emplace_back(w);
  purge_counts_t c;
  for (size_t i = 0; i < words.size(); ++i) {
    char word[kBoardDirLen + 1];
    snprintf(word, sizeof word, "%s", words[i].c_str());
    if (findboard(word, msess().sysop) == 0) {
      putv(msgf(35, words[i].c_str()));
      continue;
    }
    if (lock("purgereorg") != 1) return;
    putv(msgf(159, m.board.boardpath));
    char path[kBoardDirLen + 1];
    snprintf(path, sizeof path, "%s", m.board.boardpath);
    int r = purgeboard(path, c);
    unlock("purgereorg");
    if (r == 2) {
      putf("Purge disabled.\n");
      continue;
    }
    char bn[16];
    snprintf(bn, sizeof bn, "%s", m.board.boardname);
    if (!callok(bn) && i + 1 == words.size()) {
      putv(msgf(160, c.all, c.erased, c.expired));
      (void)t_fork(
          kForkSession | kForkBackground, 0, [](char*) { purgecheck(); }, "P_Check");
    }
  }
}

void purge_recover() {
  lastfunc("purge_recover");
  if (!platform::exists(kJournal)) return;
  trace(kTraceNote, "purge_recover", "interrupted purge completed");
  finish_journal();
}

}  // namespace velmora
