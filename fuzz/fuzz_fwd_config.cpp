// fwd.vel text, queue entry lines and routing lines: reading them must never crash or hang,
// and whatever table comes out keeps its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "util/rline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Without notes: the limit messages would need the station's message files.
  velmora::fwd_table_t t = velmora::fwd_parse(text, nullptr);
  if (t.partner_count >= velmora::kFwdPartners || t.dest_count() >= velmora::kFwdDests ||
      t.dest_text.size() >= size_t(velmora::kFwdDestText))
    abort();
  std::string line(text.substr(0, text.find('\n')));
  velmora::fwd_entry_t e;
  if (velmora::fwd_entry_decode(line, e)) {
    velmora::fwd_entry_t back;
    if (!velmora::fwd_entry_decode(velmora::fwd_entry_encode(e), back)) abort();
  }
  (void)velmora::rline_addr(line.c_str());
  (void)velmora::rline_time(line.c_str());
  return 0;
}
