// getrandom(2): blocks only until the kernel's pool is first seeded, early at boot.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace velmora::platform {

bool random_bytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace velmora::platform
