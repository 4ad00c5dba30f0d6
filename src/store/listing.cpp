// DIR and LIST: which records of which boards are shown and how a listing line looks. The
// listings read only index records; a board's last mails are found by reading backwards and
// a time limit by a binary search, so the cost does not grow with the board's length.
#include "store/listing.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "db/user_db.h"
#include "platform/fs.h"
#include "session/home_mailbox.h"
#include "session/user_list.h"
#include "store/board_index.h"
#include "store/mail_ctx.h"
#include "store/reading_boards.h"
#include "store/reading_deps.h"

namespace velmora {

namespace {

bool has(uint32_t options, char letter) { return options & optbit(letter); }

// A field of the record: leading blanks and commas skipped, ended at a blank or comma.
template <size_t N>
void field(const char* rec, int off, int width, char (&out)[N]) {
  int i = 0;
  while (i < width && (rec[off + i] == ' ' || rec[off + i] == ',')) ++i;
  size_t n = 0;
  while (i < width && rec[off + i] != ' ' && rec[off + i] != ',' && rec[off + i] && n + 1 < N) {
    out[n++] = rec[off + i++];
  }
  out[n] = 0;
}

// Only trailing blanks and NULs go; leading blanks stay. The width is passed explicitly because
// the fields of a record are not NUL-terminated.
std::string trimmed(const char* rec, int off, int width) {
  std::string t(rec + off, size_t(width));
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

// The probe word " <text> " occurs in the reject text (an inverting '-' is not part of it).
bool probe_in(const char* reject, const std::string& word) {
  std::string r = reject;
  size_t first = r.find_first_not_of(' ');
  if (first != std::string::npos && r[first] == '-') r[first] = ' ';
  // The blanks around the word make it match as a whole word only, so "<AB" does not hit "<ABC".
  // The comparison is case-sensitive.
  std::string p = " " + word + " ";
  return r.find(p) != std::string::npos;
}

// Without a '<' or '@' in the text the three reject tests hide nothing, inverted or not.
bool reject_active(const char* reject) {
  return reject && reject[0] && (strchr(reject, '<') || strchr(reject, '@'));
}
// Expects a non-null text; the callers ask reject_active first.
bool reject_inverted(const char* reject) {
  const char* p = reject;
  while (*p == ' ') ++p;
  return *p == '-';
}

void put_text(const std::string& t) { putv(t); }

}  // namespace

// The record is built in r and copied at the end, so `out` stays unchanged when decoding fails.
bool decode_listrec(const char* rec, bool personal, vtime_t now, listrec_t& out) {
  // The store's record decoder does the fields; a listing adds the remaining days, the
  // arrival time and the type an older record without flags stands for.
  index_t x;
  if (!index_decode(std::span<const char>(rec, kIndexRecordSize), x)) return false;
  listrec_t r;
  snprintf(r.name, sizeof r.name, "%s", x.name);
  snprintf(r.from, sizeof r.from, "%s", x.from);
  r.erasemark = x.erasemark;
  snprintf(r.to, sizeof r.to, "%s", x.board);
  snprintf(r.fwdfrom, sizeof r.fwdfrom, "%s", x.fwdfrom);
  snprintf(r.at, sizeof r.at, "%s", x.at);
  snprintf(r.bid, sizeof r.bid, "%s", x.bid);
  r.lifetime = x.lifetime;
  r.lines = x.lines;
  r.size = x.size;
  // The arrival time has no field of its own; it is computed from the mail's file name.
  r.created = f2time(r.name);
  // Records in the old form carry no flags: the type follows from the kind of board, and the other
  // flags keep the initial values of listrec_t.
  if (!x.oldform) {
    r.type = x.flags[0];
    r.hold = x.flags[1];
    r.fwdcount = x.flags[2];
    r.replied = x.flags[3];
    r.content = x.flags[4];
    r.erasecode = x.flags[5];
  } else {
    r.type = personal ? 'P' : 'B';
  }
  snprintf(r.title, sizeof r.title, "%s", x.title);
  // The read mark counts only for personal mails or in a personal box; on a bulletin it is
  // ignored.
  r.read = (r.type == 'P' || personal) && x.read;
  // A lifetime of 999 is not counted down.
  if (r.lifetime == 999) {
    r.remaining = 999;
  } else {
    // Only full days count: lifetime 30 and an age of 32.5 days gives 30 - 32 = -2. The floor of
    // -99 keeps an overdue mail within the three characters of the L column.
    long left = r.lifetime - long((now - r.created) / 86400);
    r.remaining = int(std::max(left, -99L));
  }
  out = r;
  return true;
}

// The order of the tests is the priority, since a later one overwrites an earlier one: the erase
// mark beats H, H beats r, r beats R, and R beats the ')' of a personal box. A mail that is read
// and replied to, with hold '!' and no erase mark, therefore shows 'r'.
char list_status(const listrec_t& r, bool usermail) {
  char c = ' ';
  if (usermail) c = ')';
  if (r.read) c = 'R';
  if (r.replied == '1') c = 'r';
  if (r.hold != '!') c = 'H';
  if (r.erasemark) c = r.erasemark;
  return c;
}

// Builds the line column by column in the order of the tests; column_heading follows the same
// order, so a column moved here has to move there too. The number goes in front at the very end
// and is not part of the length limit for the title.
std::string listline_text(long number, const listrec_t& r, const listctx_t& c) {
  const uint32_t o = c.options;
  char buf[200];
  std::string t;
  auto add = [&](const char* fmt, auto... args) {
    snprintf(buf, sizeof buf, fmt, args...);
    t += buf;
  };
  // Without K one blank still separates the number from the first column.
  if (has(o, 'K'))
    add("%c ", list_status(r, c.usermail));
  else
    t += ' ';
  if (has(o, 'A')) add("%-6s ", r.from);
  if (has(o, 'E')) add("> %-8s ", r.to);
  // The format number combines both choices: dirformat 1 with Y gives 1 + 8 = 9.
  if (has(o, 'D')) add("%s ", format_time(r.created, (has(o, 'Y') ? 1 : 0) + 8 * c.dirformat));
  if (has(o, 'T')) add("%-5.5s ", format_time(r.created, 3));
  if (has(o, 'Z')) add("%4u ", unsigned(r.lines));
  // Large sizes switch to kilobytes at the same column width: 1048576 becomes " 1024k". A POP3
  // session gets the exact byte count instead.
  if (has(o, 'B')) {
    if (r.size > 999999 && !c.pop3)
      add("%5luk ", (unsigned long)(r.size / 1024));
    else
      add("%6lu ", (unsigned long)r.size);
  }
  if (has(o, 'I')) add("$%-12s ", r.bid);
  if (has(o, 'L')) add("#%-3d ", r.remaining);
  // The '@' belongs to the M column, so F adds one itself only when M is off.
  if (has(o, 'F')) {
    add("%-6s ", r.fwdfrom);
    if (!has(o, 'M')) t += "@ ";
  }
  if (has(o, 'M')) add("@%-6s ", r.at);
  if (has(o, 'X')) t += ' ';
  if (has(o, 'P')) {
    add("%c%c%c%c%c%c ", r.type, r.hold, r.fwdcount, r.replied, r.content, r.erasecode);
  }
  // The title fills what is left of 74 characters: after 50 characters of columns it is cut to 24.
  // Together with a four-digit number the line stays within 78 characters.
  if (has(o, 'W') && t.size() < 74) {
    std::string title = std::string(r.title).substr(0, 74 - t.size());
    t += title;
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // The width of 4 is a minimum; from 10000 on the number lengthens the line.
  snprintf(buf, sizeof buf, "%4ld", number);
  return std::string(buf) + t + "\n";
}

// Offsets 8 and 31 are the sender and the '@' field of the raw record. In an inverted text the
// words say what to keep, so a mail matching none of them is hidden.
bool reject_hides(const char* reject, const char* rec) {
  if (!reject_active(reject)) return false;
  std::string from = "<" + trimmed(rec, 8, 6), at = "@" + trimmed(rec, 31, 6);
  bool named = probe_in(reject, from) || probe_in(reject, at);
  return reject_inverted(reject) ? !named : named;
}

// Like reject_hides, but the board name at offset 15 counts as well, because records of the check
// list come from many boards.
bool reject_hides_check(const char* reject, const char* rec) {
  if (!reject_active(reject)) return false;
  bool named = probe_in(reject, trimmed(rec, 15, 8)) ||
               probe_in(reject, "<" + trimmed(rec, 8, 6)) ||
               probe_in(reject, "@" + trimmed(rec, 31, 6));
  return reject_inverted(reject) ? !named : named;
}

// For MAIN/SUB either part is enough: naming MAIN covers its subboards too.
bool reject_hides_board(const char* reject, const char* path) {
  if (!reject_active(reject)) return false;
  std::string p = path;
  size_t slash = p.find('/');
  bool named;
  if (slash != std::string::npos) {
    named = probe_in(reject, p.substr(slash + 1)) || probe_in(reject, p.substr(0, slash));
  } else {
    named = probe_in(reject, p);
  }
  return reject_inverted(reject) ? !named : named;
}

// The order matters: no lock or sysop rights open everything, then a sender sees the mails sent
// under that call. Under lock 2 nothing else is shown; under the remaining locks mails already
// read ('R' at offset 22) are shown too.
bool lock_allows(const lockctx_t& l, const char* rec) {
  if (l.lock == 0 || l.sysop) return true;
  if (trimmed(rec, 8, 6) == l.call) return true;
  if (l.lock == 2) return false;
  return rec[22] == 'R';
}

namespace {

// What one listboard run collects. The two counters record why mails were held back, so that an
// empty listing can end with the fitting message.
struct listrun_t {
  const char* pattern = "";
  pattern_t pat;
  lockctx_t lock;
  long readhidden = 0;
  long nomatch = 0;
  bool printed = false;
};

// Whether a record passes the pattern, the lock, G, V, P and the reject words.
bool listfilter(listrun_t& run, const char* rec) {
  session_t& s = rd_session();
  const uint32_t o = s.options;
  if (run.pattern[0]) {
    // The pattern is matched against the raw record, not the printed line, so it can hit text
    // whose column is switched off. The cut blanks and the newline give the text a definite end.
    std::string text(rec, 126);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
    if (!re_match(run.pat, run.pattern, text.c_str())) {
      run.nomatch++;
      return false;
    }
  }
  if (!lock_allows(run.lock, rec)) return false;
  // With G mails already read in a personal box are held back, and counted for the closing
  // message.
  if (has(o, 'G') && s.personal && rec[22] == 'R') {
    run.readhidden++;
    return false;
  }
  // A record with anything but '>' at offset 14 is listed only with V; boxlist applies the same
  // test.
  if (rec[14] != '>' && !has(o, 'V')) return false;
  // P drops a record only when both marks are present; if either differs, it stays in the listing.
  if (has(o, 'P') && rec[62] == '!' && rec[77] == '-') return false;
  // A search by pattern shows mails from rejected senders too; the reject words apply only to
  // bulletin listings without a pattern.
  if (run.pattern[0]) return true;
  if (!s.personal && reject_hides(s.user.reject, rec)) return false;
  return true;
}

// The column heading line of J.
void column_heading(uint32_t o) {
  // The headings must come in the column order of listline_text, with the same option letters, or
  // they stand above the wrong columns.
  std::string t = "  " + std::string(ms(40));
  if (has(o, 'K')) t += ' ';
  if (has(o, 'A')) t += ms(41);
  if (has(o, 'E')) t += "  " + std::string(ms(42));
  if (has(o, 'D')) {
    t += ms(43);
    if (has(o, 'Y')) t += "   ";
  }
  if (has(o, 'T')) t += ms(44);
  if (has(o, 'Z')) t += ms(45);
  if (has(o, 'B')) t += " " + std::string(ms(46));
  if (has(o, 'I')) t += ms(47);
  if (has(o, 'L')) t += std::string(ms(48)) + " ";
  // F and M share one heading text, so it appears once even when both are on.
  if (has(o, 'F') || has(o, 'M')) t += std::string(ms(49)) + "  ";
  if (has(o, 'X')) t += ' ';
  t += has(o, 'W') ? std::string(ms(50)) : std::string("\n");
  put_text(t);
  rd_linefeeds();
}

// The home mailbox of a personal box's owner: '@' set by the user, '?' learned, 0 none.
char box_home(const char* call, std::string& address) {
  char c[8];
  snprintf(c, sizeof c, "%s", call);
  char buf[40] = {};
  int set = get_mybbs(c, buf, 0);
  // Without a known address the result is 0, whatever get_mybbs returned; its return value only
  // chooses between '@' and '?'.
  address = buf;
  if (address.empty()) return 0;
  return set ? '@' : '?';
}

// Prints the heading of the current board. False tells listboard to drop the whole box.
bool listheader() {
  session_t& s = rd_session();
  const uint32_t o = s.options;
  std::string home;
  char mark = 0;
  if (s.personal) {
    mark = box_home(s.boardname, home);
    // This test comes before H, so that N leaves out boxes homed at this station even when no
    // heading is wanted.
    if (has(o, 'N') && mark && same_box(home.c_str(), cfg().boxcall)) return false;
  }
  if (has(o, 'H')) return true;
  putmsg(39, s.boardpath);
  if (mark) putf(" %c %s", mark, home.c_str());
  // With altboardinfo the info text continues the heading line and the colon follows it; otherwise
  // the colon ends the line and the info gets lines of its own.
  if (!cfg().altboardinfo) {
    putf(":\n");
    if (!s.personal) boardinfo(s.boardpath);
  } else {
    if (!s.personal) boardinfo(s.boardpath);
    putf(":\n");
  }
  if (has(o, 'J')) column_heading(o);
  return true;
}

// First record whose name is not older than `name` (binary search over the sorted index).
long first_not_older(FILE* f, long n, const char* name) {
  // All records before lo are older than `name` and all from hi on are not. With n = 4 and records
  // 0 to 2 older: mid 2 moves lo to 3, mid 3 moves hi to 3, and the result is 3. When every record
  // is older the result is n.
  long lo = 0, hi = n;
  char rec[kRecordSize];
  while (lo < hi) {
    long mid = (lo + hi) / 2;
    fseek(f, mid * kRecordSize, SEEK_SET);
    // After a failed read lo is still a valid lower bound: the listing may start too early but
    // skips no newer mail.
    if (fread(rec, 1, kRecordSize, f) != size_t(kRecordSize)) break;
    if (mailname_compare(rec, name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The reader's lock for the current board.
lockctx_t board_lock() {
  session_t& s = rd_session();
  lockctx_t l;
  l.call = s.call;
  l.sysop = s.sysop;
  // Only another user's personal box is locked; bulletin boards and the reader's own box keep the
  // initial lock of lockctx_t.
  if (s.personal && strcmp(s.boardname, s.call) != 0) {
    char c[8];
    snprintf(c, sizeof c, "%s", s.boardname);
    l.lock = get_readlock(c);
    if (l.lock != 1 && s.user.rlimit) l.lock = s.user.rlimit;
  }
  return l;
}

}  // namespace

void boardinfo(const char* path) {
  FILE* f = s_fopen("boardinf.vel", "srt");
  if (!f) return;
  const char* slash = strchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    // Cuts the line to 79 characters.
    line[79] = 0;
    char* p = line;
    while (*p == ' ') ++p;
    cutlineend(p);
    // The line must hold the name, a blank and at least two more characters; this also keeps the
    // access to p[name.size()] inside the text.
    if (strlen(p) <= name.size() + 2) continue;
    // The blank after the name keeps board SYS from taking the line of SYSTEM.
    if (strncasecmp(p, name.c_str(), name.size()) != 0 || p[name.size()] != ' ') continue;
    char* d = p + name.size();
    while (*d == ' ') ++d;
    // There is no break after a hit, so a board with several lines in the file gets all of them.
    if (cfg().altboardinfo)
      putf(" - %s", d);
    else
      putf("%s\n", d);
  }
  s_fclose(f);
}

// Resolves the options, picks the first record, prints what passes listfilter and closes with a
// message if a single board showed nothing. `lastmain` is carried from call to call by the callers
// that list many boards, and tells them whether anything was listed.
void listboard(const char* board, bool single, const char* pattern, std::string& lastmain) {
  lastfunc("listboard");
  session_t& s = rd_session();
  FILE* f = rd_preparedir(board, single);
  if (!f) {
    // A known board without an index has no mails (the store leaves no empty index behind).
    if (single && board[0] && mctx().boardnum != 0) {
      std::string shown = s.boardpath;
      if (s.personal) {
        std::string home;
        char mark = box_home(s.boardname, home);
        shown = mark ? msg_formatf("%s %c %s", s.boardname, mark, home)
                     : msg_formatf("%s @ ???", s.boardname);
      }
      putmsg(53, shown);
    }
    return;
  }
  optmasks_t m;
  m.on = s.opt;
  m.keep = s.optmask;
  bool cont = s.nopaging;
  // The options are worked out for each board because personal boxes and bulletin boards can
  // differ; `cont` takes the paging state in and brings it back.
  s.options = applyoptions(s.optkind, m, s.user.opts.data(), s.personal, cont);
  s.nopaging = cont;
  const uint32_t o = s.options;
  long n = rd_records(f);
  long start = 0;
  bool nothing = false;
  // The -1 set by dirnews and dmusers becomes the largest 32-bit value here, so the loop below has
  // no upper limit.
  uint32_t last = uint32_t(s.rangelast);
  // The start is chosen by priority: a time limit first, then a record range, then the last
  // rangelast records.
  if (s.listsince) {
    std::string name(time2fname(s.listsince));
    start = first_not_older(f, n, name.c_str());
    if (single && start >= n) nothing = true;
  } else if (s.rangefirst != 0) {
    if (n < s.rangefirst)
      nothing = true;
    else
      start = s.rangefirst - 1;
  } else {
    // lastrecords leaves the file positioned at the first record to show, which ftell turns back
    // into an index.
    fseek(f, 0, SEEK_SET);
    int found = lastrecords(f, uint32_t(s.rangelast), has(o, 'V'));
    if (found == 0)
      nothing = true;
    else
      start = ftell(f) / kRecordSize;
    // In this case rangelast was a count and not a record number, so the loop has to run to the
    // end. With the last 5 of 100 records, start is 95 and numbers 96 to 100 follow.
    last = kRangeOpen;
  }
  if (nothing) {
    fseek(f, 0, SEEK_SET);
    // For a single board without a match the newest mail is shown instead, after a message.
    if (single && lastrecords(f, 1, false) == 1) {
      putmsg(51);
      start = ftell(f) / kRecordSize;
      last = kRangeOpen;
    } else {
      start = n;  // nothing is listed; the closing messages still follow
    }
  }
  listrun_t run;
  run.pattern = pattern ? pattern : "";
  run.lock = board_lock();
  listctx_t lc;
  lc.options = o;
  lc.usermail = s.personal;
  lc.dirformat = s.user.dirformat;
  lc.pop3 = strcmp(s.uplink, "POP3") == 0;
  bool skip_board = false;
  char rec[kRecordSize + 1];
  fseek(f, start * kRecordSize, SEEK_SET);
  // `number` is the record's 1-based place in the index. Records that are filtered out still
  // advance it, so a mail shows the same number whatever options are used.
  for (long number = start + 1; uint32_t(number) <= last || last == kRangeOpen; ++number) {
    if (s.abort) break;
    if (fread(rec, 1, kRecordSize, f) != size_t(kRecordSize)) break;
    rec[kRecordSize] = 0;
    if (!listfilter(run, rec)) continue;
    // The heading waits for the first record that passes, so in a listing of many boards those
    // without a hit print nothing.
    if (!run.printed) {
      run.printed = true;
      bool show = true;
      if (!single && !s.personal) {
        // Subboards share the heading of their main board: once MAIN/A has set lastmain to MAIN,
        // MAIN/B continues without a new one.
        std::string main = s.boardpath;
        main = main.substr(0, main.find('/'));
        if (main == lastmain)
          show = false;
        else
          lastmain = main;
      } else if (!single) {
        lastmain = s.boardpath;
      }
      if (show && !listheader()) {
        skip_board = true;
        break;
      }
    }
    listrec_t r;
    if (!decode_listrec(rec, s.personal, clock_now(), r)) continue;
    put_text(listline_text(number, r, lc));
    rd_yield();
    if (rd_break()) break;
  }
  s_fclose(f);
  // A closing message is due only for a single named board that printed nothing.
  if (run.printed || skip_board || !single || !board[0]) return;
  std::string shown = s.boardpath;
  if (s.personal) {
    std::string home;
    char mark = box_home(s.boardname, home);
    shown = mark ? msg_formatf("%s %c %s", s.boardname, mark, home)
                 : msg_formatf("%s @ ???", s.boardname);
  }
  // The most specific reason comes first: read mails held back by G, then a pattern that matched
  // nothing, then an empty board.
  if (run.readhidden)
    putmsg(52, shown);
  else if (run.nomatch)
    putmsg(31);
  else
    putmsg(53, shown);
}

// Prints the lines of boardinf.vel containing `pattern` as plain text, ignoring case; an empty
// pattern prints them all.
void boardheaders(const char* pattern) {
  lastfunc("boardheaders");
  FILE* f = s_fopen("boardinf.vel", "srt");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (*pattern && !stristr(line, pattern)) continue;
    putf("%s\n", line);
    if (rd_break()) break;
    rd_yield();
  }
  s_fclose(f);
}

void dmusers(const char* pattern) {
  lastfunc("dmusers");
  session_t& s = rd_session();
  s.personal = 1;
  putmsg(54);
  // The limit "since the last quit" holds only with Q and without a pattern; a search goes through
  // all mails.
  if (!(s.opt & optbit('Q')) || (pattern && pattern[0]))
    s.listsince = 0;
  else
    s.listsince = s.user.lastquit;
  // Any number of boxes: the table grows instead of ending the task at a fixed size.
  std::vector<std::string> names;
  std::string dir = cfg().userpath[0] ? cfg().userpath : "user";
  platform::list_dir(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  std::string lastmain;
  // The sorted names are walked from the end, so boxes appear in descending order.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // Dot entries and names longer than six characters are not taken as boxes.
    if (it->empty() || (*it)[0] == '.' || it->size() > 6) continue;
    // First record 1 and last -1 stand for the whole box.
    s.rangefirst = 1;
    s.rangelast = -1;
    listboard(it->c_str(), false, pattern, lastmain);
    if (s.abort) break;
  }
}

// Prints the names of the boxes that hold at least one mail to show, without listing the mails.
void boxlist() {
  session_t& s = rd_session();
  putmsg(36);
  std::vector<std::string> names;
  std::string dir = cfg().userpath[0] ? cfg().userpath : "user";
  platform::list_dir(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  // Taken from s.opt, the options of the command itself, because s.options is filled only when a
  // board is listed.
  bool all = s.opt & optbit('V');
  int count = 0;
  for (const auto& nm : names) {
    if (nm.size() < 4 || nm.size() > 6) continue;
    FILE* f = s_fopen((dir + "/" + nm + "/list.vel").c_str(), "lrb");
    if (!f) continue;
    long n = rd_records(f);
    bool listed = false;
    char rec[kRecordSize];
    // Searching from the end stops at the first suitable record, so a box whose newest mail counts
    // costs one read.
    for (long i = n - 1; i >= 0 && !listed; --i) {
      fseek(f, i * kRecordSize, SEEK_SET);
      if (fread(rec, 1, kRecordSize, f) != size_t(kRecordSize)) break;
      if (all || rec[14] == '>') listed = true;
    }
    s_fclose(f);
    if (!listed) continue;
    std::string up = nm;
    for (char& c : up) c = char(toupper(static_cast<unsigned char>(c)));
    putf("%-7s", up.c_str());
    // Eleven names of seven characters fill 77 columns; the check after the loop ends a line that
    // was left incomplete.
    if (++count % 11 == 0) putf("\n");
    rd_yield();
  }
  if (count % 11) putf("\n");
}

// Lists all bulletin boards in turn. The callers set listsince and clear s.personal first.
void dirnews(const char* pattern) {
  session_t& s = rd_session();
  if (s.listsince) putmsg(55, std::string(format_time(s.listsince, 12)));
  if (pattern && pattern[0]) putmsg(56, pattern);
  std::string lastmain;
  for (const auto& b : rd_board_paths()) {
    s.rangefirst = 1;
    s.rangelast = -1;
    // Rejected boards are skipped before their index is opened, also when a pattern is given,
    // unlike the reject test for single mails.
    if (reject_hides_board(s.user.reject, b.c_str())) continue;
    listboard(b.c_str(), false, pattern, lastmain);
    if (s.abort) break;
  }
  // listboard fills lastmain with the first record it shows, so an empty one means that no board
  // had anything.
  if (lastmain.empty()) putmsg(57);
}

void dirboards(const char* pattern) {
  session_t& s = rd_session();
  std::vector<std::string> boards = rd_board_paths();
  if (pattern && pattern[0]) {
    putmsg(38);
    for (const auto& b : boards) {
      // A pattern starting with '*' takes every board; any other must occur literally in the path.
      if (pattern[0] != '*' && b.find(pattern) == std::string::npos) continue;
      size_t slash = b.find('/');
      if (slash != std::string::npos && !(s.options & optbit('S'))) continue;
      // One-letter boards are shown to the sysop only. For MAIN/X the size 6 minus the slash
      // position 4 is 2, the slash and one letter.
      if (!s.sysop && (b.size() < 2 || (slash != std::string::npos && b.size() - slash == 2)))
        continue;
      putf("%-18s\n", b.c_str());
      if (s.abort) break;
    }
    return;
  }
  putmsg(37);
  std::string line;
  for (const auto& b : boards) {
    size_t slash = b.find('/');
    std::string shortname = slash == std::string::npos ? b : b.substr(slash + 1);
    if (!s.sysop && (b.rfind("TMP", 0) == 0 || shortname.size() == 1)) continue;
    // A main board ends the line collected so far and starts a new one. This relies on the paths
    // being sorted, so that subboards follow their main board.
    if (slash == std::string::npos) {
      if (!line.empty()) putf("%s\n", line.c_str());
      char head[20];
      snprintf(head, sizeof head, "%-8s", b.c_str());
      line = head;
      continue;
    }
    // The first subboard brings the slash along: "MAIN    " grows to "MAIN     / A" and then to
    // "MAIN     / A B".
    std::string piece = (line.find(" /") == std::string::npos ? " /" : "") + (" " + shortname);
    if (line.size() + piece.size() >= 80) {
      putf("%s\n", line.c_str());
      // The continuation line puts its slash in the same column as the first line. Because it
      // already contains " /", the next piece adds no second one.
      line = "         /";
      piece = " " + shortname;
    }
    line += piece;
  }
  // The last collected line has no main board after it to print it.
  if (!line.empty()) putf("%s\n", line.c_str());
}

// Takes options, quoted text and subcommand off the arguments in this order, then either runs the
// subcommand or lists one board, or several with S.
void mbdir(char* args, int listform) {
  lastfunc("mbdir");
  session_t& s = rd_session();
  optmasks_t m;
  getoptions(args, m);
  s.opt = m.on;
  s.optmask = m.keep;
  char quoted[32] = {};
  bool has_quoted = takequoted(args, quoted, 30) != nullptr;
  char* p = skipsp(args);
  // The quoted text has been copied out already and keeps its case; only the rest becomes upper
  // case.
  for (char* q = p; *q; ++q) *q = char(toupper(static_cast<unsigned char>(*q)));
  // The case numbers below are the places in this list, counted from 1, so inserting a word shifts
  // them; 0 is a plain listing.
  static const char* const kSub[] = {"USERS",   "BOARDS",       "MESSAGES",    "AFTER", "NEWS",
                                     "PATH",    "SENT",         "OUTSTANDING", "HOLD",  "HOLDUSERS",
                                     "HEADERS", "DESTINATIONS", "UNKNOWN",     ""};
  int sub = 0;
  // LIST has no subcommands, so there a word such as USERS is a board name.
  if (!listform && *p) sub = keyword(kSub, p, 1);
  std::string pattern = has_quoted ? quoted : skipsp(p);
  // Clearing the bit in optmask as well keeps a letter from coming back through the user's stored
  // options.
  auto force = [&](const char* on, const char* off) {
    for (const char* c = on; *c; ++c) s.opt |= optbit(*c);
    for (const char* c = off; *c; ++c) {
      s.opt &= ~optbit(*c);
      s.optmask &= ~optbit(*c);
    }
  };
  switch (sub) {
    case 0:
      break;
    case 1: {  // USERS: A all known calls, L the local ones, M the boxes, else the box list
      char first = char(toupper(static_cast<unsigned char>(*p)));
      const char* rest = skipsp(strchr(p, ' ') ? strchr(p, ' ') : p + strlen(p));
      if (first == 'A' || first == 'L')
        listcalls(rest, first == 'L');
      else if (first == 'M')
        dmusers(rest);
      else
        boxlist();
      return;
    }
    case 2:  // BOARDS
      if (!(m.keep & optbit('S')) == false) s.opt |= optbit('S');
      if (m.keep & optbit('J')) s.opt |= optbit('J');
      // dirboards reads s.options, which otherwise listboard would fill, so the options are copied
      // over by hand.
      s.options = s.opt;
      if (m.on & optbit('C')) s.nopaging = 1;
      dirboards(pattern.c_str());
      return;
    case 3:  // MESSAGES
      s.listsince = 0;
      s.personal = 0;
      dirnews(pattern.c_str());
      return;
    case 4: {  // AFTER
      char date[20] = {};
      // The first word is the date; the remainder serves as the pattern unless a quoted one was
      // given.
      const char* rest = getword(p, date, 19);
      s.listsince = int32_t(parse_date(date));
      s.personal = 0;
      dirnews(has_quoted ? quoted : rest);
      return;
    }
    case 5: {  // NEWS
      char own[8];
      snprintf(own, sizeof own, "%s", s.call);
      (void)loaduser(own, s.user, false);
      s.listsince = s.user.lastcheck;
      // Noted before the listing starts, so mails arriving while it runs are newer than this time.
      s.checktime = int32_t(clock_now());
      s.personal = 0;
      dirnews(pattern.c_str());
      return;
    }
    case 7:  // SENT
      // Without a pattern the search is for the user's own call.
      if (pattern.empty()) pattern = s.call;
      s.listsince = 0;
      s.personal = 0;
      dirnews(pattern.c_str());
      return;
    case 9: {  // HOLD
      vtime_t now = clock_now();
      if (!s.checktime) s.checktime = int32_t(now);
      vtime_t since = now - vtime_t(cfg().holdtime) * 3600;
      // The earlier of the two times counts. With a holdtime of 6 hours and a last check 2 hours
      // ago the listing reaches back 6 hours; after a check a day ago it reaches back the whole
      // day.
      s.listsince = int32_t(std::min<vtime_t>(since, s.checktime));
      force("EHP", "V");
      s.personal = 0;
      dirnews(pattern.c_str());
      // With Q off, dmusers sets no time limit, so held mails in the boxes are found whatever
      // their age.
      force("EHNP", "QV");
      dmusers(pattern.c_str());
      return;
    }
    case 10:  // HOLDUSERS
      force("EHNP", "QV");
      dmusers(pattern.c_str());
      return;
    case 13:  // UNKNOWN
      force("EHN", "QV");
      dmusers(pattern.c_str());
      return;
    case 6:   // PATH
    case 12:  // DESTINATIONS
      // The forward table lists come with forwarding; until then the list is empty.
      putmsg(58);
      return;
    case 8: {  // OUTSTANDING
      char call[40] = {};
      getword(p, call, 39);
      if (strlen(call) > 1 && !is_forward_partner(call)) {
        putf("Syntax: DIR OUTSTANDING <adjacent bbs call>\n");
        return;
      }
      // Queues of forward partners come with the forward queue: nothing is outstanding.
      return;
    }
    case 11:  // HEADERS
      boardheaders(pattern.c_str());
      return;
    default:
      return;
  }
  range_t range;
  getrange(p, range);
  // A quoted pattern counts as a given range, which below switches off the limit to mails since
  // the last quit.
  s.rangeset = range.given || has_quoted;
  s.rangefirst = int32_t(range.first);
  s.rangelast = int32_t(range.last);
  p = skipsp(p);
  char boardword[40] = {};
  std::string pat = quoted;
  if (!has_quoted) {
    // In "NAME < TEXT" the board is NAME and the pattern TEXT. Without '<' the first word is the
    // board and the rest the pattern, so "NAME ONE TWO" searches for "ONE TWO".
    char* lt = strchr(p, '<');
    if (lt) {
      pat = skipsp(lt + 1);
      *lt = 0;
    } else {
      const char* rest = getword(p, boardword, 18);
      pat = rest;
    }
  }
  while (!pat.empty() && pat.back() == ' ') pat.pop_back();
  // Reads the board word for the two forms that have not done so yet, a quoted pattern and '<'.
  if (boardword[0] == 0) getword(p, boardword, 18);
  if (!pat.empty()) putmsg(56, pat);
  std::string board = boardword[0] ? boardword : s.curboard;
  // The current board changes only when the name is found; an unknown one leaves it as it was.
  if (rd_findboard(board.c_str())) snprintf(s.curboard, sizeof s.curboard, "%s", s.boardpath);
  // Q counts when given in the command, or when stored for this kind of listing and not masked
  // out. It limits only a plain listing without range or pattern.
  bool q = (s.opt & optbit('Q')) ||
           (s.user.opts[size_t(s.optkind)] & optbit('Q') && (s.optmask & optbit('Q')));
  s.listsince = (q && !s.rangeset && pat.empty()) ? s.user.lastquit : 0;
  std::string lastmain;
  if (s.opt & optbit('S')) {
    for (const auto& b : rd_board_paths()) {
      // The board word is compared as a prefix: SYS takes SYS and its subboards, but also SYSTEM.
      if (b.rfind(board, 0) != 0) continue;
      listboard(b.c_str(), false, pat.c_str(), lastmain);
      if (s.abort) break;
    }
  } else {
    listboard(board.c_str(), true, pat.c_str(), lastmain);
  }
}

void listing_command(char* args, int number) {
  session_t& s = rd_session();
  s.job = kJobList;
  // Selects which of the user's stored option sets applies: 2 for LIST, 0 for the rest.
  s.optkind = number == kCmdList ? 2 : 0;
  mbdir(args, number == kCmdList ? 1 : 0);
}

}  // namespace velmora
