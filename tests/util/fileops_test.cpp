// File helpers on a temporary home: waiting for files in use, renames that fall back to a
// copy, directory creation along a path and free space.
#include "util/fileops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/files.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;
using FileOpsTest = testing::kernel_test;

// A file in the way of a path component gives way to a directory, and its content is lost. An
// existing directory counts as success, so callers may repeat the call.
TEST_F(FileOpsTest, XmkdirReplacesAPlainFileOnThePath) {
  write_file("info", "not a directory");
  EXPECT_EQ(xmkdir("info/tech"), 0);
  EXPECT_TRUE(fs::is_directory("info"));
  EXPECT_TRUE(fs::is_directory("info/tech"));
  EXPECT_EQ(xmkdir("info/tech"), 0);  // already there
}

TEST_F(FileOpsTest, XmkdirLowerCasesAndStaysInsideTheHome) {
  EXPECT_EQ(xmkdir("Info/SOFT/Linux"), 0);
  EXPECT_TRUE(fs::is_directory("info/soft/linux"));
  // Each of these is refused with -1: a leading "..", an absolute path, ".." further in, a control
  // character and the empty path.
  for (const char* bad : {"../outside", "/tmp/velmora_abs", "a/../../b", "a\x01z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(xmkdir(bad), -1);
  }
  EXPECT_FALSE(fs::exists("../outside"));
}

TEST_F(FileOpsTest, XmkdirCutsOverLongPaths) {
  // Without a running task the over-long path is cut at 50 characters and created.
  const std::string longer = std::string(30, 'a') + "/" + std::string(30, 'b');
  EXPECT_EQ(xmkdir(longer.c_str()), 0);
  // The full path has 61 characters. The first 50 are the 30 a's, the slash and 19 of the b's, so
  // the directory created has a shorter name than the one asked for, although the result is 0.
  EXPECT_TRUE(fs::is_directory(longer.substr(0, 50)));
}

TEST_F(FileOpsTest, XrenameReplacesTheTarget) {
  write_file("old.vel", "new content");
  write_file("new.vel", "old content");
  EXPECT_EQ(xrename("old.vel", "new.vel"), 0);
  EXPECT_FALSE(fs::exists("old.vel"));
  EXPECT_EQ(read_file("new.vel"), "new content");
  // A missing source is an error and must not leave an empty target behind.
  EXPECT_EQ(xrename("missing.vel", "x.vel"), -1);
  EXPECT_FALSE(fs::exists("x.vel"));
}

TEST_F(FileOpsTest, XrenameKeepsTheSourceWhenTheCopyFails) {
  // A directory as target: the rename fails, and so does putting the copy in its place; the
  // source must survive and the temporary copy must go.
  write_file("src.vel", "precious");
  fs::create_directory("target");
  // The inner file makes the directory non-empty, so it cannot be removed as an empty one to make
  // room.
  write_file("target/inner", "x");
  EXPECT_EQ(xrename("src.vel", "target"), -1);
  EXPECT_EQ(read_file("src.vel"), "precious");
  EXPECT_FALSE(fs::exists("target.$$$"));
}

TEST_F(FileOpsTest, CopyfileCopiesLargeFiles) {
  std::string big;
  // The text comes to 53890 bytes, and its \r\n line ends must arrive unchanged, since the
  // comparison is byte for byte.
  for (int i = 0; i < 5000; i++) big += "line " + std::to_string(i) + "\r\n";
  write_file("a.vel", big);
  EXPECT_EQ(copyfile("a.vel", "b.vel"), 0);
  EXPECT_EQ(read_file("b.vel"), big);
  EXPECT_EQ(copyfile("none.vel", "c.vel"), -1);
}

// One task holds the file open while a second tries to delete it. The flag is set only after
// xunlink returns, so it shows whether that call is still waiting.
TEST_F(FileOpsTest, XunlinkWaitsWhileTheFileIsOpen) {
  write_file("busy.vel", "x");
  bool done = false;
  testing::run_kernel([&] {
    FILE* f = s_fopen("busy.vel", "srt");
    ASSERT_NE(f, nullptr);
    testing::fork_task(
        [&] {
          EXPECT_EQ(xunlink("busy.vel"), 0);
          done = true;
        },
        "unlink");
    // Gives the second task time to run and meet the open file; without this delay the checks
    // below would prove nothing.
    wdelay(1000);
    EXPECT_FALSE(done);
    EXPECT_TRUE(fs::exists("busy.vel"));
    s_fclose(f);
    // The waiting task notices the close only when it runs again, hence another delay before the
    // flag is checked.
    wdelay(500);
    EXPECT_TRUE(done);
  });
  EXPECT_FALSE(fs::exists("busy.vel"));
}

TEST_F(FileOpsTest, XunlinkClearsReadOnly) {
  write_file("ro.vel", "x");
  fs::permissions("ro.vel", fs::perms::owner_read);
  EXPECT_EQ(xunlink("ro.vel"), 0);
  EXPECT_FALSE(fs::exists("ro.vel"));
  // The file is gone by now, so a second delete reports failure.
  EXPECT_EQ(xunlink("ro.vel"), -1);
}

TEST_F(FileOpsTest, SizesTimesAndDirectories) {
  write_file("f.vel", "12345");
  EXPECT_EQ(filesize("f.vel"), 5);
  // A missing file reads as size 0 and time 0, so neither helper tells it from an empty file or
  // reports an error.
  EXPECT_EQ(filesize("none"), 0);
  EXPECT_GT(filetime("f.vel"), 0);
  EXPECT_EQ(filetime("none"), 0);
  fs::create_directory("d");
  EXPECT_EQ(regfiletime("d"), 0);
  EXPECT_GT(regfiletime("f.vel"), 0);
  EXPECT_EQ(isdir("d"), 1);
  EXPECT_EQ(isdir("f.vel"), 0);
  // The test creates no x, yet the path still counts as a directory because it ends in "..".
  EXPECT_EQ(isdir("x/.."), 1);
  EXPECT_EQ(lowdisk(0), 0);
  // The limit is in units of 1024 bytes: 0xFFFFFFFF is 4194303 of them, plus a reserve of 1000.
  // The expected value is worked out from the real disk, so the test holds on large and small
  // ones.
  EXPECT_EQ(lowdisk(0xFFFFFFFFu), 0 + (fs::space(".").available / 1024 < 4194303u + 1000u));
}

TEST(Dirpart, Cases) {
  // Backslashes come back as slashes and the final slash stays, so a file name can be appended
  // directly. A bare name gives an empty text.
  EXPECT_EQ(dirpart("c:\\vel\\velmora.exe"), "c:/vel/");
  EXPECT_EQ(dirpart("/home/bbs/velmora"), "/home/bbs/");
  EXPECT_EQ(dirpart("velmora"), "");
}

TEST(PathInsideHome, Cases) {
  // Dots within a name are fine, as in "c..d"; only a whole ".." component is refused, even in
  // "a/../b", which would end up inside the home.
  for (const char* ok : {"info", "info/tech", "a.b/c..d", "fwd/u_dl1abc"})
    EXPECT_TRUE(path_inside_home(ok)) << ok;
  for (const char* bad : {"", "/etc", "..", "a/..", "../a", "a/../b", "a\\b", "a\nb"})
    EXPECT_FALSE(path_inside_home(bad)) << bad;
}

}  // namespace
}  // namespace velmora
