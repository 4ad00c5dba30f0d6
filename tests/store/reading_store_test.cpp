// Listing lines, check lines, read-by marks, reply titles, locks and reject words as tables;
// then a board on disk that a user lists, reads, replies to and erases, with the index, the
// mail file lines 2 and 3 and the check list checked after each step.
#define READING_SUPPORT_DEFINE
#include "db/bid_db.h"
#include "session/change.h"
#include "session/check_list.h"
#include "session/listing.h"
#include "session/read.h"
#include "session/reading_boards.h"
#include "session/reading_support.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"

namespace velmora {
namespace {

using testing_support::reading_home;

// An index record laid out field by field.
std::string make_record(const std::string& name, const std::string& from, const std::string& to,
                        const std::string& at, const std::string& bid, int lifetime, int lines,
                        uint32_t size, const std::string& flags, const std::string& title,
                        char erase = '>', bool read = false) {
  char buf[200];
  snprintf(buf, sizeof buf, "%-7s<%-6s%c%-8s~%-6s@%-6s$%-12s#%3d%%", name.c_str(), from.c_str(),
           erase, to.c_str(), "", at.c_str(), bid.c_str(), lifetime);
  std::string r = buf;
  r += std::string(dezasc(lines, 2));
  r += std::string(dezasc(int32_t(sizepack(size)), 3));
  r += "|" + (flags + std::string(16, '!')).substr(0, 16) + "-";
  r += (title + std::string(48, ' ')).substr(0, 48);
  r += "\r\n";
  if (read) r[22] = 'R';
  return r;
}

uint32_t letters(const char* l) {
  uint32_t o = 0;
  for (; *l; ++l) o |= optbit(*l);
  return o;
}

TEST(Listing, LineByLetter) {
  reading_home home;
  std::string name(time2fname(clock_now() - 86400 * 2));
  std::string rec = make_record(name, "QX0ABC", "ALL", "WW", "123QX0ABC", 30, 12, 1500000, "B!!!!!",
                                "Hello world");
  index_t r;
  ASSERT_TRUE(index_decode_listed(rec.data(), false, r));
  struct {
    const char* opts;
    bool pop3;
    const char* expect;
  } cases[] = {
      {"", false, "   7\n"},
      {"A", false, "   7 QX0ABC\n"},
      {"E", false, "   7 > ALL\n"},
      {"Z", false, "   7   12\n"},
      {"B", false, "   7  1464k\n"},
      {"B", true, "   7 1499136\n"},
      {"I", false, "   7 $123QX0ABC\n"},
      {"L", false, "   7 #28\n"},
      {"M", false, "   7 @WW\n"},
      {"F", false, "   7        @\n"},
      {"FM", false, "   7        @WW\n"},
      {"P", false, "   7 B!!!!!\n"},
      {"W", false, "   7 Hello world\n"},
      {"K", false, "   7\n"},
      {"KX", false, "   7\n"},
      {"AEW", false, "   7 QX0ABC > ALL      Hello world\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts);
    listctx_t lc;
    lc.options = letters(c.opts);
    lc.pop3 = c.pop3;
    EXPECT_EQ(listline_text(7, r, lc), c.expect);
  }
  listctx_t lc;
  lc.options = letters("D");
  std::string d = listline_text(7, r, lc);
  EXPECT_EQ(d, std::string("   7 ") + format_time(r.created, 0) + "\n");
  lc.options = letters("DY");
  EXPECT_EQ(listline_text(7, r, lc), std::string("   7 ") + format_time(r.created, 1) + "\n");
  lc.options = letters("T");
  EXPECT_EQ(listline_text(7, r, lc),
            std::string("   7 ") + std::string(format_time(r.created, 3)).substr(0, 5) + "\n");
}

TEST(Listing, StatusCharacterLastWins) {
  index_t r;
  EXPECT_EQ(list_status(r, false), ' ');
  EXPECT_EQ(list_status(r, true), ')');
  r.read = true;
  EXPECT_EQ(list_status(r, true), 'R');
  r.replied = '1';
  EXPECT_EQ(list_status(r, true), 'r');
  r.hold = 'X';
  EXPECT_EQ(list_status(r, true), 'H');
  r.erasemark = 'E';
  EXPECT_EQ(list_status(r, true), 'E');
}

TEST(Listing, ReaderLocks) {
  std::string own = make_record("A000001", "QX0ME", "QX0BOB", "", "", 30, 1, 10, "P", "t");
  std::string other = make_record("A000002", "QX0XY", "QX0BOB", "", "", 30, 1, 10, "P", "t");
  std::string read =
      make_record("A000003", "QX0XY", "QX0BOB", "", "", 30, 1, 10, "P", "t", '>', true);
  struct {
    int lock;
    bool sysop;
    bool own, other, read;
  } cases[] = {
      {0, false, true, true, true},
      {1, false, true, false, true},
      {2, false, true, false, false},
      {2, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    lockctx_t l{c.lock, "QX0ME", c.sysop};
    EXPECT_EQ(lock_allows(l, own.data()), c.own);
    EXPECT_EQ(lock_allows(l, other.data()), c.other);
    EXPECT_EQ(lock_allows(l, read.data()), c.read);
  }
}

TEST(Listing, RejectWords) {
  std::string rec = make_record("A000001", "QX0BAD", "ALL", "WW", "", 30, 1, 10, "B", "t");
  std::string good = make_record("A000002", "QX0OK", "ALL", "EU", "", 30, 1, 10, "B", "t");
  struct {
    const char* reject;
    bool bad, ok;
  } cases[] = {
      {"", false, false},
      {" QX0BAD ", false, false},  // without '<' or '@' nothing is
                                   // hidden
      {" <QX0BAD ", true, false},
      {" @WW ", true, false},
      {" -<QX0BAD ", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reject);
    EXPECT_EQ(reject_hides(c.reject, rec.data()), c.bad);
    EXPECT_EQ(reject_hides(c.reject, good.data()), c.ok);
  }
  EXPECT_TRUE(reject_hides_board(" <X TECH ", "SOFT/TECH"));
  EXPECT_TRUE(reject_hides_board(" <X SOFT ", "SOFT/TECH"));
  EXPECT_FALSE(reject_hides_board(" <X SOFT ", "ALL"));
}

TEST(Read, ReadByMatchesWholeCalls) {
  struct {
    const char* line;
    const char* call;
    bool has;
  } cases[] = {
      {"QX0ABC ......", "QX0AB", false}, {"QX0AB .......", "QX0ABC", false},
      {"XQX0AB ......", "QX0AB", false}, {"QX0ABC QX0AB .......", "QX0AB", true},
      {"QX0AB .......", "QX0AB", true},  {"..............", "QX0AB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(readby_has(c.line, c.call), c.has);
  }
  char line[] = "QX0ABC ....................";
  EXPECT_TRUE(readby_mark(line, "QX0AB"));
  EXPECT_STREQ(line, "QX0ABC QX0AB ..............");
  EXPECT_FALSE(readby_mark(line, "QX0AB"));
  char full[] = "QX0ABC ...";
  EXPECT_FALSE(readby_mark(full, "QX0XYZ"));
}

TEST(Read, ReplyTitles) {
  struct {
    const char* old;
    const char* now;
  } cases[] = {
      {"Meeting", "Re: Meeting"},
      {"Re: Meeting", "Re^2: Meeting"},
      {"Re^2: Meeting", "Re^3: Meeting"},
      {"RE^1000x", "Re: RE^1000x"},
      {"re:x", "Re^2:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old);
    EXPECT_EQ(reply_title(c.old), c.now);
  }
}

TEST(CheckList, BoardNumberEndsInColumn21) {
  index_t r;
  strcpy(r.from, "QX0ABC");
  r.type = 'B';
  struct {
    unsigned number;
    const char* board;
    bool x;
  } cases[] = {
      {3, "ALL", false},          {12, "TECH", false}, {999, "ALL", false},
      {12345, "ABCDEFGH", false}, {3, "ALL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    std::string line = checkline_text(1, r, c.board, c.number, c.x ? optbit('X') : 0, 0);
    std::string text = line.substr(6);
    std::string num = std::to_string(c.number);
    size_t at = text.find(num + " ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(at + num.size(), c.x ? 23u : 21u) << line;  // column of the last digit
  }
  r.type = 'P';
  EXPECT_EQ(checkline_text(1, r, "ALL", 3, 0, 0), "");
}

// A station with two boards, mails on disk and their indexes.
class Station : public ::testing::Test {
 protected:
  reading_home home;
  std::vector<std::string> names;

  void SetUp() override {
    user_t& u = home.login("QX0ME");
    for (int g : {0, 1, 2, 3}) u.opts[size_t(g)] = letters("ADEKLMWYZ");
    for (int g : {4, 5}) u.opts[size_t(g)] = letters("ADEMW");
    home.session().user = u;
    home.config().eraselog = 0xFF;
    home.config().userlife = 30;
    vtime_t base = clock_now() - 86400 * 5 - 7200;
    std::string index, check;
    for (int i = 0; i < 10; ++i) {
      std::string name(time2fname(base + i * 600));
      names.push_back(name);
      std::string from = i == 4 ? "QX0ME" : "QX0OT";
      std::string title = "Mail " + std::to_string(i + 1);
      index += make_record(name, from, "ALL", "WW", "B" + std::to_string(i) + "QX0OT", 30, 2, 40,
                           "B", title);
      std::string line1 = "ALL < " + from + " @WW" + std::string(37, ' ') + " $B" +
                          std::to_string(i) + "QX0OT" + std::string(4, ' ') + " #030 030 %" +
                          std::string(dezasc(2, 2)) + std::string(dezasc(40, 3)) + " =" +
                          std::string(dezasc(0, 3)) + " |B!!!!!!!!!!!!!!! ";
      std::string mail = line1 + "\r\n" + "QX0PA " + std::string(162, '.') + "\r\n" +
                         std::string(252, '.') + "\r\n" + title + "\r\n" +
                         "R:260101/1200z @:QX0OT.#A.B\r\n" + "From: " + from + "\r\n\r\n" +
                         "Body of " + title + "\r\n";
      std::string lower = name;
      for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
      home.write("info/all/" + lower, mail);
    }
    home.write("info/all/list.vel", index);
    home.write("check.vel", index);
    std::string nums;
    for (int i = 1; i <= 10; ++i) nums += std::string{char(i), 0};
    home.write("checknum.vel", nums);
    home.write("info/tech/list.vel", "");
    // The board table is built from the directories, as at a start without bulletin.vel.
    boardtree_reset();
    readtree("info");
  }
  std::string mail(int i) {
    std::string lower = names[size_t(i)];
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    return home.read("info/all/" + lower);
  }
  std::string index() { return home.read("info/all/list.vel"); }
  void run(void (*fn)(char*, int), const char* args, int number) {
    char buf[kCommandWork + 1];
    snprintf(buf, sizeof buf, "%s", args);
    home.session().abort = 0;
    fn(buf, number);
  }
  // Line n (from 1) of a mail file.
  static std::string line_of(const std::string& m, int n) {
    size_t pos = 0;
    for (int i = 1; i < n; ++i) pos = m.find("\r\n", pos) + 2;
    return m.substr(pos, m.find("\r\n", pos) - pos);
  }
};

TEST_F(Station, DirRangesAndForms) {
  struct {
    const char* args;
    std::vector<int> shown;
    bool msg51;
  } cases[] = {
      {"ALL 3-5", {3, 4, 5}, false}, {"ALL -2", {9, 10}, false},
      {"ALL 50", {10}, true},        {"ALL", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
      {"ALL < Mail 7", {7}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    home.take();
    run(listing_command, c.args, kCmdDir);
    std::string out = home.take();
    for (int i = 1; i <= 10; ++i) {
      std::string needle = "Mail " + std::to_string(i) + "\n";
      bool want = std::find(c.shown.begin(), c.shown.end(), i) != c.shown.end();
      EXPECT_EQ(out.find(needle) != std::string::npos, want) << i << "\n" << out;
    }
    EXPECT_EQ(out.find("Nothing in that range") != std::string::npos, c.msg51);
  }
  home.take();
  run(listing_command, "TECH", kCmdDir);
  EXPECT_NE(home.take().find("TECH: no mails."), std::string::npos);
  run(listing_command, "NOSUCH", kCmdDir);
  EXPECT_NE(home.take().find("Board NOSUCH not found."), std::string::npos);
}

TEST_F(Station, ReadReplyEraseSession) {
  // Reading marks the reader once and leaves the index of a bulletin board alone.
  run(read_command, "ALL 3", kCmdRead);
  std::string out = home.take();
  EXPECT_NE(out.find("Body of Mail 3"), std::string::npos) << out;
  EXPECT_EQ(line_of(mail(2), 3).substr(0, 6), "QX0ME ");
  EXPECT_EQ(line_of(mail(2), 3).size(), 252u);
  run(read_command, "ALL 3", kCmdRead);
  EXPECT_EQ(line_of(mail(2), 3).find("QX0ME", 1), std::string::npos);
  EXPECT_EQ(home.session().lastreadnum, 3);

  // A reply goes to the sender with the next title.
  static std::string sent;
  set_reply_sender([](const char* line) { sent = line; });
  run(change_command, "", kCmdReply);
  EXPECT_EQ(sent, "QX0OT #030 Re: Mail 3");

  // Erasing someone else's bulletin is refused; one's own is marked everywhere.
  run(change_command, "ALL 3", kCmdErase);
  EXPECT_NE(home.take().find("Not allowed"), std::string::npos);
  EXPECT_EQ(index()[2 * 128 + 14], '>');
  run(change_command, "ALL 5", kCmdErase);
  EXPECT_NE(home.take().find("One mail erased."), std::string::npos);
  EXPECT_EQ(index()[4 * 128 + 14], 'E');
  EXPECT_EQ(index()[4 * 128 + 66], 'E');
  EXPECT_EQ(line_of(mail(4), 2).substr(0, 3), "*E.");
  EXPECT_EQ(line_of(mail(4), 2).size(), 168u);
  EXPECT_EQ(home.read("check.vel")[4 * 128 + 14], 'E');
  EXPECT_NE(home.read("trace/eraselog.vel").find("QX0ME: #E  QX0ME>ALL"), std::string::npos);

  // The erased mail is gone from DIR and READ, back after UNERASE.
  run(listing_command, "ALL", kCmdDir);
  EXPECT_EQ(home.take().find("Mail 5\n"), std::string::npos);
  run(change_command, "ALL 5", kCmdUnerase);
  EXPECT_EQ(index()[4 * 128 + 14], '>');
  EXPECT_EQ(home.read("check.vel")[4 * 128 + 14], '>');
  home.take();
  run(listing_command, "ALL", kCmdDir);
  std::string after = home.take();
  EXPECT_NE(after.find("Mail 5\n"), std::string::npos) << after;

  // A new lifetime counts from today: five days old plus ten.
  run(change_command, "ALL 5 # 10", kCmdSetlifetime);
  EXPECT_EQ(index().substr(4 * 128 + 51, 3), "015");
  EXPECT_EQ(home.read("check.vel").substr(4 * 128 + 51, 3), "015");
  EXPECT_NE(line_of(mail(4), 1).find("#030 015"), std::string::npos) << line_of(mail(4), 1);
}

TEST_F(Station, CheckListsNewestFirst) {
  home.session().rangefirst = 1;
  home.session().rangelast = -1;
  home.session().options = optbit('W');
  mbcheck("", 0);
  std::string out = home.take();
  size_t p10 = out.find("Mail 10"), p1 = out.find("Mail 1\n");
  ASSERT_NE(p10, std::string::npos) << out;
  ASSERT_NE(p1, std::string::npos);
  EXPECT_LT(p10, p1);
  EXPECT_NE(out.find("    1 QX0OT  > ALL       10 Mail 10"), std::string::npos) << out;
  // A missing number file makes CHECK refuse.
  std::filesystem::remove(home.dir() + "/checknum.vel");
  mbcheck("", 0);
  EXPECT_NE(home.take().find("busy or being rebuilt"), std::string::npos);
}

// The pattern of CHECK: the next word, a quoted text, or the rest after "<".
TEST_F(Station, CheckPatternForms) {
  struct row_t {
    const char* args;
    std::vector<int> shown;
  } rows[] = {
      {"\"Mail 7\"", {7}},
      {"< QX0ME", {5}},
      {"3-4", {7, 8}},  // the third and fourth newest
      {"< nothing", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    home.take();
    run(check_command, r.args, kCmdCheck);
    std::string out = home.take();
    for (int i = 1; i <= 10; ++i) {
      std::string needle = "Mail " + std::to_string(i) + "\n";
      bool want = std::find(r.shown.begin(), r.shown.end(), i) != r.shown.end();
      EXPECT_EQ(out.find(needle) != std::string::npos, want) << i << "\n" << out;
    }
  }
}

// The rebuild merges the board indexes and gives each entry its number in its board.
TEST_F(Station, MakecheckRebuildsBothFiles) {
  std::filesystem::remove(home.dir() + "/check.vel");
  std::filesystem::remove(home.dir() + "/checknum.vel");
  checknumbers("test");  // the repair path: no list at all
  std::string check = home.read("check.vel");
  EXPECT_EQ(check, index());
  std::string nums = home.read("checknum.vel");
  ASSERT_EQ(nums.size(), 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(int(nums[size_t(i) * 2]), i + 1);
  EXPECT_FALSE(testlock("sendlock"));
}

TEST(Change, RmemptydirTmpBoardBelowInfoOnly) {
  reading_home home;
  home.login("QX0ME", true);
  home.write("info/tmp/xyz/list.vel", "");
  boardtree_reset();
  readtree("info");
  auto has_board = [](const char* path) {
    for (int i = 0; i < boardcount(); ++i)
      if (strcmp(board_at(i)->path, path) == 0) return true;
    return false;
  };
  ASSERT_TRUE(has_board("TMP/XYZ"));
  EXPECT_EQ(rmemptydir("info/tmp/xyz"), 1);
  EXPECT_FALSE(std::filesystem::exists(home.dir() + "/info/tmp/xyz"));
  EXPECT_FALSE(has_board("TMP/XYZ"));
  EXPECT_TRUE(has_board("TMP"));
  home.write("info/all/tmp/list.vel", "");
  home.write("info/all/tmpx/a/list.vel", "");
  EXPECT_EQ(rmemptydir("info/all/tmp"), 0);
  home.write("info/tmp/abc/a000001", "mail");
  EXPECT_EQ(rmemptydir("info/tmp/abc"), 0);
  EXPECT_TRUE(std::filesystem::exists(home.dir() + "/info/tmp/abc"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

std::string lower_name(std::string n) {
  for (char& c : n) c = char(tolower(static_cast<unsigned char>(c)));
  return n;
}

// TRANSFER of bulletins: the move keeps name, BID and text, the check list names the new
// board and the source is erased with T; a name that exists in the target is never reused.
TEST_F(Station, TransferMovesBulletinsWithoutReusingNames) {
  bidinit();
  home.config().disable = 0;
  home.session().sysop = 1;
  std::string squatter = "info/tech/" + lower_name(names[3]);
  struct row_t {
    int number;
    bool renamed;
  } rows[] = {{5, false}, {4, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    // A file under the name of mail 4 appears in the target once the board is in use (the
    // first use after a start enters or clears what is in the directory).
    if (r.renamed) home.write(squatter, "not a mail of this board\r\n");
    std::string args = "ALL " + std::to_string(r.number) + " > TECH";
    run(change_command, args.c_str(), kCmdTransfer);
    std::string out = home.take();
    EXPECT_NE(out.find("One mail transferred."), std::string::npos) << out;
    std::string src = names[size_t(r.number - 1)];
    std::string tech = home.read("info/tech/list.vel");
    ASSERT_GE(tech.size(), 128u) << out;
    std::string rec = tech.substr(tech.size() - 128, 128);
    std::string copyname = rec.substr(0, 7);
    EXPECT_EQ(copyname != src, r.renamed) << copyname;
    std::string bid = "B" + std::to_string(r.number - 1) + "QX0OT";
    EXPECT_EQ(rec.substr(38, bid.size()), bid);
    std::string copy = home.read("info/tech/" + lower_name(copyname));
    // The text from line 5 on is the source's; the header line names the old destination.
    EXPECT_EQ(line_of(copy, 5), "R:260101/1200z @:QX0OT.#A.B");
    EXPECT_EQ(line_of(copy, 1).substr(0, 4), "ALL ");
    EXPECT_EQ(index()[size_t(r.number - 1) * 128 + 14], 'T');
    std::string file;
    ASSERT_TRUE(bidnewfilename(bid.c_str(), nullptr, &file));
    EXPECT_EQ(file, "TECH/" + copyname);
  }
  // The moved bulletin's check-list record names TECH; the renamed one has a new record and
  // its old one is marked erased.
  std::string check = home.read("check.vel");
  EXPECT_EQ(check.substr(4 * 128 + 15, 8), "TECH    ");
  EXPECT_EQ(check[3 * 128 + 14], 'T');
  EXPECT_EQ(check.size(), 11u * 128);
  EXPECT_EQ(home.read(squatter), "not a mail of this board\r\n");
  // A bulletin transferred away is not transferred again.
  run(change_command, "ALL 5 > TECH", kCmdTransfer);
  EXPECT_EQ(home.read("info/tech/list.vel").size(), 2u * 128);
  run(change_command, "ALL 1 > NOSUCH", kCmdTransfer);
  EXPECT_NE(home.take().find("NOSUCH"), std::string::npos);
}

// CP of a personal mail by its addressee: a new name and BID, the CP title, the sender and
// addressee lines kept as X-Originally, an X-MID as X-Old-MID; the source stays.
TEST_F(Station, CopyOfPersonalMailGetsNewHead) {
  bidinit();
  home.config().disable = 0;
  std::string name(time2fname(clock_now() - 3600));
  std::string line1 = "QX0ME < QX0OT @" + std::string(39, ' ') + " $P1QX0OT      #030 030 %" +
                      std::string(dezasc(3, 2)) + std::string(dezasc(60, 3)) + " =" +
                      std::string(dezasc(0, 3)) + " |P!!!!!!!!!!!!!!! ";
  std::string mail = line1 + "\r\n" + std::string(168, '.') + "\r\n" + std::string(252, '.') +
                     "\r\nSecret\r\nR:260101/1200z @:QX0OT.#A.B\r\nFrom: QX0OT\r\nTo:   QX0ME\r\n" +
                     "X-MID: P1QX0OT\r\n\r\nThe text\r\n";
  home.write("user/qx0me/" + lower_name(name), mail);
  run(change_command, "QX0ME 1 > QX0XY", kCmdTransfer);
  std::string out = home.take();
  EXPECT_NE(out.find("One mail transferred."), std::string::npos) << out;
  std::string idx = home.read("user/qx0xy/list.vel");
  ASSERT_EQ(idx.size(), 128u) << out;
  std::string copyname = idx.substr(0, 7);
  EXPECT_NE(copyname, name);
  EXPECT_NE(idx.substr(38, 8), "P1QX0OT ");
  std::string copy = home.read("user/qx0xy/" + lower_name(copyname));
  EXPECT_EQ(line_of(copy, 4), "CP QX0ME: Secret");
  EXPECT_EQ(line_of(copy, 1).substr(0, 8), "QX0XY < ");
  EXPECT_NE(copy.find("\r\nX-Originally From: QX0OT\r\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("\r\nX-Originally To:   QX0ME\r\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("\r\nX-Old-MID: P1QX0OT\r\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("\r\nX-Transfer: "), std::string::npos) << copy;
  EXPECT_NE(copy.find("\r\n\r\nThe text\r\n"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("R:260101/1200z @:QX0OT"), std::string::npos) << copy;
  // The source mail stays as it was.
  EXPECT_EQ(home.read("user/qx0me/" + lower_name(name)).substr(0, 20), mail.substr(0, 20));
  EXPECT_EQ(home.read("user/qx0me/list.vel")[14], '>');
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The DIR sub-commands that need no forward queue yet.
TEST_F(Station, DirSubcommandsWithoutForwarding) {
  home.write("boardinf.vel", "ALL     general mails\r\nTECH    technical talk\r\n");
  struct row_t {
    const char* args;
    const char* shown;
    const char* hidden;
  } rows[] = {
      {"HEADERS tech", "TECH    technical talk\n", "general"},
      {"HEADERS", "ALL     general mails\nTECH    technical talk\n", "Syntax"},
      {"OUTSTANDING QX0NOP", "Syntax: DIR OUTSTANDING <adjacent bbs call>\n", "Mail"},
      {"OUTSTANDING U", "", "Syntax"},
      {"PATH", "Forward partners and destinations:\n", "Mail"},
      {"DESTINATIONS", "Forward partners and destinations:\n", "Mail"},
      // A and L list the calls of the user database, not the mail boxes.
      {"USERS A", "Directory of all known user-calls:\n", "Mail for:"},
      {"USERS L", "Directory of all locally known user-calls:\n", "Mail for:"},
      {"USERS", "Mail for:", "user-calls"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    home.take();
    run(listing_command, r.args, kCmdDir);
    std::string out = home.take();
    EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    EXPECT_EQ(out.find(r.hidden), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// FORWARD writes the new address into the header line's @ field and the index record in
// place; without a route nothing changes.
TEST_F(Station, ForwardReaddressesInPlace) {
  static int routes = 0;
  store_hooks_t h;
  h.route = [](header_t&, char* fl, size_t n) {
    snprintf(fl, n, "QX0NB");
    return routes;
  };
  set_store_hooks(h);
  struct row_t {
    int route;
    const char* answer;
    const char* at_index;
  } rows[] = {{0, "No route to QX0BOX.#NRW.DEU.EU is known.", "WW    "},
              {1, "One mail readdressed.", "QX0BOX"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.route);
    routes = r.route;
    std::string before = mail(4);
    run(change_command, "ALL 5 @ QX0BOX.#NRW.DEU.EU", kCmdForward);
    std::string out = home.take();
    EXPECT_NE(out.find(r.answer), std::string::npos) << out;
    EXPECT_EQ(index().substr(4 * 128 + 31, 6), r.at_index);
    std::string after = mail(4);
    EXPECT_EQ(after.size(), before.size());
    if (r.route) {
      EXPECT_NE(line_of(after, 1).find(" @QX0BOX.#NRW.DEU.EU "), std::string::npos)
          << line_of(after, 1);
      EXPECT_EQ(after.substr(line_of(after, 1).size()), before.substr(line_of(before, 1).size()));
    } else {
      EXPECT_EQ(after, before);
    }
  }
  set_store_hooks(store_hooks_t{});
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A board named by its first letters is completed for CD, DIR, LIST and READ as for SEND;
// letters that fit two boards are refused with message 169 and change nothing.
TEST_F(Station, BoardNamesCompleteForCdDirListRead) {
  home.write("info/test/list.vel", "");
  std::filesystem::remove(home.dir() + "/bulletin.vel");
  boardtree_reset();
  readtree("info");
  struct row_t {
    void (*fn)(char*, int);
    int number;
    const char* args;
    const char* curboard;  // after the command ("" = unchanged)
    const char* shown;
  } rows[] = {
      {listing_command, kCmdDir, "TEC", "TECH", "TECH: no mails."},
      {listing_command, kCmdList, "tec", "TECH", "TECH: no mails."},
      {listing_command, kCmdDir, "AL 3-3", "ALL", "Mail 3\n"},
      {read_command, kCmdRead, "AL 2", "ALL", "Body of Mail 2"},
      {listing_command, kCmdDir, "TE", "", "fits several boards"},
      {read_command, kCmdRead, "TE 1", "", "fits several boards"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    snprintf(home.session().curboard, sizeof home.session().curboard, "X");
    home.take();
    run(r.fn, r.args, r.number);
    std::string out = home.take();
    EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    EXPECT_STREQ(home.session().curboard, r.curboard[0] ? r.curboard : "X");
  }
}

// Reading an empty mail box says that it holds no mails, as its listing does.
TEST_F(Station, ReadingAnEmptyMailBoxSaysSo) {
  for (const char* args : {"", "1", "QX0ME 1"}) {
    SCOPED_TRACE(args);
    snprintf(home.session().curboard, sizeof home.session().curboard, "QX0ME");
    home.take();
    run(read_command, args, kCmdRead);
    EXPECT_NE(home.take().find("QX0ME @ ???: no mails.\n"), std::string::npos);
  }
}

// A REPLY that finds no mail it may answer (here: its own mail, erased) says so.
// A listing stopped by the user before its first line does not claim the board is empty.
TEST_F(Station, StoppedListingDoesNotSayNoMails) {
  home.take();
  home.session().abort = 1;
  char args[] = "ALL";
  listing_command(args, kCmdDir);
  EXPECT_EQ(home.take().find("no mails"), std::string::npos);
}

// The tree of DIR BOARDS: a user sees no TMP and no one-letter boards, nor the sub-boards of
// a hidden main board; a sysop sees them all.
TEST_F(Station, DirBoardsTreeHidesForUsers) {
  home.write("bulletin.vel", "all 30 1\nw 30 1\n abc 30 1\ntech 30 1\n linux 30 1\n");
  boardtree_reset();
  readtree("info");
  struct row_t {
    bool sysop;
    const char* tree;
  } rows[] = {
      {false, "Boards:\nALL     \nTECH     / LINUX\n"},
      {true, "Boards:\nALL     \nTECH     / LINUX\nW        / ABC\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sysop);
    home.session().sysop = r.sysop;
    home.take();
    run(listing_command, "BOARDS", kCmdDir);
    EXPECT_EQ(home.take(), r.tree);
  }
}

TEST_F(Station, DirHeadersWithoutBoardinfSaysSo) {
  home.take();
  run(listing_command, "HEADERS", kCmdDir);
  EXPECT_EQ(home.take(), "File boardinf.vel cannot be opened.\n");
}

TEST_F(Station, ReplyToAnErasedMailSaysNothingFound) {
  run(read_command, "ALL 5", kCmdRead);
  run(change_command, "", kCmdErase);
  home.take();
  run(change_command, "", kCmdReply);
  EXPECT_EQ(home.take(), "Nothing found.\n");
}

TEST_F(Station, CdChangesTheCurrentBoard) {
  home.write("info/test/list.vel", "");
  std::filesystem::remove(home.dir() + "/bulletin.vel");
  boardtree_reset();
  readtree("info");
  struct row_t {
    const char* arg;
    const char* curboard;  // "" = unchanged
    const char* shown;
  } rows[] = {
      {"ALL", "ALL", ""},
      {"tec", "TECH", ""},
      {"", "QX0ME", ""},       // without a name: the user's own mail box
      {"QX0OT", "QX0OT", ""},  // a call sign names a mail box
      {"TE", "", "That board name fits several boards"},
      {"NOSUCH", "", "Board or mail box NOSUCH not found.\n"},
      {"ALL/X", "", "Board or mail box ALL/X not found.\n"},
      {"T", "", "Board or mail box T not found.\n"},  // one letter: for sysops only
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.arg);
    snprintf(home.session().curboard, sizeof home.session().curboard, "X");
    home.take();
    change_board(r.arg);
    std::string out = home.take();
    if (r.shown[0]) {
      EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_STREQ(home.session().curboard, r.curboard[0] ? r.curboard : "X");
  }
}

}  // namespace
}  // namespace velmora
