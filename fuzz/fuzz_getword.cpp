// Word readers and the parsers of command arguments on arbitrary bytes: no read past the text,
// no write past the buffers, positions always inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/calls.h"
#include "util/options.h"
#include "util/words.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t max = data[0] % 64;
  // Exact-size heap copies: AddressSanitizer catches a single byte read past the terminator.
  std::vector<char> text(data + 1, data + size);
  text.push_back(0);
  const char* end = text.data() + std::strlen(text.data());

  std::vector<char> out(max + 1);
  const char* pos = text.data();
  for (int i = 0; i < 64 && *pos; i++) {
    const char* next = getword(pos, out.data(), max);
    if (next < pos || next > end || std::strlen(out.data()) > max) std::abort();
    if (next == pos) next++;  // an '@' is left for the caller; step over it here
    pos = next;
  }
  const char* p2 = getword_plain(text.data(), out.data(), max);
  if (p2 < text.data() || p2 > end) std::abort();

  std::vector<char> copy = text;
  char* rest = skip(copy.data());
  if (rest < copy.data() || rest > copy.data() + copy.size() - 1) std::abort();

  copy = text;
  uint8_t starts[kMaxWords];
  const int n = splitwords(copy.data(), starts);
  if (n < 0 || n > kMaxWords) std::abort();

  copy = text;
  takequoted(copy.data(), out.data(), max);

  copy = text;
  optmasks_t masks;
  getoptions(copy.data(), masks);
  if (std::strlen(copy.data()) != std::strlen(text.data())) std::abort();
  range_t range;
  getrange(copy.data(), range);
  if (range.given && range.first > range.last) std::abort();

  copy = text;
  (void)callok(copy.data());
  (void)destkind(text.data());
  (void)callpart(text.data());
  const char* q = text.data();
  while (nextnumber(q) >= 0) {
  }
  (void)stristrpos(text.data(), "R:");
  return 0;
}
