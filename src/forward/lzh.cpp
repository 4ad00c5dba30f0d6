// Kernel side of the LZH coder: the "huffman" lock, task memory and guarded files around the
// stream coder, which itself knows nothing of tasks or files.
#include "forward/lzh.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "platform/fs.h"

namespace velmora {
namespace {

constexpr const char* kLock = "huffman";
constexpr unsigned kLockPollMs = 1327;

class file_reader_t final : public lzh_reader_t {
 public:
  explicit file_reader_t(FILE* f) : f_(f) {}
  long read(uint8_t* buf, size_t n) override {
    size_t got = std::fread(buf, 1, n, f_);
    if (got == 0 && std::ferror(f_)) return -1;
    return static_cast<long>(got);
  }

 private:
  FILE* f_;
};

class file_writer_t final : public lzh_writer_t {
 public:
  explicit file_writer_t(FILE* f) : f_(f) {}
  bool write(const uint8_t* buf, size_t n) override { return std::fwrite(buf, 1, n, f_) == n; }

 private:
  FILE* f_;
};

void yield_slice(void*) { waitfor(kEventSlice); }

lzh_io_t make_io(lzh_t* lz, lzh_reader_t* in, lzh_writer_t* out) {
  lzh_io_t io;
  io.in = in;
  io.out = out;
  io.sink = lz->sink;
  io.yield = yield_slice;
  return io;
}

// Closes the output; a close that fails (data that never reached the disk) fails the whole
// operation, so a half-written file is never reported as a good one.
int finish_output(guarded_file& out, lzh_t* lz, lzh_result r) {
  if (out.close() != 0 && r == lzh_result::ok) r = lzh_result::write_error;
  lz->result = r;
  return r == lzh_result::ok ? 0 : 1;
}

}  // namespace

lzh_t* lzh_create(lzh_t* lz, byte_sink_t* sink) {
  lastfunc("lzh_create");
  bool owned = false;
  if (!lz) {
    lz = static_cast<lzh_t*>(t_malloc(sizeof(lzh_t), "huff"));
    if (!lz) return nullptr;
    owned = true;
  }
  std::construct_at(lz);
  lz->owned = owned;
  lz->sink = sink;
  while (lock(kLock) != 1) {
    // Outside a task, or in a locked one, nothing can release the lock while we wait.
    if (wdelay(kLockPollMs) != 0) {
      lz->error = 1;
      return lz;
    }
  }
  lz->locked = true;
  void* block = t_malloc(sizeof(lzh_work_t), "hu1");
  if (!block) {
    lz->error = 1;
    return lz;
  }
  // Default-initialised: each coder sets up the buffers it reads, and clearing all of them
  // would cost more than coding a short mail.
  lz->work = static_cast<lzh_work_t*>(block);
  std::uninitialized_default_construct_n(lz->work, 1);
  return lz;
}

void lzh_destroy(lzh_t* lz, bool free_object) {
  lastfunc("lzh_destroy");
  if (!lz) return;
  if (lz->work) {
    std::destroy_at(lz->work);
    t_free(lz->work);
    lz->work = nullptr;
  }
  if (lz->locked) {
    unlock(kLock);
    lz->locked = false;
  }
  if (free_object && lz->owned) {
    std::destroy_at(lz);
    t_free(lz);
  }
}

int lzh_compress(lzh_t* lz, const char* in_name, const char* out_name) {
  lastfunc("lzh_compress");
  lz->textsize = 0;
  lz->codesize = 0;
  lz->result = lzh_result::read_error;
  if (!lz->work) return 1;
  lz->result = lzh_result::open_failed;
  guarded_file in(in_name, "srb");
  if (!in) return 1;
  guarded_file out(out_name, "swb");
  if (!out) return 1;
  s_fsetopt(in.get(), kOptKillDelete);  // a killed coding leaves no half files
  s_fsetopt(out.get(), kOptKillDelete);

  long size = -1;
  if (std::fseek(in.get(), 0, SEEK_END) == 0) size = std::ftell(in.get());
  if (size < 0 || std::fseek(in.get(), 0, SEEK_SET) != 0) {
    return finish_output(out, lz, lzh_result::read_error);
  }
  if (size == 0) return finish_output(out, lz, lzh_result::empty);
  if (static_cast<unsigned long>(size) > kLzhMaxText) {
    return finish_output(out, lz, lzh_result::too_long);
  }
  file_reader_t reader(in.get());
  file_writer_t writer(out.get());
  lzh_io_t io = make_io(lz, &reader, &writer);
  lzh_stats_t stats;
  lzh_result r = lzh_encode(*lz->work, io, static_cast<uint32_t>(size), &stats);
  if (r == lzh_result::ok) {
    lz->textsize = stats.textsize;
    lz->codesize = stats.codesize;
  }
  in.close();
  return finish_output(out, lz, r);
}

int lzh_expand(lzh_t* lz, const char* in_name, const char* out_name, long offset) {
  lastfunc("lzh_expand");
  lz->textsize = 0;
  lz->codesize = 0;
  lz->result = lzh_result::read_error;
  if (!lz->work) return 1;
  lz->result = lzh_result::open_failed;
  guarded_file in(in_name, "srb");
  if (!in) return 1;
  if (offset < 0 || std::fseek(in.get(), offset, SEEK_SET) != 0) {
    lz->result = lzh_result::read_error;
    return 1;
  }
  guarded_file out(out_name, "swb");
  if (!out) return 1;
  s_fsetopt(out.get(), kOptKillDelete);

  file_reader_t reader(in.get());
  file_writer_t writer(out.get());
  lzh_io_t io = make_io(lz, &reader, &writer);
  uint32_t textsize = 0;
  lzh_result r = lzh_decode(*lz->work, io, &textsize);
  if (r == lzh_result::ok) lz->textsize = textsize;
  in.close();
  return finish_output(out, lz, r);
}

}  // namespace velmora
