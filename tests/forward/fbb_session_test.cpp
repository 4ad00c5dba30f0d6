// The FBB session between two of our engines over in-memory pipes (every feature set, a link
// cut in the middle of a block and the resumption), and against scripted peers that send bad
// checksums, CRCs, offsets and sizes.
#include "forward/fbb_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "forward/fbb_fragment.h"
#include "forward/fbb_mem.h"
#include "forward/fbb_transfer.h"
#include "support/kernel_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fbbtest::mem_mailbox_t;
using fbbtest::mem_port_t;
using fbbtest::pipe_t;

// Drives whole forwarding sessions and checks what both mailboxes, the fragment directory and the
// traced lines hold afterwards. run() connects two engines through a pair of pipes in two kernel
// tasks, while scripted() feeds one engine bytes prepared in advance and returns what it wrote.
// blocks() and block_of() make valid streams and proposal blocks, which the tests then damage or
// combine with false announcements. Fragments on disk outlive a session, so resumption is tested
// by running a second pair of sides over the same directory.
fbb_features_t features(const std::string& s) {
  fbb_features_t f;
  f.compressed = s.find('B') != std::string::npos;
  f.b1 = s.find("B1") != std::string::npos;
  f.d = s.find('D') != std::string::npos;
  f.d1 = s.find("D1") != std::string::npos;
  return f;
}

// Gives n bytes of compressible words plus a final line end, so mail_text(5000, 3) is 5002 bytes
// long. The fixed seed makes each run use the same text.
std::string mail_text(size_t n, unsigned seed) {
  static const char* kWords[] = {"packet", "radio", "mailbox", "the", "forward", "node", "73"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 7];
    s += rng() % 9 == 0 ? "\r\n" : " ";
  }
  s.resize(n);
  return s + "\r\n";
}

// Random bytes barely compress, so the length on the link stays near n and a cut or an offset
// falls well inside the mail.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Holds the input of one end and the results that must outlive its port and link.
struct side_t {
  mem_mailbox_t mb;
  fbb_session_opts_t opts;
  fbb_session_stats_t stats;
  std::vector<std::string> lines;
  // Counted in bytes sent by this side; -1 leaves the link whole.
  long cut_after = -1;
  uint64_t bytes_out = 0;
};

class FbbSession : public testing::kernel_test {
 protected:
  void SetUp() override {
    kernel_test::SetUp();
    fs::create_directories("fwd/fbb");
  }

  // Both ends get the same features but name each other as partner. Fragments are filed under the
  // partner's name, so those that `b` receives are found under N0BBS.
  static void setup(side_t& a, side_t& b, const std::string& feats) {
    a.opts.transfer.features = b.opts.transfer.features = features(feats);
    a.opts.transfer.partner = "N1BBS";
    b.opts.transfer.partner = "N0BBS";
    a.opts.calling = true;
    b.opts.calling = false;
  }

  static void run_side(side_t& s, pipe_t& in, pipe_t& out) {
    mem_port_t port(in, out);
    // Must be set before the session starts, since the port counts from its first byte.
    port.cut_after(s.cut_after);
    fbb_link_t link(port);
    s.stats = fbb_fwdmachine(link, s.mb, s.opts);
    s.lines = port.lines;
    s.bytes_out = link.bytes_out();
    // Closing the pipes lets a peer that still waits for input stop at once instead of idling
    // through all its rounds. Bytes already in the pipe can still be read.
    port.cut();
  }

  // `a` calls `b`; both run to their end.
  void run(side_t& a, side_t& b) {
    // Each pipe is named by its direction: `a` writes `ab` and reads `ba`, and `b` has them the
    // other way round.
    pipe_t ab, ba;
    testing::run_kernel([&] {
      // The forked task refers to this flag, to the pipes and to `b`, so the first task must not
      // return before the flag is set.
      bool done = false;
      testing::fork_task(
          [&] {
            run_side(b, ab, ba);
            done = true;
          },
          "called");
      run_side(a, ba, ab);
      while (!done) wdelay(0);
    });
  }

  // One side against bytes prepared in advance; what it wrote comes back.
  std::string scripted(side_t& s, const std::string& script) {
    pipe_t in, out;
    in.bytes.assign(script.begin(), script.end());
    in.closed = false;
    testing::run_kernel([&] {
      mem_port_t port(in, out);
      // No other task will add bytes once the script has been read, so a short idle limit ends the
      // session quickly with a read of -1.
      port.idle_rounds = 50;
      fbb_link_t link(port);
      s.stats = fbb_fwdmachine(link, s.mb, s.opts);
      s.lines = port.lines;
    });
    return std::string(out.bytes.begin(), out.bytes.end());
  }

  // The block stream our sender makes for a mail.
  std::string blocks(const fbb_transfer_ctx_t& ctx, const fbb_mail_text_t& m, uint32_t off = 0) {
    pipe_t in, out;
    testing::run_kernel([&] {
      mem_port_t port(in, out);
      fbb_link_t link(port);
      std::string error;
      EXPECT_TRUE(fbb_tx_onemail(link, ctx, m, off, error));
    });
    return std::string(out.bytes.begin(), out.bytes.end());
  }
};

// Compares whole lines, including the direction letter that the port puts in front: "RFS -+" is an
// answer received, "S..." a line sent.
bool has_line(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

TEST_F(FbbSession, BatchesBothWaysForEveryFeatureSet) {
  for (const char* feats : {"", "B", "B1", "B1D1", "BD", "B1D"}) {
    SCOPED_TRACE(feats);
    side_t a, b;
    setup(a, b, feats);
    bool binary = std::string(feats).find('B') != std::string::npos;
    // Seven mails do not fit in one block, as six proposals are already refused, so the sides must
    // take turns more than once.
    for (int i = 0; i < 7; ++i) {
      // Arbitrary bytes, with 0xFF and 0x1A at the end, go only through the sets with B; the empty
      // set gets plain words instead.
      std::string text =
          binary && i == 3 ? noise(3000, i) + "\xff\x1a\xff\r\n" : mail_text(200 + i * 900, i);
      a.mb.add(std::to_string(100 + i) + "_N0BBS", "title " + std::to_string(i), text);
    }
    for (int i = 0; i < 3; ++i) {
      b.mb.add(std::to_string(200 + i) + "_N1BBS", "back " + std::to_string(i),
               mail_text(500, 9 + i));
    }
    run(a, b);
    ASSERT_EQ(b.mb.stored.size(), 7u);
    ASSERT_EQ(a.mb.stored.size(), 3u);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(b.mb.stored[i].text.text, a.mb.outgoing[i].text.text) << i;
      EXPECT_EQ(b.mb.stored[i].text.title, a.mb.outgoing[i].text.title);
      EXPECT_EQ(a.mb.settled[a.mb.outgoing[i].proposal.bid], '+');
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.mb.stored[i].text.text, b.mb.outgoing[i].text.text);
    EXPECT_TRUE(a.stats.clean);
    EXPECT_TRUE(b.stats.clean);
    // Collecting a mail locks it, and only settling or releasing unlocks it, so an empty set shows
    // that no offer was forgotten.
    EXPECT_TRUE(a.mb.locked.empty());
    // A completely received mail must leave no fragment behind, or a later session could try to
    // resume it.
    EXPECT_TRUE(fs::is_empty("fwd/fbb"));
  }
}

TEST_F(FbbSession, KnownBidIsRefusedAndSettledAsRefused) {
  side_t a, b;
  setup(a, b, "B1");
  a.mb.add("1_N0BBS", "one", mail_text(300, 1));
  a.mb.add("2_N0BBS", "two", mail_text(300, 2));
  b.mb.known.insert("1_N0BBS");
  run(a, b);
  EXPECT_EQ(a.mb.settled["1_N0BBS"], '-');
  EXPECT_EQ(a.mb.settled["2_N0BBS"], '+');
  ASSERT_EQ(b.mb.stored.size(), 1u);
  // The answers stand in the order of the proposals: the known BID gets the minus, the new one the
  // plus.
  EXPECT_TRUE(has_line(a.lines, "RFS -+"));
}

TEST_F(FbbSession, LinkCutInABlockIsResumedAtTheNextProposal) {
  std::string text = noise(30000, 5);
  side_t a, b;
  setup(a, b, "B1");
  a.mb.add("7_N0BBS", "resumed", text);
  // The 30000 random bytes stay far above 15000 on the link, so the cut falls inside the mail's
  // blocks and not in the proposal.
  a.cut_after = 15000;
  run(a, b);
  EXPECT_TRUE(b.mb.stored.empty());
  EXPECT_EQ(a.mb.released, std::vector<std::string>{"7_N0BBS"});  // stays queued
  std::string frag = fbb_fragment_name("N0BBS", 1);
  ASSERT_TRUE(fs::exists(frag));
  auto size = fs::file_size(frag);
  EXPECT_GT(size, 10000u);

  // Both sides are new, and only the fragment on disk carries over from the first session.
  side_t a2, b2;
  setup(a2, b2, "B1");
  a2.mb.add("7_N0BBS", "resumed", text);
  run(a2, b2);
  ASSERT_EQ(b2.mb.stored.size(), 1u);
  EXPECT_EQ(b2.mb.stored[0].text.text, text);
  // The resume offset drops 127 header bytes and the last 1024 bytes: a file of 14000 bytes would
  // be answered with !12849.
  std::string want = "RFS !" + std::to_string(size - 1151);
  EXPECT_TRUE(has_line(a2.lines, want)) << want;
  // The fragment is larger than 10000 bytes, so the offset lies above 8849 and at least that much
  // is spared.
  EXPECT_LT(a2.bytes_out, 30000u - 8000u);  // the stored part did not travel again
  EXPECT_FALSE(fs::exists(frag));
  // A resumed mail is settled with the code of its answer, not with a plus.
  EXPECT_EQ(a2.mb.settled["7_N0BBS"], '!');
}

TEST_F(FbbSession, AnswerLineSendsAcceptedMailsFromTheirOffsets) {
  side_t a;
  a.opts.transfer.features = features("B1");
  a.opts.transfer.partner = "N1BBS";
  a.opts.calling = true;
  for (int i = 0; i < 4; ++i) a.mb.add(std::to_string(i) + "_N0BBS", "t", noise(5000, i));
  // One answer line covers all four proposals; the FQ after it opens the partner's turn, at which
  // the batch is settled.
  std::string out = scripted(a, "FS +-=!1200\rFQ\r");
  EXPECT_EQ(a.mb.settled["0_N0BBS"], '+');
  EXPECT_EQ(a.mb.settled["1_N0BBS"], '-');
  EXPECT_EQ(a.mb.settled["2_N0BBS"], '=');
  EXPECT_EQ(a.mb.settled["3_N0BBS"], '!');
  // The block header holds the title, a zero byte, the offset right-aligned in six characters and
  // another zero byte. That makes 1 + 1 + 6 + 1 = 9 bytes, and the length is given because the
  // zeros would otherwise end the string.
  EXPECT_NE(out.find(std::string("t\0     0\0", 9)), std::string::npos);
  EXPECT_NE(out.find(std::string("t\0  1200\0", 9)), std::string::npos);
  // Mails 0 and 3 went out. The one resumed at 1200 still reports its full 5000 text bytes below.
  EXPECT_EQ(a.stats.sent, 2);
  // Only the mails that went out count for the partner's mail count and route quality.
  EXPECT_EQ(a.mb.sent_bytes, (std::map<std::string, long>{{"0_N0BBS", 5000}, {"3_N0BBS", 5000}}));
}

TEST_F(FbbSession, PartnersFinalFFIsAnsweredWithFQAtOnce) {
  side_t a;
  a.opts.transfer.features = features("B1");
  a.opts.transfer.partner = "N1BBS";
  a.opts.calling = true;
  std::string out = scripted(a, "FF\r");
  // With an empty mailbox the caller opens with FF; the partner's FF then means neither side has
  // mail, so FQ follows without another round.
  EXPECT_EQ(out, "FF\rFQ\r");
  EXPECT_TRUE(a.stats.clean);
}

TEST_F(FbbSession, ErasedMailEndsTheBatchWithAnError) {
  side_t a;
  a.opts.transfer.features = features("B1");
  a.opts.transfer.partner = "N1BBS";
  a.opts.calling = true;
  a.mb.add("1_N0BBS", "t", mail_text(100, 1));
  // The number is the mail's index in `outgoing`. The mail is still offered, and its loss shows
  // only when it is loaded after the partner's plus.
  a.mb.erased.insert(0);
  std::string out = scripted(a, "FS +\r");
  EXPECT_NE(out.find("*** msg is erased\r*** FBB forwarding error\r"), std::string::npos);
  EXPECT_EQ(a.mb.released, std::vector<std::string>{"1_N0BBS"});
}

// The sender settles its batch when the receiver's next turn begins; a mail the receiver
// could not store must not be settled as sent: the receiver ends the session instead, and
// the whole batch stays queued for the next one.
TEST_F(FbbSession, MailThatCannotBeStoredEndsTheSessionAndStaysQueued) {
  for (const char* feats : {"", "B1"}) {
    SCOPED_TRACE(feats);
    side_t a, b;
    setup(a, b, feats);
    for (int i = 0; i < 3; ++i) a.mb.add(std::to_string(i) + "_N0BBS", "t", mail_text(800, i));
    b.mb.store_fails.insert("1_N0BBS");
    run(a, b);
    // Mail 0 was stored before mail 1 failed, and mail 2 is no longer taken.
    ASSERT_EQ(b.mb.stored.size(), 1u);
    EXPECT_EQ(b.stats.received, 1);
    // Even mail 0 stays unsettled, because the sender never saw the turn that would confirm the
    // batch.
    EXPECT_TRUE(a.mb.settled.empty());
    EXPECT_EQ(a.mb.released, (std::vector<std::string>{"0_N0BBS", "1_N0BBS", "2_N0BBS"}));
    EXPECT_TRUE(has_line(b.lines, "S*** mail not stored"));
    EXPECT_FALSE(a.stats.clean);
    EXPECT_FALSE(b.stats.clean);
    // A reservation left behind would make the next session answer = for that BID and put the mail
    // off again.
    EXPECT_TRUE(b.mb.reserved.empty());

    // Storing works again: the next session delivers the rest, the stored one is refused.
    side_t a2, b2;
    setup(a2, b2, feats);
    a2.mb.outgoing = a.mb.outgoing;
    // Carrying over the known BIDs is what gets mail 0 refused the second time, so it is not
    // stored twice.
    b2.mb.known = b.mb.known;
    run(a2, b2);
    ASSERT_EQ(b2.mb.stored.size(), 2u);
    EXPECT_EQ(b2.mb.stored[0].text.text, a.mb.outgoing[1].text.text);
    EXPECT_EQ(a2.mb.settled["0_N0BBS"], '-');
    EXPECT_EQ(a2.mb.settled["1_N0BBS"], '+');
    EXPECT_EQ(a2.mb.settled["2_N0BBS"], '+');
    EXPECT_TRUE(a2.stats.clean);
  }
}

// A received block of proposals: its lines and their closing line.
std::string block_of(const std::vector<std::string>& lines, bool d, const char* closing = nullptr) {
  // `d` selects the CRC instead of the sum, as the session does for its proposals. A given
  // `closing` replaces the correct line, which lets a case send a wrong or incomplete one.
  fbb_block_check_t c(d);
  std::string s;
  for (const auto& l : lines) {
    c.add_line(l);
    s += l + "\r";
  }
  return s + (closing ? closing : c.closing_line()) + "\r";
}

TEST_F(FbbSession, ReceivingSideAgainstBrokenPeers) {
  const std::string text = mail_text(5000, 3);
  const std::string prop = "FA P N1CALL N0BBS N0ABC 55_N1BBS " + std::to_string(text.size());
  struct kase {
    const char* name;
    const char* feats;
    std::string proposal;  // the block of proposals
    int flip_at;           // byte of the block stream to change, counted from its end if < 0
    int flip_by;
    const char* reply;  // the line our side must send
    bool stored;
    bool fragment_kept;
  };
  // Each case breaks one thing and names the line our side must send. In the last one the proposal
  // announces 100 bytes but the mail has 5002. Only the bad block CRC leaves a fragment to resume
  // from; the errors found at the end of the file discard it.
  std::vector<kase> cases = {
      {"good", "B1", block_of({prop}, false), 0, 0, "FS +\rFF\r", true, false},
      {"bad proposal checksum", "B1", block_of({prop}, false, "F> 00"), 0, 0, "FS", false, false},
      {"bad end checksum", "B1", block_of({prop}, false), -1, 1, "*** file checksum error\r", false,
       false},
      {"bad file crc", "B1", block_of({prop}, false), 0, 0, "*** CRCfbb of file invalid\r", false,
       false},
      {"bad block crc", "B1D1", block_of({prop}, true), 0, 0, "*** block CRCfbb error\r", false,
       true},
      {"crc missing", "B1D1", block_of({prop}, true, "F>"), 0, 0, "*** CRC missing\r", false,
       false},
      {"six proposals", "B1", block_of({prop, prop, prop, prop, prop, prop}, false), 0, 0,
       "*** too many lines in proposal\r", false, false},
      {"empty block", "B1", "F> 00\r", 0, 0, "*** empty proposal\r", false, false},
      {"smaller than proposed", "B1", block_of({"FA P N1CALL N0BBS N0ABC 55_N1BBS 100"}, false), 0,
       0, "*** mail larger than proposed\r", false, false},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same BID and partner, so the fragment that one case keeps would otherwise
    // be resumed by the next.
    fs::remove_all("fwd/fbb");
    fs::create_directories("fwd/fbb");
    side_t s;
    s.opts.transfer.features = features(c.feats);
    s.opts.transfer.partner = "N1BBS";
    std::string stream = blocks(s.opts.transfer, {"hello", text});
    std::string name = c.name;
    // The stream opens with a type byte and a length byte, then the title and offset. For "hello"
    // the length is 5 + 1 + 6 + 1 = 13, so the first data block starts at 15 and its contents at
    // 17.
    size_t first = 2 + static_cast<uint8_t>(stream[1]);  // the first data block
    if (c.flip_at < 0) stream[stream.size() + c.flip_at] += static_cast<char>(c.flip_by);
    if (name == "bad file crc") {
      stream[first + 2] += 1;  // the file CRC, the end sum mended so only the CRC is wrong
      // Taking 1 off the last byte balances the 1 added above, so the sum modulo 256 still comes
      // out right and the CRC check is reached.
      stream.back() -= 1;
    }
    // Changes a byte inside the first data block, so the block's own CRC fails before the end of
    // the file is reached.
    if (name == "bad block crc") stream[first + 10] ^= 0x40;
    std::string out = scripted(s, c.proposal + stream + "FQ\r");
    if (name == "bad proposal checksum") {
      EXPECT_NE(out.find("*** proposal checksum error\r"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.reply), std::string::npos) << out;
    }
    EXPECT_EQ(s.mb.stored.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(s.mb.stored[0].text.text, text);
    }
    EXPECT_EQ(fs::exists(fbb_fragment_name("N1BBS", 1)), c.fragment_kept);
    // However the session ends, the BID must be free again, or the mail could not be accepted
    // later.
    EXPECT_TRUE(s.mb.reserved.empty());
  }
}

TEST_F(FbbSession, OffsetTextOfElevenCharactersIsRefused) {
  side_t s;
  s.opts.transfer.features = features("B1");
  s.opts.transfer.partner = "N1BBS";
  std::string script = block_of({"FA P N1CALL N0BBS N0ABC 55_N1BBS 100"}, false);
  // Eleven zeros have the value 0, which would be a valid offset, so it is the length of the text
  // that is refused.
  std::string head = std::string("t\0", 2) + "00000000000" + std::string(1, '\0');
  script += "\x01" + std::string(1, static_cast<char>(head.size())) + head;
  std::string out = scripted(s, script);
  EXPECT_NE(out.find("*** offset too long\r"), std::string::npos) << out;
}

TEST_F(FbbSession, OffsetBeyondWhatWeAskedIsRefused) {
  side_t s;
  s.opts.transfer.features = features("B1");
  s.opts.transfer.partner = "N1BBS";
  std::string text = noise(5000, 3);
  std::string script = block_of({"FA P N1CALL N0BBS N0ABC 55_N1BBS 5000"}, false);
  // No fragment exists, so our side answers with a plus and expects offset 0, while this stream
  // starts at 1000.
  script += blocks(s.opts.transfer, {"t", text}, 1000);
  std::string out = scripted(s, script);
  EXPECT_NE(out.find("*** Offset > filesize\r"), std::string::npos) << out;
}

TEST_F(FbbSession, SameBidBeingReceivedElsewhereIsAnsweredLater) {
  side_t s;
  s.opts.transfer.features = features("B1");
  s.opts.transfer.partner = "N1BBS";
  // Stands for another session that is receiving the same BID; the mailbox then answers = and no
  // mail follows.
  s.mb.reserved.insert("55_N1BBS");
  std::string out = scripted(s, block_of({"FA P N1CALL N0BBS N0ABC 55_N1BBS 100"}, false) + "FQ\r");
  EXPECT_EQ(out.substr(0, 5), "FS =\r");
}

}  // namespace
}  // namespace velmora
