// The partner's lines of an FBB batch: proposals, the closing checksum line, the answer line,
// and a fragment file's header must never crash or read past their input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "forward/fbb_fragment.h"
#include "forward/fbb_proposal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  velmora::fbb_proposal_t p;
  if (velmora::fbb_proposal_decode(line, p)) {
    velmora::fbb_features_t f;
    f.d = size % 2 == 1;
    (void)velmora::fbb_proposal_encode(p, f);
  }
  for (bool d : {false, true}) {
    velmora::fbb_block_check_t c(d);
    c.add_line(line.substr(0, size / 2));
    (void)c.check(line.substr(size / 2));
  }
  std::vector<velmora::fbb_answer_t> a;
  if (velmora::fbb_answer_decode(line, static_cast<int>(size % 7), a) ==
      velmora::fbb_answer_result::ok) {
    (void)velmora::fbb_answer_encode(a);
  }
  velmora::fbb_fragment_header_t h;
  (void)velmora::fbb_fragment_decode(std::span<const uint8_t>(data, size), h);
  return 0;
}
