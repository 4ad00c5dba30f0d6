/*
 * Checks the fixed byte layout of a hadr_t record, both the current form and an older, shorter
 * one. One fully populated record is encoded and its bytes are read back at literal offsets, so
 * the layout is pinned independently of the decoder. The other tests go through the decoder:
 * encoding again must give the same bytes, short input must be refused, and text without a
 * terminator must be cut. The old form has no encoder here, so its test builds the bytes by hand.
 */
#include "db/hadr_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/hash_file.h"

namespace velmora {
namespace {

// Neighbouring fields get different values, so a field written at the wrong offset or with the
// wrong width shows up in the byte comparison.
hadr_t full_record() {
  hadr_t r;
  r.bulletins = 7;
  r.usermails = -3;
  // Each slot's values derive from its index, which lets the offset table check array strides.
  // Slot 19 gets heard 1700000019 and hops 19.
  for (int i = 0; i < kHadrSlots; ++i) {
    r.delay[size_t(i)] = 7200 + i;
    r.heard[size_t(i)] = 1700000000 + i;
    r.count[size_t(i)] = int16_t(i * 2);
    r.hops[size_t(i)] = int16_t(i);
    // Six characters and the terminator fill the seven-byte field exactly. The modulo keeps the
    // number to one digit, so slot 12 gets "DB2AB" just as slot 2 does.
    snprintf(r.neighbour[size_t(i)].data(), 7, "DB%dAB", i % 10);
  }
  r.hdate = 1700000100;
  r.wptime = 1700000200;
  r.wpchange = 1700000300;
  r.bversion = 10;
  r.rtime = 1700000400;
  r.rreserved = 5;
  // The largest value sixteen bits can hold; a signed read would bring it back as -1.
  r.next = 65535;
  snprintf(r.address, sizeof r.address, "DB0ABC.#BAY.DEU.EU");
  snprintf(r.rheader, sizeof r.rheader, "[Somewhere] VLMR1.06b53");
  snprintf(r.lastbid, sizeof r.lastbid, "ABC_DB0ABC1");
  snprintf(r.lastboard, sizeof r.lastboard, "TECHNIK");
  snprintf(r.lastuser, sizeof r.lastuser, "DL1XYZ");
  snprintf(r.version, sizeof r.version, "1.2.3");
  snprintf(r.sysop, sizeof r.sysop, "DL2SYS");
  snprintf(r.hwkind, sizeof r.hwkind, "AX25");
  snprintf(r.hwaddress, sizeof r.hwaddress, "DB0ABC DB0ABC-8");
  snprintf(r.rneighbour, sizeof r.rneighbour, "DB0NBR");
  r.rhops = 4;
  r.rquality = 123;
  return r;
}

TEST(HadrRecord, EveryFieldAtItsOffset) {
  unsigned char b[kHadrRecordSize];
  hadr_encode(full_record(), b);
  // Array entries are checked away from their start to prove the stride: heard begins at 88, so
  // slot 19 lies at 88 + 4 * 19 = 164, and hops begins at 320, so slot 19 lies at 320 + 2 * 19 =
  // 358.
  struct {
    size_t off;
    uint32_t value;
    int width;
  } ints[] = {{0, 7, 4},
              {4, uint32_t(-3), 4},
              {8, 7200, 4},
              {12, 7201, 4},
              {88, 1700000000, 4},
              {164, 1700000019, 4},
              {168, 1700000100, 4},
              {172, 1700000200, 4},
              {176, 1700000300, 4},
              {180, 10, 4},
              {184, 1700000400, 4},
              {188, 5, 4},
              {282, 2, 2},
              {320, 0, 2},
              {358, 19, 2},
              {360, 65535, 2},
              {778, 4, 2},
              {780, 123, 4}};
  for (const auto& w : ints) {
    SCOPED_TRACE(w.off);
    EXPECT_EQ(w.width == 4 ? get_le32(b + w.off) : get_le16(b + w.off), w.value);
  }
  struct {
    size_t off;
    const char* text;
  } texts[] = {{412, "DB0ABC.#BAY.DEU.EU"},
               {452, "DB0AB"},
               {459, "DB1AB"},
               {592, "[Somewhere] VLMR1.06b53"},
               {653, "ABC_DB0ABC1"},
               {666, "TECHNIK"},
               {675, "DL1XYZ"},
               {682, "1.2.3"},
               {703, "DL2SYS"},
               {710, "AX25"},
               {721, "DB0ABC DB0ABC-8"},
               {771, "DB0NBR"}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.off);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + t.off), t.text);
  }
  // The buffer was never initialised, so these zeros hold only if the encoder writes the unused
  // bytes too.
  for (size_t reserved : {192u, 279u, 362u, 411u, 784u, 1023u}) EXPECT_EQ(b[reserved], 0);
}

// Comparing two encodings covers the whole record without naming its fields: a value lost in
// decoding would change the second one.
TEST(HadrRecord, RoundTripKeepsEveryField) {
  unsigned char b[kHadrRecordSize], again[kHadrRecordSize];
  hadr_encode(full_record(), b);
  hadr_t r;
  ASSERT_TRUE(hadr_decode(b, r));
  hadr_encode(r, again);
  EXPECT_EQ(memcmp(b, again, kHadrRecordSize), 0);
  EXPECT_EQ(r.next, 65535);
  EXPECT_EQ(r.usermails, -3);
}

TEST(HadrRecord, ShortRecordLeavesOutputAlone) {
  unsigned char b[kHadrRecordSize];
  hadr_encode(full_record(), b);
  for (size_t n : {size_t(0), size_t(1), kHadrRecordSize - 1}) {
    hadr_t r;
    snprintf(r.address, sizeof r.address, "UNTOUCHED");
    EXPECT_FALSE(hadr_decode(std::span<const unsigned char>(b, n), r));
    EXPECT_STREQ(r.address, "UNTOUCHED");
  }
}

TEST(HadrRecord, UnterminatedTextIsCutInsideItsField) {
  // Zeroed, so the bytes after each overfilled field are known. Of the 40 bytes of address, 39
  // survive because the last one has to hold the terminator.
  unsigned char b[kHadrRecordSize] = {};
  memset(b + 412, 'A', 40);  // address without its terminator
  memset(b + 452, 'B', 7);   // first neighbour too
  hadr_t r;
  ASSERT_TRUE(hadr_decode(b, r));
  EXPECT_EQ(std::string(r.address), std::string(39, 'A'));
  EXPECT_EQ(std::string(r.neighbour[0].data()), std::string(6, 'B'));
}

TEST(HadrRecord, OldRecordMapsItsFields) {
  // The zero fill supplies the terminators, since the memcpy lengths below leave them out.
  unsigned char old[kHadrOldRecordSize] = {};
  memcpy(old, "DB0OLD.#HH.DEU.EU", 17);
  memcpy(old + 40, "DB0NB1", 6);
  memcpy(old + 47, "DB0NB2", 6);
  put_le16(old + 75, 12);
  put_le32(old + 85, 9000);
  put_le32(old + 105, 1600000000);
  put_le16(old + 125, 3);
  put_le32(old + 135, 11);
  put_le32(old + 139, 22);
  put_le32(old + 143, 1600000500);
  memcpy(old + 147, "[old header]", 12);
  memcpy(old + 208, "BID_DB0OLD", 10);
  memcpy(old + 221, "ALL", 3);
  memcpy(old + 230, "DL1USR", 6);
  put_le16(old + 254, 42);
  hadr_t r;
  ASSERT_TRUE(hadr_decode_old(old, r));
  EXPECT_STREQ(r.address, "DB0OLD.#HH.DEU.EU");
  EXPECT_STREQ(r.neighbour[0].data(), "DB0NB1");
  EXPECT_STREQ(r.neighbour[1].data(), "DB0NB2");
  EXPECT_EQ(r.count[0], 12);
  EXPECT_EQ(r.delay[0], 9000);
  EXPECT_EQ(r.heard[0], 1600000000);
  EXPECT_EQ(r.hops[0], 3);
  EXPECT_EQ(r.bulletins, 11);
  EXPECT_EQ(r.usermails, 22);
  EXPECT_EQ(r.hdate, 1600000500);
  EXPECT_STREQ(r.rheader, "[old header]");
  EXPECT_STREQ(r.lastbid, "BID_DB0OLD");
  EXPECT_STREQ(r.lastboard, "ALL");
  EXPECT_STREQ(r.lastuser, "DL1USR");
  EXPECT_EQ(r.next, 42);
  // The old bytes set nothing for these two fields, so they must come out as zero.
  EXPECT_EQ(r.wptime, 0);
  EXPECT_EQ(r.rquality, 0);
  hadr_t untouched;
  // 255 bytes end in the middle of the two-byte field at 254.
  EXPECT_FALSE(hadr_decode_old(std::span<const unsigned char>(old, 255), untouched));
}

}  // namespace
}  // namespace velmora
