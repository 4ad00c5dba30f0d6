// What the queue files share inside the forward subsystem: the index of live entries per
// queue file, the queue semaphore, and line access by byte offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "forward/fwd_queue.h"

namespace velmora::fwdq {

// The live entries of one u- or i-file as this process last wrote or read it. It is valid
// while the file still has the size it records; any other size means someone else changed
// the file, and the index is read again from the file.
struct queue_index_t {
  int64_t size = -1;        // the file's size it reflects; -1 when the file is missing
  uint32_t generation = 0;  // changes whenever the file is rewritten or deleted
  uint32_t live = 0;        // live entries
  std::unordered_map<std::string, uint32_t> names;  // mail name -> live entries naming it
};

// The index of a queue, read again from the file when it no longer matches it.
queue_index_t& index_of(const std::string& queue);
// After this process changed the file: the size it now has (and a new generation when the
// file was rewritten or deleted).
void index_sync(queue_index_t& x, const std::string& queue, bool rewritten);
void index_add(queue_index_t& x, const std::string& name);
void index_drop(queue_index_t& x, const std::string& name);
fwd_queue_stats_t& stats();
void index_reset();
// Blanks the live entries of a mail; the caller holds the queue's semaphore.
int remove_locked(const std::string& queue, const char* board, const char* name,
                  const char* oldboard);

// The queue's named semaphore, waited for with the given period; held() false only when the
// semaphore table is full (may wait).
class queue_lock {
 public:
  queue_lock(const std::string& queue, unsigned period_ms);
  ~queue_lock();
  queue_lock(const queue_lock&) = delete;
  queue_lock& operator=(const queue_lock&) = delete;
  bool held() const { return held_; }

 private:
  std::string name_;
  bool held_ = false;
};

// One line from `pos` on (binary stream): the text without CR LF; `pos` moves past it.
// False at the end of the file.
bool line_at(FILE* f, long& pos, std::string& out);
// The mail name of an entry line ("board/name ..."), empty when it has none.
std::string entry_name(const std::string& line);
// The board of an entry line.
std::string entry_board(const std::string& line);
// Blanks the first character of the line at `pos`.
bool blank_at(FILE* f, long pos);

// The mail file of "board/name" without touching the session's board context; false when
// the board is unknown.
bool mail_path_of(const std::string& entry, std::string& mailpath);
// The mail exists and its line 2 does not begin with '*'.
bool mail_alive(const std::string& mailpath);

// The running task's cursor over a queue: the first read of a queue in a task compacts it.
void cursor_forget(const std::string& queue);

}  // namespace velmora::fwdq
