// The pause after wrong TCP passwords: how it grows, that it holds for the call and for the
// address, what a right password clears, and that the tables stay bounded.
#include "link/tcp_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(TcpBackoff, PauseDoublesPerFailureUpToTheLimit) {
  struct {
    int failures;
    int64_t pause;
  } cases[] = {{0, 0}, {1, 2000}, {2, 4000}, {3, 8000}, {5, 32000}, {6, 60000}, {40, 60000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(tcp_backoff_ms(c.failures), c.pause);
  }
  EXPECT_EQ(tcp_backoff_ms(3, 100), 400);
}

TEST(TcpBackoff, ParallelGuessesWaitForEachOther) {
  tcp_backoff b;
  EXPECT_EQ(b.ready_at("DL1ABC", "10.0.0.1"), 0);
  int failures = 0;
  EXPECT_EQ(b.failed("DL1ABC", "10.0.0.1", 1000, failures), 2000);
  EXPECT_EQ(failures, 1);
  // The next guess for the call, from anywhere, and any guess from the address wait.
  EXPECT_EQ(b.ready_at("DL1ABC", "10.0.0.2"), 3000);
  EXPECT_EQ(b.ready_at("DL2XYZ", "10.0.0.1"), 3000);
  EXPECT_EQ(b.ready_at("DL2XYZ", "10.0.0.2"), 0);
  EXPECT_EQ(b.failed("DL1ABC", "10.0.0.2", 3000, failures), 4000);
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(b.ready_at("DL1ABC", "10.0.0.3"), 7000);
}

TEST(TcpBackoff, FailureCheckedDuringAPauseNeverShortensIt) {
  tcp_backoff b;
  int failures = 0;
  for (int i = 0; i < 6; ++i) b.failed("DL1ABC", "10.0.0.1", 0, failures);
  EXPECT_EQ(b.ready_at("DL1ABC", "x"), 60000);
  // Another address's first failure for the same call: the call keeps its longer pause.
  b.failed("DL1ABC", "10.0.0.9", 100, failures);
  EXPECT_EQ(b.ready_at("DL1ABC", "x"), 60100);
}

TEST(TcpBackoff, RightPasswordClearsTheCallButNotTheAddress) {
  tcp_backoff b;
  int failures = 0;
  b.failed("DL1ABC", "10.0.0.1", 0, failures);
  b.failed("DL1ABC", "10.0.0.1", 2000, failures);
  b.succeeded("DL1ABC");
  EXPECT_EQ(b.ready_at("DL1ABC", "10.0.0.2"), 0);
  EXPECT_EQ(b.ready_at("DL9ZZZ", "10.0.0.1"), 6000);
  EXPECT_EQ(b.failed("DL9ZZZ", "10.0.0.1", 6000, failures), 8000);
  EXPECT_EQ(failures, 3);
}

TEST(TcpBackoff, QuietRecordsAreForgottenAndTablesStayBounded) {
  tcp_backoff b;
  int failures = 0;
  b.failed("DL1ABC", "10.0.0.1", 0, failures);
  b.expire(kBackoffForgetMs - 1);
  EXPECT_EQ(b.size(), 2u);
  b.expire(kBackoffForgetMs);
  EXPECT_EQ(b.size(), 0u);
  for (size_t i = 0; i < kBackoffRecords + 10; ++i)
    b.failed("C" + std::to_string(i), "A" + std::to_string(i), int64_t(i), failures);
  EXPECT_EQ(b.size(), 2 * kBackoffRecords);
  // The newest failures are kept, the oldest gave way.
  EXPECT_GT(b.ready_at("C" + std::to_string(kBackoffRecords + 9), "-"), 0);
  EXPECT_EQ(b.ready_at("C0", "-"), 0);
}

}  // namespace
}  // namespace velmora
