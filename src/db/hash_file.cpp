// Chain-head files: zero-filling to their fixed size and single-value access.
#include "db/hash_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {

int hashinit(FILE* f, uint32_t n) {
  lastfunc("hashinit");
  if (!f) {
    trace(kTraceFatal, "hashinit", "hash not open");
    return -1;
  }
  const long want = long(n) * 2;
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  long have = ftell(f);
  if (have == want) return 0;
  if (have > want) {
    // Heads beyond the table are never read; cutting them could lose nothing, but a file of
    // the wrong size says something else wrote it, so leave it for the sysop to see.
    trace(kTraceError, "hashinit", "hash file %ld bytes, expected %ld", have, want);
    return 0;
  }
  // Extend to exactly the table size: appending whole blocks to a partly written file would
  // leave it too long, and every head past the old end must read as an empty chain.
  std::vector<char> zeros(16384, 0);
  while (have < want) {
    size_t chunk = size_t(std::min<long>(want - have, long(zeros.size())));
    if (fwrite(zeros.data(), 1, chunk, f) != chunk) {
      trace(kTraceError, "hashinit", "write: %s", platform::error_text(errno));
      return -1;
    }
    have += long(chunk);
  }
  if (fflush(f) != 0) return -1;
  return 0;
}

bool hash_get32(FILE* f, long pos, uint32_t& out) {
  unsigned char b[4];
  if (!f || fseek(f, pos, SEEK_SET) != 0 || fread(b, 1, 4, f) != 4) return false;
  out = get_le32(b);
  return true;
}

bool hash_put32(FILE* f, long pos, uint32_t value) {
  unsigned char b[4];
  put_le32(b, value);
  if (!f || fseek(f, pos, SEEK_SET) != 0 || fwrite(b, 1, 4, f) != 4) return false;
  return fflush(f) == 0;
}

}  // namespace velmora
