// init.vel and the sysop's command line are outside input to the configuration parser: any
// bytes must neither crash it nor leave a setting outside the range its checks promise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/init_file.h"
#include "kernel/kernel_settings.h"

namespace {

// Parsing must create nothing: the fuzzer runs in the build tree.
int no_mkdir(const char*) { return 0; }

// No ".." component: the path stays below the home.
bool inside(const char* path) {
  std::string p = std::string("/") + path + "/";
  return path[0] != '/' && p.find("/../") == std::string::npos;
}

bool terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

void check_record() {
  const velmora::config_t& c = velmora::cfg();
  bool ok =
      terminated(c.boxaddress, sizeof c.boxaddress) && terminated(c.boxcall, sizeof c.boxcall) &&
      terminated(c.boxheader, sizeof c.boxheader) && terminated(c.sysopcall, sizeof c.sysopcall) &&
      terminated(c.userpath, sizeof c.userpath) && terminated(c.infopath, sizeof c.infopath) &&
      terminated(c.defprompt, sizeof c.defprompt) && terminated(c.defcmd, sizeof c.defcmd) &&
      terminated(c.m_filter, sizeof c.m_filter);
  for (const auto& call : c.mycall) ok = ok && terminated(call, sizeof call);
  ok = ok && c.mycalls >= 0 && c.mycalls <= 4;
  ok = ok && (c.paclen == 0 || (c.paclen >= 40 && c.paclen <= 255));
  ok = ok && c.minpaclen >= 40 && c.maxpaclen <= 256;
  ok = ok && c.infolife != 0 && c.userlife != 0 && c.oldestfwd != 0;
  ok = ok && c.oldestbeacon >= 1 && c.oldestbeacon <= 1000 && c.maxbids >= 131072;
  ok = ok && c.bidoffset <= 3 && c.ltquery <= 2 && c.tellmode <= 2;
  ok = ok &&
       (velmora::kernel_settings().summertime == 0 || velmora::kernel_settings().summertime == 1);
  ok = ok && c.callformat >= 0 && c.callformat <= 2;
  ok = ok && inside(c.userpath) && inside(c.infopath);
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::set_config_mkdir(no_mkdir);
  if (size == 0) return 0;
  // The first byte chooses file lines (even) or sysop lines (odd); the rest is split into
  // lines at LF, as a file or a sequence of commands would give them.
  const int fromfile = (data[0] & 1) == 0;
  velmora::cfg() = velmora::config_t{};
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    std::string line = rest.substr(start, std::min<size_t>(end - start, velmora::kInitLineLen));
    (void)velmora::mbinitbef(line.data(), fromfile);
    check_record();
    start = end + 1;
  }
  return 0;
}
