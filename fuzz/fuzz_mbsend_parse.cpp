// Send lines, stored header lines, index records and routing lines from outside must never
// crash the parsers; a mail text with any bytes must never crash the reception.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "config/config.h"
#include "kernel/files.h"
#include "store/accept.h"
#include "store/board_index.h"
#include "store/mail_ctx.h"
#include "store/mail_header.h"
#include "store/receive.h"

namespace {

std::deque<std::string> g_pieces;
std::string g_bytes;
size_t g_bytepos = 0;

int fuzz_getline(char* buf, int max) {
  if (g_pieces.empty()) return -1;
  std::string p = g_pieces.front();
  g_pieces.pop_front();
  if (int(p.size()) > max - 1) p.resize(size_t(max - 1));
  memcpy(buf, p.data(), p.size());
  buf[p.size()] = 0;
  return int(p.size());
}
int fuzz_getbyte() { return g_bytepos < g_bytes.size() ? (unsigned char)g_bytes[g_bytepos++] : -1; }
void fuzz_sendline(const char*) {}
std::string fixed_bid() { return "FUZZBID00001"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  static bool once = [] {
    snprintf(cfg().boxcall, sizeof cfg().boxcall, "N0CALL");
    snprintf(cfg().boxaddress, sizeof cfg().boxaddress, "N0CALL.#LOCAL.USA.NOAM");
    store_hooks_t h;
    h.getline = fuzz_getline;
    h.getbyte = fuzz_getbyte;
    h.sendline = fuzz_sendline;
    set_store_hooks(h);
    return true;
  }();
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string line = text.substr(0, text.find('\0'));
  for (int mode = 0; mode < 3; ++mode) {
    for (int fwd = 0; fwd < 3; ++fwd) {
      header_t h;
      parse_facts_t f;
      f.fwd = fwd;
      f.call = "DL1ABC";
      f.boxcall = "N0CALL";
      f.makebid = fixed_bid;
      mbsend_parse_into(h, line.c_str(), mode, f);
    }
  }
  rline_addr(line.c_str());
  rline_time(line.c_str());
  rejrule_t r;
  parse_rej(r, line.c_str());
  index_t rec;
  if (index_decode(std::span<const char>(text.data(), text.size()), rec) && size >= 128)
    parseindex(text.data());
  // The text reception: the input split into pieces at line feeds; bytes after a "#BIN#"
  // line are the binary part.
  mail_ctx_t& m = mctx();
  m = mail_ctx_t{};
  msess().fwd = size ? data[0] % 3 : 0;
  msess().bin_ok = true;
  snprintf(m.mailpath, sizeof m.mailpath, "/tmp/velmora_fuzz_mail");
  g_pieces.clear();
  size_t p = 1;
  while (p < size && g_pieces.size() < 64) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos)
      e = size;
    else
      ++e;
    g_pieces.push_back(text.substr(p, e - p));
    p = e;
  }
  g_bytes = text.substr(size / 2);
  g_bytepos = 0;
  guarded_file f(m.mailpath, "swt");
  if (f) writetext(f);
  return 0;
}
