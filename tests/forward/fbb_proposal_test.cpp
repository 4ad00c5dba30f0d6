// Proposal lines, block checksums and answer lines of the FBB batch.
#include "forward/fbb_proposal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Pins the text of proposal lines, of the line that closes a block of them and of the FS answer,
// for both writing and reading. Tables run the encoder and decoder over fixed lines, and input
// that fails must leave the caller's output unchanged. Closing lines are compared with a recorded
// block, with a sum worked out in the test and with a CRC computed directly. Feature sets come
// from two switches, each of which also turns on its numbered variant.
fbb_features_t feats(bool b, bool d) {
  fbb_features_t f;
  f.compressed = b;
  f.b1 = b;
  f.d = d;
  f.d1 = d;
  return f;
}

TEST(FbbProposal, EncodeByFeatures) {
  fbb_proposal_t p;
  p.type = 'B';
  p.from = "N0CALL";
  p.at = "WW";
  p.to = "ALLGROUP";
  p.bid = "1234_N0BBS";
  p.size = 1200;
  p.lifereq = 30;
  // The features pick the first word and the field widths: without D the addressee is cut to six
  // characters (ALLGROUP becomes ALLGRO) and the lifetime is left out, while FD keeps the eight
  // characters and appends the 30.
  struct {
    fbb_features_t f;
    const char* line;
  } cases[] = {
      {feats(false, false), "FB B N0CALL WW ALLGRO 1234_N0BBS 1200"},
      {feats(true, false), "FA B N0CALL WW ALLGRO 1234_N0BBS 1200"},
      {feats(true, true), "FD B N0CALL WW ALLGROUP 1234_N0BBS 1200 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(fbb_proposal_encode(p, c.f), c.line);
  }
}

// Covers the reading limits: ten characters of addressee are cut to eight, while a missing size, a
// size with a letter in it or one of eleven digits fails the whole line.
TEST(FbbProposal, DecodeTable) {
  struct {
    const char* line;
    bool ok;
    const char* to;
    uint32_t size;
    int life;
  } cases[] = {
      {"FA P TEST2 TEST1 TEST5 113_FBB1 37", true, "TEST5", 37, 0},
      {"FB B N0CALL WW ALL 99_X 5", true, "ALL", 5, 0},
      {"FD P A B CCCCCCCCCC 1_X 10 7", true, "CCCCCCCC", 10, 7},
      {"FC P A B C 1_X 10", false, "", 0, 0},
      {"FA P A B C 1_X", false, "", 0, 0},
      {"FA P A B C 1_X 12a", false, "", 0, 0},
      {"FA P A B C 1_X 12345678901", false, "", 0, 0},
      {"FA", false, "", 0, 0},
      {"FAxP A B C 1_X 1", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fbb_proposal_t p;
    p.to = "untouched";
    ASSERT_EQ(fbb_proposal_decode(c.line, p), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.to, "untouched");
      continue;
    }
    EXPECT_EQ(p.to, c.to);
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(p.lifereq, c.life);
  }
}

TEST(FbbProposal, SumChecksumAsThePeerComputesIt) {
  // The peer's own block, recorded: "FA P TEST2 TEST1 TEST5 113_FBB1 37" closed by "F> AB".
  fbb_block_check_t c(false);
  c.add_line("FA P TEST2 TEST1 TEST5 113_FBB1 37");
  // The characters and the carriage return add up to 2133, which is 85 modulo 256; 256 - 85 = 171,
  // or AB in hex.
  EXPECT_EQ(c.closing_line(), "F> AB");
  EXPECT_EQ(c.check("F> AB"), fbb_block_check_t::verdict::ok);
  EXPECT_EQ(c.check("F> ab"), fbb_block_check_t::verdict::ok);
  EXPECT_EQ(c.check("F> AC"), fbb_block_check_t::verdict::wrong);
  EXPECT_EQ(c.check("F>"), fbb_block_check_t::verdict::missing);
}

TEST(FbbProposal, ThreeLinesSumToZeroWithTheirCarriageReturns) {
  std::vector<std::string> lines = {"FA B A WW ALL 1_X 10", "FA B A WW ALL 2_X 20",
                                    "FA P A B C 3_X 30"};
  fbb_block_check_t c(false);
  unsigned sum = 0;
  for (const auto& l : lines) {
    c.add_line(l);
    for (char ch : l) sum += static_cast<uint8_t>(ch);
    sum += 13;
  }
  unsigned v = std::stoul(c.closing_line().substr(3), nullptr, 16);
  EXPECT_EQ((sum + v) % 256, 0u);
}

TEST(FbbProposal, CrcthpClosingLineLowByteFirst) {
  fbb_block_check_t c(true);
  c.add_line("FD P A B C 1_X 10");
  crcthp_t crc;
  std::string l = "FD P A B C 1_X 10";
  // The CRC covers the line without its carriage return, unlike the sum, which counts it.
  crc.addbuf(l.data(), l.size());
  char want[16];
  std::snprintf(want, sizeof want, "F> %02X%02X", crc.value & 0xFF, crc.value >> 8);
  EXPECT_EQ(c.closing_line(), want);
  EXPECT_EQ(c.check(want), fbb_block_check_t::verdict::ok);
  char swapped[16];
  std::snprintf(swapped, sizeof swapped, "F> %02X%02X", crc.value >> 8, crc.value & 0xFF);
  // If both CRC bytes happen to be equal, swapping them changes nothing and there is no wrong line
  // to test.
  if (std::string(swapped) != want) {
    EXPECT_EQ(c.check(swapped), fbb_block_check_t::verdict::wrong);
  }
}

TEST(FbbProposal, AnswerLineTable) {
  struct {
    const char* line;
    int count;
    fbb_answer_result r;
    std::string codes;
    uint32_t last_offset;
  } cases[] = {
      {"FS +-=!1200", 4, fbb_answer_result::ok, "+-=!", 1200},
      {"FS YNLA500", 4, fbb_answer_result::ok, "YNLA", 500},
      {"FS HRE", 3, fbb_answer_result::ok, "HRE", 0},
      {"FS ++", 3, fbb_answer_result::too_short, "", 0},
      {"FS +x", 2, fbb_answer_result::bad_character, "", 0},
      {"FF", 1, fbb_answer_result::not_fs, "", 0},
      {"FS+", 1, fbb_answer_result::not_fs, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // One element beforehand makes a failed decode visible if it clears or extends the vector.
    std::vector<fbb_answer_t> a(1);
    ASSERT_EQ(fbb_answer_decode(c.line, c.count, a), c.r);
    if (c.r != fbb_answer_result::ok) {
      EXPECT_EQ(a.size(), 1u);  // untouched
      continue;
    }
    std::string codes;
    for (const auto& x : a) codes += x.code;
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(a.back().offset, c.last_offset);
    EXPECT_EQ(fbb_answer_encode(a).substr(0, 3), "FS ");
  }
}

TEST(FbbProposal, AnswerEncodeRoundTrip) {
  std::vector<fbb_answer_t> a = {{'+', 0}, {'!', 8849}, {'-', 0}, {'=', 0}};
  // An offset is written only where the code takes one, so the zeros beside +, - and = do not
  // appear.
  EXPECT_EQ(fbb_answer_encode(a), "FS +!8849-=");
  std::vector<fbb_answer_t> back;
  ASSERT_EQ(fbb_answer_decode("FS +!8849-=", 4, back), fbb_answer_result::ok);
  EXPECT_EQ(back[1].offset, 8849u);
  EXPECT_TRUE(back[1].send());
}

}  // namespace
}  // namespace velmora
