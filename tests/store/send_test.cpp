// Whole stores through the kernel: a user's dialogue, a partner's send lines, a broken index.
#include "store/send.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "platform/disk.h"
#include "session/check_list.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/mail_file.h"
#include "store/mail_header.h"
#include "store/receive.h"
#include "store_fixture.h"
#include "util/mailname.h"

namespace velmora {
namespace {

using testing::script;
using testing::StoreTest;

// Gathers the console output of the code under test through capture(). SetUp() empties it once per
// test, so the text of several send() calls piles up here; a test that must judge one call alone
// has to clear it itself.
std::string& screen() {
  static std::string s;
  return s;
}
void capture(int c) { screen() += char(c); }

// The only user known to the station. Other calls get false and leave u untouched. The home
// mailbox is the same address as the fixture's boxaddress, so mail to DL2XYZ belongs to this
// station.
bool lookup(const char* call, user_info_t& u) {
  if (strcmp(call, "DL2XYZ") != 0) return false;
  snprintf(u.mybbs, sizeof u.mybbs, "N0CALL.#LOCAL.USA.NOAM");
  snprintf(u.name, sizeof u.name, "Xaver");
  return true;
}

class SendTest : public StoreTest {
 protected:
  // The base goes first because it replaces the configuration, the board tree and all hooks.
  // bulletin.vel has to exist before readtree() reads the boards; its 30 is the lifetime that the
  // tests expect back as 030 in a mail's first line.
  void SetUp() override {
    StoreTest::SetUp();
    spit("bulletin.vel", "all 30 1\n");
    readtree("info");
    // Starts from the hooks that the base installed and changes one, so the scripted input and the
    // recorded partner lines stay connected.
    store_hooks_t h = store_hooks();
    h.user_lookup = lookup;
    set_store_hooks(h);
    output_devices_t d;
    d.console = capture;
    set_output_devices(d);
    screen().clear();
  }
  void TearDown() override {
    set_output_devices(output_devices_t{});
    StoreTest::TearDown();
  }
  // Runs one send command in a task with the given session kind; `meanwhile` runs in a task
  // of its own that starts first.
  int send(const char* line, char type, int fwd, const char* call = "DL1ABC",
           const std::function<void()>& meanwhile = nullptr) {
    // Stays -1 if the task never gets as far as the result of mbsend(), which sets that apart from
    // the 0 and 1 the tests expect.
    int result = -1;
    // run_kernel() returns only after the body has ended, so capturing the locals by reference is
    // sound here.
    testing::run_kernel([&] {
      if (meanwhile) testing::fork_task(meanwhile, "meanwhile");
      current().task->outdev = 1;
      mail_ctx_t& m = mctx();
      msess().fwd = fwd;
      // One bit per letter, with A as bit 0: R sets bit 17 and F bit 5, together 0x20020. A fwd of
      // 0 gets no bits at all.
      msess().sid = fwd ? (1u << ('R' - 'A')) | (1u << ('F' - 'A')) : 0;
      snprintf(msess().call, sizeof msess().call, "%s", call);
      m.hdr.type = type;
      result = mbsend(line, true);
    });
    return result;
  }
  // Cuts at CR LF and drops the line ends. "a\r\n\r\nb" gives "a", "" and "b"; a final CR LF adds
  // no empty line, and a last line without one is still returned.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
      size_t e = text.find("\r\n", p);
      if (e == std::string::npos) e = text.size();
      out.push_back(text.substr(p, e - p));
      p = e + 2;
    }
    return out;
  }
};

TEST_F(SendTest, UserStoresBulletinThroughTheDialogue) {
  script().lines = {"Test title\n", "Hello\n", "second line\n", "/EX\n"};
  ASSERT_EQ(send("ALL @ WW", 'B', kFwdUser), 1);
  EXPECT_NE(screen().find("Title: "), std::string::npos);
  EXPECT_NE(screen().find("2-line mail to ALL @ WW (1) stored.\n"), std::string::npos) << screen();
  // list.vel lies in the same directory, yet one name is expected: dirsort() has to list the mail
  // files alone.
  auto names = dirsort("info/all", false);
  ASSERT_EQ(names.size(), 1u);
  std::string file = slurp("info/all/" + names[0]);
  auto l = lines_of(file);
  ASSERT_GE(l.size(), 9u);
  std::string bid = "OCFN0CALL001";
  // The BID is 12 characters wide. The two packed numbers are the text's lines and its size with
  // one byte per line end: "Hello\n" is 6 and "second line\n" is 12, so 2 lines and 18 bytes. The
  // title is not counted.
  EXPECT_EQ(l[0], "ALL < DL1ABC @WW" + std::string(37, ' ') + " $" + bid + " #000 030 %" +
                      std::string(store_deps::dezasc(2, 2)) +
                      std::string(store_deps::dezasc(18, 3)) + " =!!! |B!!!!!!!!!!!!!!! ");
  // Two filler lines of fixed length sit between the first line and the title, which is why the
  // title is l[3] in the other tests as well.
  EXPECT_EQ(l[1], std::string(168, '.'));
  EXPECT_EQ(l[2], std::string(252, '.'));
  EXPECT_EQ(l[3], "Test title");
  // Date and time come from the fixture's fixed clock, the address from boxaddress and the text in
  // brackets from boxheader.
  EXPECT_EQ(l[4], "R:051224/1200z @:N0CALL.#LOCAL.USA.NOAM [Test station] VLMR1.06b53");
  EXPECT_EQ(l[5], "From: DL1ABC @ N0CALL.#LOCAL.USA.NOAM");
  EXPECT_EQ(l[6], "To:   ALL @ WW");
  EXPECT_EQ(l[7], "X-Info: No login password");
  EXPECT_EQ(l[8], "");
  EXPECT_EQ(l[9], "Hello");
  EXPECT_EQ(l[10], "second line");
  std::string idx = slurp("info/all/list.vel");
  // An index record is 128 bytes long, so the file size divided by 128 is the number of mails.
  // Many checks below rely on that.
  ASSERT_EQ(idx.size(), 128u);
  // The index and the BID references hold the name in upper case, the directory in lower case.
  std::string up = names[0];
  for (auto& c : up) c = char(toupper(static_cast<unsigned char>(c)));
  // Offsets used again below: name at 0 (7 characters), sender at 8, board at 15 (8 characters),
  // BID at 38, lifetime at 51, type at 61 and title at 78.
  EXPECT_EQ(idx.substr(0, 61), up + "<DL1ABC>ALL     ~      @WW    $" + bid + "# 30%" +
                                   std::string(store_deps::dezasc(2, 2)) +
                                   std::string(store_deps::dezasc(18, 3)) + "|");
  EXPECT_EQ(idx.substr(61, 17), "B!!!!!!!!!!!!!!!-");
  EXPECT_EQ(idx.substr(78, 10), "Test title");
  std::string ref;
  EXPECT_TRUE(bidnewfilename(bid.c_str(), nullptr, &ref));
  EXPECT_EQ(ref, "ALL/" + up);
  // The check list takes over the index record byte for byte.
  EXPECT_EQ(slurp("check.vel"), idx);
  // checknum.vel has two bytes per check-list record, low byte first, with the mail's number in
  // its board. The explicit length is needed because the literal would otherwise end at its first
  // zero byte.
  EXPECT_EQ(slurp("checknum.vel"), std::string("\1\0", 2));
  // The BID is reserved only while the mail comes in; once stored it is found through its
  // reference instead.
  EXPECT_FALSE(tmpbid_find(bid.c_str()));
}

TEST_F(SendTest, UserStoresPersonalMail) {
  script().lines = {"Hi Xaver\n", "Text nnnn\n"};
  // The type is left open with '?', and the P in the index record below shows that mbsend()
  // settles it from the addressee. The call is typed in lower case and stored in upper case.
  ASSERT_EQ(send("dl2xyz", '?', kFwdUser), 1);
  std::string idx = slurp("user/dl2xyz/list.vel");
  ASSERT_EQ(idx.size(), 128u);
  EXPECT_EQ(idx.substr(8, 16), "DL1ABC>DL2XYZ  ~");
  EXPECT_EQ(idx.substr(61, 1), "P");
  // Personal mail gets 999 in the lifetime field, not the 30 of the bulletin board.
  EXPECT_EQ(idx.substr(51, 3), "999");
  EXPECT_FALSE(platform::exists("check.vel"));  // personal mails stay off the check list
  auto names = dirsort("user/dl2xyz", false);
  ASSERT_EQ(names.size(), 1u);
  auto l = lines_of(slurp("user/dl2xyz/" + names[0]));
  EXPECT_EQ(l[5], "From: DL1ABC @ N0CALL.#LOCAL.USA.NOAM");
  EXPECT_EQ(l[6], "To:   DL2XYZ");
  EXPECT_EQ(l.back(), "Text ");  // the text before the marker, with its line end
  EXPECT_NE(screen().find("Xaver"), std::string::npos);
}

TEST_F(SendTest, UserAbortStoresNothing) {
  // The control character \x18 on a line of its own drops the mail, including the title and text
  // already entered.
  script().lines = {"Title\n", "some text\n", "\x18\n"};
  // The result is 1 although nothing is stored, so it cannot serve as proof of a stored mail; the
  // directory has to be checked.
  ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
  EXPECT_TRUE(dirsort("info/all", false).empty());
  EXPECT_NE(screen().find("Nothing stored.\n"), std::string::npos);
}

// A full disk refuses before the title and text are asked for, an empty one included, and
// tells a partner why by LATER alone (no "***" line, which would end the partner's session).
TEST_F(SendTest, FullDiskRefusesBeforeTheText) {
  platform::manual_disk disk;
  // The source is a local object handed over by address, so it has to be withdrawn again before
  // this test returns.
  platform::set_disk_source(&disk);
  for (uint64_t kb : {uint64_t(0), uint64_t(999)}) {
    SCOPED_TRACE(kb);
    disk.free_kb = kb;
    // Each refusal sets disable to 1, as checked at the end of the round. It is cleared here so
    // that the next round is refused for its measured space and not for the flag left over.
    cfg().disable = 0;
    screen().clear();
    script().lines = {"Title\n", "some text\n", "/EX\n"};
    EXPECT_EQ(send("ALL", 'B', kFwdUser), 0);
    EXPECT_NE(screen().find("No, disk is full\n"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("Title: "), std::string::npos) << screen();
    EXPECT_EQ(script().lines.size(), 3u);  // nothing of the mail was read
    EXPECT_EQ(cfg().disable, 1);
  }
  cfg().disable = 0;
  script().sent.clear();
  // The disk still reports the 999 KB of the last round, so the partner meets the same shortage as
  // the user.
  EXPECT_EQ(send("ALL < DL1ABC $PB9", 'B', kFwdPartner, "DB0AAA"), 0);
  ASSERT_EQ(script().sent.size(), 1u);
  EXPECT_EQ(script().sent[0], "LATER - DISK IS FULL");
  platform::set_disk_source(nullptr);
  EXPECT_TRUE(dirsort("info/all", false).empty());
}

// The CRC of a binary part is the AutoBIN CRC (CRCthp), not the FBB one.
TEST(AutobinCrc, IsCrcthp) {
  // Two zero bytes after "123456789" give 0x31C3, which is the CRC-16/XMODEM check value of the
  // nine digits alone. The first two cases together therefore tell the two ways of feeding the
  // register apart.
  struct {
    std::string in;
    uint16_t crc;
  } cases[] = {
      {"123456789", 0xBEEF}, {std::string("123456789\0\0", 11), 0x31C3}, {"abc", 0x1EE4}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    uint16_t v = 0;
    // Each result is the start value for the next byte, beginning with 0. The cast keeps a char
    // above 127 from arriving as a negative number.
    for (char ch : c.in) v = autobin_crc(v, uint8_t(ch));
    EXPECT_EQ(v, c.crc);
  }
}

// A binary part that would not fit is refused before a byte of it is read, on an empty disk
// as well.
TEST_F(SendTest, BinaryPartFindsNoRoomOnAnEmptyDisk) {
  platform::manual_disk disk;
  // Zero is the answer for every path without an entry of its own, so the mail finds room while
  // the binary part does not.
  disk.free_kb = 0;
  disk.free_by_path["info"] = 5000;  // room for the mail itself, with or without its directory
  disk.free_by_path["."] = 5000;
  platform::set_disk_source(&disk);
  // The header announces 100 bytes and exactly 100 are waiting. If all 100 are still there at the
  // end, the refusal came before the first read.
  script().lines = {"Title\n", "#BIN#100#|00000#$0#f.bin\n"};
  script().bytes.assign(100, 'x');
  send("ALL", 'B', kFwdUser);
  platform::set_disk_source(nullptr);
  EXPECT_NE(screen().find("#ABORT#"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("#OK#"), std::string::npos) << screen();
  EXPECT_EQ(script().bytes.size(), 100u);
}

// The cases run in order on one station and build on each other: the second is refused because the
// first stored PB1. Only the first has input, since the others must be answered before a title is
// read.
TEST_F(SendTest, PartnerGetsOkNoRejLater) {
  struct c_t {
    const char* line;
    std::vector<std::string> input;
    const char* answer;
  } cases[] = {
      {"ALL @ WW < DL1ABC $PB1",
       {"Title\n", "R:051224/1100z @:DB0AAA.#BAY.DEU.EU\n", "body\n", "\x1a\n"},
       "OK"},
      {"ALL @ WW < DL1ABC $PB1", {}, "NO - BID ALREADY RECEIVED"},
      {"ALL < DL1ABC $PB2", {}, "LATER - ALREADY RECEIVING BID"},
      {"X < DL1ABC $PB3", {}, "REJ - BOARD NOT WANTED"},
      {"ALL < DL1ABC $PB4", {}, "LATER - DISK IS FULL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    script().lines.assign(c.input.begin(), c.input.end());
    script().sent.clear();
    ++n;
    // Slot 0 holds PB2 for the length of this one call and is cleared right after it, so it cannot
    // disturb the later cases.
    if (n == 3) tmpbid_set(0, "PB2");  // another session is receiving it
    if (n == 4) cfg().createboard = 2;
    if (n == 5) cfg().disable = 1;
    send(c.line, 'B', kFwdStation == 0 ? 0 : kFwdPartner, "DB0AAA");
    if (n == 3) tmpbid_clear(0);
    ASSERT_FALSE(script().sent.empty());
    // Only the first line sent counts here; it is the answer to the send line.
    EXPECT_EQ(script().sent[0], c.answer);
  }
  auto names = dirsort("info/all", false);
  ASSERT_EQ(names.size(), 1u);
  auto l = lines_of(slurp("info/all/" + names[0]));
  // The partner the mail came from is noted after the ~ in the first line.
  EXPECT_EQ(l[0].substr(0, 21), "ALL < DL1ABC ~DB0AAA ");
  // The station puts its own R: line above the partner's, with the BID in it. The body follows
  // directly, without the From and To lines that a user's mail gets.
  EXPECT_EQ(l[4], "R:051224/1200z @:N0CALL.#LOCAL.USA.NOAM $:PB1");
  EXPECT_EQ(l[5], "R:051224/1100z @:DB0AAA.#BAY.DEU.EU");
  EXPECT_EQ(l[6], "body");
}

TEST_F(SendTest, PartnerLoopIsRejected) {
  // The R: line names this station's own address, so the mail has been here before and must not be
  // stored a second time.
  script().lines = {"Title\n", "R:051224/1100z @:N0CALL.#LOCAL.USA.NOAM [x]\n", "body\n", "\x1a"};
  send("ALL < DL1ABC $LOOP1", 'B', kFwdPartner, "DB0AAA");
  EXPECT_TRUE(dirsort("info/all", false).empty());
}

TEST_F(SendTest, BrokenIndexIsRebuiltConsistent) {
  script().lines = {"One\n", "a\n", "/EX\n"};
  send("ALL", 'B', kFwdUser);
  // Moves the clock on for the next mail; the reset drops the previous reading so that the new
  // time counts at once.
  clock_.wall += 8;
  time_reset_for_tests();
  script().lines = {"Two\n", "b\n", "/EX\n"};
  send("ALL", 'B', kFwdUser);
  // A crash in the middle of an append leaves a partial record.
  std::string idx = slurp("info/all/list.vel");
  ASSERT_EQ(idx.size(), 256u);
  // Two whole records and 50 stray bytes make 306, which is no multiple of 128. After the next
  // store the file must be exactly 3 * 128 = 384 bytes, with nothing left of the fragment.
  spit("info/all/list.vel", idx + idx.substr(0, 50));
  clock_.wall += 8;
  time_reset_for_tests();
  script().lines = {"Three\n", "c\n", "/EX\n"};
  send("ALL", 'B', kFwdUser);
  EXPECT_NE(screen().find("(3) stored"), std::string::npos) << screen();
  std::string now = slurp("info/all/list.vel");
  ASSERT_EQ(now.size(), 384u);
  auto names = dirsort("info/all", false);
  ASSERT_EQ(names.size(), 3u);
  // Record i must belong to the i-th file in name order, so a rebuild may neither swap nor repeat
  // entries.
  for (size_t i = 0; i < 3; ++i) {
    std::string up = names[i];
    for (auto& c : up) c = char(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(now.substr(i * 128, 7), up);
  }
  // And a missing index is rebuilt on the next open.
  platform::remove_file("info/all/list.vel");
  // Opening the board is enough to bring the index back from the three mail files; no new mail is
  // stored here.
  testing::run_kernel([&] {
    FILE* f = preparedir("ALL", false);
    ASSERT_NE(f, nullptr);
    s_fclose(f);
  });
  EXPECT_EQ(slurp("info/all/list.vel").size(), 384u);
}

TEST_F(SendTest, RestartInTheSameSecondKeepsTheFirstMail) {
  script().lines = {"Before\n", "first text\n", "/EX\n"};
  ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
  // Both resets throw away the name sequence held in memory. With the clock standing still the
  // next name would start where the first one did, so the file already on disk has to push it on.
  mailfile_reset();  // the station stops and starts again; the clock has not moved
  mailname_reset();
  script().lines = {"After\n", "second text\n", "/EX\n"};
  ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
  EXPECT_NE(screen().find("(2) stored"), std::string::npos) << screen();
  auto names = dirsort("info/all", false);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(lines_of(slurp("info/all/" + names[0]))[3], "Before");
  EXPECT_EQ(lines_of(slurp("info/all/" + names[1]))[3], "After");
  std::string idx = slurp("info/all/list.vel");
  ASSERT_EQ(idx.size(), 256u);
  EXPECT_NE(idx.substr(0, 7), idx.substr(128, 7));
}

// The other task opens the index first, waits, and adds a record only then. The store must take
// its position after that wait: the index has grown from 128 to 256 bytes by then, so the new mail
// is number 3 and its record starts at 256.
TEST_F(SendTest, AppendThatWaitsForAnotherKeepsItsMail) {
  script().lines = {"First\n", "a\n", "/EX\n"};
  ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
  const std::string first = slurp("info/all/list.vel");
  ASSERT_EQ(first.size(), 128u);
  // Another task holds the index for an append of its own while this mail is stored.
  script().lines = {"Second\n", "b\n", "/EX\n"};
  ASSERT_EQ(send("ALL", 'B', kFwdUser, "DL1ABC",
                 [&] {
                   // Held until the end of this function, so the wait and the write both happen
                   // while the sender is kept out.
                   guarded_file idx("info/all/list.vel", "sab");
                   wdelay(300);
                   fwrite(first.data(), 1, first.size(), idx.get());
                 }),
            1);
  EXPECT_NE(screen().find("(3) stored"), std::string::npos) << screen();
  auto names = dirsort("info/all", false);
  // The record added by the other task is a copy of the first one and has no file of its own,
  // hence two files against three records.
  ASSERT_EQ(names.size(), 2u);  // the mail's file stays
  std::string idx = slurp("info/all/list.vel");
  ASSERT_EQ(idx.size(), 384u);
  std::string up = names[1];
  for (auto& c : up) c = char(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(idx.substr(256, 7), up);
}

TEST_F(SendTest, CheckListKeepsEachMailsNumberInItsBoard) {
  // SetUp() has already read a tree with ALL alone, so it is dropped and read again to make TECH
  // known.
  spit("bulletin.vel", "all 30 1\ntech 30 1\n");
  boardtree_reset();
  readtree("info");
  // One clock second for all: each board's names start at the same first name.
  for (const char* board : {"ALL", "ALL", "TECH"}) {
    script().lines = {"Title\n", "text\n", "/EX\n"};
    ASSERT_EQ(send(board, 'B', kFwdUser), 1);
  }
  // Numbers 1 and 2 in ALL, then 1 in TECH: the count is kept per board, while the list itself
  // runs on in order of arrival.
  EXPECT_EQ(slurp("checknum.vel"), std::string("\1\0\2\0\1\0", 6));
  std::string check = slurp("check.vel");
  ASSERT_EQ(check.size(), 3u * 128);
  EXPECT_EQ(check.substr(0, 7), check.substr(256, 7));
  EXPECT_EQ(check.substr(15, 8), "ALL     ");
  EXPECT_EQ(check.substr(256 + 15, 8), "TECH    ");
  // A record is found by its board and name together.
  const std::string name = check.substr(0, 7);
  testing::run_kernel([&] {
    guarded_file c("check.vel", "srb");
    // check_find() returns the byte offset of the record: the third one starts at 2 * 128 = 256.
    // The board name matches in either case, and a name that exists only in ALL gives -1 for TECH.
    EXPECT_EQ(check_find(c.get(), name.c_str(), "TECH"), 256);
    EXPECT_EQ(check_find(c.get(), name.c_str(), "all"), 0);
    EXPECT_EQ(check_find(c.get(), check.substr(128, 7).c_str(), "TECH"), -1);
  });
}

TEST_F(SendTest, CheckListHealsACrashBetweenItsTwoFiles) {
  struct Case {
    const char* what;
    std::string check_tail;      // what the crash left behind the first mail's record
    std::string numbers_before;  // checknum.vel as the crash left it
    std::string numbers_after;   // checknum.vel after the next bulletin
  };
  // The number of whole records in check.vel decides where the next number goes. In the first case
  // one record faces two numbers, so the stray 7 is overwritten by 2. In the second, 128 + 50
  // bytes are cut back to 128. In the third, the missing first number is filled with 0 to keep the
  // second in its place.
  const Case cases[] = {
      {"number written, record not", "", std::string("\1\0\7\0", 4), std::string("\1\0\2\0", 4)},
      {"record cut short", std::string(50, 'x'), std::string("\1\0\2\0", 4),
       std::string("\1\0\2\0", 4)},
      {"number lost", "", "", std::string("\0\0\2\0", 4)},  // 0: unknown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("info/all");
    platform::remove_file("check.vel");
    platform::remove_file("checknum.vel");
    script().lines = {"First\n", "text\n", "/EX\n"};
    ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
    const std::string first = slurp("check.vel");
    ASSERT_EQ(slurp("checknum.vel"), std::string("\1\0", 2));
    spit("check.vel", first + c.check_tail);
    spit("checknum.vel", c.numbers_before);
    script().lines = {"Second\n", "text\n", "/EX\n"};
    ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
    const std::string check = slurp("check.vel");
    ASSERT_EQ(check.size(), 256u);
    EXPECT_EQ(check.substr(0, 128), first);
    EXPECT_EQ(check.substr(128, 128), slurp("info/all/list.vel").substr(128, 128));
    EXPECT_EQ(slurp("checknum.vel"), c.numbers_after);
  }
}

// A crash after a mail's text was complete but before its index record leaves a mail file
// that the first use of its board after the restart enters in full.
TEST_F(SendTest, InterruptedStoreIsEnteredAfterTheRestart) {
  struct Case {
    const char* what;
    const char* bid;          // of the interrupted mail
    const char* registered;   // its BID's reference before the restart: "L" itself, "A" the
                              // first mail, "" none
    bool listed;              // its check-list record was written before the crash
    bool lose_index;          // the index went too: nothing tells the mails apart
    bool list_first;          // the board is listed before the next store
    bool kept;                // the interrupted mail stays
    std::string check_order;  // the check list's titles
    std::string numbers;      // checknum.vel
  };
  // In the last case the index is rebuilt from the files, so the interrupted mail counts as number
  // 2 and Later as 3, but it enters neither the check list nor the BID references. In the case
  // before, its BID already belongs to the first mail, so the file is removed as a duplicate.
  const Case cases[] = {
      {"BID unknown, next store", "LEFTOVER1", "", false, false, false, true,
       "First,Interrupted,Later", std::string("\1\0\2\0\3\0", 6)},
      {"BID unknown, listing", "LEFTOVER2", "", false, false, true, true, "First,Interrupted,Later",
       std::string("\1\0\2\0\3\0", 6)},
      {"BID registered before the crash", "LEFTOVER3", "L", false, false, false, true,
       "First,Interrupted,Later", std::string("\1\0\2\0\3\0", 6)},
      {"check-list record written too", "LEFTOVER4", "L", true, false, false, true,
       "First,Interrupted,Later", std::string("\1\0\2\0\3\0", 6)},
      {"BID of another mail", "LEFTOVER5", "A", false, false, false, false, "First,Later",
       std::string("\1\0\2\0", 4)},
      {"index lost as well", "LEFTOVER6", "", false, true, false, true, "First,Later",
       std::string("\1\0\3\0", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("info/all");
    platform::remove_file("check.vel");
    platform::remove_file("checknum.vel");
    mailfile_reset();
    index_checks_reset();
    script().lines = {"First\n", "text\n", "/EX\n"};
    ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
    const std::string a = dirsort("info/all", false)[0];
    std::string upper_a = a, lower_l = a;
    for (auto& ch : upper_a) ch = char(toupper(static_cast<unsigned char>(ch)));
    // The two mails' names differ in the seventh character alone.
    lower_l.back() = '1';
    std::string l = upper_a.substr(0, 6) + "1";
    // The interrupted mail: a whole file under the next name, no record, no check entry.
    std::string text = slurp("info/all/" + a);
    const std::string line1 = lines_of(text)[0];
    // The BID is padded to its 12 columns so that the rest of the first line stays in place. The
    // counts there remain right, as the title is not part of them.
    text.replace(line1.find('$') + 1, 12, (std::string(c.bid) + "            ").substr(0, 12));
    text.replace(text.find("\r\nFirst\r\n"), 9, "\r\nInterrupted\r\n");
    spit("info/all/" + lower_l, text);
    if (*c.registered) bidrein(c.bid, ("ALL/" + (*c.registered == 'L' ? l : upper_a)).c_str());
    if (c.listed) {
      // Built from the first mail's record with the name and the 48-character title exchanged. The
      // 7 is a wrong number on purpose: the expected list has 2 in that place.
      std::string rec = slurp("check.vel").substr(0, 128);
      rec.replace(0, 7, l);
      rec.replace(78, 48, (std::string("Interrupted") + std::string(48, ' ')).substr(0, 48));
      spit("check.vel", slurp("check.vel") + rec);
      spit("checknum.vel", slurp("checknum.vel") + std::string("\7\0", 2));
    }
    if (c.lose_index) platform::remove_file("info/all/list.vel");
    // The restart.
    mailfile_reset();
    mailname_reset();
    index_checks_reset();
    if (c.list_first) {
      testing::run_kernel([&] {
        FILE* f = preparedir("ALL", false);
        ASSERT_NE(f, nullptr);
        s_fclose(f);
      });
    }
    script().lines = {"Later\n", "text\n", "/EX\n"};
    ASSERT_EQ(send("ALL", 'B', kFwdUser), 1);
    std::string idx = slurp("info/all/list.vel");
    ASSERT_EQ(idx.size(), (c.kept ? 3u : 2u) * 128);
    // Without the interrupted mail the second record is Later's, and it must carry another name.
    EXPECT_EQ(idx.substr(128, 7) == l, c.kept);
    EXPECT_EQ(platform::exists(("info/all/" + lower_l).c_str()), c.kept);
    std::string check = slurp("check.vel"), titles;
    for (size_t i = 0; i < check.size(); i += 128) {
      // The titles are single words padded with spaces, so cutting at the first space gives the
      // word.
      std::string t = check.substr(i + 78, 48);
      titles += (i ? "," : "") + t.substr(0, t.find(' '));
    }
    EXPECT_EQ(titles, c.check_order);
    EXPECT_EQ(slurp("checknum.vel"), c.numbers);
    std::string ref;
    const bool known = bidnewfilename(c.bid, nullptr, &ref);
    // A BID registered before the restart stays known even if its mail is dropped; otherwise only
    // entering the mail makes it known.
    EXPECT_EQ(known, (c.kept && !c.lose_index) || *c.registered);
    if (c.kept && !c.lose_index) {
      EXPECT_EQ(ref, "ALL/" + l);
    }
  }
}

TEST_F(SendTest, LifetimeRules) {
  struct c_t {
    int req, life, min;
    bool sysop;
    // The wish is raised to the minimum (5 becomes 7) and cut to the board's lifetime (50 becomes
    // 30), which a sysop may exceed. A wish of 0 means none and gives the board's 30; 10 lies
    // between the limits and stays.
    int want;
  } cases[] = {{5, 30, 7, false, 7},
               {50, 30, 7, false, 30},
               {50, 30, 7, true, 50},
               {0, 30, 7, false, 30},
               {10, 30, 7, false, 10}};
  for (const auto& c : cases) {
    mail_ctx_t& m = mctx();
    m.hdr.lifereq = int16_t(c.req);
    m.hdr.lifetime = int16_t(c.life);
    m.board.minlife = int16_t(c.min);
    msess().sysop = c.sysop;
    EXPECT_EQ(mail_lifetime(0), c.want);
  }
}

TEST_F(SendTest, FilterRunsWithArgumentVector) {
  // Static because the hook below captures nothing and can still reach it. It outlives the test,
  // so it is emptied before use.
  static std::vector<std::string> seen;
  seen.clear();
  store_hooks_t h = store_hooks();
  h.run_program = [](const char* const* argv) {
    for (int i = 0; argv[i]; ++i) seen.emplace_back(argv[i]);
    return 1;  // throw the mail away
  };
  set_store_hooks(h);
  spit("filter.sh", "#!/bin/sh\n");
  snprintf(cfg().m_filter, sizeof cfg().m_filter, "filter.sh");
  script().lines = {"T; rm -rf (x)\n", "a\n", "/EX\n"};
  send("ALL", 'B', kFwdUser);
  // Exactly two arguments arrive, the program and the path of the mail file. The title with its
  // shell characters is in neither of them.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "filter.sh");
  EXPECT_EQ(seen[1].substr(0, 9), "info/all/");
  EXPECT_TRUE(dirsort("info/all", false).empty());
}

}  // namespace
}  // namespace velmora
