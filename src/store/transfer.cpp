// TRANSFER and CP of one mail: a new mail file in the target directory with a rewritten head
// and the unchanged body, its index record, the check list and the BID reference kept up to
// date, and the source erased with code T when the copy went into a bulletin board.
#include "store/transfer.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/bid_db.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/home_mailbox.h"
#include "session/session.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/change.h"
#include "store/check_list.h"
#include "store/deps.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/mail_file.h"
#include "store/mail_header.h"
#include "store/send.h"
#include "store/store_commands.h"
#include "util/fileops.h"
#include "util/msgformat.h"
#include "util/time.h"

namespace velmora {

namespace {

// Copies one stored mail into another board or to another call. mbtransfer resolves the argument
// and the target call, then transfer_one reads the source head into the task's shared mail state,
// parses the argument over it, and creates, fills and lists the new file from that same state. The
// order matters: each step reads fields that the parse, the board look-up or the file creation has
// just set. ctx_restore then puts the session's own state back, so that the closing erase sees the
// source again and not the copy.
std::string lower(std::string t) {
  for (char& c : t) c = char(tolower(static_cast<unsigned char>(c)));
  return t;
}
std::string upper(std::string t) {
  for (char& c : t) c = char(toupper(static_cast<unsigned char>(c)));
  return t;
}

// Gives other tasks a turn inside the copy loops; outside a task there is nothing to wait in, so
// it does nothing.
void yield_once() {
  if (current().task) waitfor(1);
}

// The check runs on a scratch copy, so the word stays as given. The length test also rejects words
// that the 10-byte probe would have cut to something shorter.
bool is_callsign(const char* word) {
  char probe[10];
  snprintf(probe, sizeof probe, "%s", word);
  return strlen(word) <= 6 && store_deps::callok(probe) == 1;
}

bool starts_nocase(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

// A line of the source head as it goes into a copy that is not a bulletin.
std::string head_line(const std::string& line, bool foreign) {
  // "from" matches in any case and without a separator, while the short forms match only in lower
  // case and with their blank.
  bool sender = starts_nocase(line, "from") || line.rfind("de: ", 0) == 0 ||
                line.rfind("de ", 0) == 0 || line.rfind("fm ", 0) == 0;
  bool addressee = starts_nocase(line, "to: ") || starts_nocase(line, "to ");
  // Tested before the ID lines: when the copier is neither sender nor sysop, "From: X" becomes
  // "X-Originally From: X", so the old addressing stays readable but no longer counts as the
  // copy's own.
  if (foreign && (sender || addressee)) return "X-Originally " + line;
  // The prefix is 7 characters long, so "X-MID: 123" becomes "X-Old-MID: 123"; the copy has a new
  // ID of its own.
  if (line.rfind("X-MID: ", 0) == 0) return "X-Old-MID: " + line.substr(7);
  if (line.rfind("X-BID: ", 0) == 0) return "X-Old-BID: " + line.substr(7);
  return line;
}

// The check-list record of mail `name` of board `from` gets the new board, a sound '~' and the
// new lifetime; its number entry the copy's number in the new board.
void checklist_moved(const char* name, const char* from, const char* board, int lifetime,
                     int number) {
  FILE* c = s_fopen(kCheckFile, "sr+b");
  if (!c) {
    trace(kTraceError, "mbtransfer", "check");
    return;
  }
  char rec[kIndexRecordSize];
  // check_find yields a byte offset. Divided by the record size it gives the record index, which
  // also addresses the number file; index stays -1 unless the whole record could be read.
  const long found = check_find(c, name, from);
  long index = -1;
  if (found >= 0 && fseek(c, found, SEEK_SET) == 0 &&
      fread(rec, 1, kIndexRecordSize, c) == size_t(kIndexRecordSize))
    index = found / kIndexRecordSize;
  if (index >= 0) {
    char field[10];
    // Padded with blanks to exactly 8 characters, since the record has fixed columns and no
    // terminators.
    snprintf(field, sizeof field, "%-8s", board);
    memcpy(rec + 15, field, 8);
    rec[23] = '~';
    // Three digits with leading zeros: a lifetime of 7 is stored as "007".
    snprintf(field, sizeof field, "%3.3d", lifetime);
    memcpy(rec + 51, field, 3);
    // The read moved the position past the record, and a stream opened for update needs a seek
    // between reading and writing.
    fseek(c, index * kIndexRecordSize, SEEK_SET);
    fwrite(rec, 1, kIndexRecordSize, c);
  }
  s_fclose(c);
  if (index < 0) return;
  FILE* num = s_fopen(kCheckNumFile, "sr+b");
  if (!num) return;
  // Two bytes per record, low byte first: number 300 is stored as 2C 01, and record 3 has its
  // entry at byte 6.
  unsigned char le[2] = {uint8_t(number & 0xFF), uint8_t((number >> 8) & 0xFF)};
  fseek(num, index * 2, SEEK_SET);
  fwrite(le, 1, 2, num);
  s_fclose(num);
}

// The session's mail state comes back after the transfer, except the copy's usermail.
class ctx_restore {
 public:
  ctx_restore() : saved_(mctx()) {}
  ~ctx_restore() {
    // Taken out before the assignment, which overwrites the whole header.
    uint8_t usermail = mctx().hdr.usermail;
    mctx() = saved_;
    mctx().hdr.usermail = usermail;
  }
  ctx_restore(const ctx_restore&) = delete;
  ctx_restore& operator=(const ctx_restore&) = delete;

 private:
  mail_ctx_t saved_;
};

// result is 1 for a finished copy, 0 when it was refused or failed, and -1 when the source is of
// type A or a bulletin already erased with code T.
struct outcome_t {
  int result = 0;
  bool personal_copy = false;
  bool new_record = false;  // the copy entered the check list as a new bulletin
};

outcome_t transfer_one(const char* argument, const char* target, const session_t& s) {
  outcome_t out;
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  const std::string srcpath = lower(s.mailpath);
  const std::string srcname = upper(s.mailname);
  const vtime_t srcdate = store_deps::f2time(srcname.c_str());

  guarded_file src(srcpath.c_str(), "srb");
  if (!src) {
    // Saved at once, because the calls that follow may change errno.
    int e = errno;
    trace(kTraceError, "mbtransfer", "fopen %s errno=%d %s", srcpath.c_str(), e,
          platform::error_text(e));
    return out;
  }
  std::string line;
  read_line_bin(src.get(), line, kHeaderLineMax);
  mbsend_parse(line.c_str(), kParseStored);
  if (h.type == 'A' || (h.type == 'B' && h.erasecode == 'T')) {
    out.result = -1;
    return out;
  }
  // The second parse works on the same header, so the source values needed later are set aside
  // before it: content, addressee, personal flag and requested lifetime.
  const char content = h.content;
  // Two head lines are read only to be passed over; the title is the line after them.
  read_line_bin(src.get(), line, 400);
  read_line_bin(src.get(), line, 400);
  std::string title;
  read_line_bin(src.get(), title, 79);
  while (!title.empty() && title.back() == ' ') title.pop_back();
  const bool to_call = is_callsign(target);
  // Drops the source's @ field, so that a copy to a call has one only if the argument gives it.
  if (to_call) h.at[0] = 0;
  char srcto[sizeof h.to];
  memcpy(srcto, h.to, sizeof srcto);
  const bool src_personal = h.usermail != 0;
  const int16_t src_lifereq = h.lifereq;
  h.lifereq = 0;

  mbsend_parse(argument, kParseReaddress);
  h.content = content;
  // A bulletin made from a bulletin keeps its addressee; one made from a personal mail takes what
  // the parse left.
  if (h.type == 'B' && !src_personal) memcpy(h.to, srcto, sizeof h.to);
  yield_once();

  char origto[sizeof h.origto + 1];
  snprintf(origto, sizeof origto, "%s", h.origto);
  m.boardnum = findboard(origto, m.s.sysop);
  // No board found, or a one-letter board name from someone who is not sysop: refused before
  // anything is created.
  if (m.boardnum == 0 || (strlen(h.origto) == 1 && !m.s.sysop)) return out;
  // A failed mkdir is accepted if the directory is there afterwards, for instance because another
  // task made it in between.
  if (!platform::is_dir(m.board.boarddir) && store_deps::xmkdir(m.board.boarddir) != 0 &&
      !platform::is_dir(m.board.boarddir)) {
    trace(kTraceError, "mbtransfer", "mkdir %s error", m.board.boarddir);
    return out;
  }
  // A private copy by someone other than the sender or sysop is marked with the copier's call. The
  // limits give at most 3 + 6 + 2 + 67 = 78 characters.
  if (!(strcmp(h.from, m.s.call) == 0 || m.s.sysop || h.type == 'B'))
    snprintf(h.title, sizeof h.title, "CP %.6s: %.67s", m.s.call, title.c_str());
  else
    snprintf(h.title, sizeof h.title, "%s", title.c_str());
  const bool bulletin = h.type == 'B';
  // Only a bulletin keeps its BID, being still the same mail; any other copy is a new mail and
  // gets a new one.
  if (!(bulletin && h.bid[0])) snprintf(h.bid, sizeof h.bid, "%s", newbid());

  std::string mask = boardmask(m.board.boardpath);
  snprintf(m.listmask, sizeof m.listmask, "%s", mask.c_str());
  // Re-filing: the source lies in a bulletin board whose short name is the whole argument.
  bool refile = false;
  std::string srcboard;  // the source's short board name, as its check-list record has it
  {
    std::string dir = srcpath.size() > 8 ? srcpath.substr(0, srcpath.size() - 8) : "";
    std::string info = lower(inforoot());
    // The added slash keeps out a directory whose name merely begins like the info root. For
    // sources outside it srcboard stays empty.
    if (dir.rfind(info + "/", 0) == 0) {
      srcboard = upper(dir.substr(dir.rfind('/') + 1));
      refile = srcboard == upper(argument);
    }
  }
  // A moved bulletin keeps its name where that is free in the target; a copy never takes a
  // name that exists there (the file is created exclusively).
  std::string dir = mask.substr(0, mask.size() - 3);
  mailfile_t mf;
  if (!create_mailfile(dir.c_str(), "sw+t", mf, to_call || refile ? nullptr : srcname.c_str())) {
    int e = errno;
    trace(kTraceTaskEnd, "mbtransfer", "fopen %s errno=%d %s", dir.c_str(), e,
          platform::error_text(e));
    return out;
  }
  const bool renamed = srcname != mf.name;
  snprintf(m.mailname, sizeof m.mailname, "%s", mf.name);
  snprintf(m.mailpath, sizeof m.mailpath, "%s", mf.path.c_str());
  snprintf(m.listpath, sizeof m.listpath, "%slist.vel", dir.c_str());

  {
    // This scope closes the new file after its head is written; the body is appended below through
    // a second stream.
    guarded_file dst = std::move(mf.file);
    s_fsetopt(dst.get(), kOptKillDelete);
    mail_lifetime(src_lifereq);
    h.lifereq = src_lifereq;
    if (!writeheader(dst.get(), true)) trace(kTraceError, "mbtransfer", "write %s", m.mailpath);
    if (!bulletin) {
      // The position is noted before each read, so that the first line that is not an R: line can
      // be read again after the seek. A bulletin skips this block and keeps its R: lines as part
      // of the unchanged rest.
      long body = ftell(src.get());
      while (read_line_bin(src.get(), line, 400) && line.rfind("R:", 0) == 0) {
        body = ftell(src.get());
        yield_once();
      }
      fseek(src.get(), body, SEEK_SET);
      std::string rl = make_rline(h, true, clock_now());
      fprintf(dst.get(), "%s\n", rl.c_str());
      fprintf(dst.get(), "X-Transfer: %s by %s @ %s\n", format_time(clock_now(), 12), m.s.call,
              cfg().boxaddress);
      fprintf(dst.get(), "X-Original-Date: %s\n", format_time(srcdate, 10));
      bool foreign = !(strcmp(h.from, m.s.call) == 0 || m.s.sysop);
      for (;;) {
        // The blank line that ends the head is consumed here and written again after the loop.
        if (!read_line_bin(src.get(), line, 400) || line.empty()) break;
        fprintf(dst.get(), "%s\n", head_line(line, foreign).c_str());
        yield_once();
      }
      fputs("\n", dst.get());
    }
  }
  long from = ftell(src.get());
  writemailflags();
  {
    guarded_file dst(m.mailpath, "sab");
    if (!dst) {
      int e = errno;
      trace(kTraceTaskEnd, "mbtransfer", "freopen %s errno=%d %s", m.mailpath, e,
            platform::error_text(e));
      return out;
    }
    fseek(src.get(), from, SEEK_SET);
    char block[255];
    size_t got;
    // Raw blocks instead of lines, so binary parts pass unaltered.
    while ((got = fread(block, 1, sizeof block, src.get())) > 0) {
      fwrite(block, 1, got, dst.get());
      yield_once();
    }
  }
  src.close();
  if (h.binstart != 0) {
    // Everything from the binary part on is copied byte for byte, so the whole size difference
    // lies in front of it: with a source of 5000 bytes and a copy of 5120, an offset of 800
    // becomes 920.
    int64_t grow = platform::file_size(m.mailpath) - platform::file_size(srcpath.c_str());
    long moved = long(h.binstart) + long(grow);
    if (moved < 0)
      trace(kTraceError, "mbtransfer", "offset %ld in %s", moved, m.mailpath);
    else
      h.binstart = int32_t(moved);
    writelines();
  }
  if (h.size == 0) return out;
  // A bulletin that kept its name keeps its check-list record, which checklist_moved rewrites
  // below; otherwise the copy is listed as new.
  out.new_record = src_personal || renamed;
  int n = appenddirlist(out.new_record);
  out.personal_copy = h.usermail != 0;
  char sender[sizeof h.from];
  memcpy(sender, h.from, sizeof sender);
  int delay = get_fwddelay(sender);
  if (out.personal_copy) {
    fwd_queue(h, delay, false);
  } else {
    fwd_queue(h, delay, !src_personal);
    // boardnum counts from 1, board_at from 0. The board's last-mail time is the source's date,
    // not the time of the transfer.
    if (m.boardnum > 0) {
      if (board_t* b = board_at(m.boardnum - 1)) b->lastmail = int32_t(srcdate);
    }
    if (!out.new_record)
      checklist_moved(m.mailname, srcboard.c_str(), m.board.boardname, h.lifetime, n);
  }
  // The BID now names the copy, so that a purge of the source can never delete the live mail
  // and a later look-up finds the copy.
  if (h.bid[0]) {
    std::string ref = upper(std::string(m.board.boardname) + "/" + m.mailname);
    if (bidexists(h.bid))
      bidnewfilename(h.bid, ref.c_str(), nullptr);
    else
      bidrein(h.bid, ref.c_str());
  }
  char box[sizeof m.board.boardname];
  memcpy(box, m.board.boardname, sizeof box);
  countrcvd(box);
  writemailflags();
  out.result = 1;
  return out;
}

}  // namespace

// Returns the result of transfer_one, or 0 when sending is locked or disabled.
int mbtransfer(const char* argument_in) {
  lastfunc("mbtransfer");
  session_t& s = *current().session;
  std::string argument = upper(argument_in);
  char target[8] = {};
  store_deps::getword(argument.c_str(), target, 6);
  if (testlock("sendlock") || cfg().disable) {
    putv(msgf(0));
    return 0;
  }
  if (is_callsign(target)) {
    char fresh[8];
    if (get_newcall(target, fresh) == 1 && strcmp(fresh, target) != 0) {
      // Only the leading call is exchanged; the rest of the argument is kept, and target follows
      // so that both name the same station.
      const char* rest = argument.c_str() + strlen(target);
      argument = std::string(fresh) + rest;
      snprintf(target, sizeof target, "%s", fresh);
      putf("Using new call %s.\n", fresh);
    }
  }
  store_sync_session();
  // The inner scope ends before markerased, so the saved state is back by then; without it the
  // erase would work with the copy's name and path.
  outcome_t o;
  {
    ctx_restore keep;
    o = transfer_one(argument.c_str(), target, s);
  }
  // A personal copy leaves its source as it was.
  if (o.result == 1 && !o.personal_copy) (void)markerased('T', false, o.new_record);
  return o.result;
}

}  // namespace velmora
