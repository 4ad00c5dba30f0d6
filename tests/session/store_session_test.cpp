// The store behind the real command interpreter and session input: a console user stores a
// bulletin with SB, a forward partner's session then offers the same BID and another one on
// its link, and gets the answers of the send protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "db/bid_db.h"
#include "kernel/current.h"
#include "session/command.h"
#include "session/session_harness.h"
#include "session/store_install.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/receive.h"

namespace velmora {
namespace {

using testing::console_text;
using testing::link_script;

// What the partner sends on its link, byte by byte, as the session reads a mail's text.
std::string& link_bytes() {
  static std::string s;
  return s;
}
int link_byte(int) {
  std::string& b = link_bytes();
  if (b.empty()) return -1;  // the partner is gone
  int c = static_cast<unsigned char>(b[0]);
  b.erase(0, 1);
  return c;
}
void use_link_bytes(const std::string& bytes) {
  link_bytes() = bytes;
  set_link_input(nullptr, link_byte, nullptr, nullptr);
}

std::string slurp(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

class StoreSession : public testing::session_test {
 protected:
  void SetUp() override {
    session_test::SetUp();
    snprintf(cfg().infopath, sizeof cfg().infopath, "info");
    snprintf(cfg().userpath, sizeof cfg().userpath, "user");
    FILE* f = fopen("bulletin.vel", "wb");
    fputs("test       30   3\n", f);
    fclose(f);
    boardtree_reset();
    bid_reset_for_tests();
    readtree(inforoot());
    bidinit();
    store_install();
  }
  void TearDown() override {
    set_store_hooks(store_hooks_t{});
    session_test::TearDown();
  }

  // The BID of the one bulletin in board TEST, from its index record.
  static std::string stored_bid(size_t record) {
    std::string index = slurp("info/test/list.vel");
    if (index.size() < 128 * record) return "";
    std::string bid = index.substr(128 * (record - 1) + 38, 12);
    return bid.substr(0, bid.find(' '));
  }

  // A configured forward partner's session on a link; returns what it received, with line
  // ends as line feeds.
  std::string partner(const std::string& bytes, const std::vector<std::string>& cmds) {
    run_link({}, [&] {
      use_link_bytes(bytes);
      session_t* s = cur_session();
      s->origin = session_origin::link;
      snprintf(s->call, sizeof s->call, "QX0ABC");
      s->fwd = kFwdPartner;
      for (const auto& c : cmds) mbcommand(c.c_str(), false);
    });
    return protocol_lines(link_script().received);
  }
  // The lines sent, without the empty lines the interpreter puts before a command's output.
  static std::string protocol_lines(const std::string& raw) {
    std::string out, line;
    for (char c : raw) {
      if (c != '\r' && c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty()) out += line + "\n";
      line.clear();
    }
    return out + line;
  }
};

TEST_F(StoreSession, UserBulletinThenPartnersDuplicateIsRefused) {
  run_console("Console bulletin\nfirst line\n/EX\n", [] {
    session_t* s = cur_session();
    snprintf(s->call, sizeof s->call, "QX0SYS");
    s->sysop = 1;
    mbcommand("SB TEST @ ALL", false);
  });
  EXPECT_NE(console_text().find("1-line mail to TEST @ ALL (1) stored.\n"), std::string::npos)
      << console_text();
  std::string bid = stored_bid(1);
  ASSERT_EQ(bid.size(), 12u) << bid;
  EXPECT_TRUE(bidexists(bid.c_str()));

  // The partner offers the user's bulletin, then one of its own twice.
  std::string out =
      partner("Peer title\r\ntext from the peer\r\n\x1a\r\n",
              {"SB TEST < QX0XYZ @ ALL $" + bid + " Same one", "SB TEST < QX0XYZ @ ALL $77_QX0XYZ",
               "SB TEST < QX0XYZ @ ALL $77_QX0XYZ"});
  EXPECT_EQ(out, "NO - BID ALREADY RECEIVED\nOK\nNO - BID ALREADY RECEIVED\n");
  EXPECT_EQ(stored_bid(2), "77_QX0XYZ");
  EXPECT_EQ(slurp("info/test/list.vel").size(), 256u);  // nothing stored for the refusals
  // The partner's mail keeps its sender and records where it came from.
  std::string rec = slurp("info/test/list.vel").substr(128, 128);
  EXPECT_EQ(rec.substr(8, 6), "QX0XYZ");
  EXPECT_EQ(rec.substr(24, 6), "QX0ABC");
  std::string bidfile = slurp("bids2.vel");
  ASSERT_EQ(bidfile.size(), 3u * 34);
  EXPECT_EQ(std::string(bidfile.c_str() + 2 * 34), "77_QX0XYZ");
  EXPECT_EQ(std::string(bidfile.c_str() + 2 * 34 + 13).substr(0, 5), "TEST/");
}

TEST_F(StoreSession, BidBeingReceivedElsewhereIsNotTakenTwice) {
  // Another session is receiving the BID right now; the partner's offer is not accepted and
  // nothing is stored, and the BID stays free for the later transfer.
  std::string out;
  link_script() = {};
  run_link({}, [&] {
    use_link_bytes("Title\r\n\x1a\r\n");
    int other = testing::fork_task(
        [] {
          tmpbid_set(0, "88_QX0XYZ");
          wdelay(60000);
        },
        "other", 0);
    wdelay(100);
    session_t* s = cur_session();
    s->origin = session_origin::link;
    snprintf(s->call, sizeof s->call, "QX0ABC");
    s->fwd = kFwdPartner;
    mbcommand("SB TEST < QX0XYZ @ ALL $88_QX0XYZ", false);
    killtask(other, true);
  });
  out = protocol_lines(link_script().received);
  EXPECT_EQ(out, "NO - ALREADY RECEIVING BID\n");
  EXPECT_FALSE(bidexists("88_QX0XYZ"));
  EXPECT_EQ(slurp("info/test/list.vel").size(), 0u);
}

TEST_F(StoreSession, SendStartsFromACleanHeaderAndNeedsADestination) {
  run_console("Fresh\ntext\n/EX\n", [] {
    session_t* s = cur_session();
    snprintf(s->call, sizeof s->call, "QX0SYS");
    s->sysop = 1;
    mbcommand("SB", false);
    // What a mail read before leaves in the header.
    header_t& h = mctx().hdr;
    h.hold = 'X';
    h.content = 'B';
    h.replied = '1';
    h.lifereq = 99;
    mbcommand("SB TEST", false);
  });
  EXPECT_NE(console_text().find("Usage: SP <call> [@ <mailbox>] or SB <board> [@ <area>]\n"),
            std::string::npos)
      << console_text();
  std::string index = slurp("info/test/list.vel");
  ASSERT_EQ(index.size(), 128u);
  EXPECT_EQ(index.substr(51, 3), " 30");
  EXPECT_EQ(index.substr(61, 16), "B!!!!!!!!!!!!!!!");
}

TEST_F(StoreSession, MailFilterProgramDecidesWithItsExitCode) {
  struct case_t {
    int exit_code;
    bool stored;
    char hold;
  };
  const case_t cases[] = {{0, true, '!'}, {1, false, 0}, {2, true, 'M'}};
  size_t records = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit_code);
    FILE* f = fopen("filter.sh", "wb");
    fprintf(f, "#!/bin/sh\necho \"$1\" > filter.arg\nexit %d\n", c.exit_code);
    fclose(f);
    std::filesystem::permissions("filter.sh", std::filesystem::perms::owner_all);
    snprintf(cfg().m_filter, sizeof cfg().m_filter, "filter.sh");
    console_text().clear();
    run_console("Filtered\nsome text\n/EX\n", [] {
      session_t* s = cur_session();
      snprintf(s->call, sizeof s->call, "QX0SYS");
      s->sysop = 1;
      mbcommand("SB TEST", false);
    });
    std::string arg = slurp("filter.arg");
    EXPECT_EQ(arg.substr(0, 10), "info/test/") << arg;
    EXPECT_EQ(arg.size(), 18u) << arg;  // the mail file's path and a line end
    std::string index = slurp("info/test/list.vel");
    if (c.stored) ++records;
    ASSERT_EQ(index.size(), 128 * records);
    if (c.stored) {
      EXPECT_EQ(index[128 * (records - 1) + 62], c.hold);
    }
    if (!c.stored) {
      EXPECT_NE(console_text().find("Nothing stored.\n"), std::string::npos);
    }
    std::error_code ec;
    std::filesystem::remove("filter.arg", ec);
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A binary part read back: its "#BIN#" line and its bytes unchanged in binary mode, the line
// alone with X, the bytes alone with Q.
TEST_F(StoreSession, ReadingSendsTheBinaryPartUntranslated) {
  const std::string data("\r\n\x00\xff\n", 5);
  uint16_t crc = 0;
  for (char c : data) crc = autobin_crc(crc, uint8_t(c));
  char head[40];
  snprintf(head, sizeof head, "#BIN#5#|%05u", crc);
  run_link({}, [&] {
    use_link_bytes(std::string("Title\rtext\r") + head + "\r" + data);
    session_t* s = cur_session();
    s->origin = session_origin::link;
    snprintf(s->call, sizeof s->call, "QX0USR");
    mbcommand("SB TEST", false);
  });
  ASSERT_NE(link_script().received.find("BIN-RX OK"), std::string::npos) << link_script().received;
  struct {
    const char* cmd;
    bool line, bytes;
  } cases[] = {
      {"R TEST 1", true, true}, {"R -X TEST 1", true, false}, {"R -Q TEST 1", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    run_link({}, [&] {
      session_t* s = cur_session();
      s->origin = session_origin::link;
      snprintf(s->call, sizeof s->call, "QX0USR");
      mbcommand(c.cmd, false);
    });
    const std::string& out = link_script().received;
    EXPECT_EQ(out.find(head) != std::string::npos, c.line) << out;
    EXPECT_EQ(out.find(data) != std::string::npos, c.bytes) << out;
  }
}

}  // namespace
}  // namespace velmora
