// The progress line of long jobs: the share done and the time left from the pace so far.
#include "store/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(ProgressText, ShareAndTimeLeft) {
  struct row_t {
    uint64_t done, total;
    int64_t elapsed_ms;
    const char* what;
    const char* want;
  } rows[] = {
      {0, 100, 0, "", "Reorg: 0% done, ? left"},
      {25, 100, 10000, "TECH", "Reorg: 25% done, 0:00:30 left (TECH)"},
      {50, 100, 3600000, nullptr, "Reorg: 50% done, 1:00:00 left"},
      {100, 100, 5000, "", "Reorg: 100% done, 0:00:00 left"},
      {120, 100, 5000, "", "Reorg: 100% done, 0:00:00 left"},  // a total that grew meanwhile
      {0, 0, 0, "", "Reorg: 100% done, ? left"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.want);
    char out[120];
    progress_text(out, sizeof out, "Reorg", r.done, r.total, r.elapsed_ms, r.what);
    EXPECT_EQ(std::string(out), r.want);
  }
}

}  // namespace
}  // namespace velmora
