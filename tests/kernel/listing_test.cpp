// The memory, semaphore and open-file listings print their exact columns.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "platform/clock.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

// Captures what the kernel listings print and compares headers, rows and totals with the expected
// text. The fixture installs a console device that appends each character to this string, and
// to_console() points the running task's output at that device. A test therefore calls
// to_console() inside run_kernel first, and clears the string just before a listing so that the
// header can be checked at position 0.
std::string g_out;

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    g_out.clear();
    output_devices_t dev;
    dev.console = [](int c) { g_out += char(c); };
    set_output_devices(dev);
  }
  // Both hooks are undone here, while clock_ still exists.
  void TearDown() override {
    set_output_devices(output_devices_t{});
    platform::set_clock(nullptr);
  }
  // Output of the running task goes to the console device.
  static void to_console() { t_task(t_tid())->outdev = kDevConsole; }
  platform::manual_clock clock_;
  testing::temp_home home_;
};

// Maps an option letter to its bit: 'A' is bit 0, 'S' is bit 18. Only capital letters give a valid
// shift.
constexpr uint32_t opt(char c) { return 1u << (c - 'A'); }

TEST_F(ListingTest, MemListInTableOrderAndBySize) {
  testing::run_kernel([&] {
    to_console();
    void* a = t_malloc(300, "bigger");
    void* b = t_malloc(20, "smal");
    g_out.clear();
    memlist(opt('S'));
    EXPECT_EQ(g_out.rfind("Blk  Size Address  Task Name\n", 0), 0u);
    // Names are cut to four characters; -S lists the smallest first.
    std::regex row(R"((\s*\d+)\s+(\d+) [0-9A-F]{8}\s+(\d+) (\S+)\n)");
    std::vector<std::pair<unsigned, std::string>> rows;
    // The header has no match for the row pattern, so only block rows are collected, as size and
    // name.
    for (std::sregex_iterator it(g_out.begin(), g_out.end(), row), end; it != end; ++it)
      rows.emplace_back(std::stoul((*it)[2]), (*it)[4]);
    ASSERT_GE(rows.size(), 2u);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i - 1].first, rows[i].first);
    // Other blocks may be listed too, so the test looks for its own row, "bigger" cut to "bigg"
    // with 300 bytes, instead of comparing the whole output.
    bool found = false;
    for (auto& r : rows) found |= r.second == "bigg" && r.first == 300;
    EXPECT_TRUE(found) << g_out;
    t_free(a);
    t_free(b);
  });
}

TEST_F(ListingTest, SemaphoreAndFileListings) {
  testing::run_kernel([&] {
    to_console();
    FILE* f = s_fopen("list.vel", "swb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(lock("sendlock"), 1);
    g_out.clear();
    semalist();
    EXPECT_NE(g_out.find("#   Rd LRd  Ap LAp  Wr LWr  O Name\n"), std::string::npos);
    // Mode "swb" counts as one shared writer: semaphore 0 has 1 under Wr and 0 in the other
    // columns.
    EXPECT_NE(g_out.find("\n0   0   0   0   0   1   0   0 list.vel\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("\nfopens=1 (max=1), hopens=0 (max=0).\n"), std::string::npos);
    EXPECT_NE(g_out.find("lock=\"sendlock\"\n"), std::string::npos);
    g_out.clear();
    filelist();
    EXPECT_EQ(g_out.rfind("Desc P Sema Mode Task Owner    Name\n", 0), 0u);
    // Descriptor 0 refers to semaphore 0, the row that semalist() printed above.
    EXPECT_NE(g_out.find("  0  *   0   Wr"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find(" list.vel\n"), std::string::npos);
    EXPECT_NE(g_out.find("\nNFILE=256 SEMA_MAX=512\n"), std::string::npos);
    s_fclose(f);
    unlock("sendlock");
  });
}

}  // namespace
}  // namespace velmora
