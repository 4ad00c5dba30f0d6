/*
 * Takes the fixed-width index record through both directions: a header becomes an index_t, is
 * encoded as text at set offsets and is decoded again, with damaged, shortened and older records
 * in between. The later tests work on whole index files and directories: stepping back from the
 * end of an index, sorting mail names by arrival, and rebuilding a personal index from the mails
 * themselves. parseindex delivers its result in the shared mctx(), so values left there by an
 * earlier call can be mistaken for new ones.
 */
#include "store/board_index.h"

#include <gtest/gtest.h>

#include "store/deps.h"
#include "store_fixture.h"

namespace velmora {
namespace {

using testing::StoreTest;
class IndexTest : public StoreTest {};

// The values are picked to change on the way into a record: the tab in the title becomes a dot,
// WW-1.EU is cut to WW, and 200 lines need both digits of their field. Tests that alter this
// sample should keep those traits or adjust the expected text.
header_t bulletin() {
  header_t h;
  h.type = 'B';
  snprintf(h.to, sizeof h.to, "ALL");
  snprintf(h.from, sizeof h.from, "DL1ABC");
  snprintf(h.at, sizeof h.at, "WW-1.EU");
  snprintf(h.bid, sizeof h.bid, "ABC_123");
  snprintf(h.title, sizeof h.title, "Hello\tworld");
  h.lifetime = 30;
  h.lines = 200;
  h.size = 5000;
  return h;
}

TEST_F(IndexTest, BulletinRecordEveryOffset) {
  header_t h = bulletin();
  char rec[kIndexRecordSize];
  index_encode(index_from_header(h, "5occ001", "ALL"), rec);
  std::string r(rec, kIndexRecordSize);
  // The title field runs from 78 up to the line end at 126. "Hello.world" takes 11 characters and
  // stops before 89, so 37 blanks have to follow.
  static const std::string blanks(126 - 89, ' ');
  struct off_t_ {
    int off;
    const char* text;
  } want[] = {
      {0, "5OCC001"},
      {7, "<"},
      {8, "DL1ABC"},
      {14, ">"},
      {15, "ALL     "},
      {23, "~"},
      {24, "      "},
      {30, "@"},
      {31, "WW    "},
      {37, "$"},
      {38, "ABC_123     "},
      {50, "#"},
      {51, " 30"},
      {54, "%"},
      {60, "|"},
      {61, "B!!!!!!!!!!!!!!!"},
      {77, "-"},
      {78, "Hello.world"},
      {89, blanks.c_str()},
      {126, "\r\n"},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.off);
    EXPECT_EQ(r.substr(size_t(w.off), strlen(w.text)), w.text);
  }
  EXPECT_EQ(r.substr(55, 2), std::string(store_deps::dezasc(200, 2)));
  EXPECT_EQ(r.substr(57, 3), std::string(store_deps::dezasc(5000, 3)));
  // Numbers are stored high digit first in base 128, each digit as the character 33 plus its
  // value: 200 = 1 * 128 + 72. These two lines pin the characters themselves, while the
  // comparisons above would follow a change in dezasc.
  EXPECT_EQ(r[55], char(33 + 1));
  EXPECT_EQ(r[56], char(33 + 72));
}

TEST_F(IndexTest, PersonalReadMailWithTagAndErasure) {
  header_t h = bulletin();
  h.type = 'P';
  snprintf(h.to, sizeof h.to, "DL2XYZ");
  h.usermail = 1;
  h.read = 1;
  h.erasemark = 'E';
  h.content = '7';
  snprintf(h.fwdfrom, sizeof h.fwdfrom, "DB0AAA");
  // 70 characters overfill the 48 of the title field. The content flag '7' also puts the five
  // characters "(7+) " in front, which leaves room for 43 of them.
  snprintf(h.title, sizeof h.title, "%s", std::string(70, 'T').c_str());
  h.size = 3000000;
  char rec[kIndexRecordSize];
  index_encode(index_from_header(h, "5OCC002", "DL2XYZ"), rec);
  std::string r(rec, kIndexRecordSize);
  // The erase mark takes the place of '>' at 14, and the read mark 'R' sits at 22, the last place
  // of the board field.
  EXPECT_EQ(r.substr(14, 9), "EDL2XYZ R");
  EXPECT_EQ(r.substr(24, 6), "DB0AAA");
  EXPECT_EQ(r.substr(61, 6), "P!!!7!");
  EXPECT_EQ(r.substr(78, 5), "(7+) ");
  EXPECT_EQ(r.substr(83, 43), std::string(43, 'T'));
  // A size this large is stored in units of 1024 bytes with 1048576 added as a marker: 3000000 /
  // 1024 = 2929, so the field holds 1051505. The plain number would not fit, as three base-128
  // digits end at 2097151.
  EXPECT_EQ(store_deps::ascdez(rec + 57, 3), int32_t(1048576 + 3000000 / 1024));
  index_t back;
  ASSERT_TRUE(index_decode(std::span<const char>(rec, kIndexRecordSize), back));
  // The remainder is lost in packing: 2929 * 1024 = 2999296, which is 704 bytes less than the size
  // put in.
  EXPECT_EQ(back.size, uint32_t((3000000 / 1024) * 1024));
  EXPECT_TRUE(back.read);
  EXPECT_EQ(back.erasemark, 'E');
}

TEST_F(IndexTest, DecodeRefusesBrokenAndReadsOlderForm) {
  header_t h = bulletin();
  char rec[kIndexRecordSize];
  index_encode(index_from_header(h, "5OCC001", "ALL"), rec);
  index_t out;
  // A refused record must leave the output as it was; this name would show a partial write.
  snprintf(out.name, sizeof out.name, "KEEP");
  char broken[kIndexRecordSize];
  // These offsets hold the marks '<', '~' and '-'. Each round starts from a fresh copy, so one
  // wrong mark alone has to be enough for a refusal.
  for (int off : {7, 23, 77}) {
    SCOPED_TRACE(off);
    memcpy(broken, rec, sizeof broken);
    broken[off] = 'x';
    EXPECT_FALSE(index_decode(std::span<const char>(broken, kIndexRecordSize), out));
    EXPECT_STREQ(out.name, "KEEP");
  }
  EXPECT_FALSE(index_decode(std::span<const char>(rec, 127), out));
  // Older record: no flag block, the title from offset 61.
  memcpy(broken, rec, sizeof broken);
  // Blanking 60 to 125 removes the marks '|' and '-' as well as the flags, but keeps the line end
  // at 126.
  memset(broken + 60, ' ', 66);
  memcpy(broken + 61, "Old title", 9);
  // Clearing the shared context makes sure that the values checked below come from this call.
  mctx() = mail_ctx_t{};
  parseindex(broken);
  // The type flag at 61 now holds the first letter of the title, so 'B' cannot have been read from
  // there.
  EXPECT_EQ(mctx().hdr.type, 'B');
  EXPECT_STREQ(mctx().hdr.title, "Old title");
  EXPECT_STREQ(mctx().hdr.at, "WW");
}

// The named fields and marks cover the record once each: a slip in the table would make one
// field write over another.
TEST_F(IndexTest, OffsetTableCoversTheRecordOnce) {
  // kIxRead and kIxOldTitle are absent because they lie over other fields and would raise the
  // counts to 2; their positions are checked at the end. A count of 0 would mean a byte that no
  // field or mark owns.
  const record_field_t fields[] = {kIxName,  kIxFrom,  kIxErase,    kIxBoard, kIxFwdfrom,
                                   kIxAt,    kIxBid,   kIxLifetime, kIxLines, kIxSize,
                                   kIxFlags, kIxTitle, kIxLineEnd};
  const record_mark_t marks[] = {kIxFromMark, kIxFwdMark,   kIxAtMark,    kIxBidMark,
                                 kIxLifeMark, kIxLinesMark, kIxFlagsMark, kIxTitleMark};
  int owners[kIndexRecordSize] = {};
  for (const auto& f : fields)
    for (int i = f.off; i < f.off + f.width; ++i) ++owners[i];
  for (const auto& m : marks) ++owners[m.off];
  for (int i = 0; i < kIndexRecordSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(owners[i], 1);
  }
  // The read mark lies on the board field's last place; the older title runs to the line end.
  EXPECT_EQ(kIxRead.off, kIxBoard.off + kIxBoard.width - 1);
  EXPECT_EQ(kIxOldTitle.off + kIxOldTitle.width, kIxLineEnd.off);
}

TEST_F(IndexTest, RecordRoundTripsAndEveryTruncationFails) {
  header_t h = bulletin();
  h.hold = 'X';
  h.replied = '1';
  h.erasemark = 'K';
  snprintf(h.fwdfrom, sizeof h.fwdfrom, "DB0AAA");
  char rec[kIndexRecordSize];
  index_encode(index_from_header(h, "5occ003", "ALL"), rec);
  index_t r;
  ASSERT_TRUE(index_decode(std::span<const char>(rec, kIndexRecordSize), r));
  EXPECT_STREQ(r.name, "5OCC003");
  EXPECT_STREQ(r.from, "DL1ABC");
  EXPECT_EQ(r.erasemark, 'K');
  EXPECT_STREQ(r.board, "ALL");
  EXPECT_STREQ(r.fwdfrom, "DB0AAA");
  EXPECT_STREQ(r.at, "WW");
  EXPECT_STREQ(r.bid, "ABC_123");
  EXPECT_EQ(r.lifetime, 30);
  EXPECT_EQ(r.lines, 200);
  EXPECT_EQ(r.type, 'B');
  EXPECT_EQ(r.hold, 'X');
  EXPECT_EQ(r.replied, '1');
  EXPECT_FALSE(r.oldform);
  EXPECT_STREQ(r.title, "Hello.world");
  // The creation time has no field of its own in the record; it has to agree with the time held in
  // the mail's name.
  EXPECT_EQ(r.created, store_deps::f2time("5OCC003"));
  char again[kIndexRecordSize];
  index_encode(r, again);
  // Encoding the decoded record must give the same bytes, which also catches a field that the
  // checks above do not name.
  EXPECT_EQ(std::string(again, kIndexRecordSize), std::string(rec, kIndexRecordSize));
  // The lengths run from 0 to one byte short of a full record, so even a record lacking just the
  // final line feed is refused.
  for (size_t n = 0; n < size_t(kIndexRecordSize); ++n) {
    SCOPED_TRACE(n);
    index_t out;
    snprintf(out.name, sizeof out.name, "KEEP");
    EXPECT_FALSE(index_decode(std::span<const char>(rec, n), out));
    EXPECT_STREQ(out.name, "KEEP");
  }
}

class LastRecordsTest : public ::testing::Test {
 protected:
  // One record per flag: '>' for a mail, anything else for an erased one.
  void make(const std::string& flags) {
    f_ = std::tmpfile();
    for (char fl : flags) {
      char rec[kIndexRecordSize];
      std::memset(rec, ' ', sizeof rec);
      // Everything but the erase place stays blank, so the counting can depend on that one
      // character alone.
      rec[kIxErase.off] = fl;
      std::fwrite(rec, 1, sizeof rec, f_);
    }
    std::fflush(f_);
  }
  void TearDown() override {
    if (f_) std::fclose(f_);
  }
  long pos() const { return std::ftell(f_) / kIndexRecordSize; }
  FILE* f_ = nullptr;
};

TEST_F(LastRecordsTest, CountsMailsFromTheEnd) {
  make(">>E>E>");
  // The records are 0 to 5, with 2 and 4 erased. Two mails back from the end are 5 and 3, so the
  // file is left at record 3, ready to read from there.
  EXPECT_EQ(lastrecords(f_, 2, false), 1);
  EXPECT_EQ(pos(), 3);
  EXPECT_EQ(lastrecords(f_, 4, false), 1);
  EXPECT_EQ(pos(), 0);
  // The position is 0 here as in the call before, where exactly four mails were found. Only the
  // return value tells the two apart: 1 for enough, otherwise the number found.
  EXPECT_EQ(lastrecords(f_, 5, false), 4);  // fewer than asked: rewound, count returned
  EXPECT_EQ(pos(), 0);
  EXPECT_EQ(lastrecords(f_, 2, true), 1);  // option V counts erased mails too
  EXPECT_EQ(pos(), 4);
}

TEST_F(LastRecordsTest, EmptyIndex) {
  make("");
  EXPECT_EQ(lastrecords(f_, 3, false), 0);
  EXPECT_EQ(pos(), 0);
}

TEST_F(IndexTest, ParseindexGivesRemainingLifetime) {
  header_t h = bulletin();
  char rec[kIndexRecordSize];
  // The age is taken from the name, not from a field: a name ten days old with a lifetime of 30
  // leaves 20 in lifereq, while lifetime keeps the full 30.
  std::string name(store_deps::time2fname(clock_now() - 10 * 86400));
  index_encode(index_from_header(h, name.c_str(), "ALL"), rec);
  parseindex(rec);
  EXPECT_EQ(mctx().hdr.lifereq, 20);
  EXPECT_EQ(mctx().hdr.lifetime, 30);
  EXPECT_STREQ(mctx().hdr.to, "ALL");
  EXPECT_STREQ(mctx().hdr.bid, "ABC_123");
}

// Plain character order would put '0' before 'z' and so the newest mail first; the year character
// has to be read against the clock.
TEST_F(IndexTest, DirsortOrdersByArrivalAcross2026) {
  platform::make_dir("d");
  clock_.wall = 1782000000;  // June 2026
  time_reset_for_tests();
  // 'z' = 2025, '0' = 2026 in the year character: the 2026 mail comes after.
  for (const char* n : {"0110000", "z110000", "list.vel", "z110001", "toolong1"})
    spit(std::string("d/") + n, "x");
  // A directory can have a name as long as a mail's and still must not be listed, just like
  // list.vel and the eight-character name.
  platform::make_dir("d/abcdefg");
  auto names = dirsort("d", false);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "z110000");
  EXPECT_EQ(names[1], "z110001");
  EXPECT_EQ(names[2], "0110000");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A rebuilt personal index marks a mail read only when its addressee stands in the read-by
// line as a whole call sign.
TEST_F(IndexTest, RebuiltIndexMatchesWholeCallsInReadBy) {
  // QX0AB is the start of one wrong call and the end of another, so a plain substring search would
  // fail the first and third rows.
  struct row_t {
    const char* readers;
    bool read;
  } rows[] = {
      {"QX0ABC ", false},
      {"QX0AB ", true},
      {"XQX0AB ", false},
      {"QX0ABC QX0AB ", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.readers);
    platform::make_dir("user");
    platform::make_dir("user/qx0ab");
    std::string readby = r.readers;
    readby.append(252 - readby.size(), '.');
    // The mail is built by hand: the stored header line, a line of dots, the read-by line padded
    // to 252 characters, then the text part. The line count 1 and size 6 describe "text" with its
    // CR LF.
    std::string mail = "QX0AB < QX0XY @" + std::string(39, ' ') + " $AB1QX0XY    #030 030 %" +
                       std::string(store_deps::dezasc(1, 2)) +
                       std::string(store_deps::dezasc(int32_t(store_deps::sizepack(6)), 3)) + " =" +
                       std::string(store_deps::dezasc(0, 3)) + " |P!!!!!!!!!!!!!!! \r\n" +
                       std::string(168, '.') + "\r\n" + readby + "\r\nHello\r\n" +
                       "R:051224/1200z @:N0CALL.#LOCAL.USA.NOAM\r\n\r\ntext\r\n";
    std::string name(store_deps::time2fname(clock_now()));
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    spit("user/qx0ab/" + name, mail);
    // With an index from the round before still in place, preparedir would have no need to rebuild
    // it from the mail.
    platform::remove_file("user/qx0ab/list.vel");
    testing::run_kernel([&] {
      FILE* f = preparedir("QX0AB", false);
      ASSERT_NE(f, nullptr);
      s_fclose(f);
    });
    std::string idx = slurp("user/qx0ab/list.vel");
    ASSERT_GE(idx.size(), 128u);
    // The index may hold more than one record, so the check counts back to the last 128 bytes and
    // looks at the read mark there.
    EXPECT_EQ(idx[idx.size() - 128 + 22] == 'R', r.read) << idx;
    platform::remove_file(("user/qx0ab/" + name).c_str());
  }
}

}  // namespace
}  // namespace velmora
