/*
 * Checks the BID database against the raw bytes of its two files, one of fixed-size records and
 * one of hash heads. A BID is hashed to a head, the head names the newest record with that hash,
 * and each record links to an older one. The tests insert and look up through the database's own
 * calls, and read or patch the files in between to see the exact layout or to fake what a kill
 * leaves. Sequence numbers for new BIDs sit in record zero, so inserting, numbering, recovery and
 * reorganisation all meet in the same file.
 */
#include "db/bid_db.h"

#include <gtest/gtest.h>

#include <string>

#include "../store/store_fixture.h"
#include "db/hash_file.h"
#include "store/deps.h"

namespace velmora {
namespace {

using testing::StoreTest;

class BidTest : public StoreTest {};

// Returns record n as raw bytes. Record zero holds no BID but the sequence counter, so the first
// BID is record 1. Asking for a record beyond the end of the file makes substr throw.
std::string record(uint32_t n) {
  std::string all = StoreTest::slurp(kBidFile);
  return all.substr(size_t(n) * kBidRecord, kBidRecord);
}

// Reads the four-byte little-endian head at hash * 4. The result is a record number, and 0 means
// an empty chain.
uint32_t head(const char* bid) {
  std::string all = StoreTest::slurp(kBidHash);
  uint16_t h = store_deps::strhash(bid);
  return get_le32(reinterpret_cast<const unsigned char*>(all.data()) + h * 4);
}

// 262144 bytes are 65536 heads of four bytes, one for each value of the 16-bit hash.
TEST_F(BidTest, InitCreatesRecordZeroAndEmptyHeads) {
  EXPECT_EQ(slurp(kBidFile), std::string(34, '\0'));
  EXPECT_EQ(slurp(kBidHash), std::string(262144, '\0'));
}

TEST_F(BidTest, InsertWritesRecordAndHeadExactly) {
  ASSERT_EQ(bidrein("abc_123", "ALL/5OCC001"), 1);
  std::string r = record(1);
  // The 34 bytes are the BID in 13, the file reference in 17 and the link in 4, all padded with
  // zeros. The BID went in as abc_123 and is stored in upper case, and the lookup below finds it
  // in mixed case.
  std::string want = std::string("ABC_123") + std::string(6, '\0') + "ALL/5OCC001" +
                     std::string(6, '\0') + std::string(4, '\0');
  EXPECT_EQ(r, want);
  EXPECT_EQ(head("ABC_123"), 1u);
  std::string file;
  EXPECT_TRUE(bidnewfilename("Abc_123", nullptr, &file));
  EXPECT_EQ(file, "ALL/5OCC001");
  EXPECT_FALSE(bidexists("ABC_124"));
}

// The count of 1 is record zero alone.
TEST_F(BidTest, EmptyBidNeverFoundNorInserted) {
  EXPECT_EQ(bidrein("", "X/Y"), 0);
  EXPECT_FALSE(bidexists(""));
  EXPECT_EQ(bidcount(), 1u);
}

TEST_F(BidTest, SameHashFormsChainNewestFirst) {
  // Two texts with one hash: search a partner for "AAAA".
  std::string other;
  uint16_t want = store_deps::strhash("AAAA");
  // With 65536 hash values a partner should turn up well before two million tries. The limit keeps
  // a failed search from running on, and the assertion after it reports the failure.
  for (int i = 0; i < 2000000 && other.empty(); ++i) {
    std::string c = "B" + std::to_string(i);
    if (store_deps::strhash(c.c_str()) == want) other = c;
  }
  ASSERT_FALSE(other.empty());
  bidrein("AAAA", "ALL/1");
  bidrein(other.c_str(), "ALL/2");
  // The second insert became record 2 and took over the head, so its link must name record 1, the
  // former head.
  EXPECT_EQ(head("AAAA"), 2u);
  bid_t r;
  std::string raw = record(2);
  ASSERT_TRUE(bid_decode(std::span<const unsigned char>(
                             reinterpret_cast<const unsigned char*>(raw.data()), raw.size()),
                         r));
  EXPECT_EQ(r.next, 1u);
  EXPECT_TRUE(bidexists("AAAA"));
  EXPECT_TRUE(bidexists(other.c_str()));
}

// The 13-byte field holds 12 characters and a closing zero. The stored BID therefore ends at L,
// and the lookup compares the full 13 characters, which no longer match.
TEST_F(BidTest, ThirteenCharactersAreCut) {
  bidrein("ABCDEFGHIJKLM", "ALL/1");
  EXPECT_TRUE(bidexists("ABCDEFGHIJKL"));
  EXPECT_FALSE(bidexists("ABCDEFGHIJKLM"));
}

// Tries the prefix with rising numbers until the hash agrees. An empty result means none was
// found, so callers assert on it first. The prefix must differ from the start of the BID, or the
// search could return the BID itself.
std::string same_hash_as(const char* bid, const char* prefix) {
  uint16_t want = store_deps::strhash(bid);
  for (int i = 0; i < 20000000; ++i) {
    std::string c = prefix + std::to_string(i);
    if (store_deps::strhash(c.c_str()) == want) return c;
  }
  return "";
}

// New records link to older ones, so a sound chain runs towards lower numbers. A link to the same
// or a higher number would send a lookup round in circles.
TEST_F(BidTest, ChainPointingUpwardsIsBrokenNotEndless) {
  std::string other = same_hash_as("LOOP1", "D");
  ASSERT_FALSE(other.empty());
  bidrein("LOOP1", "ALL/1");
  std::string all = slurp(kBidFile);
  all[34 + 30] = 1;  // record 1 links to itself
  spit(kBidFile, all);
  std::string file = "x";
  // The other text shares the hash but is not stored, so its lookup has to follow the bad link. It
  // then answers known, with an empty file reference. LOOP1 matches before its link is followed
  // and keeps its file.
  EXPECT_TRUE(bidnewfilename(other.c_str(), nullptr, &file));
  EXPECT_EQ(file, "");
  EXPECT_TRUE(bidnewfilename("LOOP1", nullptr, &file));
  EXPECT_EQ(file, "ALL/1");
}

TEST_F(BidTest, LongChainIsNotTakenAsBroken) {
  // More than 101 BIDs on one chain must all stay findable and distinct from new ones.
  std::vector<std::string> same;
  uint16_t want = store_deps::strhash("SEED");
  for (int i = 0; i < 20000000 && same.size() < 150; ++i) {
    std::string c = "C" + std::to_string(i);
    if (store_deps::strhash(c.c_str()) == want) same.push_back(c);
  }
  ASSERT_EQ(same.size(), 150u);
  for (const auto& b : same) bidrein(b.c_str(), "ALL/1");
  // The first one inserted lies at the far end of the chain, 150 records deep. SEED has the same
  // hash but was not inserted, so its lookup walks the whole chain and must still answer unknown.
  EXPECT_TRUE(bidexists(same.front().c_str()));
  EXPECT_FALSE(bidexists("SEED"));
}

// A kill between the record's write and its head's write: the record is on disk, its chain
// does not lead to it. The next start links it, so the BID is known and not appended again.
// The record names its old head as `next` (as it was written), or not (linked all the same).
TEST_F(BidTest, RecordLeftUnlinkedByAKillIsLinkedAtStart) {
  const std::string other = same_hash_as("KEPT1", "E");
  ASSERT_FALSE(other.empty());
  for (char next : {1, 0}) {
    SCOPED_TRACE(int(next));
    // Without a record file bidinit starts again at record zero, so KEPT1, FIRST and the orphan
    // are records 1, 2 and 3 in both passes. The hash file stays in place from the pass before.
    platform::remove_file(kBidFile);
    bidinit();
    bidrein("KEPT1", "ALL/1");
    bidrein("FIRST", "ALL/2");
    std::string orphan(kBidRecord, '\0');
    orphan.replace(0, other.size(), other);
    orphan.replace(13, 5, "ALL/3");
    orphan[30] = next;
    spit(kBidFile, slurp(kBidFile) + orphan);
    ASSERT_FALSE(bidexists(other.c_str()));

    bidinit();
    EXPECT_EQ(head(other.c_str()), 3u);
    std::string file;
    EXPECT_TRUE(bidnewfilename(other.c_str(), nullptr, &file));
    EXPECT_EQ(file, "ALL/3");
    EXPECT_TRUE(bidnewfilename("KEPT1", nullptr, &file));
    EXPECT_EQ(file, "ALL/1");
    EXPECT_TRUE(bidexists("FIRST"));
    // Whatever link the orphan had, it must end up naming record 1, the head that KEPT1 held, or
    // KEPT1 would drop out of the chain.
    orphan[30] = 1;
    EXPECT_EQ(record(3), orphan);

    // A start with nothing left over changes nothing.
    const std::string all = slurp(kBidFile), heads = slurp(kBidHash);
    bidinit();
    EXPECT_EQ(slurp(kBidFile), all);
    EXPECT_EQ(slurp(kBidHash), heads);
  }
}

// The third character is the year digit, F for 2005, and the sequence has three base-36 digits.
// The last number given out is kept in record zero at byte 28.
TEST_F(BidTest, NewbidOnChristmas2005) {
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0ABC");
  std::string b = newbid();
  EXPECT_EQ(b, "OCFN0ABC_001");
  EXPECT_EQ(std::string(newbid()), "OCFN0ABC_002");
  std::string r0 = record(0);
  EXPECT_EQ(get_le16(reinterpret_cast<const unsigned char*>(r0.data()) + 28), 2);
}

TEST_F(BidTest, NewbidSkipsKnownAndWrapsSequence) {
  snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0ABC");
  bidrein("OCFN0ABC_001", "DUMMY");
  EXPECT_EQ(std::string(newbid()), "OCFN0ABC_002");
  std::string all = slurp(kBidFile);
  // 46655 is 36 * 36 * 36 - 1, the highest number three base-36 digits can show.
  all[28] = char(46655 & 0xFF);
  all[29] = char(46655 >> 8);
  spit(kBidFile, all);
  EXPECT_EQ(std::string(newbid()), "OCFN0ABC_002");  // wrapped to 1, which is known
}

// The year digit counts on from F in 2005 to Z in 2025 and then goes round to 0. Both resets are
// needed for the new date to be seen.
TEST_F(BidTest, NewbidYearDigitStaysAlphanumericAfter2025) {
  clock_.wall = 1766577600;  // 24 December 2025
  time_reset_for_tests();
  bid_reset_for_tests();
  std::string b = newbid();
  EXPECT_EQ(b[2], 'Z');
  clock_.wall = 1798113600;  // 24 December 2026
  time_reset_for_tests();
  bid_reset_for_tests();
  b = newbid();
  EXPECT_EQ(b[2], '0');
}

TEST_F(BidTest, DayChangeRestartsAtOffset) {
  cfg().bidoffset = 1;
  newbid();
  clock_.wall += 86400;
  time_reset_for_tests();
  std::string b = newbid();
  // With an offset of 1 the first number of the new day is 10369, or 8 * 1296 + 0 * 36 + 1, which
  // reads 801.
  EXPECT_EQ(b.substr(9), std::string() + store_deps::b36digit((10369) / 1296) +
                             store_deps::b36digit(10369 / 36 % 36) +
                             store_deps::b36digit(10369 % 36));
}

TEST_F(BidTest, TmpSlotsAreFoundAndCleared) {
  EXPECT_FALSE(tmpbid_find("XYZ"));
  {
    // The guard empties slot 0 when the scope ends, so the BID is found inside the block and gone
    // after it.
    tmpbid_guard g(0);
    tmpbid_set(0, "XYZ");
    EXPECT_TRUE(tmpbid_find("XYZ"));
  }
  EXPECT_FALSE(tmpbid_find("XYZ"));
}

TEST_F(BidTest, ReorgKeepsNewestAndDropsDamaged) {
  cfg().maxbids = 3;
  for (int i = 1; i <= 5; ++i) bidrein(("B" + std::to_string(i)).c_str(), "ALL/1");
  newbid();
  // Damage record 4's file reference (too short).
  std::string all = slurp(kBidFile);
  // Byte 13 of the record starts its file reference, which is now the single letter X.
  all[4 * 34 + 13] = 'X';
  all[4 * 34 + 14] = 0;
  spit(kBidFile, all);
  reorgbid();
  // The limit of 3 picks records 3 to 5 before the damaged one is dropped, so B2 does not move up
  // to fill the gap. The count of 3 is B3, B5 and record zero, which keeps its sequence number.
  EXPECT_FALSE(bidexists("B1"));
  EXPECT_FALSE(bidexists("B2"));
  EXPECT_TRUE(bidexists("B3"));
  EXPECT_FALSE(bidexists("B4"));
  EXPECT_TRUE(bidexists("B5"));
  std::string r0 = record(0);
  EXPECT_EQ(get_le16(reinterpret_cast<const unsigned char*>(r0.data()) + 28), 1);
  EXPECT_EQ(bidcount(), 3u);
  EXPECT_TRUE(platform::exists("bids2.bak"));
}

// Every state a kill can leave between the steps of a reorganisation's commit, or of REORG X's
// setting aside, and what a start makes of it: always one whole database, old or new.
TEST_F(BidTest, StartFinishesOrDropsAnInterruptedReorganisation) {
  bidrein("OLD1", "ALL/1");
  const std::string old_rec = slurp(kBidFile), old_hash = slurp(kBidHash);
  // The new contents are filler that differs from the old, enough to tell which files won.
  const std::string new_rec = old_rec + std::string(34, 'n'), new_hash = std::string(262144, 'h');
  struct file_t {
    const char* name;
    const std::string* bytes;
  };
  struct row_t {
    const char* what;
    std::vector<file_t> files;  // the home's database files as the kill left them
    const std::string* want_rec;
    const std::string* want_hash;
  };
  // The file bidok.$$$ is the commit mark: without it the new files are dropped, with it the
  // outstanding renames are finished. Files ending in .reo hold the database set aside and win
  // over those under the normal names. A .bak is taken when the record file is gone, and ignored
  // when it is there.
  const row_t rows[] = {
      {"new files half written",
       {{kBidFile, &old_rec}, {kBidHash, &old_hash}, {"bids2.$$$", &new_rec}},
       &old_rec,
       &old_hash},
      {"killed before the commit mark",
       {{kBidFile, &old_rec},
        {kBidHash, &old_hash},
        {"bids2.bak", &old_rec},
        {"bids2.$$$", &new_rec},
        {"bidh2.$$$", &new_hash}},
       &old_rec,
       &old_hash},
      {"killed after the mark",
       {{kBidFile, &old_rec},
        {kBidHash, &old_hash},
        {"bidok.$$$", &new_rec},
        {"bids2.$$$", &new_rec},
        {"bidh2.$$$", &new_hash}},
       &new_rec,
       &new_hash},
      {"killed between the renames",
       {{kBidFile, &new_rec},
        {kBidHash, &old_hash},
        {"bidok.$$$", &new_rec},
        {"bidh2.$$$", &new_hash}},
       &new_rec,
       &new_hash},
      {"REORG X between its renames",
       {{kBidHash, &old_hash}, {"bids2.reo", &old_rec}},
       &old_rec,
       &old_hash},
      {"REORG X on its temporary database",
       {{kBidFile, &new_rec},
        {kBidHash, &new_hash},
        {"bids2.reo", &old_rec},
        {"bidh2.reo", &old_hash}},
       &old_rec,
       &old_hash},
      {"REORG X half restored",
       {{kBidFile, &old_rec}, {kBidHash, &new_hash}, {"bidh2.reo", &old_hash}},
       &old_rec,
       &old_hash},
      {"an older version's kill left only the .bak",
       {{kBidHash, &new_hash}, {"bids2.bak", &old_rec}, {"bidh2.bak", &old_hash}},
       &old_rec,
       &old_hash},
  };
  const char* all[] = {kBidFile,    kBidHash,    "bids2.$$$", "bidh2.$$$", "bidok.$$$",
                       "bids2.reo", "bidh2.reo", "bids2.bak", "bidh2.bak"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    for (const char* f : all) platform::remove_file(f);
    for (const auto& f : r.files) spit(f.name, *f.bytes);
    bidrecover();
    EXPECT_EQ(slurp(kBidFile), *r.want_rec);
    EXPECT_EQ(slurp(kBidHash), *r.want_hash);
    // The .bak files are left out of this check, since a start may leave them.
    for (const char* f : {"bids2.$$$", "bidh2.$$$", "bidok.$$$", "bids2.reo", "bidh2.reo"})
      EXPECT_FALSE(platform::exists(f)) << f;
  }
}

TEST_F(BidTest, ReorgLeavesNoMarkAndKeepsTheOldAsBak) {
  for (int i = 1; i <= 5; ++i) bidrein(("B" + std::to_string(i)).c_str(), "ALL/1");
  const std::string before = slurp(kBidFile);
  reorgbid();
  for (const char* f : {"bids2.$$$", "bidh2.$$$", "bidok.$$$"}) EXPECT_FALSE(platform::exists(f));
  EXPECT_EQ(slurp("bids2.bak"), before);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(bidexists(("B" + std::to_string(i)).c_str()));
}

TEST_F(BidTest, AsideAndRestoreGiveBackTheSameDatabase) {
  bidrein("KEEP", "ALL/1");
  const std::string rec = slurp(kBidFile), hash = slurp(kBidHash);
  // Setting aside moves the files away, so the bidinit below creates an empty database. Restoring
  // must discard TEMP together with it.
  ASSERT_TRUE(bid_aside());
  EXPECT_TRUE(bid_aside_active());
  bidinit();
  EXPECT_FALSE(bidexists("KEEP"));
  bidrein("TEMP", "ALL/2");
  EXPECT_TRUE(bid_aside_restore());
  EXPECT_FALSE(bid_aside_active());
  EXPECT_EQ(slurp(kBidFile), rec);
  EXPECT_EQ(slurp(kBidHash), hash);
}

}  // namespace
}  // namespace velmora
