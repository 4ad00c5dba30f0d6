// The reorganisation job. Each letter is one step; the full run (no letters) rebuilds the
// inconsistent board indexes, the check list, the personal mail boxes, and the BID and
// H-address databases. REORG X works on an empty BID database to find duplicate BIDs; the
// live one is set aside and comes back however the job ends.
#include "sched/reorg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/bid_db.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "sched/progress.h"
#include "sched/purge.h"
#include "session/check_list.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/session_facts.h"

namespace velmora {

namespace {

// Runs a reorganisation as one task under the purgereorg lock: reorg_start forks it with an
// argument, and reorg picks a single step or the full sequence from that. Boards and mailboxes
// both go through reorgboard, which resolves the name into the task's mail context and has the
// index rebuilt from there. One progress object serves both loops, each setting its own total
// first.
void yield() { waitfor(kEventSlice); }

void set_task_name(const char* name) {
  if (task_t* t = t_task(t_tid())) snprintf(t->name, sizeof t->name, "%s", name);
}

// The BID database of before REORG X and the DISABLE it found come back when the step ends,
// in order or by a kill.
struct aside_guard {
  bool active = false;
  int16_t disable = 0;
  // Clearing active first makes a second call harmless: reorg restores explicitly in mid-run, and
  // the destructor then finds nothing left to do.
  void restore() {
    if (!active) return;
    active = false;
    cfg().disable = disable;
    if (!bid_aside_restore()) trace(kTraceError, "reorg", "BID database not restored");
  }
  ~aside_guard() { restore(); }
};

std::vector<std::string> mailboxes() {
  std::vector<std::string> names;
  std::string root = userroot();
  platform::list_dir(root.c_str(), names);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& n) {
                               // Hidden entries and plain files under the user root are not
                               // mailboxes.
                               return n.empty() || n[0] == '.' ||
                                      !platform::is_dir((root + "/" + n).c_str());
                             }),
              names.end());
  for (auto& n : names) {
    n = n.substr(0, 6);
    for (auto& c : n) c = char(toupper(static_cast<unsigned char>(c)));
  }
  return names;
}

void boards_step(int mode, job_progress& p) {
  set_task_name("Reorg B");
  trace(kTraceNote, "reorg", "bulletins");
  p.set_total(uint64_t(boardcount()));
  for (int i = 0; i < boardcount(); ++i) {
    const board_t* b = board_at(i);
    if (!b) break;
    // Copied because reorgboard waits, and b is not relied on after other tasks have run.
    std::string path = b->path;
    reorgboard(path.c_str(), mode);
    p.step(uint64_t(i + 1), path.c_str());
  }
}

void mailbox_step(job_progress& p) {
  set_task_name("Reorg U");
  trace(kTraceNote, "reorg", "usermails");
  mctx().hdr.usermail = 1;
  std::vector<std::string> boxes = mailboxes();
  p.set_total(boxes.size());
  uint64_t done = 0;
  // Walks the list from the end, so progress needs its own rising counter.
  for (size_t i = boxes.size(); i-- > 0;) {
    reorgboard(boxes[i].c_str(), 0);
    p.step(++done, boxes[i].c_str());
  }
  // The flag stays set across the whole loop and must be cleared for the steps that follow.
  mctx().hdr.usermail = 0;
}

// Compares the whole argument, ignoring case, not one character within it.
bool is(const char* a, const char* letter) { return strcasecmp(a, letter) == 0; }

}  // namespace

void reorgboard(const char* name, int mode) {
  lastfunc("reorgboard");
  mail_ctx_t& m = mctx();
  char buf[kBoardDirLen + 1];
  // findboard gets a writable copy, since name is const here.
  snprintf(buf, sizeof buf, "%s", name);
  m.boardnum = findboard(buf, msess().sysop);
  lastcmd(name);
  yield();
  // Zero means no such board or mailbox; the call then does nothing but yield.
  if (m.boardnum != 0) {
    trace(kTraceRoutine, "reorgboard", "%s", m.board.boardpath);
    std::string mask = boardmask(m.board.boardpath);
    snprintf(m.listmask, sizeof m.listmask, "%s", mask.c_str());
    std::string lp = mask_path(m.listmask, "list.vel", "reorgboard");
    if (lp.empty()) return;
    snprintf(m.listpath, sizeof m.listpath, "%s", lp.c_str());
    createdirlist(mode);
  }
  yield();
}

void reorg(char* letters_in) {
  lastfunc("reorg");
  // Claimed before the lock is tried, so that a job that gives up still uses up its offer.
  progress_target_t starter = progress_claim_starter();
  char a[20];
  snprintf(a, sizeof a, "%s", letters_in ? letters_in : "");
  named_lock job("purgereorg");
  // Unlike the purge, which waits for this lock, the job simply ends when it is taken.
  if (!job.held()) return;
  msess().sysop = 1;
  set_task_name("Reorg");
  job_progress progress("Reorg", starter);
  int mode = 0;
  // An empty argument selects the full run; L, P and N are not part of it and run only by their
  // own letter.
  bool all = a[0] == 0;
  aside_guard aside;
  // Saved before X overwrites the setting with 1.
  aside.disable = cfg().disable;
  bool x = false;
  if (is(a, "X")) {
    // NOPURGE 1, 4 or 5 refuses X, while 0, 2 or 3 lets it through. After a refusal all stays
    // false, so no step runs.
    if (cfg().nopurge == 1 || cfg().nopurge >= 4) {
      trace(kTraceNote, "reorg", "REORG X disabled because NOPURGE=1 or >=4");
    } else if (bid_aside()) {
      x = true;
      mode = 1;
      cfg().disable = 1;
      // Set only once the database has been moved aside, and before bidinit, so a job that ends
      // from here on still brings it back.
      aside.active = true;
      bidinit();
      all = true;
    }
  }
  if (is(a, "F")) {
    all = true;
    // The mode reaches the bulletin boards only; mailboxes are rebuilt with mode 0 in every run.
    mode = 2;
  }
  mctx().hdr.usermail = 0;
  if (is(a, "B") || is(a, "C") || all) boards_step(mode, progress);
  if (is(a, "C") || all) {
    set_task_name("Reorg C");
    makecheck();
  }
  if (x) {
    set_task_name("Reorg X");
    // Must come before the mailbox and BID steps, so that reorgbid works on the live database and
    // not on the temporary one.
    aside.restore();
  }
  if (is(a, "U") || all) mailbox_step(progress);
  if (is(a, "L")) {
    set_task_name("Reorg L");
    (void)reorguser(false);
  }
  if (is(a, "P")) {
    set_task_name("Reorg P");
    (void)reorguser(true);
  }
  if (is(a, "I") || all) {
    set_task_name("Reorg I");
    reorgbid();
  }
  if (is(a, "H") || all) {
    set_task_name("Reorg H");
    reorghadr();
  }
  if (is(a, "N")) {
    set_task_name("Reorg N");
    checknumbers("reorg");
  }
  const task_t* t = t_task(t_tid());
  trace(kTraceNote, "reorg", "ready, %s sec cputime",
        format_duration(int32_t(t ? t->cputicks * kTickMs / 1000 : 0), 3));
  // Requests counted up to this point are dropped as served; a job that failed to get the lock
  // leaves the count alone.
  reorgwanted() = 0;
}

int reorg_start(const char* letters) {
  // A null argument becomes the empty string and so starts a full run.
  return t_fork(kForkSession | kForkBackground, 0, reorg, letters ? letters : "");
}

}  // namespace velmora
