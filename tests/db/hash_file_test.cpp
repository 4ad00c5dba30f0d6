/*
 * Exercises hash files, which are tables of 32-bit little-endian heads addressed by byte offset.
 * hashinit takes half the file size in bytes and brings a file up to it without losing heads
 * already stored, and hash_put32 and hash_get32 then access single entries. Each test works on its
 * own file in a temporary home.
 */
#include "db/hash_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/kernel_harness.h"

namespace velmora {
namespace {

long size_of(FILE* f) {
  fseek(f, 0, SEEK_END);
  return ftell(f);
}

TEST(HashInit, EmptyFileBecomesZeroTable) {
  testing::temp_home home;
  FILE* f = fopen("h.vel", "w+b");
  ASSERT_TRUE(f);
  ASSERT_EQ(hashinit(f, 131072), 0);
  EXPECT_EQ(size_of(f), 262144);
  fseek(f, 0, SEEK_SET);
  std::vector<unsigned char> all(262144);
  ASSERT_EQ(fread(all.data(), 1, all.size(), f), all.size());
  for (unsigned char c : all) ASSERT_EQ(c, 0);
  fclose(f);
}

TEST(HashInit, RightSizeKeepsHeads) {
  testing::temp_home home;
  FILE* f = fopen("h.vel", "w+b");
  ASSERT_EQ(hashinit(f, 131072), 0);
  // Entry 77 lies at byte 308; the second hashinit must leave it alone.
  ASSERT_TRUE(hash_put32(f, 4 * 77, 0x01020304));
  ASSERT_EQ(hashinit(f, 131072), 0);
  EXPECT_EQ(size_of(f), 262144);
  uint32_t v = 0;
  ASSERT_TRUE(hash_get32(f, 4 * 77, v));
  EXPECT_EQ(v, 0x01020304u);
  fclose(f);
}

TEST(HashInit, PartialFileIsExtendedToExactSize) {
  testing::temp_home home;
  FILE* f = fopen("h.vel", "w+b");
  std::vector<unsigned char> part(1000, 0);
  // The lowest byte of the entry at 8, so it reads back as 9.
  part[8] = 9;
  fwrite(part.data(), 1, part.size(), f);
  ASSERT_EQ(hashinit(f, 65536), 0);
  EXPECT_EQ(size_of(f), 131072);
  uint32_t v = 0;
  ASSERT_TRUE(hash_get32(f, 8, v));
  EXPECT_EQ(v, 9u);
  // The last entry: 131072 - 4. It lies in the extended part and must read as zero.
  ASSERT_TRUE(hash_get32(f, 131068, v));
  EXPECT_EQ(v, 0u);
  fclose(f);
}

TEST(HashGet, ShortReadLeavesValue) {
  testing::temp_home home;
  FILE* f = fopen("h.vel", "w+b");
  fwrite("\1\2", 1, 2, f);
  uint32_t v = 77;
  EXPECT_FALSE(hash_get32(f, 0, v));
  EXPECT_EQ(v, 77u);
  fclose(f);
}

}  // namespace
}  // namespace velmora
