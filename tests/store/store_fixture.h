// Common ground for the mail store tests: a temporary home, a fixed clock, a station
// configuration and scripted input.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/kernel_settings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/accept.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "support/kernel_harness.h"
#include "util/time.h"

namespace velmora::testing {

// 24 December 2005 12:00:00 UTC.
constexpr int64_t kXmas2005 = 1135425600;

// The queues are consumed from the front, so what is left after a send shows how much was read.
// Tests use that to prove that a refusal came first.
struct script_t {
  std::deque<std::string> lines;  // input pieces, each as the reader should return it
  std::deque<int> bytes;          // binary input
  std::vector<std::string> sent;  // protocol lines to the partner
};
inline script_t& script() {
  static script_t s;
  return s;
}

// Returns the length without the closing zero, or -1 when the script has run out. A piece too long
// for the buffer is handed out in parts: with max 5, "abcdefg\n" gives "abcd" and then "efg\n".
// max must be at least 2, or the piece never gets shorter.
inline int script_getline(char* buf, int max) {
  auto& s = script();
  if (s.lines.empty()) return -1;
  std::string l = s.lines.front();
  s.lines.pop_front();
  if (int(l.size()) > max - 1) {
    s.lines.push_front(l.substr(size_t(max - 1)));
    l = l.substr(0, size_t(max - 1));
  }
  memcpy(buf, l.data(), l.size());
  buf[l.size()] = 0;
  return int(l.size());
}
// The values are kept as int, so the -1 for the end cannot be mistaken for a byte from 0 to 255.
inline int script_getbyte() {
  auto& s = script();
  if (s.bytes.empty()) return -1;
  int b = s.bytes.front();
  s.bytes.pop_front();
  return b;
}
inline void script_sendline(const char* t) { script().sent.emplace_back(t); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall = kXmas2005;
    clock_.mono = 1000000;
    platform::set_clock(&clock_);
    // Comes after the clock is installed, so that no reading from an earlier test's clock lives
    // on.
    time_reset_for_tests();
    // Tests change the global configuration, so each one starts from the defaults and then sets
    // the few values it depends on.
    config_t c;
    cfg() = c;
    snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0CALL.#LOCAL.USA.NOAM");
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0CALL");
    snprintf(cfg().sysopcall, sizeof cfg().sysopcall, "N0CALL");
    snprintf(cfg().boxheader, sizeof cfg().boxheader, "Test station");
    snprintf(cfg().infopath, sizeof cfg().infopath, "info");
    snprintf(cfg().userpath, sizeof cfg().userpath, "user");
    cfg().disable = 0;
    kernel_settings().summertime = 0;
    platform::make_dir("trace");
    // The shipped texts, so that the dialogue shows the station's own messages.
    std::filesystem::create_directories("msg");
    for (const char* f : {"messages.gb", "messages.dl"})
      std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/msg/" + f,
                                 std::string("msg/") + f);
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/speech.vel", "speech.vel");
    // These resets clear state that is global to the process and would carry over from the test
    // before. bidinit() follows at the end, once the hooks and a fresh mail context are in place.
    msg_dealloc(true);
    boardtree_reset();
    bid_reset_for_tests();
    script() = script_t{};
    store_hooks_t h;
    h.getline = script_getline;
    h.getbyte = script_getbyte;
    h.sendline = script_sendline;
    set_store_hooks(h);
    mctx() = mail_ctx_t{};
    bidinit();
  }
  void TearDown() override {
    set_store_hooks(store_hooks_t{});
    // The clock is a member of this fixture, so its address must be withdrawn before the object
    // goes.
    platform::set_clock(nullptr);
  }

 public:
  // A missing file reads as an empty string. Binary mode keeps each CR LF as it is on disk, which
  // the offset checks need.
  static std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  // Replaces the whole file; its directory must already exist.
  static void spit(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

 protected:
  platform::manual_clock clock_;
  // Built before SetUp() runs and destroyed after TearDown(), so all relative paths in between
  // lead into the temporary home.
  temp_home home_;
};

}  // namespace velmora::testing
