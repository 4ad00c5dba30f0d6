// Station-edited message texts are outside input: the checked formatter must survive any
// format text against any argument list without crashing or reading past its arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/msgformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the argument kinds (two bits each), the rest is the format.
  const unsigned pick = data[0];
  std::string_view format(reinterpret_cast<const char*>(data + 1), size - 1);
  static const char* const texts[] = {"", "DL1ABC", "a longer text for %s"};
  std::vector<velmora::msg_arg> args;
  for (int i = 0; i < 4; ++i) {
    switch ((pick >> (2 * i)) & 3) {
      case 0: args.emplace_back(texts[i % 3]); break;
      case 1: args.emplace_back(-2147483647 - 1); break;
      case 2: args.emplace_back(static_cast<unsigned long>(-1)); break;
      default: args.emplace_back('@'); break;
    }
  }
  std::string out = velmora::msg_format(format, args);
  std::string conv = velmora::msg_conversions(format);
  return out.size() > (size_t{1} << 30) || conv.size() > (size_t{1} << 30);
}
