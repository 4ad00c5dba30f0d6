// The BIDLIST command over the rows the BID database hands out: F finds a BID's mail, I lists
// the BIDs in transfer, H walks the chain of a hash, S enters a BID (sysops), and without
// these letters the whole file is listed, or counted with C.
#include "session/bidlist.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/dialog.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "session/session.h"
#include "session/store_commands.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/mail_header.h"
#include "util/encoding.h"

namespace velmora {

namespace {

bool opt(uint32_t o, char c) { return o & (1u << (c - 'A')); }

// F: the BID's reference, the mail file it names and that mail's header line.
void find_mail(const char* arg) {
  std::string file;
  if (!bidnewfilename(arg, nullptr, &file)) {
    putv(msgf(63));
    return;
  }
  mail_ctx_t& m = mctx();
  char board[20] = {};
  auto slash = file.find('/');
  snprintf(board, sizeof board, "%s", file.substr(0, slash).c_str());
  findboard(board, true);
  std::string name = slash == std::string::npos ? "" : file.substr(slash + 1);
  for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
  snprintf(m.mailpath, sizeof m.mailpath, "%s/%s", m.board.boarddir, name.c_str());
  putf("%s -> %s -> %s\n", arg, file.c_str(), m.mailpath);
  if (!name.empty() && parse_headerline())
    putf("Found: %c %-6s > %-8s @ %.22s\n", m.hdr.type, m.hdr.from, m.hdr.to, m.hdr.at);
}

// I: per task the BIDs it is receiving, with the header of the mail it receives.
void list_incoming(const char* arg) {
  putf("Incoming BIDs:\n");
  for (int tid = -1; tid < kMaxTasks; ++tid) {
    const tmpbid_slots_t* slots = tmpbids_of(tid);
    if (!slots) continue;
    const mail_ctx_t* m = mctx_of(tid);
    const header_t none{};
    const header_t& h = m ? m->hdr : none;
    bool first = true;
    for (const auto& s : *slots) {
      if (!s[0] || !strstr(s.data(), arg)) continue;
      if (first) {
        putf("\n%-6s: $%-12s (%c %-6s > %-8s @ %.22s)\n",
             m && msess_of(tid) ? msess_of(tid)->call : "", s.data(), h.type, h.from, h.to, h.at);
        first = false;
      } else {
        putf("        $%-12s\n", s.data());
      }
    }
  }
}

// H: the hash of the argument and the chain of records under it, newest first.
void list_chain(const char* arg) {
  uint16_t h = strhash(arg);
  putf("Hashcode=%04X\n", h);
  if (tmpbid_find(arg)) putf("BID in TMP buffer.\n");
  bid_reader file(true);
  uint32_t n = 0;
  if (!file || !file.chain(h, n)) return;
  uint32_t prev = bidcount();
  while (n && n < prev) {
    bid_t r;
    if (!file.read(n, r)) break;
    putf("%-6lu%17s:%-12s --> %lu\n", (unsigned long)n, r.file, r.bid, (unsigned long)r.next);
    prev = n;
    n = r.next;
  }
}

// The whole file, or the records whose file or BID holds the argument; K only those with a
// successor in their chain, C only the count. The walk yields after every record, so a file of
// millions of BIDs does not stop the other sessions, and ends when the user stops the output.
void list_all(uint32_t o, const char* arg) {
  bid_reader file;
  uint16_t lastbid = 0;
  if (!file || !file.lastbid(lastbid)) return;
  uint32_t total = bidcount();
  putf("Filesize=%lu lastbid=%u\n", (unsigned long)total, unsigned(lastbid));
  long counted = 0;
  for (uint32_t i = 1; i < total; ++i) {
    bid_t r;
    if (!file.read(i, r)) break;
    if (arg[0] && !strstr(r.file, arg) && !strstr(r.bid, arg)) continue;
    if (opt(o, 'K') && !r.next) continue;
    ++counted;
    if (!opt(o, 'C')) {
      putf("%-6lu%17s:%-12s", (unsigned long)i, r.file, r.bid);
      bid_t nx;
      if (r.next && file.read(r.next, nx))
        putf(" --> %ld (%s) %ld", long(r.next), nx.bid, long(r.next));
      putf("\n");
    }
    if (breakcheck()) break;
  }
  putv(msgf(64, counted));
}

}  // namespace

void bidlist(uint32_t o, const char* argin) {
  lastfunc("bidlist");
  char arg[64];
  snprintf(arg, sizeof arg, "%s", argin ? argin : "");
  for (char* p = arg; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  if (opt(o, 'F')) return find_mail(arg);
  if (opt(o, 'I')) return list_incoming(arg);
  if (opt(o, 'H')) return list_chain(arg);
  if (opt(o, 'S')) {
    const session_t* s = current().session;
    if (s && s->sysop && arg[0] && !bidexists(arg)) bidrein(arg, "DUMMY");
    return;
  }
  list_all(o, arg);
}

void cmd_bidlist(char* args, int) {
  session_t* s = current().session;
  bidlist(s ? s->opt : 0, args);
}

}  // namespace velmora
