// The disk-space guard. The closing is noted in the configuration record (diskclosed) apart
// from the sysop's DISABLE, so that only a closing of its own is lifted and init.vel never
// keeps it.
#include "store/disk_guard.h"

#include "config/config.h"
#include "kernel/output.h"
#include "kernel/trace.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "store/board_tree.h"

namespace velmora {

namespace {

// The space of a mail root; its file system is the home's while the directory is missing.
bool root_space(const char* root, platform::disk_space_t& out) {
  return platform::disk_space(platform::is_dir(root) ? root : ".", out);
}

// True when the root's free space is known and at least `kb`.
bool has_room(const char* root, uint64_t kb) {
  platform::disk_space_t d;
  return root_space(root, d) && d.free_kb >= kb;
}

}  // namespace

bool disk_short(bool personal) {
  const char* root = personal ? userroot() : inforoot();
  uint64_t need = personal ? kUserRootNeedKb : kInfoRootNeedKb;
  platform::disk_space_t d;
  if (!root_space(root, d)) return false;  // not measurable: do not stop the mailbox
  if (d.free_kb >= need) {
    disk_reopen();
    return false;
  }
  config_t& c = cfg();
  if (!c.disable) {
    trace(kTraceError, "diskfull", "disabled, disk full");
    c.disable = 1;
    c.diskclosed = true;
  }
  return true;
}

bool disk_reopen() {
  config_t& c = cfg();
  if (!c.diskclosed) return false;
  if (!has_room(userroot(), kUserRootNeedKb * kReopenFactor) ||
      !has_room(inforoot(), kInfoRootNeedKb * kReopenFactor))
    return false;
  c.disable = 0;
  c.diskclosed = false;
  trace(kTraceNote, "diskfull", "enabled, disk has room again");
  return true;
}

void diskcheck() {
  platform::disk_space_t d;
  bool full = (platform::disk_space(".", d) && d.free_kb < kHomeNeedKb) ||
              (root_space(userroot(), d) && d.free_kb < kUserRootNeedKb) ||
              (root_space(inforoot(), d) && d.free_kb < kInfoRootNeedKb);
  if (full) putf("***************** Disk is full *****************\n");
}

}  // namespace velmora
