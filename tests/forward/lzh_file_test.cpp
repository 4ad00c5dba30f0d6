// The file coder around the stream coder: files, start offset, sink, limits, the "huffman" lock
// between two tasks, and the clean-up when a coding task is killed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "forward/lzh.h"
#include "kernel/files.h"
#include "kernel/kernel_internal.h"
#include "kernel/task.h"
#include "kernel/watchdog.h"
#include "util/crc.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using bytes_t = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up in
// the comparison that follows.
bytes_t read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return bytes_t(std::istreambuf_iterator<char>(f), {});
}

// An existing file is replaced. The stream closes on return, so the coder finds the complete data.
void write_file(const fs::path& p, const bytes_t& d) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

bytes_t corpus(const char* name) {
  return read_file(fs::path(VELMORA_SOURCE_DIR) / "tests/data/lzh" / name);
}

// Joins 500-byte pieces from random places of the sample text and cuts the excess: for n = 1200,
// three pieces make 1500 bytes, of which 1200 stay. The fixed seed gives the same text on every
// run. The sample must be longer than 500 bytes, or the range for `at` would be wrong.
bytes_t big_text(size_t n) {
  bytes_t base = corpus("text_70000.txt"), out;
  std::mt19937 rng(4);
  while (out.size() < n) {
    size_t at = rng() % (base.size() - 500);
    out.insert(out.end(), base.begin() + long(at), base.begin() + long(at + 500));
  }
  out.resize(n);
  return out;
}

class LzhFile : public testing::Test {
 protected:
  void SetUp() override {
    // Unique per test and per run: ctest runs the tests as parallel processes.
    dir_ =
        fs::temp_directory_path() /
        (std::string("lzhfile_") + testing::UnitTest::GetInstance()->current_test_info()->name() +
         "_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(LzhFile, RoundTripWithSinksAndAFragmentHeader) {
  bytes_t text = corpus("mail_en.txt");
  write_file(path("mail"), text);

  // The sink given to lzh_create sees what the coder puts out: the compressed bytes here, the
  // expanded text in the second half of the test.
  crcfbb_t code_crc;
  lzh_t lz;
  ASSERT_EQ(lzh_create(&lz, &code_crc), &lz);
  ASSERT_EQ(lz.error, 0);
  ASSERT_EQ(lzh_compress(&lz, path("mail").c_str(), path("code").c_str()), 0);
  bytes_t code = read_file(path("code"));
  EXPECT_EQ(lz.textsize, text.size());
  EXPECT_EQ(lz.codesize, code.size());
  crcfbb_t expect;
  expect.addbuf(code.data(), code.size());
  EXPECT_EQ(code_crc.value, expect.value);
  // The object lives on this function's stack, hence false; it is created anew below with another
  // sink.
  lzh_destroy(&lz, false);

  // The compressed data behind a 127-byte fragment header.
  bytes_t fragment(127, 'h');
  fragment.insert(fragment.end(), code.begin(), code.end());
  write_file(path("fragment"), fragment);
  crcthp_t text_crc;
  ASSERT_EQ(lzh_create(&lz, &text_crc), &lz);
  // The offset 127 makes expansion start right behind the header, so none of the 'h' bytes may
  // reach the decoder.
  ASSERT_EQ(lzh_expand(&lz, path("fragment").c_str(), path("back").c_str(), 127), 0);
  EXPECT_EQ(read_file(path("back")), text);
  crcthp_t expect_text;
  expect_text.addbuf(text.data(), text.size());
  EXPECT_EQ(text_crc.value, expect_text.value);
  lzh_destroy(&lz, false);
  // Both create and destroy pairs are complete by now, so no lock may be left over.
  EXPECT_EQ(testlock("huffman"), 0);
}

TEST_F(LzhFile, FailuresReturnOne) {
  write_file(path("empty"), {});
  bytes_t too_long = {0x01, 0x2D, 0x31, 0x01, 0, 0, 0, 0};  // 80000001
  write_file(path("too_long"), too_long);
  bytes_t stream;
  // One good stream serves several cases: its first half is the cut input, and the whole is used
  // with a start offset far past its end and with an output path in a directory that does not
  // exist.
  ASSERT_EQ(lzh_compress_buffer(corpus("mail_de.txt"), stream), lzh_result::ok);
  write_file(path("cut"), bytes_t(stream.begin(), stream.begin() + long(stream.size() / 2)));
  write_file(path("good"), stream);

  lzh_t lz;
  lzh_create(&lz, nullptr);
  // The coder calls run here, in the order listed, while the table is being filled; the loop below
  // just looks at the stored results.
  struct {
    const char* what;
    int r;
    lzh_result why;
  } cases[] = {
      {"empty input", lzh_compress(&lz, path("empty").c_str(), path("o1").c_str()),
       lzh_result::empty},
      {"missing input", lzh_compress(&lz, path("none").c_str(), path("o2").c_str()),
       lzh_result::open_failed},
      {"length above the limit", lzh_expand(&lz, path("too_long").c_str(), path("o3").c_str(), 0),
       lzh_result::too_long},
      {"stream cut short", lzh_expand(&lz, path("cut").c_str(), path("o4").c_str(), 0),
       lzh_result::truncated},
      {"offset past the end", lzh_expand(&lz, path("good").c_str(), path("o5").c_str(), 100000),
       lzh_result::truncated},
      {"unwritable output", lzh_expand(&lz, path("good").c_str(), path("no/dir").c_str(), 0),
       lzh_result::open_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.r, 1);
  }
  lzh_destroy(&lz, false);
  // A refused length writes nothing.
  EXPECT_EQ(fs::file_size(path("o3")), 0u);
}

TEST_F(LzhFile, CreateAllocatesTheObjectWhenNoneIsGiven) {
  lzh_t* lz = lzh_create(nullptr, nullptr);
  ASSERT_NE(lz, nullptr);
  EXPECT_EQ(lz->error, 0);
  // Creating the object is enough to take the lock, before any coding starts.
  EXPECT_EQ(testlock("huffman"), 1);
  // True goes with an object that lzh_create allocated itself; the tests with an lzh_t of their
  // own pass false.
  lzh_destroy(lz, true);
  EXPECT_EQ(testlock("huffman"), 0);
}

// --- With the kernel running tasks ------------------------------------------------------------

struct scene_t {
  std::string in[2], out[2];
  std::vector<std::string> events;
  // -1 is neither success (0) nor failure (1), so a coder that never got to its end can be told
  // apart.
  int results[2] = {-1, -1};
  int victim = -1;
};
// A task entry receives just a char pointer, so the tasks reach the scene through this global. The
// test sets it before the kernel runs and clears it afterwards; the scene itself stays on the
// test's stack.
scene_t* g_scene = nullptr;

void coder_task(char* arg) {
  // The argument "1" gives index 0 and "2" gives index 1, while the events use the number as
  // passed.
  int n = arg[0] - '1';
  scene_t& s = *g_scene;
  s.events.push_back("want" + std::to_string(n + 1));
  lzh_t lz;
  // A second coder waits inside this call until the first has destroyed its object, which is why
  // "want" is recorded before it and "got" after it.
  lzh_create(&lz, nullptr);
  s.events.push_back("got" + std::to_string(n + 1));
  s.results[n] = lzh_compress(&lz, s.in[n].c_str(), s.out[n].c_str());
  lzh_destroy(&lz, false);
  s.events.push_back("done" + std::to_string(n + 1));
}

// The first task (id 0) directs a scene and then ends the main loop with the final stop; the
// tasks it started have ended by then.
void finish_scene() {
  stopstate().stopped = true;
  // The delay hands control back to the main loop, which can then notice the stop.
  for (;;) wdelay(1000);
}

void two_coders(char*) {
  // Each coder records three events, so six in the list mean that both are done and the scene can
  // end.
  t_fork(0, 0, coder_task, "1");
  t_fork(0, 0, coder_task, "2");
  while (g_scene->events.size() < 6) wdelay(100);
  finish_scene();
}

void run_kernel(task_entry first) {
  // Resetting before and after keeps kernel state from passing from one test to the next.
  kernel_internal::reset_for_tests();
  maintask(first, "first");
  watchdog(0);
  kernel_internal::reset_for_tests();
}

size_t index_of(const std::vector<std::string>& v, const std::string& e) {
  // An event that is not in the list gives v.size(), which is larger than any real index.
  return size_t(std::find(v.begin(), v.end(), e) - v.begin());
}

TEST_F(LzhFile, TwoTasksCodingAtOnceTakeTurns) {
  scene_t s;
  // The first input is 6 MiB so that its coding is still going on when the second task asks; the
  // small one just has to wait its turn.
  bytes_t big = big_text(6 << 20), small = corpus("mail_de.txt");
  for (int i = 0; i < 2; ++i) {
    s.in[i] = path(i == 0 ? "in1" : "in2");
    s.out[i] = path(i == 0 ? "out1" : "out2");
  }
  write_file(s.in[0], big);
  write_file(s.in[1], small);
  g_scene = &s;
  run_kernel(two_coders);
  g_scene = nullptr;

  const auto& e = s.events;
  ASSERT_EQ(e.size(), 6u);
  // The second asked while the first was coding, and got the coder only after it was done.
  EXPECT_LT(index_of(e, "want2"), index_of(e, "done1"));
  EXPECT_LT(index_of(e, "done1"), index_of(e, "got2"));
  EXPECT_EQ(s.results[0], 0);
  EXPECT_EQ(s.results[1], 0);
  bytes_t back;
  // Expanding each output back to its own input shows that the two codings did not mix their data.
  ASSERT_EQ(lzh_expand_buffer(read_file(s.out[0]), back), lzh_result::ok);
  EXPECT_TRUE(back == big);
  ASSERT_EQ(lzh_expand_buffer(read_file(s.out[1]), back), lzh_result::ok);
  EXPECT_TRUE(back == small);
}

void victim_task(char*) {
  scene_t& s = *g_scene;
  // The object is on the stack of a task that gets killed inside lzh_compress. Its own lzh_destroy
  // never runs, so lock and files have to be cleaned up by the kill.
  lzh_t lz;
  lzh_create(&lz, nullptr);
  s.events.push_back("coding");
  s.results[0] = lzh_compress(&lz, s.in[0].c_str(), s.out[0].c_str());
  s.events.push_back("finished");  // never reached
  lzh_destroy(&lz, false);
}

void killer(char*) {
  scene_t& s = *g_scene;
  s.victim = t_fork(0, 0, victim_task, "victim");
  // Lets the victim start and get into its coding before the lock is looked at.
  wdelay(10);
  s.events.push_back(testlock("huffman") ? "locked" : "free");
  s.events.push_back(killtask(s.victim, 0) ? "killed" : "missed");
  s.events.push_back(testlock("huffman") ? "locked" : "free");
  finish_scene();
}

TEST_F(LzhFile, KilledCoderLeavesNoFilesAndNoLock) {
  scene_t s;
  s.in[0] = path("fwdmail");
  s.out[0] = path("fwdmail.lzh");
  // 24 MiB keep the victim coding well past the killer's short delay; if it finished first, the
  // kill would miss it.
  write_file(s.in[0], big_text(24 << 20));
  g_scene = &s;
  run_kernel(killer);
  g_scene = nullptr;
  // "locked" before the kill and "free" after it show that the kill released the lock; "finished"
  // must not appear.
  EXPECT_EQ(s.events, (std::vector<std::string>{"coding", "locked", "killed", "free"}));
  // The kill removes the input file as well as the partly written output.
  EXPECT_FALSE(fs::exists(s.in[0]));
  EXPECT_FALSE(fs::exists(s.out[0]));
}

}  // namespace
}  // namespace velmora
