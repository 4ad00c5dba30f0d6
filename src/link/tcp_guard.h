// Password guessing over TCP: a pause after every wrong password that grows with the failures
// of the call and of the address it came from, so that guesses, parallel or one after the
// other, are answered slower and slower.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velmora {

constexpr int64_t kBackoffFirstMs = 2000;         // the pause after a first failure
constexpr int64_t kBackoffMaxMs = 60000;          // it doubles per failure up to this
constexpr int64_t kBackoffForgetMs = 15 * 60000;  // failures are forgotten after this quiet
constexpr size_t kBackoffRecords = 4096;          // per table; the quietest go first

// The pause after `failures` wrong passwords (0: none): `first`, doubled per failure up to
// kBackoffMaxMs.
int64_t tcp_backoff_ms(int failures, int64_t first = kBackoffFirstMs);

class tcp_backoff {
 public:
  explicit tcp_backoff(int64_t first_ms = kBackoffFirstMs) : first_ms_(first_ms) {}

  // When a check of the call's password from the address may run (monotonic ms); a check
  // waits until then, so parallel guesses are taken one after the other.
  int64_t ready_at(const std::string& call, const std::string& addr) const;
  // A wrong password: call and address count one failure more. Returns the pause before the
  // answer and before the next check of either; `failures` gets the larger count.
  int64_t failed(const std::string& call, const std::string& addr, int64_t now, int& failures);
  // The right password: the call's failures are forgotten. The address keeps its own, so a
  // guesser cannot clear them by logging in with an account of its own.
  void succeeded(const std::string& call);
  // Forgets records without a failure for kBackoffForgetMs.
  void expire(int64_t now);
  size_t size() const { return calls_.size() + addrs_.size(); }

 private:
  struct record_t {
    int failures = 0;
    int64_t not_before = 0;  // no check before this
    int64_t last = 0;        // time of the latest failure
  };
  using table_t = std::map<std::string, record_t>;
  static record_t& entry(table_t& t, const std::string& key, int64_t now);

  int64_t first_ms_;
  table_t calls_, addrs_;
};

}  // namespace velmora
