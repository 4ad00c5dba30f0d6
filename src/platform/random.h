// The operating system's random source, for secrets the mailbox makes (generated passwords).
#pragma once

#include <cstddef>

namespace velmora::platform {

// Fills `buf` with `n` random bytes from getrandom(2); false when the source fails.
[[nodiscard]] bool random_bytes(void* buf, size_t n);

}  // namespace velmora::platform
