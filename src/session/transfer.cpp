// TRANSFER and CP of one mail: a new mail file in the target directory with a rewritten head
// and the unchanged body, its index record, the check list and the BID reference kept up to
// date, and the source erased with code T when the copy went into a bulletin board.
#include "session/transfer.h"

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
#include "session/change.h"
#include "session/check_list.h"
#include "session/home_mailbox.h"
#include "session/session.h"
#include "session/store_commands.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/mail_file.h"
#include "store/mail_header.h"
#include "store/send.h"
#include "util/fileops.h"
#include "util/msgformat.h"
#include "util/time.h"

namespace velmora {

namespace {

std::string lower(std::string t) {
  for (char& c : t) c = char(tolower(static_cast<unsigned char>(c)));
  return t;
}
std::string upper(std::string t) {
  for (char& c : t) c = char(toupper(static_cast<unsigned char>(c)));
  return t;
}

void yield_once() {
  if (current().task) waitfor(1);
}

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
  bool sender = starts_nocase(line, "from") || line.rfind("de: ", 0) == 0 ||
                line.rfind("de ", 0) == 0 || line.rfind("fm ", 0) == 0;
  bool addressee = starts_nocase(line, "to: ") || starts_nocase(line, "to ");
  if (foreign && (sender || addressee)) return "X-Originally " + line;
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
  const long found = check_find(c, name, from);
  long index = -1;
  if (found >= 0 && fseek(c, found, SEEK_SET) == 0 &&
      fread(rec, 1, kIndexRecordSize, c) == size_t(kIndexRecordSize))
    index = found / kIndexRecordSize;
  if (index >= 0) {
    char field[16];
    snprintf(field, sizeof field, "%-8.8s", board);
    memcpy(rec + kIxBoard.off, field, size_t(kIxBoard.width));
    rec[kIxFwdMark.off] = kIxFwdMark.c;
    snprintf(field, sizeof field, "%3.3d", lifetime);
    memcpy(rec + kIxLifetime.off, field, size_t(kIxLifetime.width));
    fseek(c, index * kIndexRecordSize, SEEK_SET);
    fwrite(rec, 1, kIndexRecordSize, c);
  }
  s_fclose(c);
  if (index < 0) return;
  FILE* num = s_fopen(kCheckNumFile, "sr+b");
  if (!num) return;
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
    uint8_t usermail = mctx().hdr.usermail;
    mctx() = saved_;
    mctx().hdr.usermail = usermail;
  }
  ctx_restore(const ctx_restore&) = delete;
  ctx_restore& operator=(const ctx_restore&) = delete;

 private:
  mail_ctx_t saved_;
};

struct outcome_t {
  int result = 0;
  bool personal_copy = false;
  bool new_record = false;  // the copy entered the check list as a new bulletin
};

// What the copy keeps of its source.
struct source_t {
  std::string path;  // lower case
  std::string name;  // upper case
  vtime_t date = 0;  // the time of its name
  std::string title;
  char content = '!';
  char to[sizeof header_t::to] = {};
  bool personal = false;
  int16_t lifereq = 0;
};

// Reads the source's head into the session's header and `src`: line 1, the title, and what
// the copy keeps. False (result -1) for an acknowledgement or a bulletin erased by an earlier
// transfer.
bool read_source(FILE* f, const char* target, source_t& src) {
  header_t& h = mctx().hdr;
  std::string line;
  read_line_bin(f, line, kHeaderLineMax);
  mbsend_parse(line.c_str(), kParseStored);
  if (h.type == 'A' || (h.type == 'B' && h.erasecode == 'T')) return false;
  src.content = h.content;
  read_line_bin(f, line, 400);
  read_line_bin(f, line, 400);
  read_line_bin(f, src.title, 79);
  while (!src.title.empty() && src.title.back() == ' ') src.title.pop_back();
  if (is_callsign(target)) h.at[0] = 0;
  memcpy(src.to, h.to, sizeof src.to);
  src.personal = h.usermail != 0;
  src.lifereq = h.lifereq;
  h.lifereq = 0;
  return true;
}

// The copy's header from the argument, and its board. False when the board is unknown, not
// the session's to use, or its directory cannot be made.
bool address_copy(const char* argument, const source_t& src) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  mbsend_parse(argument, kParseReaddress);
  h.content = src.content;
  if (h.type == 'B' && !src.personal) memcpy(h.to, src.to, sizeof h.to);
  yield_once();
  char origto[sizeof h.origto + 1];
  snprintf(origto, sizeof origto, "%s", h.origto);
  m.boardnum = findboard(origto, msess().sysop);
  if (m.boardnum == 0 || (strlen(h.origto) == 1 && !msess().sysop)) return false;
  if (!platform::is_dir(m.board.boarddir) && store_deps::xmkdir(m.board.boarddir) != 0 &&
      !platform::is_dir(m.board.boarddir)) {
    trace(kTraceError, "mbtransfer", "mkdir %s error", m.board.boarddir);
    return false;
  }
  if (!(strcmp(h.from, msess().call) == 0 || msess().sysop || h.type == 'B'))
    snprintf(h.title, sizeof h.title, "CP %.6s: %.67s", msess().call, src.title.c_str());
  else
    snprintf(h.title, sizeof h.title, "%s", src.title.c_str());
  if (!(h.type == 'B' && h.bid[0])) snprintf(h.bid, sizeof h.bid, "%s", newbid());
  return true;
}

// The source's short board name when it lies in a bulletin board, as its check-list record
// has it (else empty); `refile` when that name is the whole argument.
std::string source_board(const std::string& srcpath, const char* argument, bool& refile) {
  refile = false;
  std::string dir = srcpath.size() > 8 ? srcpath.substr(0, srcpath.size() - 8) : "";
  std::string info = lower(inforoot());
  if (dir.rfind(info + "/", 0) != 0) return "";
  std::string board = upper(dir.substr(dir.rfind('/') + 1));
  refile = board == upper(argument);
  return board;
}

// The head of a copy that is not a bulletin, after its four lines: a routing line of this
// station, the transfer lines and the source's header lines; the source is left at its text.
void write_copy_head(FILE* src, FILE* dst, const source_t& source) {
  mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  std::string line;
  long body = ftell(src);
  while (read_line_bin(src, line, 400) && line.rfind("R:", 0) == 0) {
    body = ftell(src);
    yield_once();
  }
  fseek(src, body, SEEK_SET);
  std::string rl = make_rline(h, true, clock_now());
  fprintf(dst, "%s\n", rl.c_str());
  fprintf(dst, "X-Transfer: %s by %s @ %s\n", format_time(clock_now(), 12), msess().call,
          cfg().boxaddress);
  fprintf(dst, "X-Original-Date: %s\n", format_time(source.date, 10));
  bool foreign = !(strcmp(h.from, msess().call) == 0 || msess().sysop);
  for (;;) {
    if (!read_line_bin(src, line, 400) || line.empty()) break;
    fprintf(dst, "%s\n", head_line(line, foreign).c_str());
    yield_once();
  }
  fputs("\n", dst);
}

// Appends the rest of the source to the copy; false when the copy cannot be reopened.
bool append_text(FILE* src) {
  mail_ctx_t& m = mctx();
  long from = ftell(src);
  writemailflags();
  guarded_file dst(m.mailpath, "sab");
  if (!dst) {
    int e = errno;
    trace(kTraceTaskEnd, "mbtransfer", "freopen %s errno=%d %s", m.mailpath, e,
          platform::error_text(e));
    return false;
  }
  fseek(src, from, SEEK_SET);
  char block[255];
  size_t got;
  while ((got = fread(block, 1, sizeof block, src)) > 0) {
    fwrite(block, 1, got, dst.get());
    yield_once();
  }
  return true;
}

// A binary part moved by as much as the head grew or shrank.
void move_binstart(const std::string& srcpath) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  int64_t grow = platform::file_size(m.mailpath) - platform::file_size(srcpath.c_str());
  long moved = long(h.binstart) + long(grow);
  if (moved < 0)
    trace(kTraceError, "mbtransfer", "offset %ld in %s", moved, m.mailpath);
  else
    h.binstart = int32_t(moved);
  writelines();
}

// The copy enters its index, the forward queue, the check list (a bulletin moved under its
// name keeps its record) and the BID database.
void file_copy(const source_t& src, const std::string& srcboard, bool renamed, outcome_t& out) {
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  out.new_record = src.personal || renamed;
  int n = appenddirlist(out.new_record);
  out.personal_copy = h.usermail != 0;
  char sender[sizeof h.from];
  memcpy(sender, h.from, sizeof sender);
  int delay = get_fwddelay(sender);
  if (out.personal_copy) {
    fwd_queue(h, m.board.boardname, m.mailname, delay, false);
  } else {
    fwd_queue(h, m.board.boardname, m.mailname, delay, !src.personal, srcboard.c_str());
    if (m.boardnum > 0) {
      if (board_t* b = board_at(m.boardnum - 1)) b->lastmail = int32_t(src.date);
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
}

outcome_t transfer_one(const char* argument, const char* target, const session_t& s) {
  outcome_t out;
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  source_t src;
  src.path = lower(s.mailpath);
  src.name = upper(s.mailname);
  src.date = store_deps::f2time(src.name.c_str());

  guarded_file srcfile(src.path.c_str(), "srb");
  if (!srcfile) {
    int e = errno;
    trace(kTraceError, "mbtransfer", "fopen %s errno=%d %s", src.path.c_str(), e,
          platform::error_text(e));
    return out;
  }
  if (!read_source(srcfile.get(), target, src)) {
    out.result = -1;
    return out;
  }
  if (!address_copy(argument, src)) return out;
  const bool bulletin = h.type == 'B';
  std::string mask = boardmask(m.board.boardpath);
  snprintf(m.listmask, sizeof m.listmask, "%s", mask.c_str());
  bool refile = false;
  const std::string srcboard = source_board(src.path, argument, refile);
  // A moved bulletin keeps its name where that is free in the target; a copy never takes a
  // name that exists there (the file is created exclusively).
  std::string dir = mask.substr(0, mask.size() - 3);
  mailfile_t mf;
  const bool fresh_name = is_callsign(target) || refile;
  if (!create_mailfile(dir.c_str(), "sw+t", mf, fresh_name ? nullptr : src.name.c_str())) {
    int e = errno;
    trace(kTraceTaskEnd, "mbtransfer", "fopen %s errno=%d %s", dir.c_str(), e,
          platform::error_text(e));
    return out;
  }
  const bool renamed = src.name != mf.name;
  snprintf(m.mailname, sizeof m.mailname, "%s", mf.name);
  snprintf(m.mailpath, sizeof m.mailpath, "%s", mf.path.c_str());
  snprintf(m.listpath, sizeof m.listpath, "%slist.vel", dir.c_str());
  {
    guarded_file dst = std::move(mf.file);
    s_fsetopt(dst.get(), kOptKillDelete);
    mail_lifetime(src.lifereq);
    h.lifereq = src.lifereq;
    if (!writeheader(dst.get(), true)) trace(kTraceError, "mbtransfer", "write %s", m.mailpath);
    if (!bulletin) write_copy_head(srcfile.get(), dst.get(), src);
  }
  if (!append_text(srcfile.get())) return out;
  srcfile.close();
  if (h.binstart != 0) move_binstart(src.path);
  if (h.size == 0) return out;
  file_copy(src, srcboard, renamed, out);
  out.result = 1;
  return out;
}

}  // namespace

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
      const char* rest = argument.c_str() + strlen(target);
      argument = std::string(fresh) + rest;
      snprintf(target, sizeof target, "%s", fresh);
      putf("Using new call %s.\n", fresh);
    }
  }
  outcome_t o;
  {
    ctx_restore keep;
    o = transfer_one(argument.c_str(), target, s);
  }
  if (o.result == 1 && !o.personal_copy) (void)markerased('T', false, o.new_record);
  return o.result;
}

}  // namespace velmora
