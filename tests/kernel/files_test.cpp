// File semaphores and guarded opens: who may open a file while another task holds it.
#include "kernel/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

using testing::fork_task;
using testing::run_kernel;

using FilesTest = testing::kernel_test;

TEST_F(FilesTest, ModeIndexFromModeString) {
  struct {
    const char* mode;
    int index;
  } cases[] = {{"srt", kModeRd},  {"srb", kModeRd},   {"lrb", kModeLRd},
               {"sat", kModeAp},  {"lab", kModeLAp},  {"swt", kModeWr},
               {"sr+b", kModeWr}, {"lw+b", kModeLWr}, {"lr+b", kModeLWr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(s_fmode(c.mode), c.index);
  }
}

TEST_F(FilesTest, TwoReadersOpenAtOnce) {
  testing::write_file("f.txt", "x\n");
  run_kernel([&] {
    guarded_file a("f.txt", "srt"), b("f.txt", "srt");
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_EQ(filestate("f.txt"), 1);
  });
}

TEST_F(FilesTest, SharedWriterMakesOthersWaitUntilClosed) {
  std::vector<std::string> log;
  run_kernel([&] {
    fork_task(
        [&] {
          guarded_file w("f.txt", "swt");
          log.push_back("writer open");
          wdelay(2000);
          log.push_back("writer close");
        },
        "writer");
    fork_task(
        [&] {
          guarded_file r("f.txt", "srt");
          log.push_back(r ? "reader open" : "reader failed");
        },
        "reader");
    fork_task(
        [&] {
          guarded_file w2("f.txt", "swt");
          log.push_back(w2 ? "second writer open" : "second writer failed");
        },
        "writer2");
    for (int i = 0; i < 20 && log.size() < 4; ++i) wdelay(500);
  });
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "writer open");
  EXPECT_EQ(log[1], "writer close");
  // Both waiters got in only after the close.
  EXPECT_TRUE((log[2] == "reader open" && log[3] == "second writer open") ||
              (log[3] == "reader open" && log[2] == "second writer open"));
}

TEST_F(FilesTest, LockedWriterMakesEveryOtherOpenFailAtOnce) {
  run_kernel([&] {
    guarded_file w("f.bin", "lw+b");
    ASSERT_TRUE(w);
    for (const char* mode : {"srb", "swb", "sab", "lrb"}) {
      SCOPED_TRACE(mode);
      FILE* f = s_fopen("f.bin", mode);
      EXPECT_EQ(f, nullptr);
      EXPECT_TRUE(last_open_busy());
    }
  });
}

TEST_F(FilesTest, MissingFileIsNotBusy) {
  run_kernel([&] {
    EXPECT_EQ(s_fopen("nothere.txt", "srt"), nullptr);
    EXPECT_FALSE(last_open_busy());
    EXPECT_EQ(filestate("nothere.txt"), 0);  // the failed open released its count
  });
}

TEST_F(FilesTest, DeleteOnCloseAndDeleteOnKill) {
  run_kernel([&] {
    FILE* f = s_fopen("imp.txt", "swt");
    ASSERT_NE(f, nullptr);
    s_fsetopt(f, kOptCloseDelete);
    s_fclose(f);
    EXPECT_FALSE(platform::exists("imp.txt"));

    int victim = fork_task([&] {
      FILE* g = s_fopen("tmp.lzh", "swb");
      s_fsetopt(g, kOptKillDelete);
      for (;;) wdelay(10000);
    });
    EXPECT_TRUE(platform::exists("tmp.lzh"));
    killtask(victim, 0);
    EXPECT_FALSE(platform::exists("tmp.lzh"));
    EXPECT_EQ(filestate("tmp.lzh"), 0);

    // The same when the file is held by an object that closes it as the stack unwinds.
    victim = fork_task([&] {
      guarded_file g("raii.lzh", "swb");
      s_fsetopt(g.get(), kOptKillDelete);
      for (;;) wdelay(10000);
    });
    EXPECT_TRUE(platform::exists("raii.lzh"));
    killtask(victim, 0);
    EXPECT_FALSE(platform::exists("raii.lzh"));

    // A task that ends by itself keeps such a file.
    fork_task([&] {
      guarded_file g("kept.lzh", "swb");
      s_fsetopt(g.get(), kOptKillDelete);
    });
    wdelay(100);
    EXPECT_TRUE(platform::exists("kept.lzh"));
  });
}

TEST_F(FilesTest, NamedLockHeldByTheSameTaskIsRefused) {
  run_kernel([&] {
    EXPECT_EQ(lock("purgereorg"), 1);
    EXPECT_EQ(lock("PURGEREORG"), 0);
    EXPECT_EQ(testlock("purgereorg"), 1);
    int other = fork_task([&] {
      unlock("purgereorg");  // not the holder: no effect
    });
    (void)other;
    EXPECT_EQ(testlock("purgereorg"), 1);
    unlock("purgereorg");
    EXPECT_EQ(testlock("purgereorg"), 0);
  });
}

TEST_F(FilesTest, FullOpenFileTableReleasesTheSemaphore) {
  run_kernel([&] {
    fork_task([&] {
      std::vector<FILE*> open;
      for (int i = 0; i < kOpenFiles; ++i) {
        std::string name = "f" + std::to_string(i);
        FILE* f = s_fopen(name.c_str(), "swb");
        ASSERT_NE(f, nullptr) << i;
        open.push_back(f);
      }
      // The next open ends this task; the file it tried must not stay counted.
      s_fopen("overflow", "swb");
      ADD_FAILURE() << "task went on after a full table";
    });
    EXPECT_EQ(filestate("overflow"), 0);
    wdelay(100);
    // The killed task's files are all closed again.
    EXPECT_EQ(filestate("f0"), 0);
  });
}

TEST_F(FilesTest, TextModeWritesCrLfAndReadsItBack) {
  run_kernel([&] {
    FILE* f = s_fopen("t.txt", "swt");
    ASSERT_NE(f, nullptr);
    fprintf(f, "line one\nline two\n");
    s_fclose(f);
    EXPECT_EQ(testing::read_file("t.txt"), "line one\r\nline two\r\n");
    f = s_fopen("t.txt", "srt");
    char buf[64];
    ASSERT_TRUE(fgets(buf, sizeof buf, f));
    EXPECT_STREQ(buf, "line one\n");
    // Positions are byte offsets in the file, as on DOS.
    EXPECT_EQ(ftell(f), 10);
    ASSERT_TRUE(fgets(buf, sizeof buf, f));
    EXPECT_STREQ(buf, "line two\n");
    s_fclose(f);
    f = s_fopen("t.txt", "sat");
    fprintf(f, "three\n");
    s_fclose(f);
    EXPECT_EQ(testing::read_file("t.txt"), "line one\r\nline two\r\nthree\r\n");
    f = s_fopen("b.bin", "swb");
    fprintf(f, "a\nb\r\n");
    s_fclose(f);
    EXPECT_EQ(testing::read_file("b.bin"), "a\nb\r\n");
  });
}

TEST_F(FilesTest, TextReadKeepsCrLfSplitAcrossBuffers) {
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "abc\r\n";
  testing::write_file("big.txt", content);
  run_kernel([&] {
    FILE* f = s_fopen("big.txt", "srt");
    ASSERT_NE(f, nullptr);
    std::string got;
    int c;
    while ((c = fgetc(f)) != EOF) got += char(c);
    s_fclose(f);
    std::string want;
    for (int i = 0; i < 2000; ++i) want += "abc\n";
    EXPECT_EQ(got, want);
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST_F(FilesTest, TextStreamCanBeSynced) {
  FILE* f = platform::open_stream("sync.txt", "wt");
  ASSERT_NE(f, nullptr);
  fputs("a\n", f);
  EXPECT_EQ(platform::stream_sync(f), 0);
  fclose(f);
  EXPECT_EQ(testing::read_file("sync.txt"), "a\r\n");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST_F(FilesTest, LongNamesAreWholeSemaphoreNames) {
  std::string dir = "info/" + std::string(60, 'a');
  platform::make_dir("info");
  platform::make_dir(dir.c_str());
  std::string one = dir + "/one", two = dir + "/two";
  run_kernel([&] {
    guarded_file a(one.c_str(), "lw+b");
    ASSERT_TRUE(a);
    // Same first 50 characters, another file: not locked by the first.
    guarded_file b(two.c_str(), "swb");
    EXPECT_TRUE(b);
    s_fsetopt(b.get(), kOptCloseDelete);
    b.close();
    EXPECT_FALSE(platform::exists(two.c_str()));
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A waiter for a file or a named semaphore is woken by the release itself: it goes on in the
// tick of the release, not at the end of its polling period.
TEST_F(FilesTest, WaitersGoOnWhenTheHolderReleases) {
  struct Case {
    const char* what;
    std::function<void()> hold;     // takes the file or semaphore
    std::function<void()> release;  // gives it back
    std::function<bool()> take;     // the waiter's attempt; may wait
  };
  guarded_file held;
  const Case cases[] = {
      {"shared writer and a second writer", [&] { held = guarded_file("w.txt", "swt"); },
       [&] { held.close(); }, [] { return bool(guarded_file("w.txt", "swt")); }},
      {"appender and a reader", [&] { held = guarded_file("a.txt", "sat"); }, [&] { held.close(); },
       [] { return bool(guarded_file("a.txt", "srt")); }},
      {"named semaphore", [] { (void)lock("board"); }, [] { unlock("board"); },
       [] {
         while (lock("board") != 1) wait_release("board", 521);
         unlock("board");
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t released = 0, taken = 0;
    run_kernel([&] {
      fork_task(
          [&] {
            c.hold();
            wdelay(110);
            released = ticks();
            c.release();
          },
          "holder");
      fork_task(
          [&] {
            EXPECT_TRUE(c.take());
            taken = ticks();
          },
          "waiter");
      for (int i = 0; i < 40 && !taken; ++i) wdelay(100);
    });
    ASSERT_NE(taken, 0u);
    EXPECT_LE(taken - released, 1u);  // without the wake-up: the rest of a 0.5 s period
  }
}

TEST_F(FilesTest, KilledWaiterLeavesNoWaitBehind) {
  run_kernel([&] {
    guarded_file w("k.txt", "swt");
    int victim = fork_task([] { guarded_file again("k.txt", "swt"); }, "waiter");
    killtask(victim, 0);
    w.close();  // wakes nobody: the killed waiter's mark went with its stack
    guarded_file next("k.txt", "swt");
    EXPECT_TRUE(next);
  });
}

}  // namespace
}  // namespace velmora
