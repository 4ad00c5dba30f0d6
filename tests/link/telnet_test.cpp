// Telnet bytes of the TCP back end: negotiation refused and stripped, IAC doubling, line ends.
#include "link/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora {
namespace {

// Each wire string goes through the decoder in a single call. Data is what is left once telnet
// commands are stripped, and reply is what the far end must be sent: DO (FD) is answered with WONT
// (FC), WILL (FB) with DONT (FE). In the subnegotiation case the doubled FF is still part of the
// body, and only FF F0 ends it.
TEST(Telnet, DecodeTable) {
  struct {
    const char* name;
    // Cases holding a NUL pass an explicit length, since a string built from the bare literal
    // would stop at the first zero byte.
    std::string wire;
    bool text;
    std::string data, reply;
  } cases[] = {
      {"plain", "abc\r", true, "abc\r", ""},
      {"CR LF is one Return", "a\r\nb\r\n", true, "a\rb\r", ""},
      {"CR NUL is one Return", std::string("a\r\0b", 4), true, "a\rb", ""},
      {"lone LF is a Return", "a\nb\n", true, "a\rb\r", ""},
      {"binary keeps line ends", std::string("a\r\n\0\n", 5), false, std::string("a\r\n\0\n", 5),
       ""},
      {"IAC IAC is 0xFF", "\xff\xff\xff\xff", false, "\xff\xff", ""},
      {"DO refused", "\xff\xfd\x01x", true, "x", "\xff\xfc\x01"},
      {"WILL refused", "\xff\xfb\x18x", true, "x", "\xff\xfe\x18"},
      {"refusals unanswered", "\xff\xfc\x01\xff\xfe\x03x", true, "x", ""},
      {"subnegotiation stripped", std::string("a\xff\xfa\x1f\x00\x50\xff\xff\x00\x18\xff\xf0z", 13),
       true, "az", ""},
      {"commands without data", "\xff\xf1\xff\xf9q", true, "q", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoder state lives between calls, so each case needs its own, or an unfinished line end or
    // command would spill into the next.
    telnet_rx_t st;
    std::string data, reply;
    telnet_decode(st, reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size(), c.text, data,
                  reply);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(reply, c.reply);
  }
}

// While a password is typed the far terminal must not show it: our WILL ECHO and its answers.
TEST(Telnet, EchoOfferIsAnsweredOnceAndWithdrawn) {
  struct {
    const char* name;
    bool offer, withdraw;  // before the wire bytes
    std::string wire;
    std::string out, reply;
    // A late DO after a withdrawal answers the earlier WILL, not the WONT, so the state stays
    // withdrawn; a DONT brings it to off.
    telnet_echo after;
  } cases[] = {
      {"offer", true, false, "", "\xff\xfb\x01", "", telnet_echo::offered},
      {"yes is not answered", true, false, "\xff\xfd\x01", "\xff\xfb\x01", "", telnet_echo::on},
      {"no is not answered", true, false, "\xff\xfe\x01", "\xff\xfb\x01", "", telnet_echo::off},
      {"withdrawn", true, true, "\xff\xfe\x01", "\xff\xfb\x01\xff\xfc\x01", "", telnet_echo::off},
      {"late yes after withdrawal", true, true, "\xff\xfd\x01", "\xff\xfb\x01\xff\xfc\x01", "",
       telnet_echo::withdrawn},
      {"asked without an offer: refused", false, false, "\xff\xfd\x01", "", "\xff\xfc\x01",
       telnet_echo::off},
      {"withdrawn without an offer: nothing", false, true, "", "", "", telnet_echo::off},
      {"other options still refused", true, false, "\xff\xfd\x03", "\xff\xfb\x01", "\xff\xfc\x03",
       telnet_echo::offered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telnet_rx_t st;
    // What we send unasked goes to out and answers to received commands go to reply, so an answer
    // sent by mistake shows up separately.
    std::string out, data, reply;
    if (c.offer) telnet_offer_echo(st, out);
    if (c.offer) telnet_offer_echo(st, out);  // a second offer sends nothing
    if (c.withdraw) telnet_withdraw_echo(st, out);
    telnet_decode(st, reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size(), true, data,
                  reply);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(data, "");
    EXPECT_EQ(st.echo, c.after);
  }
}

TEST(Telnet, DecodeSplitAnywhereGivesTheSameBytes) {
  // The literal is split after \x01 and \xf0 because a hex escape would swallow the following c or
  // d. The length 19 counts the terminating zero, so the wire ends in CR NUL.
  std::string wire = std::string(
      "ab\r\n\xff\xfd\x01"
      "c\xff\xff\xff\xfa\x18\x01\xff\xf0"
      "d\r",
      19);
  telnet_rx_t whole;
  std::string data, reply;
  telnet_decode(whole, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), true, data,
                reply);
  // Both ends are included, so an empty first or second read must change nothing either.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    telnet_rx_t st;
    std::string d, r;
    const auto* p = reinterpret_cast<const uint8_t*>(wire.data());
    telnet_decode(st, p, cut, true, d, r);
    telnet_decode(st, p + cut, wire.size() - cut, true, d, r);
    EXPECT_EQ(d, data);
    EXPECT_EQ(r, reply);
  }
}

TEST(Telnet, ModeChangesRightBehindALine) {
  struct {
    const char* name;
    std::string wire;
    size_t used;
    std::string line, rest;
  } cases[] = {
      {"CR LF", std::string("big\r\n\0\r\n", 8), 5, "big\r", std::string("\0\r\n", 3)},
      {"CR alone", std::string("big\r\x01\n", 6), 4, "big\r", "\x01\n"},
      {"LF alone", std::string("big\n\n", 5), 4, "big\r", "\n"},
      {"CR NUL", std::string("a\r\0\0", 4), 3, "a\r", std::string("\0", 1)},
      {"no line end", "abc", 3, "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telnet_rx_t st;
    std::string line, rest, reply;
    const auto* p = reinterpret_cast<const uint8_t*>(c.wire.data());
    // The last argument stops decoding after one line end, and the return value counts the wire
    // bytes taken, not the data bytes: "big\r\n" uses 5 but yields the 4 bytes "big\r".
    size_t used = telnet_decode(st, p, c.wire.size(), true, line, reply, SIZE_MAX, true);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(line, c.line);
    // The rest is decoded as binary with the same state, so a CR LF there comes through unchanged.
    telnet_decode(st, p + used, c.wire.size() - used, false, rest, reply);
    EXPECT_EQ(rest, c.rest);
  }
  // A CR at the end of one read and its LF in the next: the LF is still part of the line end.
  telnet_rx_t st;
  std::string line, rest, reply;
  // The CR already completes the line here, so the state must carry it over for the next call to
  // drop the LF, even though that call is in binary mode.
  telnet_decode(st, reinterpret_cast<const uint8_t*>("x\r"), 2, true, line, reply, SIZE_MAX, true);
  telnet_decode(st, reinterpret_cast<const uint8_t*>("\nY"), 2, false, rest, reply);
  EXPECT_EQ(rest, "Y");
}

TEST(Telnet, EncodeTable) {
  std::string text, bin;
  // Four bytes become six in text mode, where CR gains an LF and FF is doubled, and five in
  // binary, where only FF grows. A lone LF stays as it is in both.
  for (uint8_t c : std::string("a\r\xff\n", 4)) {
    telnet_encode(c, true, text);
    telnet_encode(c, false, bin);
  }
  EXPECT_EQ(text, std::string("a\r\n\xff\xff\n", 6));
  EXPECT_EQ(bin, std::string("a\r\xff\xff\n", 5));
}

}  // namespace
}  // namespace velmora
