// File transfer with the user: the shown name, the AutoBIN header both ways, names kept inside
// the home, and whole transfers through a link session on the kernel whose far side is a byte
// string, so that every byte value and every switch to binary mode can be checked.
#include "session/fileio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../session/session_harness.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "platform/fs.h"
#include "session/session.h"
#include "session/sysop_commands.h"
#include "support/kernel_harness.h"
#include "util/crc.h"

namespace velmora {
namespace {

using testing::read_file;
using testing::write_file;

// The far side of the link: what it sends, what it got, and the binary switches it saw.
struct wire_t {
  std::string in;
  size_t pos = 0;
  std::string out;
  std::vector<bool> modes;
  std::vector<size_t> switched_at;  // size of `out` at each switch
};
// The device hooks in run_wire capture nothing and reach their state through this static. It is
// reset when a run starts, so a finished run can still be examined.
wire_t& wire() {
  static wire_t w;
  return w;
}

// The AutoBIN header without its line end.
std::string header_line(long length, uint16_t crc, uint32_t dostime, const char* name) {
  std::string h = autobin_header(length, crc, dostime, name);
  if (!h.empty() && h.back() == '\n') h.pop_back();
  return h;
}

uint16_t crcthp(const std::string& bytes) {
  crcthp_t c;
  c.addbuf(bytes.data(), bytes.size());
  return c.value;
}

// Three rounds of 256 values plus four line-end bytes make 772 bytes. The rounds put 0xFF next to
// 0x00, and the tail would show a line end that was translated or trimmed.
std::string all_bytes() {
  std::string s;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) s += char(i);
  return s + "\r\n\n\r";
}

class FileIo : public testing::session_test {
 protected:
  // Runs `body` in a link session task while the far side sends `input`.
  void run_wire(const std::string& input, const std::function<void()>& body) {
    wire() = wire_t{};
    wire().in = input;
    testing::run_kernel([&] {
      session_services_install();
      output_devices_t dev;
      dev.link = [](int, int c) { wire().out += char(c); };
      dev.link_binary = [](int, bool on) {
        wire().modes.push_back(on);
        wire().switched_at.push_back(wire().out.size());
      };
      set_output_devices(dev);
      input_devices_t in;
      // Reads up to the next '\r', which is consumed but not stored; '\n' is ordinary data here.
      // Characters past `max` are consumed and dropped, and the closing zero can land at buf[max].
      // With "one\r\rtwo" the calls give "one", an empty line and "two".
      in.link_getline = [](int, char* buf, int max) {
        auto& w = wire();
        int n = 0;
        // An empty line and the end of the input both return 0; quit marks the end, so that a
        // waiting receiver can stop.
        if (w.pos >= w.in.size()) {
          cur_session()->quit = 1;
          buf[0] = 0;
          return 0;
        }
        while (w.pos < w.in.size()) {
          char c = w.in[w.pos++];
          if (c == '\r') break;
          if (n < max) buf[n++] = c;
        }
        buf[n] = 0;
        return n;
      };
      in.link_getc = [](int) {
        auto& w = wire();
        // The cast keeps 0xFF as 255 instead of a negative number. A returned 0 may be a real zero
        // byte, so the end of the input is told by quit.
        if (w.pos < w.in.size()) return int(static_cast<unsigned char>(w.in[w.pos++]));
        cur_session()->quit = 1;  // the far side is gone
        return 0;
      };
      in.link_peek = [](int) { return wire().pos < wire().in.size() ? 1 : 0; };
      set_input_devices(in);
      bool done = false;
      int tid = testing::fork_task(
          [&] {
            current().task->indev = current().task->outdev = kDevLink;
            body();
            done = true;
          },
          "Link", kForkSession, 1);
      // Each wait lets the session task run. The loop ends when the body is through, when the task
      // is gone without finishing, or after 20000 rounds, so a transfer still waiting for input
      // does not hold up the test forever.
      for (int rounds = 0; !done && rounds < 20000 && t_task(tid); ++rounds) wdelay(55);
      set_input_devices(input_devices_t{});
      set_output_devices(output_devices_t{});
    });
  }
  static int receive(fio_kind kind, const char* name) {
    fileio_t f = kind == fio_kind::binary ? fio_binary() : fio_text();
    (void)fio_setname(f, name);
    return fio_receive(f);
  }
};

// A long name is cut to 50 characters with '~' marking the cut, and the extension is kept if it
// fits: 56 b's plus ".txt" become 45 b's, '~' and ".txt". A 49-letter extension is dropped whole.
TEST(FioNames, ShortNameCases) {
  std::string base55(55, 'a');
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"file.bin", "file.bin"},
      {std::string(50, 'x'), std::string(50, 'x')},
      {std::string(56, 'b') + ".txt", std::string(45, 'b') + "~.txt"},
      {std::string(60, 'c'), std::string(49, 'c') + "~"},
      {base55 + "." + std::string(49, 'e'), std::string(49, 'a') + "~"},  // no room for the ext
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = fio_shortname(c.in.c_str());
    EXPECT_EQ(s, c.out);
    EXPECT_LE(s.size(), kFioShortName);
  }
}

// The length is required; CRC and time are optional and come back as false and 0 when absent.
// "|01234" is decimal 1234 in spite of its leading zero, and 65536 is refused because it does not
// fit 16 bits. Zero, negative and oversized lengths fail too.
TEST(FioHeader, ParseCases) {
  struct {
    const char* line;
    bool ok;
    long length;
    bool hascrc;
    uint16_t crc;
    bool hastime;
    uint32_t time;
  } cases[] = {
      {"#BIN#10#|01234#$5A8B1234#name.bin", true, 10, true, 1234, true, 0x5A8B1234},
      {"#BIN#775", true, 775, false, 0, false, 0},
      {"#BIN#5#$1F#x", true, 5, false, 0, true, 0x1F},
      {"#BIN#5#|65535", true, 5, true, 65535, false, 0},
      {"#BIN#5#|65536", false, 0, false, 0, false, 0},
      {"#BIN#0#|00000", false, 0, false, 0, false, 0},
      {"#BIN#", false, 0, false, 0, false, 0},
      {"#BIN#-5", false, 0, false, 0, false, 0},
      {"#BIN#99999999999", false, 0, false, 0, false, 0},
      {"#BIN#5#|x", false, 0, false, 0, false, 0},
      {"#bin#5", false, 0, false, 0, false, 0},
      {"BIN#5", false, 0, false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    autobin_head_t h;
    // A mark the parser does not produce itself, as it refuses negative lengths; a refused line
    // must leave it unchanged.
    h.length = -7;
    EXPECT_EQ(autobin_parse(c.line, h), c.ok);
    if (!c.ok) {
      EXPECT_EQ(h.length, -7);
      continue;
    }
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.hascrc, c.hascrc);
    EXPECT_EQ(h.crc, c.crc);
    EXPECT_EQ(h.hastime, c.hastime);
    EXPECT_EQ(h.dostime, c.time);
  }
  autobin_head_t h;
  ASSERT_TRUE(autobin_parse(header_line(10, 42, 0xABCDEF01, "a.bin"), h));
  EXPECT_EQ(header_line(10, 42, 0xABCDEF01, "a.bin"), "#BIN#10#|00042#$ABCDEF01#a.bin");
  EXPECT_EQ(h.crc, 42);
}

// A backslash separates folders just as a slash does, so both spellings of the climb out of "a"
// are refused. A tab in the name, a bare ".." and the empty name fail too, while a folder below
// the home is allowed.
TEST_F(FileIo, NamesOutsideTheHomeAreRefused) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"x.bin", true},        {"temp/x.bin", true}, {"../x.bin", false},
      {"/etc/passwd", false}, {"a/../../b", false}, {"a\\..\\..\\b", false},
      {"x\ty", false},        {"..", false},        {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fileio_t f = fio_binary();
    EXPECT_EQ(fio_setname(f, c.name), c.ok);
  }
}

TEST_F(FileIo, TenByteFileHeaderAndOffset) {
  write_file("ten.bin", "0123456789");
  // A fixed file time makes the header predictable. It is an even number of seconds because DOS
  // times count in steps of two, so decoding it below gives the same value back.
  ASSERT_EQ(platform::set_mtime("ten.bin", 1135425600), 0);
  fileio_t f = fio_binary();
  ASSERT_TRUE(fio_setname(f, "ten.bin"));
  EXPECT_TRUE(f.exists);
  EXPECT_EQ(f.size, 10);
  EXPECT_EQ(f.crc, crcthp("0123456789"));
  EXPECT_EQ(f.dostime, dos_filetime(1135425600));
  char want[80];
  snprintf(want, sizeof want, "#BIN#10#|%05u#$%08X#ten.bin", crcthp("0123456789"),
           dos_filetime(1135425600));
  EXPECT_EQ(header_line(f.size, f.crc, f.dostime, f.shortname.c_str()), want);
  // A new offset counts size and CRC again from there.
  fio_setoffset(f, 4);
  EXPECT_EQ(f.size, 6);
  EXPECT_EQ(f.crc, crcthp("456789"));
  EXPECT_EQ(dos_filetime_decode(f.dostime), 1135425600);
}

TEST_F(FileIo, BinaryUploadKeepsEveryByteValue) {
  const std::string data = all_bytes();
  std::string head =
      header_line(long(data.size()), crcthp(data), dos_filetime(1135425600), "up.bin");
  int ok = 0;
  // The line reader takes the header up to '\r', and the byte reader goes on with the first byte
  // of the data.
  run_wire(head + "\r" + data, [&] { ok = receive(fio_kind::binary, "up.bin"); });
  EXPECT_EQ(ok, 1) << wire().out;
  EXPECT_EQ(read_file("up.bin"), data);
  EXPECT_EQ(platform::file_mtime("up.bin"), 1135425600);
  // "#OK#" leaves in text mode, the bytes are read in binary mode, and the link goes back.
  ASSERT_EQ(wire().modes, (std::vector<bool>{true, false}));
  size_t ok_at = wire().out.find("#OK#\r");
  ASSERT_NE(ok_at, std::string::npos) << wire().out;
  // "#OK#\r" is 5 bytes long, so the whole answer must be out before the switch; other text may
  // still stand between them.
  EXPECT_LE(ok_at + 5, wire().switched_at[0]);
  EXPECT_NE(wire().out.find("BIN-RX OK ("), std::string::npos);
}

TEST_F(FileIo, BinaryUploadFaults) {
  const std::string data = "\x01\x02\n\r\xff";
  struct {
    const char* what;
    std::string input;
    const char* answer;
    bool stored;
  } cases[] = {
      {"crc differs", "#BIN#5#|00001\r" + data, "Checksum error", false},
      {"no crc", "#BIN#5\r" + data, "BIN-RX OK", true},
      {"not a header", "hello\r" + data, "Nothing received", false},
      {"cut short", "#BIN#50\r" + data, "Nothing received", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)platform::remove_file("part.bin");
    // The result of the receive is dropped; answer, target file and temp folder decide. A wrong
    // CRC stores nothing, a header without CRC is accepted unchecked, and 5 bytes of a promised 50
    // run into the end of the input.
    run_wire(c.input, [&] { (void)receive(fio_kind::binary, "part.bin"); });
    EXPECT_NE(wire().out.find(c.answer), std::string::npos) << wire().out;
    EXPECT_EQ(platform::exists("part.bin"), c.stored);
    std::vector<std::string> left;
    ASSERT_TRUE(platform::list_dir("temp", left));
    // left.front() is evaluated when the check fails, and then there is an entry.
    EXPECT_TRUE(left.empty()) << left.front();  // no temporary file stays behind
  }
}

TEST_F(FileIo, BinaryDownloadIsRaw) {
  const std::string data = all_bytes();
  write_file("down.bin", data);
  run_wire("", [] {
    fileio_t f = fio_binary();
    ASSERT_TRUE(fio_setname(f, "down.bin"));
    (void)fio_send(f);
  });
  const std::string& out = wire().out;
  size_t head_end = out.find('\r');
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(out.substr(0, head_end),
            header_line(long(data.size()), crcthp(data),
                        dos_filetime(vtime_t(platform::file_mtime("down.bin"))), "down.bin"));
  ASSERT_EQ(wire().modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(wire().switched_at[0], head_end + 1);
  EXPECT_EQ(out.substr(wire().switched_at[0], data.size()), data);
  // The link must go back to text mode directly after the last data byte, so that the report
  // behind it is sent as text.
  EXPECT_EQ(wire().switched_at[1], head_end + 1 + data.size());
  EXPECT_NE(out.find("BIN-TX OK (", wire().switched_at[1]), std::string::npos);
}

TEST_F(FileIo, TextUploadKeepsBlankLines) {
  struct {
    const char* what;
    std::string input;
    std::string stored;
  } cases[] = {
      {"ended by /ex", "one\r\r\rthree\r/ex\rnot this\r", "one\r\n\r\n\r\nthree\r\n"},
      {"ended by ctrl-z", "one\r\rtwo\x1a\r", "one\r\n\r\ntwo\r\n"},
      {"ctrl-z alone", "one\r\x1a\r", "one\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each line is stored with "\r\n". A line "/ex" ends the text and is not stored; ctrl-z ends
    // it too, but the characters before it on the line are kept. Ctrl-z alone adds no empty line.
    run_wire(c.input, [&] { (void)receive(fio_kind::text, "notes.txt"); });
    EXPECT_EQ(read_file("notes.txt"), c.stored) << wire().out;
    EXPECT_TRUE(wire().modes.empty());
  }
  (void)platform::remove_file("notes.txt");
  run_wire("/EX\r", [&] { (void)receive(fio_kind::text, "notes.txt"); });
  EXPECT_NE(wire().out.find("Nothing received"), std::string::npos);
  EXPECT_FALSE(platform::exists("notes.txt"));
}

TEST_F(FileIo, BeginAndTailOfAText) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + " of the text\n";
  write_file("long.txt", text);
  run_wire("", [] {
    fileio_t f = fio_text();
    ASSERT_TRUE(fio_setname(f, "long.txt"));
    fio_setlimit(f, kFioBeginLimit);
    (void)fio_send(f);
  });
  // The line that reaches the limit is sent whole. Searching from limit - 1 means that a '\n' as
  // the last byte within the limit ends the text there; otherwise it runs on to the next one.
  size_t cut = text.find('\n', kFioBeginLimit - 1) + 1;
  std::string want = text.substr(0, cut);
  for (char& c : want)
    if (c == '\n') c = '\r';
  EXPECT_EQ(wire().out, want);

  run_wire("", [] {
    fileio_t f = fio_text();
    ASSERT_TRUE(fio_setname(f, "long.txt"));
    fio_setlimit(f, -kFioBeginLimit);
    (void)fio_send(f);
  });
  // A negative limit counts from the end. The line this point falls in is skipped, since it may be
  // cut, and sending starts behind its '\n'.
  size_t from = text.find('\n', text.size() - kFioBeginLimit) + 1;
  want = text.substr(from);
  for (char& c : want)
    if (c == '\n') c = '\r';
  EXPECT_EQ(wire().out, want);
}

TEST_F(FileIo, SysopCommandsKeepToTheHome) {
  write_file("../outside.txt", "secret\n");
  // The input is a complete upload of 3 bytes, so WBIN would have something to store if it took
  // the path. The session has sysop rights and must still be refused.
  run_wire("#BIN#3\rabc", [] {
    cur_session()->sysop = 1;
    char line[] = "WBIN ../evil.bin";
    (void)sysopcmd(line);
    char rtext[] = "RTEXT ../outside.txt";
    (void)sysopcmd(rtext);
  });
  EXPECT_FALSE(platform::exists("../evil.bin"));
  EXPECT_EQ(wire().out.find("secret"), std::string::npos) << wire().out;
  EXPECT_NE(wire().out.find("not inside the home directory"), std::string::npos);
  (void)platform::remove_file("../outside.txt");
}

}  // namespace
}  // namespace velmora
