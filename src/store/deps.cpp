// The one helper of the store's list that needs a wrapper: the pattern search with its own
// compiled-pattern buffer.
#include "store/deps.h"

#include "util/pattern.h"

namespace velmora::store_deps {

int re_match(const char* pattern, const char* text) {
  pattern_t p;
  return velmora::re_match(p, pattern, text);
}

}  // namespace velmora::store_deps
