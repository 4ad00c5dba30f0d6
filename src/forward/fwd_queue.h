// Forward queues: the files fwd/u_<call>.vel (personal mails), fwd/i_<call>.vel (bulletins)
// and fwd/m_<call>.vel (lines sent whole) with their entries, queueing a stored mail for its
// partners, compaction, taking entries for a forward session and removing sent ones.
//
// Every queue file is guarded by the named semaphore that is its own file name. An entry is
// deleted in place by a blank over its first character. The cost of a queue stays linear:
// an in-memory index of the live entries of each u- and i-file answers "is this mail
// queued?" and "is anything left?" without reading the file, and a forward session compacts a
// queue once and then reads on from a cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/mail_header.h"
#include "util/time.h"

namespace velmora {

constexpr int kQueueLineMax = 50;  // longer lines are garbage

// One entry of a u- or i-file: "%s/%s %ld%s\r\n" with board, mail name, size and an optional
// " %ld" hold time.
struct fwd_entry_t {
  char board[9] = {};  // the short board name, or the addressee of a personal mail
  char name[8] = {};   // the 7-character mail file name
  int32_t size = 0;
  vtime_t hold = 0;  // held until this time, 0 when not held
};
// The line without its line end.
std::string fwd_entry_encode(const fwd_entry_t& e);
// False (out untouched) when the line is not "board/name size [hold]".
[[nodiscard]] bool fwd_entry_decode(std::string_view line, fwd_entry_t& out);

// "fwd/<kind>_<call>.vel" in lower case.
std::string queue_path(char kind, const char* call);

// The mail to queue: its board and file name, and its header (hold code may be set).
struct fwd_mail_t {
  const char* board = "";
  const char* name = "";
  const char* oldboard = nullptr;  // a moved mail: the board it was queued under before
  header_t* hdr = nullptr;
  bool keep_queued = false;  // a queue that already holds the mail is left as it is
};
// Queues the mail for every configured partner in hdr->fwdline, except (for a bulletin) the
// partner it came from; `holdmin` delays it, `requeue` queues only for partners that still had
// it queued. Queue-time holds of the reject rules set hdr->hold (may wait).
void add_fwdfile(const fwd_mail_t& mail, const char* frompartner, int holdmin, bool requeue);
// The same for the running task's current mail (store context).
void add_fwdfile_current(const char* frompartner, int holdmin, bool requeue);

// Blanks the live entries of mail `name` (under board `board`, or `oldboard` when given) in a
// queue file; the number blanked (may wait).
int remove_oldentry(const std::string& queue, const char* board, const char* name,
                    const char* oldboard = nullptr);
// Compaction: blanked, empty and over-long lines dropped; the first 8 entries checked against
// their mails. The file is deleted when nothing is left (may wait).
void killforwarded(const std::string& queue);

// Up to `max` entries for the partner `call` from the queue of `kind` ('u', 'i', 'm'; 'c' and
// others read the partner's own mail box). Returns their number (may wait).
int getfwdlistentry(const char* call, char kind, int max, std::vector<std::string>& out);
// Removes a sent entry from the queue of `call`; 0, or -1 when it was not found (may wait).
int delfwdlistentry(const char* call, const char* entry);
// Marks the mail at `mailpath` as forwarded to `call` in its line 2; false when the call is
// not there as a whole word (may wait).
bool markfwd(const char* mailpath, const char* call);
// Board and mail of an entry "board/name" into the running task's store context (mailpath,
// listpath, mailname); false when the board does not exist (may wait).
bool setfullpath(const char* entry);

// Live entries of a queue and the sum the STATUS FORWARD bytes count (80 per line plus the
// size in each line); for an m- or w-file the bytes are the file's size.
struct queue_count_t {
  long entries = 0;
  long bytes = 0;
  bool exists = false;
};
queue_count_t queue_count(const std::string& queue, bool sizes);

// Test support: forgets the indexes and cursors.
void fwd_queue_reset();
// Statistics of the queue code, for the benchmark and tests.
struct fwd_queue_stats_t {
  unsigned long file_scans = 0;   // whole-file reads of a queue
  unsigned long compactions = 0;  // rewrites by killforwarded
};
const fwd_queue_stats_t& fwd_queue_stats();

}  // namespace velmora
