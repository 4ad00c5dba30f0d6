// Reading mails. The index is closed while a mail is shown and reopened at the remembered
// position afterwards, so other tasks may append to it or change flags meanwhile.
#include "session/read.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "kernel/current.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/change.h"
#include "session/home_mailbox.h"
#include "session/listing.h"
#include "session/reading_boards.h"
#include "session/reading_deps.h"
#include "session/session_task.h"
#include "store/autoreply.h"
#include "store/board_complete.h"
#include "store/board_index.h"
#include "store/mail_ctx.h"
#include "store/mail_header.h"
#include "store/receive.h"
#include "util/fileops.h"

namespace velmora {

namespace {

bool has(uint32_t o, char l) { return o & optbit(l); }

}  // namespace

bool parse_mailhead(const char* line, header_t& out) {
  // The store's header parser in its mode for stored header lines does the work.
  header_t h;
  parse_facts_t facts;
  // A listing run by a task without a session (a job, a test) parses for no particular call.
  const session_t* s = current().session;
  facts.call = s ? s->call : "";
  facts.boxcall = cfg().boxcall;
  if (!mbsend_parse_into(h, line, kParseStored, facts) || !h.to[0]) return false;
  out = h;
  return true;
}

bool readby_mark(char* line, const char* call) {
  if (readby_has(line, call)) return false;
  char* run = strstr(line, ".......");
  if (!run) return false;
  size_t n = strlen(call);
  if (size_t(run - line) + n + 1 > strlen(line)) return false;
  memcpy(run, call, n);
  run[n] = ' ';
  return true;
}

std::string reply_title(const char* old) {
  if (strncasecmp(old, "RE", 2) == 0) {
    if (old[2] == ':') return msg_formatf("Re^2:%s", old + 3);
    if (old[2] == '^') {
      char* end = nullptr;
      long n = strtol(old + 3, &end, 10);
      if (end != old + 3 && n > 0 && n < 1000) return msg_formatf("Re^%ld%s", n + 1, end);
    }
  }
  return msg_formatf("Re: %s", old);
}

int ownmail(const char* from, const char* to) {
  session_t& s = rd_session();
  if (s.sysop || s.fwd == kFwdPartner) return 1;
  return strcmp(s.call, to) == 0 || strcmp(s.call, from) == 0;
}

namespace {

void putreadheader(const header_t& h, vtime_t created, uint32_t o, int dirformat) {
  session_t& s = rd_session();
  char buf[120];
  std::string t;
  auto add = [&](const char* fmt, auto... args) {
    snprintf(buf, sizeof buf, fmt, args...);
    t += buf;
  };
  if (has(o, 'A')) add("%-6s ", h.from);
  if (has(o, 'E')) add("> %-8s ", h.to);
  if (has(o, 'D')) add("%s ", format_time(created, (has(o, 'Y') ? 1 : 0) + 8 * dirformat));
  if (has(o, 'J')) add("%s ", s.mailname);
  if (has(o, 'T')) add("%s ", format_time(created, 3));
  if (has(o, 'Z')) add("%u Lines ", unsigned(h.lines));
  if (has(o, 'B')) {
    if (h.size > 999999)
      add("%lu kBytes ", (unsigned long)(h.size / 1024));
    else
      add("%lu Bytes ", (unsigned long)h.size);
  }
  if (has(o, 'L')) {
    if (h.lifetime == 999)
      t += "#999 ";
    else
      add("#%d ", h.lifetime - int((clock_now() - created) / 86400));
    add("(%d) ", h.lifereq);
  }
  if (has(o, 'F')) add("%s ", h.fwdfrom);
  if (has(o, 'M')) add("@ %s", h.at);
  if (!has(o, 'C') && t.size() > 79) t.resize(79);
  putv(t + "\n");
  if (has(o, 'I') && h.bid[0]) putf(h.type == 'B' ? "BID : %s\n" : "MID : %s\n", h.bid);
  if (has(o, 'H'))
    putf("X-Flags: Type %c Hold %c Prop %c Rep %c Cont %c Erase %c\n", h.type, h.hold, h.fwdcount,
         h.replied, h.content, h.erasecode);
}

// The routing lines; returns the position after them.
long putreadpath(FILE* f, uint32_t o) {
  std::string line, lastr;
  long after = ftell(f);
  bool printed = false;
  int column = 0, hops = 0;
  while (read_line_bin(f, line, 127)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.rfind("R:", 0) != 0) break;
    after = ftell(f);
    lastr = line;
    if (has(o, 'H')) {
      putf("%s\n", line.c_str());
      printed = true;
    } else if (has(o, 'P')) {
      size_t at = line.find('@');
      std::string hop;
      if (at != std::string::npos) {
        size_t b = at + 1;
        if (b < line.size() && line[b] == ':') ++b;
        size_t e = line.find_first_of(" .", b);
        hop = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
      }
      if (column >= 64) {
        putf("\n      ");
        column = 0;
      }
      putf("%s%s", hops == 0 ? "Path: " : "<", hop.c_str());
      column += 1 + int(hop.size());
      ++hops;
      printed = true;
    }
  }
  fseek(f, after, SEEK_SET);
  if (printed && !has(o, 'H')) putf("\n");
  if (has(o, 'U') && !lastr.empty()) putf("Sent: %.73s\n", lastr.c_str() + 2);
  return after;
}

bool header_block_line(const std::string& l, bool& from_seen, bool& tode_done) {
  auto starts_i = [&](const char* p) { return strncasecmp(l.c_str(), p, strlen(p)) == 0; };
  auto starts = [&](const char* p) { return l.rfind(p, 0) == 0; };
  if (starts_i("from")) {
    if (from_seen) return false;
    from_seen = true;
    return true;
  }
  if (starts_i("to") || starts_i("de")) {
    if (tode_done) return false;
    return true;
  }
  if (starts_i("reply-to") || starts_i("transfer")) return true;
  for (const char* p : {"Date:", "BID:", "X-Transfer", "X-Received", "X-Info:", "X-Flags:",
                        "X-BID:", "X-Old-MID:", "X-Originally:", "X-Original-Date:"}) {
    if (starts(p)) return true;
  }
  return false;
}

}  // namespace

namespace {

// A personal mail whose last line is "/ack", read for the first time by its addressee, sends
// the sender an acknowledgement. The text is fixed: nothing of the mail reaches a command.
void send_ack(FILE* f, const header_t& h, const std::string& title, bool read_before) {
  session_t& s = rd_session();
  if (h.type != 'P' || strcasecmp(h.to, s.call) != 0 || read_before) return;
  if (s.opt & optbit('G')) return;
  if (fseek(f, -6, SEEK_END) != 0) return;
  char tail[8] = {};
  size_t n = fread(tail, 1, 6, f);
  tail[n] = 0;
  const char* p = tail;
  if (*p == '\n') ++p;
  if (strncasecmp(p, "/ack", 4) != 0) return;
  autoreply_mail_t m;
  m.title = title.c_str();
  m.from = h.from;
  m.to = h.to;
  m.type = h.type;
  m.usermail = s.personal;
  if (!autoreplyok(m)) return;
  char sendline[80];
  snprintf(sendline, sizeof sendline, "SA %s < %s ACK:%.30s", h.from, cfg().boxcall, title.c_str());
  char text[120];
  snprintf(text, sizeof text, "Your mail to %s @ %s was read on %s", h.to, h.at,
           format_time(clock_now(), 10));
  (void)genmail(sendline, text);
}

// The options of a reading: the user's for reading and the command's letters; HEADER adds
// the letters of every header line.
uint32_t reading_options(bool headeronly) {
  session_t& s = rd_session();
  optmasks_t m;
  m.on = s.opt;
  m.keep = s.optmask;
  bool cont = s.nopaging;
  uint32_t o = applyoptions(4, m, s.user.opts.data(), s.personal, cont);
  s.nopaging = cont;
  if (strcmp(s.uplink, "Import") == 0) o |= optbit('X');
  if (headeronly) {
    for (const char* c = "ABDEFILMPRTWYZ"; *c; ++c) o |= optbit(*c);
  }
  return o;
}

// The readers of line 3 in lines of at most 73 characters, cut at blanks.
void show_readers(const std::string& readers) {
  std::string rest = readers;
  while (rest.size() > 73) {
    size_t cut = rest.find(' ', 67);
    if (cut == std::string::npos) break;
    putf("Read: %s\n", rest.substr(0, cut).c_str());
    rest = rest.substr(cut + 1);
  }
  putf("Read: %s\n", rest.c_str());
}

// Lines 2 to 4 of a mail file: the forward line (HEADER), the readers (R) and the title (W),
// each shown as the options ask. Returns the title; `read_before` tells whether the session's
// user stands among the readers.
std::string show_lines_2_to_4(FILE* f, uint32_t o, bool headeronly, bool& read_before) {
  session_t& s = rd_session();
  const bool q = has(o, 'Q');
  std::string line;
  read_line_bin(f, line, 300);
  std::string fwd = line.substr(0, std::min(line.find('.'), size_t(73)));
  while (!fwd.empty() && fwd.back() == ' ') fwd.pop_back();
  if (headeronly && !q && !fwd.empty()) putf("Forw: %s\n", fwd.c_str());
  read_line_bin(f, line, 300);
  std::string readers = line.substr(0, std::min(line.find('.'), size_t(kReadByLen)));
  read_before = readby_has(line.c_str(), s.call);
  if (has(o, 'R') && !q && !readers.empty()) show_readers(readers);
  read_line_bin(f, line, 79);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (has(o, 'W') && !q) putf(cfg().smoothheader ? "%s\n" : "Subj: %s\n", line.c_str());
  return line;
}

// The header lines after the routing lines (From, To, Date, X-...), up to the first other
// line, which is left to the text.
void show_header_block(FILE* f) {
  std::string line;
  bool from_seen = false, tode_done = false;
  long resume = ftell(f);
  while (read_line_bin(f, line, 255)) {
    if (line.empty()) continue;
    if (!header_block_line(line, from_seen, tode_done)) break;
    bool tode = strncasecmp(line.c_str(), "to", 2) == 0 || strncasecmp(line.c_str(), "de", 2) == 0;
    putf("%s\n", line.c_str());
    if (tode) tode_done = true;
    resume = ftell(f);
  }
  fseek(f, resume, SEEK_SET);
}

// The binary part at the file's position (its 80-byte "#BIN#" line, then the bytes): every
// byte goes out unchanged on a link switched to binary. With X only the line is shown, with Q
// nothing but the bytes is sent.
void sendbin(FILE* f, bool q, bool x) {
  lastfunc("sendbin");
  char head[81] = {};
  size_t got = fread(head, 1, 80, f);
  std::string line(head, strnlen(head, got));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "#BIN#") != 0) {
    trace(kTraceTaskEnd, "sendbin", "not at binstart");
    return;
  }
  if (x) {
    putf("*** %s\n", line.c_str());
    return;
  }
  if (!q) putf("%s\n", line.c_str());
  uint16_t crc = 0;
  long bytes = 0;
  vtime_t started = clock_now();
  {
    binary_scope raw;
    for (int c; (c = fgetc(f)) != EOF;) {
      rawputc(c);
      crc = autobin_crc(crc, uint8_t(c));
      if (++bytes % 256 == 0) {
        rd_yield();
        if (task_t* t = current().task) t->lastinput = int32_t(clock_now());  // not idle
      }
    }
  }
  if (q) return;
  long secs = long(clock_now() - started);
  if (secs >= 1)
    putf("\nBIN-TX OK %05u / %04Xh, %lu bit/s\n", crc, crc, (unsigned long)(bytes * 8 / secs));
  else
    putf("\nBIN-TX OK %05u/%04Xh\n", crc, crc);
}

// The text of the mail (shown unless Q); a binary part follows by sendbin.
void show_text(FILE* f, const header_t& h, bool q, bool x) {
  std::string line;
  long pos = ftell(f);
  int c, prev = '\n';
  bool first = true;
  while ((c = fgetc(f)) != EOF) {
    if (h.binstart && pos >= long(h.binstart)) {
      if (prev != '\n') putc('\n');
      fseek(f, h.binstart, SEEK_SET);
      sendbin(f, q, x);
      prev = '\n';
      break;
    }
    ++pos;
    if (first && c != '\r' && c != '\n' && !q) putc('\n');
    first = false;
    if (!q) putc(c);
    if (c != '\r') prev = c;
    if (c == '\n') {
      if (rd_break()) break;
      rd_yield();
    }
  }
  if (!(prev == '\n' && q)) {
    if (prev != '\n') putc('\n');
  }
}

// A reading counts for the session and in the reader's record.
void count_reading() {
  session_t& s = rd_session();
  s.txmails++;
  char own[8];
  snprintf(own, sizeof own, "%s", s.call);
  if (loaduser(own, s.user, false) == 1) {
    s.user.readcount++;
    (void)saveuser(s.user);
  }
}

// Shows the mail whose file is the session's mailpath and gives its header in `h`; a
// header of its own for each reading, as other tasks read meanwhile.
void show_mail(bool headeronly, header_t& h) {
  lastfunc("read_file");
  session_t& s = rd_session();
  vtime_t created = f2time(s.mailname);
  FILE* f = s_fopen(s.mailpath, "lrb");
  if (!f) {
    putmsg(172, s.mailpath);
    return;
  }
  std::string line;
  read_line_bin(f, line, 298);
  if (!parse_mailhead(line.c_str(), h)) h = header_t{};
  const uint32_t o = reading_options(headeronly);
  s.options = o;
  const bool q = has(o, 'Q');
  if (!q) putreadheader(h, created, o, s.user.dirformat);
  bool read_before = false;
  const std::string title = show_lines_2_to_4(f, o, headeronly, read_before);
  if (!q) {
    putreadpath(f, o);
    show_header_block(f);
  }
  if (!headeronly || q) {
    show_text(f, h, q, has(o, 'X'));
    if (!h.binstart) send_ack(f, h, title, read_before);
  }
  s_fclose(f);
  if (!headeronly) count_reading();
  if (headeronly && !q) putf("...\n");
}

}  // namespace

void read_file(bool headeronly) {
  header_t h;
  show_mail(headeronly, h);
}

void markread(bool unmark) {
  lastfunc("markread");
  session_t& s = rd_session();
  FILE* f = s_fopen(s.mailpath, "sr+b");
  if (!f) return;
  std::string line;
  read_line_bin(f, line, 400);
  read_line_bin(f, line, 400);
  long pos = ftell(f);
  read_line_bin(f, line, 400);
  std::vector<char> l3(line.begin(), line.end());
  l3.push_back(0);
  bool changed = false;
  if (!unmark) {
    changed = readby_mark(l3.data(), s.call);
  } else if (s.sysop) {
    for (size_t i = 0; i + 1 < l3.size(); ++i) l3[i] = '.';
    changed = true;
  }
  if (changed) {
    fseek(f, pos, SEEK_SET);
    fwrite(l3.data(), 1, l3.size() - 1, f);
  }
  s_fclose(f);
  if (!s.personal || strcmp(s.boardname, s.call) != 0) return;
  (void)set_index_char(s.listpath, s.mailname, kIxRead, unmark ? 'R' : ' ', unmark ? ' ' : 'R');
}

namespace {

// Where READ starts: at the range's first mail, else at the last `last` mails not erased
// (then the range runs to the end).
long reading_start(FILE* f, uint32_t first, uint32_t& last) {
  const long n = rd_records(f);
  if (first != 0) return long(first) - 1;
  fseek(f, 0, SEEK_SET);
  const long start = lastrecords(f, last, false) == 0 ? n : ftell(f) / kIndexRecordSize;
  last = kRangeOpen;
  return start;
}

// The lock of READ: a personal box of another user, or the reader's own box when its
// password was not given (USERPW above 1).
lockctx_t reading_lock() {
  session_t& s = rd_session();
  lockctx_t lock = reader_lock();
  if (s.personal && strcmp(s.boardname, s.call) == 0 && cfg().userpw > 1 && !s.pwok && !s.sysop)
    lock.lock = s.user.readlock;
  return lock;
}

enum class next_t { more, stop, fail };

// Reads the mail of record `rec`, number `number`, with the index closed, and what follows a
// reading: the read mark, and with N the offer to erase one's own mail.
next_t read_one(const char* rec, long number, bool headeronly, uint32_t on, int readcount) {
  session_t& s = rd_session();
  const bool q = on & optbit('Q');
  snprintf(s.mailname, sizeof s.mailname, "%.*s", kIxName.width, rec + kIxName.off);
  std::string path = mask_path(s.listmask, s.mailname, "mbread");
  if (path.empty()) return next_t::fail;
  snprintf(s.mailpath, sizeof s.mailpath, "%s", path.c_str());
  if (readcount > 0 && !q) putf("%s\n", std::string(79, '-').c_str());
  s.lastreadnum = uint16_t(number);
  header_t h;
  show_mail(headeronly, h);
  snprintf(s.lastreadboard, sizeof s.lastreadboard, "%s", s.boardname);
  bool own = ownmail(h.from, h.to);
  if (!headeronly && !((on & optbit('G')) && own)) markread(false);
  if (s.job == kJobTell) return next_t::stop;
  if ((s.options & optbit('N')) && own && !headeronly && !q) {
    rd_linefeeds();
    if (askyes(std::string(ms(32)).c_str()) == 1) {
      if (markerased('E', false, false)) putmsg(33);
    }
  }
  return s.abort ? next_t::stop : next_t::more;
}

}  // namespace

int mbread(char* args, bool headeronly) {
  lastfunc("mbread");
  session_t& s = rd_session();
  range_t range;
  getrange(args, range);
  optmasks_t m;
  getoptions(args, m);
  s.opt = m.on;
  s.optmask = m.keep;
  bool q = m.on & optbit('Q');
  if (!q) {
    putf("\n");
    rd_linefeeds();
  }
  char search[32] = {};
  bool quoted = takequoted(args, search, 30) != nullptr;
  if (quoted) range.given = true;
  char board[40] = {};
  getword(skipsp(args), board, 29);
  // Call signs stay as they are, so a box is never completed into a board.
  if (board[0] && !boardcomplete_table(board, sizeof board)) return 0;
  const char* name = board[0] ? board : s.curboard;
  FILE* f = rd_preparedir(name, true);
  if (!f) {
    // A known board or mail box without an index holds no mails: the store leaves none empty.
    if (mctx().boardnum != 0) putmsg(53, board_shown());
    return 0;
  }
  rd_take_curboard();
  if (!s.personal && quotacheck()) {
    s_fclose(f);
    return 0;
  }
  uint32_t first = range.given ? range.first : 0, last = range.given ? range.last : 1;
  const long start = reading_start(f, first, last);
  const lockctx_t lock = reading_lock();
  int readcount = 0, erased = 0;
  char rec[kIndexRecordSize + 1];
  long pos = start * kIndexRecordSize;
  for (long number = start + 1; last == kRangeOpen || uint32_t(number) <= last; ++number) {
    fseek(f, pos, SEEK_SET);
    if (fread(rec, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
    pos += kIndexRecordSize;
    rec[kIxLineEnd.off] = 0;  // a search looks at the fields only
    if (quoted && !stristr(rec, search)) continue;
    if (!lock_allows(lock, rec)) continue;
    if (index_rec_erased(rec) && !s.sysop) {
      ++erased;
      continue;
    }
    s_fclose(f);
    f = nullptr;
    const next_t next = read_one(rec, number, headeronly, m.on, readcount++);
    if (next == next_t::fail) return 0;
    if (next == next_t::stop) break;
    f = s_fopen(s.listpath, "srb");
    if (!f) break;
  }
  if (f) s_fclose(f);
  if (readcount || q) return 1;
  if (erased)
    putmsg(34);
  else
    putmsg(31);
  return 0;
}

std::string reply_sendline(bool comment) {
  session_t& s = rd_session();
  FILE* f = s_fopen(s.mailpath, "srb");
  if (!f) return "";
  std::string line;
  read_line_bin(f, line, 298);
  header_t h;
  bool ok = parse_mailhead(line.c_str(), h);
  read_line_bin(f, line, 300);
  read_line_bin(f, line, 300);
  read_line_bin(f, line, 80);
  s_fclose(f);
  if (!ok) return "";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  for (char& c : line) {
    if (c == '?') c = ' ';
  }
  std::string send;
  if (comment) {
    send = h.to;
    if (h.at[0]) send += msg_formatf(" @ %s", h.at);
    send += msg_formatf(" #%03d", h.lifereq ? h.lifereq : h.lifetime);
  } else {
    send = msg_formatf("%s #%03d", h.from, int(cfg().userlife));
  }
  std::string title = reply_title(line.c_str());
  send += " " + title.substr(0, 78);
  return send;
}

void read_command(char* args, int number) {
  session_t& s = rd_session();
  if (s.job != kJobTell) s.job = kJobRead;
  s.optkind = 4;
  if (number == kCmdNext) {
    optmasks_t m;
    char copy[kCommandWork + 1];
    snprintf(copy, sizeof copy, "%s", args);
    getoptions(copy, m);
    int n = s.lastreadnum;
    if ((m.on & optbit('R')) && n > 1)
      --n;
    else
      ++n;
    char line[64];
    snprintf(line, sizeof line, "%s %d", s.lastreadboard, n);
    (void)mbread(line, false);
    return;
  }
  (void)mbread(args, number == kCmdHeader || number == kCmdKopf);
}

}  // namespace velmora
