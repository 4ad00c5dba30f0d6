// Text reception. Input arrives in pieces of at most 300 characters, so a long line comes in
// several; "at line start" tells whether a piece begins a line. End markers, content markers
// and "#BIN#" count only where the rules say.
#include "store/receive.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "config/config.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "store/accept.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/send.h"
#include "util/crc.h"

namespace velmora {

namespace {

bool begins_ci(const char* s, const char* p) { return strncasecmp(s, p, strlen(p)) == 0; }
bool begins(const char* s, const char* p) { return strncmp(s, p, strlen(p)) == 0; }

const char* strstr_ci(const char* s, const char* p) {
  size_t n = strlen(p);
  for (; *s; ++s)
    if (strncasecmp(s, p, n) == 0) return s;
  return nullptr;
}

struct rx_t {
  bool atstart = true;
  bool in7p = false, bad7p = false, info7 = false, text7 = false;
  bool ack = false;
  bool reject = false;
  bool routing = true;
  bool expect_to = false;  // the sender line had no "to:", the next line should
  std::string lastrline, lastaddr;
  int rcount = 0;
  bool swaplogged = false;
};

void reset_timeout() {
  if (store_hooks().reset_timeout) store_hooks().reset_timeout();
}

void swaplog(const char* what) {
  const header_t& h = mctx().hdr;
  char buf[200];
  snprintf(buf, sizeof buf, "%-6s>%-8s@%.22s~%-6s $%-12s %s", h.from, h.to, h.at, h.fwdfrom, h.bid,
           what);
  tracefile("swap.vel", buf);
}

void swap_lifetime() {
  header_t& h = mctx().hdr;
  if (h.type == 'B') h.lifetime = int16_t(cfg().defswaplf);
}

void content_marks(rx_t& rx, const char* p) {
  header_t& h = mctx().hdr;
  if (rx.in7p) {
    if (begins(p, " stop_7+. ")) {
      rx.in7p = false;
      if (!rx.bad7p) h.content = '7';
    } else if (strlen(p) >= 2 && store_deps::sevenplusline(p) == 0) {
      rx.bad7p = true;
    }
    return;
  }
  if (strlen(p) == 70 && begins(p, " go_7+. ")) {
    rx.in7p = true;
  } else if (h.content == '!') {
    if (begins(p, " go_info. "))
      rx.info7 = true;
    else if (begins(p, " go_text. "))
      rx.text7 = true;
    else if (rx.info7 && begins(p, " stop_info."))
      h.content = '8';
    else if (rx.text7 && begins(p, " stop_text."))
      h.content = '9';
    else if (!rx.info7 && !rx.text7 && begins(p, "<HTML>"))
      h.content = 'H';
  }
}

// Routing line from a configured partner.
void routing_line(rx_t& rx, const char* p, const std::string& addr) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  if (!h.usermail && strcasecmp(addr.c_str(), cfg().boxaddress) == 0 && strlen(p) > 13 &&
      p[13] == 'z') {
    trace(kTraceRoutine, "writetext", "loop %s>%s@%s $%s", h.from, h.to, h.at, h.bid);
    if (strcmp(msess().call, cfg().boxcall) != 0) rx.reject = true;
  }
  if (!rx.lastrline.empty() && store_hooks().update_hadr)
    store_hooks().update_hadr(rx.lastrline.c_str(), rx.rcount - 1, 0);
  rx.lastaddr = addr;
  ++rx.rcount;
  rx.lastrline = std::string(p).substr(0, 127);
  if (!rx.swaplogged) {
    const char* b = strstr(p, "$:");
    if (b && h.bid[0] && strncmp(b + 2, h.bid, strlen(h.bid)) != 0) {
      char found[13] = {};
      size_t n = 0;
      for (const char* c = b + 2; n < 12 && static_cast<unsigned char>(*c) > ' '; ++c)
        found[n++] = *c;
      const header_t& hh = h;
      char buf[200];
      snprintf(buf, sizeof buf, "%-6s>%-8s@%.22s~%-6s $%-.12s->%-.12s", hh.from, hh.to, hh.at,
               hh.fwdfrom, hh.bid, found);
      tracefile("swap.vel", buf);
      rx.swaplogged = true;
      swap_lifetime();
    }
  }
}

// The addressee on a sender or addressee line, compared with the header.
void check_to(rx_t& rx, const char* p) {
  header_t& h = mctx().hdr;
  const char* t = strstr_ci(p, "to: ");
  const char* w = t ? t + 4 : (begins_ci(p, "to ") ? p + 3 : nullptr);
  if (!w) {
    swaplog((std::string("from: ") + "to: not found").c_str());
    swap_lifetime();
    rx.routing = false;
    return;
  }
  while (*w == ' ') ++w;
  char to[9] = {};
  size_t n = 0;
  while (n < 8 && *w && *w != '@' && *w != ' ' && *w != '\n') to[n++] = *w++;
  bool differ = strlen(h.to) == 6 ? strncasecmp(to, h.to, 6) != 0 : strcasecmp(to, h.to) != 0;
  if (differ) {
    swaplog((std::string("to: ") + to).c_str());
    swap_lifetime();
  }
  while (*w == ' ') ++w;
  if (*w == '@') {
    ++w;
    while (*w == ' ') ++w;
    char at[9] = {};
    n = 0;
    while (n < 8 && *w && *w != '\n' && *w != '.' && *w != ' ') at[n++] = *w++;
    std::string first = std::string(h.at).substr(0, std::string(h.at).find('.'));
    if (at[0] && !first.empty() && strcasecmp(at, first.c_str()) != 0) {
      swaplog((std::string("@: ") + at).c_str());
      swap_lifetime();
    }
  }
  rx.routing = false;
}

// The first line after a partner's routing lines.
void after_routing(rx_t& rx, const char* p) {
  header_t& h = mctx().hdr;
  if (rx.expect_to) {
    rx.expect_to = false;
    check_to(rx, p);
    return;
  }
  if (!rx.lastrline.empty()) {
    const char* lt = strstr(rx.lastrline.c_str(), "LT:");
    if (lt) h.lifereq = int16_t(atoi(lt + 3));
    if (store_hooks().update_hadr)
      store_hooks().update_hadr(rx.lastrline.c_str(), rx.rcount - 1, 1);
  }
  h.size = 0;
  h.lines = 0;
  if (!(begins_ci(p, "from: ") || begins(p, "de: ") || begins(p, "de ") || begins(p, "fm "))) {
    rx.routing = false;
    return;
  }
  if (h.type == 'B') {
    const char* sp = strchr(p, ' ');
    char word[7] = {};
    size_t n = 0;
    if (sp) {
      while (*sp == ' ') ++sp;
      while (n < 6 && *sp && *sp != '@' && *sp != ' ' && *sp != '-' && *sp != '\n')
        word[n++] = *sp++;
    }
    if (strcasecmp(word, h.from) != 0) {
      swaplog((std::string("from: ") + word).c_str());
      swap_lifetime();
    }
  }
  if (!strstr_ci(p, "to: ")) {
    rx.expect_to = true;
    return;
  }
  check_to(rx, p);
}

}  // namespace

// The AutoBIN CRC is CRCthp: the division without the appended zero bits, as AutoBIN senders
// compute it (the XMODEM form would refuse every correct part).
uint16_t autobin_crc(uint16_t crc, uint8_t byte) {
  return uint16_t(((crc << 8) | byte) ^ crc16_table(uint8_t(crc >> 8)));
}

namespace {

// How the text of this session is read: from a user (markers end it, Ctrl-X or /AB aborts),
// an import file (only "nnnn" at a line start ends it), or a gateway (no binary parts).
struct text_source_t {
  bool user = false;
  bool import = false;
  bool gateway = false;
};

text_source_t text_source() {
  const session_facts_t& s = msess();
  text_source_t t;
  t.user = s.fwd == kFwdUser;
  t.import = strcmp(s.uplink, "Import") == 0;
  t.gateway = s.http || strcmp(s.uplink, "SMTP") == 0 || strcmp(s.uplink, "NNTP") == 0;
  return t;
}

// The position of the earliest end marker in a piece, -1 for none: Ctrl-Z always; for users
// also /EX at a line start, NNNN and ***END; for imports only nnnn at a line start.
int end_marker(const rx_t& rx, const char* piece, const text_source_t& t) {
  int end = -1;
  if (const char* z = strchr(piece, 26)) end = int(z - piece);
  auto earlier = [&](const char* q) {
    if (q && (end < 0 || q - piece < end)) end = int(q - piece);
  };
  if (t.user && !t.import) {
    if (rx.atstart && strcasecmp(piece, "/EX\n") == 0) end = 0;
    for (const char* mk : {"nnnn\n", "NNNN\n"}) earlier(strstr(piece, mk));
    earlier(strstr_ci(piece, "***end\n"));
  } else if (t.user && t.import) {
    if (rx.atstart && strcmp(piece, "nnnn\n") == 0) end = 0;
  }
  return end;
}

// A "#BIN#" line at a line start: a binary part where it may be one (true: the text ends
// with it); otherwise it is kept, defused, as text (`write` false when it is left out).
bool binary_start(char* piece, guarded_file& file, const text_source_t& t, bool& write) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  const bool allowed = t.user || msess().bin_ok;
  if (allowed && isdigit(static_cast<unsigned char>(piece[5])) && !t.gateway) {
    piece[strcspn(piece, "\n")] = 0;
    h.size = int32_t(writebin(piece, file));
    if (h.size == 0 && msess().fwd == kFwdPartner) rejlog("bin crc");
    h.content = 'B';
    return true;
  }
  if (t.gateway) {
    for (char* c = piece; *c; ++c)
      if (*c == '#') *c = '+';
    write = false;
  } else if (file) {
    fputc(' ', file.get());
    h.size += 1;
  }
  return false;
}

// A text line at a line start: "//e" defused, the routing lines of a station sending as a
// user dropped, a partner's routing lines noted. False when the piece is left out.
bool text_line(rx_t& rx, char* piece) {
  const session_facts_t& s = msess();
  bool write = true;
  if (rx.atstart && begins_ci(piece, "//e")) piece[0] = '\\';
  if (rx.routing && s.fwd == kFwdStation) {
    if (rx.atstart && begins(piece, "R:"))
      write = false;
    else
      rx.routing = false;
  }
  if (rx.routing && s.fwd == kFwdPartner && rx.atstart) {
    std::string addr = begins(piece, "R:") ? rline_addr(piece) : "";
    if (!addr.empty())
      routing_line(rx, piece, addr);
    else
      after_routing(rx, piece);
  }
  return write;
}

// After the text: a broken 7plus file is marked and, where the rules say so, refused; a
// refused text counts nothing; a partner's last routing address teaches the sender's home.
void text_verdict(rx_t& rx, const text_source_t& t) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  if (rx.bad7p) {
    trace(kTraceRoutine, "writetext", "bad7+ %s>%s $%s", h.from, h.to, h.bid);
    h.content = '6';
    if (t.user) {
      putf("Sorry, this 7+ file is not correct!\n");
      rx.reject = true;
    }
    if (h.type == 'B' &&
        (cfg().savebroken == 0 || (cfg().savebroken == 1 && !has_opt(msess().sid, 'B')))) {
      rx.reject = true;
      rejlog("bad 7+");
    }
  }
  if (rx.reject) {
    h.size = 0;
    h.lines = 0;
  } else if (!rx.lastaddr.empty() && strchr(rx.lastaddr.c_str(), '.') && store_hooks().set_mybbs) {
    store_hooks().set_mybbs(h.from, rx.lastaddr.c_str(), 0, h.bid, 2);
  }
}

}  // namespace

int writetext(guarded_file& file) {
  lastfunc("writetext");
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  h.size = 0;
  h.lines = 0;
  h.content = '!';
  m.write_failed = false;
  rx_t rx;
  const text_source_t t = text_source();
  bool binclosed = false;
  int endpos = -1;  // position of the end marker in its piece
  for (;;) {
    waitfor(kEventSlice);
    char piece[kPieceLen + 2];
    int n = store_getline(piece, kPieceLen + 1);
    if (n < 0) {
      endpos = 0;
      break;
    }
    piece[std::min(n, kPieceLen + 1)] = 0;
    if (char* cr = strchr(piece, '\r')) {
      *cr = '\n';
      cr[1] = 0;
    }
    if (t.user && (strchr(piece, 24) || strcasecmp(piece, "/ab\n") == 0)) {
      h.size = 0;
      h.lines = 0;
      file.close();
      return 0;
    }
    if (rx.atstart) {
      if (strcasecmp(piece, "/ack\n") == 0 && file && h.usermail) rx.ack = true;
      content_marks(rx, piece);
    }
    if (int end = end_marker(rx, piece, t); end >= 0) {
      piece[end] = 0;
      if (end > 0 && file) fputs(piece, file.get());
      h.size += end;
      endpos = end;
      break;
    }
    size_t len = strlen(piece);
    bool write = true;
    if (rx.atstart && begins(piece, "#BIN#")) {
      if (binary_start(piece, file, t, write)) {
        binclosed = true;
        endpos = 0;
        break;
      }
    } else {
      write = text_line(rx, piece);
    }
    if (write && file) fputs(piece, file.get());
    h.size += int32_t(len);
    reset_timeout();
    rx.atstart = len && piece[len - 1] == '\n';
    if (rx.atstart) ++h.lines;
  }
  if (endpos > 0) {
    ++h.lines;
    ++h.size;
    if (file) fputc('\n', file.get());
  }
  if (!binclosed && file) {
    // A full disk shows at the latest when the buffered text is written out.
    bool failed = ferror(file.get()) != 0;
    if (file.close() != 0 || failed) m.write_failed = true;
  }
  text_verdict(rx, t);
  return rx.ack ? 1 : 0;
}

long writebin(const char* line, guarded_file& file) {
  lastfunc("writebin");
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  bool user = msess().fwd == kFwdUser;
  long length = atol(line + 5);
  const char* cp = strstr(line, "#|");
  bool hascrc = cp != nullptr;
  unsigned expect = hascrc ? unsigned(atol(cp + 2)) : 0;
  if (file) {
    fflush(file.get());
    file.close();
  }
  int64_t fsize = platform::file_size(m.mailpath);
  h.binstart = int32_t(fsize > 0 ? fsize : 0);
  if (length <= 0) return 0;
  // The announced length is judged before a byte is read: a part that cannot fit on the
  // disk or exceeds the mail size limit is refused instead of filling the disk.
  platform::disk_space_t disk;
  bool no_room = platform::disk_space(m.mailpath, disk) &&
                 uint64_t(length) / 1024 + 1000 > disk.free_kb;  // an empty disk included
  if (length > kMaxBinaryPart || no_room) {
    trace(kTraceError, "writebin", "binary part of %ld bytes refused", length);
    if (user) {
      putf("#ABORT#\n");
    } else {
      for (long i = 0; i < length && store_getbyte() >= 0; ++i) {
      }
    }
    return 0;
  }
  if (user) putline_raw("#OK#");
  guarded_file bf(m.mailpath, "lr+b");
  if (!bf) return 0;
  // The part travels untranslated: a text-mode link would turn its LF bytes into CR.
  std::optional<binary_scope> raw;
  raw.emplace();
  s_fsetopt(bf.get(), kOptKillDelete);
  fseek(bf.get(), 0, SEEK_END);
  if (ftell(bf.get()) != h.binstart) trace(kTraceError, "writebin", "wrong filesize");
  fseek(bf.get(), h.binstart, SEEK_SET);
  char zero[80] = {};
  fwrite(zero, 1, sizeof zero, bf.get());
  uint16_t crc = 0;
  vtime_t started = clock_now();
  long got = 0;
  for (; got < length; ++got) {
    int c = store_getbyte();
    if (c < 0) break;
    fputc(c, bf.get());
    crc = autobin_crc(crc, uint8_t(c));
    if ((got + 1) % 512 == 0 && store_hooks().reset_timeout) store_hooks().reset_timeout();
  }
  raw.reset();
  char head[81];
  if (hascrc) {
    snprintf(head, sizeof head, "%.79s\n", line);
  } else {
    const char* rest = strchr(line + 5, '#');
    if (rest) {
      snprintf(head, sizeof head, "%.*s#|%05u%s\n", int(rest - line), line, crc, rest);
    } else {
      snprintf(head, sizeof head, "%s#|%05u\n", line, crc);
    }
  }
  fseek(bf.get(), h.binstart, SEEK_SET);
  fwrite(head, 1, strnlen(head, 80), bf.get());
  s_fsetopt(bf.get(), kOptNone);
  bf.close();
  if (got < length) return 0;  // the sender went away in the middle
  if (hascrc && expect != crc) {
    if (!user && !has_opt(msess().sid, 'F')) store_sendline("|");
    if (user) putf("\nCRC-Error\n");
    return 0;
  }
  if (user) {
    long secs = long(clock_now() - started);
    if (secs < 1) secs = 1;
    putf("\nBIN-RX OK %05u/%04Xh, %lu bit/s\n", crc, crc, (unsigned long)(length * 8 / secs));
  }
  return length;
}

}  // namespace velmora
