// Raw AX.25 frames, as a packet engine hands them over, turned into monitor lines.
#include "link/ax25_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/l2.h"

namespace velmora {
namespace {

// An address field: six characters shifted left, then the SSID byte with its flag bits.
std::string addr(const char* call, int ssid, bool high, bool last) {
  std::string out;
  std::string c = call;
  // Short calls are padded with blanks, as the field has a fixed width of six.
  c.resize(6, ' ');
  for (char ch : c) out += char(uint8_t(ch) << 1);
  // The SSID sits in bits 1 to 4, so it must stay within 0 to 15. N0BOX-8 as the destination of a
  // command gives 0x60 | 0x10 | 0x80 = 0xf0.
  out += char(0x60 | (ssid << 1) | (high ? 0x80 : 0) | (last ? 1 : 0));
  return out;
}

// Destination comes before source, and their high bits are opposite: set in the destination for a
// command, in the source for a response. In a digipeater the high bit means already repeated. Only
// the final address carries the end bit, so the source has it just when digis is empty.
std::string frame(bool command, std::vector<std::pair<const char*, bool>> digis, std::string rest) {
  std::string f = addr("N0BOX", 8, command, false);
  f += addr("DL1ABC", 0, !command, digis.empty());
  for (size_t k = 0; k < digis.size(); ++k)
    f += addr(digis[k].first, 0, digis[k].second, k + 1 == digis.size());
  return f + rest;
}

TEST(Ax25Decode, MonitorLines) {
  struct {
    const char* name;
    std::string raw;
    bool mod128;
    std::string line;
  } cases[] = {
      {"SABM", frame(true, {}, "\x3f"), false, "\nR0 DL1ABC>N0BOX-8>SABM,P"},
      {"SABME shows as SABM", frame(true, {}, "\x7f"), false, "\nR0 DL1ABC>N0BOX-8>SABM,P"},
      {"UA", frame(false, {}, "\x73"), false, "\nR0 DL1ABC>N0BOX-8>UA,F"},
      {"DISC", frame(true, {}, "\x53"), false, "\nR0 DL1ABC>N0BOX-8>DISC,P"},
      {"DM", frame(false, {}, "\x0f"), false, "\nR0 DL1ABC>N0BOX-8>DM,R"},
      {"FRMR", frame(false, {}, std::string("\x87\x00\x00\x00", 4)), false,
       std::string("\nR0 DL1ABC>N0BOX-8>FRMR,R\n\0\0\0", 29)},
      {"I mod 8", frame(true, {}, std::string("\x44\xf0hi\r", 5)), false,
       "\nR0 DL1ABC>N0BOX-8>I22,C,F0\nhi"},
      {"RR", frame(false, {}, "\xa1"), false, "\nR0 DL1ABC>N0BOX-8>RR5,R"},
      {"RNR poll", frame(true, {}, "\x35"), false, "\nR0 DL1ABC>N0BOX-8>RNR1,P"},
      {"REJ", frame(false, {}, "\x49"), false, "\nR0 DL1ABC>N0BOX-8>REJ2,R"},
      {"SREJ unknown", frame(false, {}, "\x0d"), false, "\nR0 DL1ABC>N0BOX-8>??,R"},
      {"UI via digis",
       frame(true, {{"DB0AAA", true}, {"DB0BBB", false}},
             "\x03\xf0"
             "CQ"),
       false, "\nR0 DL1ABC/DB0AAA*/DB0BBB>N0BOX-8>UI,C,F0\nCQ"},
      {"I mod 128", frame(true, {}, std::string("\x0a\x15\xf0x", 4)), true,
       "\nR0 DL1ABC>N0BOX-8>I105,P,F0\nx"},
      {"RR mod 128", frame(false, {}, std::string("\x01\x40", 2)), true,
       "\nR0 DL1ABC>N0BOX-8>RR32,R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    l2frame_t f;
    std::string info;
    ASSERT_TRUE(ax25_decode(reinterpret_cast<const uint8_t*>(c.raw.data()), c.raw.size(), c.mod128,
                            f, info));
    // The record only points at the payload, so info must outlive the l2_frametext() call.
    f.info = reinterpret_cast<const uint8_t*>(info.data());
    f.infolen = uint16_t(info.size());
    EXPECT_EQ(l2_frametext(f), c.line);
  }
}

TEST(Ax25Decode, BrokenFramesAreRefusedAndLeaveTheRecord) {
  std::string whole = frame(true, {{"DB0AAA", false}}, std::string("\x54\xf0hi", 4));
  l2frame_t f;
  f.port = 7;
  std::string info;
  for (size_t n = 0; n < 22 + 1; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ax25_decode(reinterpret_cast<const uint8_t*>(whole.data()), n, false, f, info));
    EXPECT_EQ(f.port, 7);
  }
  // Addresses that never end.
  std::string endless;
  // Twelve fields without an end bit are more than destination, source and eight digipeaters, so
  // length alone must not make the frame acceptable.
  for (int i = 0; i < 12; ++i) endless += addr("DB0AAA", 0, false, false);
  EXPECT_FALSE(ax25_decode(reinterpret_cast<const uint8_t*>(endless.data()), endless.size(), false,
                           f, info));
  // The monitor line shows SABME as SABM, so this call is what tells them apart. 15 is two
  // addresses of 7 bytes plus the control byte; the temporary string lives until the call is done.
  EXPECT_TRUE(ax25_is_sabme(reinterpret_cast<const uint8_t*>(frame(true, {}, "\x7f").data()), 15));
}

}  // namespace
}  // namespace velmora
