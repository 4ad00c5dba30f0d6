// Received White Pages lines and AutoBIN header lines: every reader must stay inside its line
// and never crash, whatever a partner or a user sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "forward/wp_lines.h"
#include "session/fileio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const velmora::vtime_t now = 1135425600;
  velmora::wprec_t e;
  velmora::wp_erase_t x;
  int32_t v = 0;
  (void)velmora::wp_parse_v(line, v);
  (void)velmora::wp_parse_m(line, now, e);
  (void)velmora::wp_parse_b(line, e);
  (void)velmora::wp_parse_e(line, x);
  (void)velmora::wp_parse_r(line, now, e);
  (void)velmora::wp_parse_on(line, now, e);
  velmora::autobin_head_t h;
  (void)velmora::autobin_parse(line, h);
  (void)velmora::fio_shortname(line.c_str());
  return 0;
}
