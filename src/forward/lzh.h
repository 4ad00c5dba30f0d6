// The file-to-file LZH coder of compressed forwarding: one coder object per transfer, holding
// the system-wide "huffman" lock and its work buffers while it compresses or expands one file.
#pragma once

#include <cstdint>

#include "forward/lzh_codec.h"
#include "util/crc.h"

namespace velmora {

struct lzh_t {
  lzh_work_t* work = nullptr;          // "hu1": every buffer of the coder, in task memory
  uint32_t textsize = 0;               // length of the uncompressed text
  uint32_t codesize = 0;               // compressed bytes written, the length field included
  byte_sink_t* sink = nullptr;         // sees every byte written, or none
  uint16_t error = 0;                  // 1 when the buffers could not be allocated
  lzh_result result = lzh_result::ok;  // why the last operation failed
  bool locked = false;                 // holds the "huffman" lock
  bool owned = false;                  // the object itself is task memory of lzh_create
};

// Waits until no other coder exists (testing the lock "huffman" every 1327 ms), takes the
// lock and allocates the buffers. Uses `lz` when given, else allocates the object. On an
// allocation failure the object comes back with `error` set (the caller ends its task).
lzh_t* lzh_create(lzh_t* lz, byte_sink_t* sink);  // may wait
// Frees the buffers, releases the lock, and frees the object when `free_object` is set and
// lzh_create allocated it.
void lzh_destroy(lzh_t* lz, bool free_object);

// Compresses file `in` into `out`: 0 on success, 1 on failure (an empty or unreadable input,
// an input that changes while it is read, a write error, a failed close). Both files are
// deleted if the task is killed meanwhile.
[[nodiscard]] int lzh_compress(lzh_t* lz, const char* in, const char* out);  // may wait
// Expands the compressed data that starts at `offset` of file `in` into `out`: 0 or 1 (a
// length of 0 or above 80000000, a stream that ends early, a read or write error). Nothing is
// written for a refused length. The output is deleted if the task is killed meanwhile.
[[nodiscard]] int lzh_expand(lzh_t* lz, const char* in, const char* out, long offset);  // may wait

}  // namespace velmora
