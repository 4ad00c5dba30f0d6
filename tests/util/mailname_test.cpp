// Mail file names: the time encoding, the sequences and their full slots, the 2026 year rule,
// the order of names and the index search.
#include "util/mailname.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr vtime_t k2005 = 1135446039;       // 2005-12-24 17:40:39 UTC
constexpr vtime_t kEnd2025 = 1767225598;    // 2025-12-31 23:59:58 UTC
constexpr vtime_t kStart2026 = 1767225602;  // 2026-01-01 00:00:02 UTC
constexpr vtime_t kMid2026 = 1780272000;    // 2026-06-01 00:00:00 UTC

struct fake_clock_t {
  vtime_t now = 0;
};
fake_clock_t g_clock;

vtime_t fake_now() { return g_clock.now; }

class MailNameTest : public testing::Test {
 protected:
  void SetUp() override {
    g_clock = fake_clock_t{};
    g_clock.now = kMid2026;
    mailname_set_clock({fake_now});
    mailname_reset();
  }
  void TearDown() override {
    mailname_set_clock({});
    mailname_reset();
  }
};

TEST_F(MailNameTest, NamesForGivenTimes) {
  struct Case {
    vtime_t t;
    const char* name;
  };
  const Case cases[] = {
      {k2005, "FCOHK90"},      {794052672, "531A5I0"},  // 1995-03-01 10:11:12: 15 + 12/4 = 18 -> I
      {kEnd2025, "ZCVNTT0"},    // last slot of 2025: 59/2 = 29 -> T, 15 + 58/4 = 29 -> T
      {kStart2026, "0110000"},  // first 2026 name: year character wraps to 0
      {1798761600, "1110000"},  // 2027-01-01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(time2fname(c.t)), c.name);
  }
}

TEST_F(MailNameTest, DecodesToTheMinutePlusCounter) {
  struct Case {
    const char* name;
    vtime_t t;
  };
  const Case cases[] = {
      {"FCOHK90", 1135446000},  // seconds of the slot are not restored
      {"fcohk90", 1135446000},  // case does not matter
      {"FCOHK95", 1135446005},  // the counter reads as seconds
      {"ZCVNTTE", 1767225540 + 14}, {"0110000", 1767225600},  // 2026, not 1990
      {"1110000", 1798761600},  // 2027 lies inside the window ending 2027
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f2time(c.name), c.t);
  }
}

TEST_F(MailNameTest, YearWindowFollowsTheClock) {
  struct Case {
    const char* name;
    int last_year;
    vtime_t t;
  };
  const Case cases[] = {
      {"0110000", 2025, 631152000},   // window 1990-2025: '0' is 1990
      {"0110000", 2026, 1767225600},  // window 1991-2026: '0' is 2026
      {"1110000", 2026, 662688000},   // 1991
      {"1110000", 2027, 1798761600},  // 2027
      {"Z110000", 2026, 1735689600},  // 2025
      {"Z110000", 2060, 1735689600},  // still 2025 while it lies inside the window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.last_year);
    EXPECT_EQ(f2time_window(c.name, c.last_year), c.t);
  }
}

TEST_F(MailNameTest, RoundTripAcrossTheBoundary) {
  for (vtime_t t : {k2005, kEnd2025, kStart2026, kMid2026, vtime_t{1798761599}}) {
    SCOPED_TRACE(t);
    const std::string name(time2fname(t));
    for (char c : name) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << name;
    EXPECT_EQ(f2time(name.c_str()), t - t % 60);
  }
}

TEST_F(MailNameTest, ThirtySeventhNameTakesTheNextSlotWithoutWaiting) {
  g_clock.now = kMid2026;  // start of a 4-second slot
  std::vector<std::string> names;
  for (int i = 0; i < 37; i++) names.emplace_back(time2fname(0));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 37u);
  EXPECT_EQ(names[35], std::string(time2fname(kMid2026)).substr(0, 6) + "Z");
  // The 37th carries the next slot's time with a fresh counter, though the clock stood still.
  EXPECT_EQ(names[36], std::string(time2fname(kMid2026 + 4)).substr(0, 6) + "0");
}

TEST_F(MailNameTest, NamesOfABurstStayInArrivalOrder) {
  struct Case {
    const char* what;
    vtime_t start;
  };
  const Case cases[] = {
      {"mid-year", kMid2026},
      {"across the minute pair", kMid2026 + 116},  // slots 29 of one pair, 0 of the next
      {"across the year 2025/2026", kEnd2025 - 2},
      {"mid-slot", kMid2026 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_clock.now = c.start;
    mailname_seq_t seq;
    std::string last;
    for (int i = 0; i < 500; i++) {
      if (i % 100 == 0) g_clock.now++;  // the clock moves far slower than the names
      const std::string name(mailname_next(seq, g_clock.now));
      if (!last.empty()) {
        ASSERT_LT(mailname_compare(last.c_str(), name.c_str()), 0) << last << " " << name;
        // Decoding gives the minute plus the counter, so only the minutes must not go back.
        ASSERT_LE(f2time(last.c_str()) / 60, f2time(name.c_str()) / 60) << last << " " << name;
      }
      last = name;
    }
    // 500 names fill 14 slots: the last lies 13 slots past the first.
    EXPECT_EQ(seq.slot, c.start / 4 + 13);
  }
}

TEST_F(MailNameTest, SequenceFallsBackToTheClock) {
  struct Case {
    const char* what;
    vtime_t first;   // clock of the first name
    vtime_t second;  // clock of the next name
    vtime_t slot;    // slot of the next name
    int counter;
  };
  const Case cases[] = {
      {"same slot", kMid2026, kMid2026 + 3, kMid2026 / 4, 1},
      {"later slot", kMid2026, kMid2026 + 9, kMid2026 / 4 + 2, 0},
      {"clock back a little: order kept", kMid2026, kMid2026 - 600, kMid2026 / 4, 1},
      {"clock back within the lead", kMid2026, kMid2026 - kNameLeadMax, kMid2026 / 4, 1},
      {"clock back beyond the lead", kMid2026, kMid2026 - kNameLeadMax - 4,
       (kMid2026 - kNameLeadMax - 4) / 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mailname_seq_t seq;
    (void)mailname_next(seq, c.first);
    const std::string name(mailname_next(seq, c.second));
    EXPECT_EQ(seq.slot, c.slot);
    EXPECT_EQ(seq.counter, c.counter);
    mailname_seq_t back;
    ASSERT_TRUE(mailname_decode(name.c_str(), back)) << name;
    EXPECT_EQ(back.slot, c.slot);
    EXPECT_EQ(back.counter, c.counter);
  }
}

TEST_F(MailNameTest, DecodeGivesSlotAndCounter) {
  for (vtime_t t : {k2005, vtime_t{794052672}, kEnd2025, kStart2026, kMid2026 + 119}) {
    for (int counter : {0, 1, 35}) {
      SCOPED_TRACE(testing::Message() << t << " counter " << counter);
      mailname_seq_t seq{t / 4, counter - 1};
      if (counter == 0) seq = mailname_seq_t{t / 4 - 1, 35};  // a full slot before
      std::string name(mailname_next(seq, t));
      mailname_seq_t got;
      ASSERT_TRUE(mailname_decode(name.c_str(), got)) << name;
      EXPECT_EQ(got.slot, t / 4);
      EXPECT_EQ(got.counter, counter);
      for (auto& ch : name) ch = char(tolower(static_cast<unsigned char>(ch)));
      ASSERT_TRUE(mailname_decode(name.c_str(), got)) << "lower case " << name;
      EXPECT_EQ(got.slot, t / 4);
    }
  }
}

TEST_F(MailNameTest, DecodeRefusesWhatIsNoMailName) {
  const char* cases[] = {
      "",        "FCOHK9",               // short
      "list.ve", "FCOHK9_", "FCOH K90",  // not base 36
      "F0OHK90", "FDOHK90",              // month 0 and 13
      "FC0HK90", "FCOOK90",              // day 0, hour 24
      "FCOHU90", "FCOHKU0",              // minute pair 30, slot 30
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    mailname_seq_t seq{123, 4};
    EXPECT_FALSE(mailname_decode(c, seq));
    EXPECT_EQ(seq.slot, 123);
    EXPECT_EQ(seq.counter, 4);
  }
}

TEST_F(MailNameTest, OrderFollowsTimeAcrossDecades) {
  g_clock.now = kMid2026;
  std::vector<vtime_t> times = {kStart2026, k2005, kEnd2025, 794052672, kMid2026, kEnd2025 + 4};
  std::vector<std::string> names;
  for (vtime_t t : times) names.emplace_back(time2fname(t));
  std::sort(names.begin(), names.end(), mailname_less());
  std::sort(times.begin(), times.end());
  for (size_t i = 0; i < times.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(names[i], std::string(time2fname(times[i])));
  }
  // Within one minute the slot character orders before the counter.
  EXPECT_LT(mailname_compare("FCOHK8Z", "FCOHK90"), 0);
  EXPECT_EQ(mailname_compare("FCOHK90", "fcohk90"), 0);
  EXPECT_GT(mailname_compare("0110000", "ZCVNTTE"), 0);
}

// An index file of 128-byte records named by the given names.
class IndexFile {
 public:
  explicit IndexFile(const std::vector<std::string>& names) : f_(std::tmpfile()) {
    for (const auto& n : names) {
      char rec[kIndexRecord];
      std::memset(rec, ' ', sizeof rec);
      std::memcpy(rec, n.data(), n.size());
      rec[7] = '<';
      std::fwrite(rec, 1, sizeof rec, f_);
    }
    std::fflush(f_);
  }
  ~IndexFile() { std::fclose(f_); }
  FILE* get() const { return f_; }
  long pos() const { return std::ftell(f_) / kIndexRecord; }

 private:
  FILE* f_;
};

std::vector<std::string> sorted_names(int count, vtime_t from, vtime_t step) {
  std::vector<std::string> v;
  for (int i = 0; i < count; i++) v.emplace_back(time2fname(from + i * step));
  return v;
}

TEST_F(MailNameTest, SeekFindsEveryRecordOfSortedIndexes) {
  char rec[kIndexRecord];
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 100}) {
    // Names from both sides of 2026 in one index.
    const auto names = sorted_names(count, kEnd2025 - 60 * 3 * (count / 2), 180);
    IndexFile idx(names);
    for (int i = 0; i < count; i++) {
      SCOPED_TRACE(testing::Message() << count << " records, record " << i);
      int found = -1;
      const vtime_t last = seek_fname(idx.get(), names[i].c_str(), found, false, rec);
      EXPECT_EQ(found, 1);
      EXPECT_EQ(idx.pos(), i);
      EXPECT_EQ(std::string(rec, 7), names[i]);
      EXPECT_EQ(last, f2time(names.back().c_str()));
    }
  }
}

TEST_F(MailNameTest, SeekMissesLeaveTheFileWhereTheNameBelongs) {
  char rec[kIndexRecord];
  const auto names = sorted_names(9, kEnd2025 - 60 * 20, 300);  // crosses into 2026
  IndexFile idx(names);
  int found = -1;
  // Newer than all: no search, the file is left at its end.
  seek_fname(idx.get(), time2fname(kMid2026).data(), found, false, rec);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(idx.pos(), 9);
  // Between records 3 and 4: left at record 4 or just after record 3.
  const std::string between(time2fname(kEnd2025 - 60 * 20 + 3 * 300 + 60));
  seek_fname(idx.get(), between.c_str(), found, false, rec);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(idx.pos(), 4);
}

TEST_F(MailNameTest, SeekOnOneRecordNeverProbesBeforeTheFile) {
  char rec[kIndexRecord];
  IndexFile idx({"FCOHK90"});
  int found = -1;
  EXPECT_EQ(seek_fname(idx.get(), "FCOHK90", found, false, rec), f2time("FCOHK90"));
  EXPECT_EQ(found, 1);
  EXPECT_EQ(idx.pos(), 0);
  seek_fname(idx.get(), "FCOHK80", found, false, rec);  // older than the only record
  EXPECT_EQ(found, 0);
  EXPECT_EQ(idx.pos(), 0);
  EXPECT_EQ(std::string(rec, 7), "FCOHK90");
  seek_fname(idx.get(), "FCOHKA0", found, true, rec);  // newer, with the linear fall-back
  EXPECT_EQ(found, 0);
}

TEST_F(MailNameTest, OutOfOrderIndexNeedsTheLinearSearch) {
  char rec[kIndexRecord];
  // Record 1 is out of order: the binary search goes right of it and misses it.
  std::vector<std::string> names = sorted_names(8, k2005, 600);
  std::swap(names[1], names[5]);
  IndexFile idx(names);
  int found = -1;
  seek_fname(idx.get(), names[1].c_str(), found, false, rec);
  EXPECT_EQ(found, 0);
  seek_fname(idx.get(), names[1].c_str(), found, true, rec);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(idx.pos(), 1);
  seek_fname_all(idx.get(), names[5].c_str(), found, rec);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(idx.pos(), 5);
  EXPECT_EQ(rec[7], 0);  // the name is a terminated text in the buffer
}

TEST_F(MailNameTest, SeekWithoutFileOrRecords) {
  char rec[kIndexRecord];
  int found = -1;
  EXPECT_EQ(seek_fname(nullptr, "FCOHK90", found, true, rec), 0);
  EXPECT_EQ(found, 0);
  IndexFile empty({});
  found = -1;
  EXPECT_EQ(seek_fname(empty.get(), "FCOHK90", found, true, rec), 0);
  EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace velmora
