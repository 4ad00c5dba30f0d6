// New mail files: exclusive creation under the next free name of a directory, the order of
// names across full slots, and what a restart (a fresh sequence) continues after.
#include "store/mail_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/kernel_harness.h"
#include "util/mailname.h"

namespace velmora {
namespace {

using testing::read_file;
using testing::write_file;

constexpr vtime_t kMid2026 = 1780272000;  // 2026-06-01 00:00:00 UTC, the start of a slot
vtime_t g_now = kMid2026;
vtime_t fake_now() { return g_now; }

std::string name_at(vtime_t t, int counter) {
  mailname_seq_t seq{t / 4, counter - 1};
  if (counter == 0) seq = mailname_seq_t{t / 4 - 1, kNamesPerSlot - 1};
  return std::string(mailname_next(seq, t));
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

class MailFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = kMid2026;
    mailfile_set_clock(fake_now);
    mailfile_reset();
    platform::make_dir("info");
    platform::make_dir("info/test");
    platform::make_dir("info/tech");
    platform::make_dir("temp");
  }
  void TearDown() override {
    mailfile_set_clock(nullptr);
    mailfile_reset();
  }
  // Creates a file in `dir` with `text` in it; its name, or "" when none was created.
  static std::string create(const char* dir, const std::string& text = "new",
                            const char* wanted = nullptr) {
    mailfile_t mf;
    if (!create_mailfile(dir, "swt", mf, wanted)) return "";
    fputs(text.c_str(), mf.file.get());
    std::string d = lower(dir);
    if (d.back() != '/') d += '/';
    EXPECT_EQ(mf.path, d + lower(mf.name));
    return mf.name;
  }
  testing::temp_home home_;
};

TEST_F(MailFileTest, AnExistingFileIsPassedOverAndKept) {
  // A mail from before this run: the sequence starts after it.
  write_file("info/test/" + lower(name_at(kMid2026, 1)), "old mail");
  EXPECT_EQ(create("info/test"), name_at(kMid2026, 2));
  // A file that appears under the next name meanwhile is passed over, never opened.
  write_file("info/test/" + lower(name_at(kMid2026, 3)), "other writer");
  EXPECT_EQ(create("info/test"), name_at(kMid2026, 4));
  EXPECT_EQ(read_file("info/test/" + lower(name_at(kMid2026, 1))), "old mail");
  EXPECT_EQ(read_file("info/test/" + lower(name_at(kMid2026, 3))), "other writer");
  EXPECT_EQ(read_file("info/test/" + lower(name_at(kMid2026, 4))), "new");
}

TEST_F(MailFileTest, ARestartContinuesAfterTheNamesOnDisk) {
  struct Case {
    const char* what;
    vtime_t restart_at;  // clock of the restart
    std::string expect;  // name of the first mail after it
  };
  const Case cases[] = {
      {"same slot", kMid2026 + 3, name_at(kMid2026, 3)},
      {"next slot", kMid2026 + 4, name_at(kMid2026 + 4, 0)},
      {"clock set back a little", kMid2026 - 60, name_at(kMid2026, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("info/test");
    platform::make_dir("info/test");
    g_now = kMid2026;
    mailfile_reset();
    std::vector<std::string> before;
    for (int i = 0; i < 3; ++i) before.push_back(create("info/test", "mail " + std::to_string(i)));
    mailfile_reset();  // the station stops and starts again
    g_now = c.restart_at;
    EXPECT_EQ(create("info/test", "after"), c.expect);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(read_file("info/test/" + lower(before[size_t(i)])), "mail " + std::to_string(i));
  }
}

TEST_F(MailFileTest, AFullSlotGoesOnInTheNextWithoutWaiting) {
  std::vector<std::string> names;
  for (int i = 0; i < 3 * kNamesPerSlot + 2; ++i) names.push_back(create("info/test"));
  for (size_t i = 1; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_LT(mailname_compare(names[i - 1].c_str(), names[i].c_str()), 0) << names[i - 1];
  }
  EXPECT_EQ(names[kNamesPerSlot - 1], name_at(kMid2026, kNamesPerSlot - 1));
  EXPECT_EQ(names[kNamesPerSlot], name_at(kMid2026 + 4, 0));
  EXPECT_EQ(names.back(), name_at(kMid2026 + 12, 1));
  // Once the clock is past the names, they follow the clock again.
  g_now = kMid2026 + 20;
  EXPECT_EQ(create("info/test"), name_at(kMid2026 + 20, 0));
}

TEST_F(MailFileTest, EachDirectoryHasItsOwnSequence) {
  EXPECT_EQ(create("info/test"), name_at(kMid2026, 0));
  EXPECT_EQ(create("info/test/"), name_at(kMid2026, 1));  // the same directory
  EXPECT_EQ(create("info/tech"), name_at(kMid2026, 0));
  EXPECT_EQ(create("INFO/TEST"), name_at(kMid2026, 2));
}

TEST_F(MailFileTest, WantedNameIsTakenOnlyWhenFree) {
  const std::string old = name_at(kMid2026 - 3600, 5);
  EXPECT_EQ(create("info/test", "moved", old.c_str()), old);
  EXPECT_EQ(read_file("info/test/" + lower(old)), "moved");
  // The same name again: a new one, and the first file stays.
  const std::string again = create("info/test", "copy", old.c_str());
  EXPECT_EQ(again, name_at(kMid2026, 0));
  EXPECT_EQ(read_file("info/test/" + lower(old)), "moved");
  // A wanted name later than the sequence's last one is followed by the next new names.
  const std::string later = name_at(kMid2026 + 8, 2);
  EXPECT_EQ(create("info/test", "moved", later.c_str()), later);
  EXPECT_EQ(create("info/test"), name_at(kMid2026 + 8, 3));
}

TEST_F(MailFileTest, ScanIgnoresWhatIsNoMailName) {
  // The index, temporary files and a sub-board do not set the sequence; a far-future name
  // (made under a wrong clock) does not hold it either.
  write_file("info/test/list.vel", "");
  write_file("info/test/list.$$$", "");
  platform::make_dir("info/test/weather");
  write_file("info/test/" + lower(name_at(kMid2026 + 2 * kNameLeadMax, 7)), "future");
  EXPECT_EQ(create("info/test"), name_at(kMid2026, 0));
}

TEST_F(MailFileTest, SuffixedNamesInOneDirectory) {
  mailfile_t a, b;
  ASSERT_TRUE(create_mailfile("temp", "swt", a, nullptr, ".imp"));
  ASSERT_TRUE(create_mailfile("temp", "swt", b, nullptr, ".imp"));
  EXPECT_EQ(a.path, "temp/" + lower(name_at(kMid2026, 0)) + ".imp");
  EXPECT_EQ(b.path, "temp/" + lower(name_at(kMid2026, 1)) + ".imp");
  a.file.close();
  b.file.close();
  mailfile_reset();
  mailfile_t c;
  ASSERT_TRUE(create_mailfile("temp", "swt", c, nullptr, ".imp"));
  EXPECT_EQ(c.path, "temp/" + lower(name_at(kMid2026, 2)) + ".imp");
}

TEST_F(MailFileTest, MissingDirectoryFailsWithoutWritingTheOutput) {
  mailfile_t mf;
  mf.path = "untouched";
  EXPECT_FALSE(create_mailfile("info/none", "swt", mf));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(mf.path, "untouched");
  EXPECT_FALSE(mf.file);
}

}  // namespace
}  // namespace velmora
