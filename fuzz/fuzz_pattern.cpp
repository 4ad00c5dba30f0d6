// The pattern compiler and matcher on arbitrary patterns and texts: a bad pattern is refused,
// a good one never reads outside its code area or the text, and matching always ends.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/pattern.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: option letters C, I, Q, V; then the pattern up to a 0 byte, then the text.
  const uint8_t o = data[0];
  uint32_t options = 0;
  if (o & 1) options |= optbit('I');
  if (o & 2) options |= optbit('Q');
  if (o & 4) options |= optbit('V');
  const uint8_t* p = data + 1;
  const uint8_t* stop = data + size;
  const uint8_t* sep =
      static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(stop - p)));
  std::vector<char> pattern(p, sep ? sep : stop);
  pattern.push_back(0);
  std::vector<char> text;
  if (sep) text.assign(sep + 1, stop);
  text.push_back(0);

  pattern_t pat;
  pat.options = options;
  if (!re_compile(pat, pattern.data())) return 0;
  (void)re_test(pat, text.data());
  (void)re_test(pat, "");
  return 0;
}
