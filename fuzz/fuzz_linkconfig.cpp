// link.vel text from the station's sysop: parsing must never crash and always give settings
// within their ranges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/link_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  velmora::link_config_t c;
  std::vector<std::string> errors;
  velmora::parse_link_config(text, c, &errors);
  if (c.sessions < 1 || c.sessions > 70 || c.tcp_port < 1 || c.tcp_port > 65535 || c.agw_port < 1 ||
      c.agw_port > 65535 || c.agw_radio < 0 || c.agw_radio > 255)
    __builtin_trap();
  for (const auto& r : c.routes)
    if (r.call.empty() || r.port < 1 || r.port > 65535) __builtin_trap();
  return 0;
}
