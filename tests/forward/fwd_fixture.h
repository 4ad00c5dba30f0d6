// Common ground of the forwarding tests: the store's fixture (temporary home, fixed clock,
// station texts) with a board tree, the forward tables and queues fresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../store/store_fixture.h"
#include "db/hadr_db.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "platform/fs.h"
#include "store/board_tree.h"

namespace velmora::testing {

class FwdTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::make_dir("fwd");
    platform::make_dir("fwd/wlog");
    spit("bulletin.vel", "all 30 1\ntech 30 1\nrare 30 1\n");
    readtree("info");
    hadr_reset_for_tests();
    user_db_reset();
    fwd_queue_reset();
    fwd_install(fwd_table_t{});
  }
  void TearDown() override {
    fwd_install(fwd_table_t{});
    fwd_queue_reset();
    StoreTest::TearDown();
  }
  // Reads a forward configuration from text.
  static void config(const std::string& text) {
    std::vector<fwd_note_t> notes;
    fwd_install(fwd_parse(text, &notes));
  }
  // The live lines of a queue file, without their CR LF.
  static std::vector<std::string> live(const std::string& queue) {
    std::vector<std::string> out;
    std::string all = slurp(queue);
    size_t p = 0;
    while (p < all.size()) {
      size_t e = all.find('\n', p);
      std::string l = all.substr(p, e == std::string::npos ? std::string::npos : e - p);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (!l.empty() && l[0] != ' ') out.push_back(l);
      if (e == std::string::npos) break;
      p = e + 1;
    }
    return out;
  }
  void at(int64_t t) {
    clock_.wall = t;
    time_reset_for_tests();
  }
};

}  // namespace velmora::testing
