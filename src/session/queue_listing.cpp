// DIR OUTSTANDING over the forward queues: each entry's mail file is opened for its head and
// title, and the mail is shown as a listing line with fixed letters.
#include "session/queue_listing.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "forward/fwd_config.h"
#include "forward/fwd_queue.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "session/listing.h"
#include "session/read.h"
#include "store/board_index.h"
#include "store/mail_ctx.h"
#include "util/mailname.h"
#include "util/msgformat.h"
#include "util/words.h"

namespace velmora {

namespace {

constexpr uint32_t letters(const char* l) {
  uint32_t o = 0;
  for (; *l; ++l) o |= 1u << (*l - 'A');
  return o;
}

// The queued mail as a listing record: its head, unless the mail file cannot be read or the
// mail is erased (a '*' opens its forward line).
bool queued_mail(const char* board, index_t& out) {
  mail_ctx_t& m = mctx();
  guarded_file f(m.mailpath, "srt");
  if (!f) return false;
  char l1[300] = {}, l2[300] = {}, l3[300] = {}, l4[300] = {};
  if (!fgets(l1, sizeof l1, f.get()) || !fgets(l2, sizeof l2, f.get())) return false;
  if (l2[0] == '*') return false;
  if (fgets(l3, sizeof l3, f.get())) (void)fgets(l4, sizeof l4, f.get());
  l1[strcspn(l1, "\r\n")] = 0;
  l4[strcspn(l4, "\r\n")] = 0;
  header_t h;
  if (!parse_mailhead(l1, h)) return false;
  snprintf(h.title, sizeof h.title, "%s", l4);
  h.read = 0;
  out = index_from_header(h, m.mailname, board);
  out.created = f2time(m.mailname);
  return true;
}

// The listing finds each mail through the store's board context: the mail the session was at
// stays its current one.
struct mail_position_keeper {
  mail_ctx_t saved = mctx();
  ~mail_position_keeper() {
    mail_ctx_t& m = mctx();
    m.board = saved.board;
    m.boardnum = saved.boardnum;
    memcpy(m.listmask, saved.listmask, sizeof m.listmask);
    memcpy(m.listpath, saved.listpath, sizeof m.listpath);
    memcpy(m.mailpath, saved.mailpath, sizeof m.mailpath);
    memcpy(m.mailname, saved.mailname, sizeof m.mailname);
  }
};

}  // namespace

bool dirqueue(const char* call, char which, const fwd_sink& out) {
  lastfunc("dirqueue");
  if (strcmp(call, "DUMMY") == 0) return true;
  mail_position_keeper keep;
  listctx_t lc;
  lc.options = letters("ABDEFKMWY");
  long number = 0;
  bool headed = false;
  for (char kind : {'u', 'i'}) {
    if ((which == 'U' && kind != 'u') || (which == 'I' && kind != 'i')) continue;
    guarded_file f(queue_path(kind, call).c_str(), "lrt");
    if (!f) continue;
    char line[300];
    while (fgets(line, sizeof line, f.get())) {
      waitfor(kEventSlice);
      if (static_cast<unsigned char>(line[0]) <= ' ') continue;
      char entry[40] = {};
      getword(line, entry, 39);
      char* slash = strrchr(entry, '/');
      if (!slash) continue;
      ++number;
      if (!setfullpath(entry)) continue;  // its board is gone: the number stays used
      std::string board(entry, size_t(slash - entry));
      if (size_t cut = board.rfind('/'); cut != std::string::npos) board.erase(0, cut + 1);
      index_t r;
      if (!queued_mail(board.c_str(), r)) {
        --number;
        continue;
      }
      if (!headed && !out(msg_formatf("\nForward queue of %s:\n", call))) return false;
      headed = true;
      if (!out(listline_text(number, r, lc))) return false;
    }
  }
  return true;
}

void dirqueue_all(char which, const fwd_sink& out) {
  for (int i = 0; fwdpartner(i); ++i)
    if (!dirqueue(fwdpartner(i)->call, which, out)) return;
}

}  // namespace velmora
