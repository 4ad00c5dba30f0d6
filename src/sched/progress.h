// Progress of a long background job (purge, reorganisation): a line with the share done and
// the time left, at most every few seconds, in the trace and on the session that started it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The session that starts a job names itself here just before t_fork; the job claims it as
// its first step (t_fork runs the new task up to its first wait, so nothing comes between).
void progress_offer_starter();
// The starter offered last, or none; the offer is used up.
struct progress_target_t {
  int tid = -1;
  uint32_t serial = 0;
};
progress_target_t progress_claim_starter();

class job_progress {
 public:
  job_progress(const char* who, progress_target_t to) : who_(who), to_(to) {}
  void set_total(uint64_t total) { total_ = total; }
  uint64_t total() const { return total_; }
  // Reports `done` of the total when the last report is older than the interval.
  void step(uint64_t done, const char* what);
  // Seconds between two reports.
  static constexpr int kIntervalMs = 5000;

 private:
  void report(uint64_t done, const char* what);
  const char* who_;
  progress_target_t to_;
  uint64_t total_ = 0;
  int64_t start_ms_ = -1;
  int64_t last_ms_ = -1;
};

// The text of one progress line ("Reorg B: 40% done, 0:00:12 left (TECH)"), for tests.
void progress_text(char* out, size_t size, const char* who, uint64_t done, uint64_t total,
                   int64_t elapsed_ms, const char* what);

}  // namespace velmora
