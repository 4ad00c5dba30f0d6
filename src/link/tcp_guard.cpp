// The growing pause after wrong TCP login passwords, per call and per address.
#include "link/tcp_guard.h"

#include <algorithm>

namespace velmora {

int64_t tcp_backoff_ms(int failures, int64_t first) {
  if (failures <= 0) return 0;
  int64_t ms = first;
  for (int i = 1; i < failures && ms < kBackoffMaxMs; ++i) ms *= 2;
  return std::min(ms, kBackoffMaxMs);
}

int64_t tcp_backoff::ready_at(const std::string& call, const std::string& addr) const {
  int64_t at = 0;
  if (auto it = calls_.find(call); it != calls_.end()) at = it->second.not_before;
  if (auto it = addrs_.find(addr); it != addrs_.end()) at = std::max(at, it->second.not_before);
  return at;
}

tcp_backoff::record_t& tcp_backoff::entry(table_t& t, const std::string& key, int64_t now) {
  auto it = t.find(key);
  if (it != t.end()) return it->second;
  if (t.size() >= kBackoffRecords) {
    // A full table gives up the record that failed longest ago; it is the least dangerous.
    auto quiet = std::min_element(t.begin(), t.end(), [](const auto& a, const auto& b) {
      return a.second.last < b.second.last;
    });
    t.erase(quiet);
  }
  record_t& r = t[key];
  r.last = now;
  return r;
}

int64_t tcp_backoff::failed(const std::string& call, const std::string& addr, int64_t now,
                            int& failures) {
  record_t& c = entry(calls_, call, now);
  record_t& a = entry(addrs_, addr, now);
  c.failures++;
  a.failures++;
  failures = std::max(c.failures, a.failures);
  int64_t pause = tcp_backoff_ms(failures, first_ms_);
  // A guess checked while an earlier pause still runs must not shorten it.
  c.not_before = std::max(c.not_before, now + pause);
  a.not_before = std::max(a.not_before, now + pause);
  c.last = a.last = now;
  return pause;
}

void tcp_backoff::succeeded(const std::string& call) { calls_.erase(call); }

void tcp_backoff::expire(int64_t now) {
  for (table_t* t : {&calls_, &addrs_}) {
    for (auto it = t->begin(); it != t->end();) {
      if (now - it->second.last >= kBackoffForgetMs && now >= it->second.not_before)
        it = t->erase(it);
      else
        ++it;
    }
  }
}

}  // namespace velmora
