// crond and its hourly checks. The daemon only starts jobs and never waits for them; jobs
// that must not overlap keep each other out with their semaphores. The station never sets
// the system clock: a change of summer time is only traced, the local time follows the rules.
#include "sched/crond.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/calls.h"
#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "forward/fwd_start.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/kernel_settings.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sched/beacon.h"
#include "sched/crontab.h"
#include "sched/postfwd.h"
#include "sched/progress.h"
#include "sched/purge.h"
#include "sched/reorg.h"
#include "session/check_list.h"
#include "session/command.h"
#include "session/runutil.h"
#include "session/session_task.h"
#include "session/sysop_commands.h"
#include "session/task_listing.h"
#include "store/board_tree.h"
#include "store/disk_guard.h"
#include "util/fileops.h"
#include "util/system.h"

namespace velmora {

namespace {

constexpr unsigned kRoundMs = 2514;
constexpr vtime_t kEarliestClock = 842639000;  // 13 September 1996

// Free kilobytes on the disk of a directory (the home's when it is not made yet); an unknown
// disk never closes the box.
bool disk_below(const char* dir, uint64_t kb) {
  platform::disk_space_t d;
  const char* at = platform::is_dir(dir) ? dir : ".";
  return platform::disk_space(at, d) && d.free_kb < kb;
}

bool local_now(caltime_t& out) { return breakdown(int64_t(clock_now()) + zone_offset(), out); }

void disable_for(const char* who, const char* what, const char* arg = nullptr) {
  if (arg)
    trace(kTraceError, who, what, arg);
  else
    trace(kTraceError, who, "%s", what);
  cfg().disable = 1;
}

void fork_job(task_entry entry, const char* name, uint16_t flags) {
  (void)t_fork(flags, 0, entry, name);
}

void start_beacon() { fork_job(mailbeacon, "Beacon", kForkSession | kForkBackground); }
void start_purge() { fork_job(mbpurge, "Purge", kForkSession | kForkBackground); }
void start_postfwd() { fork_job(postfwd, "Postfwd", kForkSession | kForkBackground); }
// The forward round of the forwarding part; the protocols it starts per partner are
// installed there (set_fwd_connect).
void start_forward() { (void)fwd_start_all(); }
void start_reorg(const char* letters) { (void)reorg_start(letters); }

// A batch job of the crontab, in a task of its own so that crond never waits for it.
void batch_task(char* name) {
  lastfunc("batch_task");
  std::string n = name;
  runbatch(n.data());
}

void start_batch(const char* name) {
  if (!cron_word_safe(name)) {
    trace(kTraceError, "runbatch", "name refused");
    return;
  }
  (void)t_fork(kForkBackground, 0, batch_task, name);
}

void cmd_purge(char* args, int number) { purge_command(args, number); }

// REORG's start from the sysop's task: its progress lines go to that session.
void start_reorg_for_sysop(char* letters) {
  progress_offer_starter();
  (void)reorg_start(letters);
}

}  // namespace

void cron() {
  lastfunc("cron");
  // A full disk is traced here; closing the box is the disk guard's, which does it at the next
  // mail and opens again by itself once there is room, so the hour never closes it for good.
  if (lowdisk(0) && !cfg().disable) trace(kTraceError, "vel home", "disk full");
  if (disk_below(userroot(), kUserRootNeedKb)) trace(kTraceError, "user path", "disk full");
  if (disk_below(inforoot(), kInfoRootNeedKb)) trace(kTraceError, "info path", "disk full");
  const char* box = cfg().boxaddress;
  if (destkind(box) != kDestCall) disable_for("cron", "no valid H-boxaddress %s", box);
  if ((strstr(box, ".DEU") || strstr(box, ".AUT")) && !strstr(box, ".#"))
    disable_for("cron", "no '.#'in boxaddress %s", box);
  if (strstr(box, ".EURO")) disable_for("cron", ".EURO in boxaddress %s", box);
  if (clock_now() < kEarliestClock) disable_for("cron", "date setup incorrect");
  if (!platform::exists(kCheckNumFile) && platform::exists(kCheckFile)) (void)reorg_start("n");
}

cron_round_t cron_round(cron_clock_t& c, const caltime_t& t, int32_t summer_now, bool pcisutc) {
  cron_round_t r;
  if (t.hour != c.last_hour) {
    if (t.hour == 0 && c.last_hour != 25) {
      if (!pcisutc && summer_now != c.summer) r.new_summer = true;
      c.summer = summer_now;
    }
    c.last_hour = t.hour;
    r.hourly = true;
  }
  if (t.min != c.last_min) {
    c.last_min = t.min;
    r.minute = true;
  }
  return r;
}

void mbcron(char*) {
  lastfunc("mbcron");
  cron_clock_t c;
  c.summer = summer_offset();
  wdelay(685);
  cpuspeed();
  start_batch("startup");
  trace(kTraceRoutine, "mbcron", "started");
  while (!stopstate().stopreq) {
    wdelay(kRoundMs);
    if (stopstate().stopreq) break;
    caltime_t t;
    if (!local_now(t)) continue;
    cron_round_t r = cron_round(c, t, summer_offset(), kernel_settings().pcisutc != 0);
    if (r.new_summer) trace(kTraceNote, "mbcron", "new daylightsaving: %lds", long(c.summer));
    if (r.hourly) cron();
    if (r.minute) {
      crontab(t);
      if (t.min % 10 == 7) cpuspeed();
      msg_dealloc(false);
    }
    test_killtime();
  }
}

void sched_start() {
  lastfunc("sched_start");
  cron_jobs_t j;
  j.beacon = start_beacon;
  j.purge = start_purge;
  j.forward = start_forward;
  j.postfwd = start_postfwd;
  j.reorg = start_reorg;
  j.batch = start_batch;
  j.sysinfo = [] {
    fork_job([](char*) { sysop_sysinfomail(); }, "Sysinfo", kForkSession | kForkBackground);
  };
  set_cron_jobs(j);
  set_bid_reorg_start([] { (void)reorg_start("i"); });
  (void)register_command_handler("PURGE", cmd_purge);
  sysop_services_t& sv = sysop_services();
  sv.mail_beacon = mailbeacon;
  sv.postfwd = postfwd;
  sv.reorg = start_reorg_for_sysop;
  (void)t_fork(0, 0, mbcron, "crond");
}

}  // namespace velmora
