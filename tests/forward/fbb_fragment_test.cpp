// Fragment file header and the search for a resumable fragment.
#include "forward/fbb_fragment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/kernel_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Writes fragment files under fwd/fbb, varies their size, age or one header byte, and checks which
// one the search offers for resuming and which ones it deletes. make() starts from the encoder's
// own header, and check() runs the search in a kernel task with the current time, so a fragment's
// age comes from its file modification time. The header test needs no files and works on the
// encoded bytes alone.
class FbbFragment : public testing::kernel_test {
 protected:
  void SetUp() override {
    kernel_test::SetUp();
    fs::create_directories("fwd/fbb");
  }
  // A fragment of `bid` with `size` bytes in all, written `age` seconds ago.
  static void make(int number, const std::string& bid, size_t size, int64_t age = 0,
                   int broken_at = -1) {
    fbb_fragment_bytes_t h;
    fbb_fragment_encode({bid}, h);
    std::string bytes(h.begin(), h.end());
    // Cuts as well as pads: a size of 10 leaves just the start of the header, which is still
    // enough for the number to count as taken.
    bytes.resize(size, 'x');
    if (broken_at >= 0) bytes[static_cast<size_t>(broken_at)] ^= 1;
    std::string name = fbb_fragment_name("N1BBS", number);
    testing::write_file(name, bytes);
    fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  static fbb_resume_t check(const std::string& bid) {
    fbb_resume_t r;
    testing::run_kernel(
        [&] { r = fbb_check_fragment("N1BBS", bid, static_cast<int64_t>(std::time(nullptr))); });
    return r;
  }
};

TEST(FbbFragmentHeader, RoundTripAndBrokenBytes) {
  fbb_fragment_bytes_t h;
  fbb_fragment_encode({"12345_N0BBS"}, h);
  fbb_fragment_header_t back;
  ASSERT_EQ(fbb_fragment_decode(h, back), fbb_fragment_check::ok);
  EXPECT_EQ(back.bid, "12345_N0BBS");
  struct {
    size_t at;
    fbb_fragment_check want;
  } cases[] = {{0, fbb_fragment_check::sign_broken},
               {8, fbb_fragment_check::sign_broken},
               {116, fbb_fragment_check::sign_broken},
               {11, fbb_fragment_check::wrong_version},
               {13, fbb_fragment_check::wrong_version}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    fbb_fragment_bytes_t b = h;
    b[c.at] ^= 0x20;
    // The preset value shows that a failed decode leaves the caller's header as it was.
    fbb_fragment_header_t out{"untouched"};
    EXPECT_EQ(fbb_fragment_decode(b, out), c.want);
    EXPECT_EQ(out.bid, "untouched");
  }
  fbb_fragment_header_t out;
  EXPECT_EQ(fbb_fragment_decode(std::span(h).first(126), out), fbb_fragment_check::short_header);
  EXPECT_EQ(fbb_fragment_name("N1BBS", 7), "fwd/fbb/n1bbs07.lhb");
}

TEST_F(FbbFragment, OffsetIsTheLengthLessHeaderAndTheLastKilobyte) {
  make(3, "9_N1BBS", 10000);
  fbb_resume_t r = check("9_N1BBS");
  // 10000 bytes less 127 of header and 1024 of tail give 8849.
  EXPECT_EQ(r.offset, 8849u);
  EXPECT_EQ(r.number, 3);
}

TEST_F(FbbFragment, ShortOldAndBrokenFragmentsAreDeletedOthersKept) {
  make(1, "9_N1BBS", 2047);
  make(2, "9_N1BBS", 5000, kFbbFragmentMaxAge + 100);
  make(4, "9_N1BBS", 5000, 0, 116);
  // A sound fragment of another BID is neither offered nor deleted.
  make(5, "8_N1BBS", 5000);
  fbb_resume_t r = check("9_N1BBS");
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.number, 0);
  for (int n : {1, 2, 4}) EXPECT_FALSE(fs::exists(fbb_fragment_name("N1BBS", n))) << n;
  EXPECT_TRUE(fs::exists(fbb_fragment_name("N1BBS", 5)));
}

TEST_F(FbbFragment, FreeNumberSkipsTakenOnesAndEndsAt98) {
  make(1, "1_X", 10);
  make(2, "1_X", 10);
  EXPECT_EQ(fbb_free_fragment("N1BBS"), 3);
  // Fills every number from 3 up to the limit; 0 then means that none is free.
  for (int n = 3; n <= kFbbFragmentNumbers; ++n) make(n, "1_X", 10);
  EXPECT_EQ(fbb_free_fragment("N1BBS"), 0);
}

}  // namespace
}  // namespace velmora
