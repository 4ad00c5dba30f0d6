// AutoBIN and text uploads read from the session's input: a complete upload replaces the
// target, a short one, a wrong checksum or a first line without the header leaves it alone.
#include "session/file_transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "session/session.h"
#include "session_harness.h"
#include "support/kernel_harness.h"
#include "util/crc.h"

namespace velmora {
namespace {

class FileTransfer : public testing::session_test {
 protected:
  // Runs `receive` in a session whose input is `input`; its result.
  int upload(const std::string& input, int (*receive)(const char*)) {
    testing::write_file("upload.in", input);
    // Neither 0 nor 1, the results expected below, so a receiver that never returned cannot pass
    // for one that did.
    int result = -1;
    testing::run_kernel([&] {
      session_services_install();
      testing::fork_task(
          [&] {
            session_t* s = cur_session();
            // The session reads its input from this file instead of a terminal, and its output is
            // discarded.
            s->infile = s_fopen("upload.in", "lrb");
            current().task->indev = kDevFile;
            current().task->outdev = kDevNone;
            result = receive("target.bin");
            // The pointer is tested again because the receiver may have closed the file and
            // cleared it.
            if (cur_session()->infile) s_fclose(cur_session()->infile);
            cur_session()->infile = nullptr;
          },
          "up", kForkSession);
      // Forking only starts the task. The wait lets it finish before the result is read and before
      // the locals it holds by reference go away.
      wdelay(100);
    });
    return result;
  }
};

uint16_t thp(const std::string& bytes) {
  crcthp_t c;
  c.addbuf(bytes.data(), bytes.size());
  return c.value;
}

TEST_F(FileTransfer, BinaryUploads) {
  // The data holds a zero byte, so its length is given explicitly. The literal is split because c
  // and d are hex digits and would otherwise be read as part of the escape before them.
  const std::string data(
      "ab\xff\x00"
      "cd",
      6);
  const std::string good_crc = std::to_string(thp(data));
  // The header carries the size, an optional checksum after the bar, a hex field after the dollar
  // sign and the name. An empty line before it is accepted. The fourth case announces 9 bytes but
  // supplies 6.
  struct {
    std::string input;
    int result;
    bool stored;
  } cases[] = {
      {"#BIN#6#|" + good_crc + "#$5A2B6C3D#t.bin\n" + data, 1, true},
      {"\n#BIN#6#$5A2B6C3D#t.bin\n" + data, 1, true},  // no checksum given
      {"#BIN#6#|1#$5A2B6C3D#t.bin\n" + data, 0, false},
      {"#BIN#9#|" + good_crc + "#t.bin\n" + data, 0, false},  // the input ends early
      {"hello\n" + data, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    // Restored for every case, since a successful upload replaces it and would hide whether a
    // later failure left it alone.
    testing::write_file("target.bin", "old");
    EXPECT_EQ(upload(c.input, fio_receive_binary), c.result);
    EXPECT_EQ(testing::read_file("target.bin"), c.stored ? data : std::string("old"));
  }
}

// Line ends are stored as CR LF. Text before a Ctrl-Z is kept as a full line and the rest is
// dropped. An upload that ends before its first line leaves the old file.
TEST_F(FileTransfer, TextUploadEndsAtExOrCtrlZ) {
  struct {
    std::string input;
    std::string stored;
  } cases[] = {
      {"one\ntwo\n/ex\nthree\n", "one\r\ntwo\r\n"},
      {"one\nhalf\x1aignored\nthree\n", "one\r\nhalf\r\n"},
      {"/EX\n", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    testing::write_file("target.bin", "old");
    upload(c.input, fio_receive_text);
    EXPECT_EQ(testing::read_file("target.bin"), c.stored);
  }
}

TEST(FileTransferNames, HeaderAndShortName) {
  EXPECT_EQ(autobin_header(10, 123, 0x5A2B6C3D, "a.txt"), "#BIN#10#|00123#$5A2B6C3D#a.txt\n");
  EXPECT_EQ(fio_shortname("dir/short.txt"), "short.txt");
  const std::string longname = std::string(56, 'n') + ".txt";
  // Short names hold at most 50 characters without the directory. A longer one keeps its
  // extension: 45 letters, the tilde and .txt make 50. Without an extension, 49 letters and the
  // tilde do.
  EXPECT_EQ(fio_shortname(("x/" + longname).c_str()), std::string(45, 'n') + "~.txt");
  EXPECT_EQ(fio_shortname(std::string(60, 'm').c_str()), std::string(49, 'm') + "~");
}

}  // namespace
}  // namespace velmora
