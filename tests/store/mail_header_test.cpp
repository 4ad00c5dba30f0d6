/*
 * Follows a mail header between text and header_t. mbsend_parse_into reads a line together with
 * facts about the session, such as the caller, the box's own call and a bid maker; header_line
 * writes the stored form, which the same parser reads back in its kParseStored mode. The remaining
 * tests cover the send counter in the flags and the R: lines, both building them and taking
 * address and time out of them.
 */
#include "store/mail_header.h"

#include <gtest/gtest.h>

#include "store/mail_ctx.h"
#include "store_fixture.h"

namespace velmora {
namespace {

// A constant id lets the table state the exact bid wherever the parser has to make one.
std::string fixed_bid() { return "NEWBID000001"; }

struct send_case {
  const char* line;
  int mode;
  int fwd;
  char type;
  const char* to;
  const char* at;
  const char* from;
  const char* bid;
  int lifereq;
  const char* title;
};

TEST(MbsendParse, SendLinesGiveTheirHeaders) {
  // A line without '<' takes the caller as sender. A missing bid is made up, but with fwd set it
  // becomes NOBID. "#1000" is dropped and leaves lifereq 0, while "#A" is no number and stays in
  // the title. DB0XYZ-8.DEU.EU shrinks to DB0XYZ, yet the same form with the box's own call is
  // kept whole.
  const send_case cases[] = {
      {"ALL @ WW < SENDER $ABC_123 #30 Title text", 1, 0, 'B', "ALL", "WW", "SENDER", "ABC_123", 30,
       "Title text"},
      {"ALL@WW <DL1ABC Hello", 1, 0, 'B', "ALL", "WW", "DL1ABC", "NEWBID000001", 0, "Hello"},
      {"DL1ABC", 1, 0, 'P', "DL1ABC", "", "N0USR", "NEWBID000001", 0, ""},
      {"ALL @ WW < DL1ABC", 1, 1, 'B', "ALL", "WW", "DL1ABC", "NOBID", 0, ""},
      {"ALL < DL1ABC #1000 x", 1, 0, 'B', "ALL", "", "DL1ABC", "NEWBID000001", 0, "x"},
      {"ALL < DL1ABC #A title", 1, 0, 'B', "ALL", "", "DL1ABC", "NEWBID000001", 0, "#A title"},
      {"DL1ABC @ DB0XYZ-8.DEU.EU < N0USR", 1, 0, 'P', "DL1ABC", "DB0XYZ", "N0USR", "NEWBID000001",
       0, ""},
      {"DL1ABC @ N0CALL-8.X < N0USR", 1, 0, 'P', "DL1ABC", "N0CALL-8.X", "N0USR", "NEWBID000001", 0,
       ""},
      {"A/B < N0USR", 1, 0, 'B', "A_B", "", "N0USR", "NEWBID000001", 0, ""},
      {"ALL < N0USR \"quoted\" words", 1, 0, 'B', "ALL", "", "N0USR", "NEWBID000001", 0,
       "\"quoted\" words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    header_t h;
    parse_facts_t f;
    f.fwd = c.fwd;
    f.call = "N0USR";
    f.boxcall = "N0CALL";
    f.makebid = fixed_bid;
    mbsend_parse_into(h, c.line, c.mode, f);
    EXPECT_EQ(h.type, c.type);
    EXPECT_STREQ(h.to, c.to);
    // origto holds the name after clean-up: for "A/B" both fields are A_B.
    EXPECT_STREQ(h.origto, c.to);
    EXPECT_STREQ(h.at, c.at);
    EXPECT_STREQ(h.from, c.from);
    EXPECT_STREQ(h.bid, c.bid);
    EXPECT_EQ(h.lifereq, c.lifereq);
    EXPECT_STREQ(h.title, c.title);
    EXPECT_EQ(h.usermail, c.type == 'P');
  }
}

TEST(MbsendParse, PartnerSessionSetsFwdfrom) {
  header_t h;
  parse_facts_t f;
  f.fwd = 1;
  // In a partner session the caller is the forwarding station, not the writer, so it goes into
  // fwdfrom although the line names N0USR as sender.
  f.call = "DB0AAA";
  mbsend_parse_into(h, "DL1ABC @ DB0XYZ < N0USR $MID1", 1, f);
  EXPECT_STREQ(h.fwdfrom, "DB0AAA");
  EXPECT_STREQ(h.bid, "MID1");
}

TEST(MailFlags, SendCountStopsAtTheLastCharacter) {
  // The count is kept as a character that starts at '!'. It stops at 127, and a value already
  // beyond that, such as 200, stays as it is even where char is signed.
  struct case_t {
    char before, after;
  } cases[] = {{'!', '"'}, {'~', char(127)}, {char(127), char(127)}, {char(200), char(200)}};
  for (const auto& c : cases) {
    mail_flags_t f;
    f.fwdcount = c.before;
    count_send(f);
    EXPECT_EQ(f.fwdcount, c.after) << int(static_cast<unsigned char>(c.before));
  }
}

TEST(HeaderLine, NewAndExistingRoundTrip) {
  header_t h;
  snprintf(h.to, sizeof h.to, "ALL");
  snprintf(h.from, sizeof h.from, "DL1ABC");
  snprintf(h.bid, sizeof h.bid, "ABC_123");
  h.type = 'B';
  h.lifereq = 30;
  h.lifetime = 20;
  std::string fresh = header_line(h, false);
  // '!' is the digit zero, so the groups after '%' and '=' are numbers not yet set. The empty
  // address still fills its 39 blanks, which keeps the later fields in place.
  EXPECT_EQ(fresh, "ALL < DL1ABC @" + std::string(39, ' ') +
                       " $ABC_123      #030 020 %!!!!! =!!! |B!!!!!!!!!!!!!!! ");
  h.lines = 300;
  h.size = 2000000;
  h.binstart = 777;
  snprintf(h.fwdfrom, sizeof h.fwdfrom, "DB0AAA");
  std::string copy = header_line(h, true);
  header_t back;
  parse_facts_t f;
  mbsend_parse_into(back, copy.c_str(), kParseStored, f);
  EXPECT_STREQ(back.to, "ALL");
  EXPECT_STREQ(back.at, "");
  EXPECT_STREQ(back.from, "DL1ABC");
  EXPECT_STREQ(back.fwdfrom, "DB0AAA");
  EXPECT_STREQ(back.bid, "ABC_123");
  EXPECT_EQ(back.lifereq, 30);
  EXPECT_EQ(back.lifetime, 20);
  EXPECT_EQ(back.lines, 300);
  // 2000000 / 1024 = 1953, and 1953 * 1024 = 1999872, so 128 bytes are lost.
  EXPECT_EQ(back.size, (2000000 / 1024) * 1024);  // compacted above 1 MB
  EXPECT_EQ(back.binstart, 777);
  EXPECT_EQ(back.type, 'B');
  EXPECT_STREQ(back.title, "");
}

TEST(RoutingLine, LocalLineIsCutAndCarriesLifetime) {
  testing::temp_home home;
  snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0CALL.#LOCAL.USA.NOAM");
  // 44 characters of header text make the line too long, which forces the cut.
  snprintf(cfg().boxheader, sizeof cfg().boxheader, "%s", std::string(44, 'H').c_str());
  header_t h;
  h.lifereq = 7;
  std::string r = make_rline(h, true, testing::kXmas2005);
  EXPECT_EQ(r.substr(0, 35), "R:051224/1200z @:N0CALL.#LOCAL.USA.");
  auto lt = r.find(" LT:007");
  ASSERT_NE(lt, std::string::npos);
  // " LT:007" starts at 73 and ends at column 80. The cut falls on the text before the version, so
  // neither version nor lifetime is lost.
  EXPECT_EQ(lt, 73u);
  EXPECT_EQ(r.substr(lt - 12, 12), " VLMR1.06b53");
  snprintf(h.bid, sizeof h.bid, "XYZ");
  EXPECT_EQ(make_rline(h, false, testing::kXmas2005),
            "R:051224/1200z @:N0CALL.#LOCAL.USA.NOAM $:XYZ");
}

TEST(RoutingLine, AddressAndTime) {
  EXPECT_EQ(rline_addr("R:051224/1200z @:DB0AAA.#BAY.DEU.EU [x]"), "DB0AAA.#BAY.DEU.EU");
  EXPECT_EQ(rline_addr("R:051224/1200 &DB0BBB.DEU"), "DB0BBB.DEU");
  EXPECT_EQ(rline_addr("R:051224/1200 nothing"), "");
  EXPECT_EQ(rline_addr("X:051224/1200 @DB0"), "");
  EXPECT_EQ(rline_time("R:051224/1200z @:X"), testing::kXmas2005);
  // The year 99 is read as 1999: this is one minute before 2000 began, in UTC. The 'z' after the
  // time may be missing.
  EXPECT_EQ(rline_time("R:991231/2359 @X"), 946684740);
  // Month 13 with day 00, a wrong separator and a line that ends early all give 0, which callers
  // can take as no time.
  EXPECT_EQ(rline_time("R:051300/1200z @:X"), 0);
  EXPECT_EQ(rline_time("R:051224-1200z @:X"), 0);
  EXPECT_EQ(rline_time("R:05"), 0);
}

}  // namespace
}  // namespace velmora
