// DIR and LIST: which records of which boards are shown and how a listing line looks. The
// listings read only index records; a board's last mails are found by reading backwards and
// a time limit by a binary search, so the cost does not grow with the board's length.
#include "session/listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "db/user_db.h"
#include "platform/fs.h"
#include "session/home_mailbox.h"
#include "session/reading_boards.h"
#include "session/reading_deps.h"
#include "session/user_list.h"
#include "store/board_complete.h"
#include "store/board_index.h"
#include "store/mail_ctx.h"

namespace velmora {

namespace {

bool has(uint32_t options, char letter) { return options & optbit(letter); }

// The probe word " <text> " occurs in the reject text (an inverting '-' is not part of it).
bool probe_in(const char* reject, const std::string& word) {
  std::string r = reject;
  size_t first = r.find_first_not_of(' ');
  if (first != std::string::npos && r[first] == '-') r[first] = ' ';
  std::string p = " " + word + " ";
  return r.find(p) != std::string::npos;
}

bool reject_active(const char* reject) {
  return reject && reject[0] && (strchr(reject, '<') || strchr(reject, '@'));
}
bool reject_inverted(const char* reject) {
  const char* p = reject;
  while (*p == ' ') ++p;
  return *p == '-';
}

void put_text(const std::string& t) { putv(t); }

}  // namespace

bool index_decode_listed(const char* rec, bool personal, index_t& out) {
  index_t r;
  if (!index_decode(std::span<const char>(rec, kIndexRecordSize), r)) return false;
  if (r.oldform) r.type = personal ? 'P' : 'B';
  r.read = (r.type == 'P' || personal) && r.read;
  out = r;
  return true;
}

char list_status(const index_t& r, bool usermail) {
  char c = ' ';
  if (usermail) c = ')';
  if (r.read) c = 'R';
  if (r.replied == '1') c = 'r';
  if (r.hold != '!') c = 'H';
  if (r.erasemark) c = r.erasemark;
  return c;
}

std::string listline_text(long number, const index_t& r, const listctx_t& c) {
  const uint32_t o = c.options;
  char buf[200];
  std::string t;
  auto add = [&](const char* fmt, auto... args) {
    snprintf(buf, sizeof buf, fmt, args...);
    t += buf;
  };
  if (has(o, 'K'))
    add("%c ", list_status(r, c.usermail));
  else
    t += ' ';
  if (has(o, 'A')) add("%-6s ", r.from);
  if (has(o, 'E')) add("> %-8s ", r.board);
  if (has(o, 'D')) add("%s ", format_time(r.created, (has(o, 'Y') ? 1 : 0) + 8 * c.dirformat));
  if (has(o, 'T')) add("%-5.5s ", format_time(r.created, 3));
  if (has(o, 'Z')) add("%4u ", unsigned(r.lines));
  if (has(o, 'B')) {
    if (r.size > 999999 && !c.pop3)
      add("%5luk ", (unsigned long)(r.size / 1024));
    else
      add("%6lu ", (unsigned long)r.size);
  }
  if (has(o, 'I')) add("$%-12s ", r.bid);
  if (has(o, 'L')) add("#%-3d ", index_days_left(r, clock_now()));
  if (has(o, 'F')) {
    add("%-6s ", r.fwdfrom);
    if (!has(o, 'M')) t += "@ ";
  }
  if (has(o, 'M')) add("@%-6s ", r.at);
  if (has(o, 'X')) t += ' ';
  if (has(o, 'P')) {
    add("%c%c%c%c%c%c ", r.type, r.hold, r.fwdcount, r.replied, r.content, r.erasecode);
  }
  if (has(o, 'W') && t.size() < 74) {
    std::string title = std::string(r.title).substr(0, 74 - t.size());
    t += title;
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  snprintf(buf, sizeof buf, "%4ld", number);
  return std::string(buf) + t + "\n";
}

bool reject_hides(const char* reject, const char* rec) {
  if (!reject_active(reject)) return false;
  std::string from = "<" + index_rec_text(rec, kIxFrom), at = "@" + index_rec_text(rec, kIxAt);
  bool named = probe_in(reject, from) || probe_in(reject, at);
  return reject_inverted(reject) ? !named : named;
}

bool reject_hides_check(const char* reject, const char* rec) {
  if (!reject_active(reject)) return false;
  bool named = probe_in(reject, index_rec_text(rec, kIxBoard)) ||
               probe_in(reject, "<" + index_rec_text(rec, kIxFrom)) ||
               probe_in(reject, "@" + index_rec_text(rec, kIxAt));
  return reject_inverted(reject) ? !named : named;
}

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

bool lock_allows(const lockctx_t& l, const char* rec) {
  if (l.lock == 0 || l.sysop) return true;
  if (index_rec_text(rec, kIxFrom) == l.call) return true;
  if (l.lock == 2) return false;
  return index_rec_read(rec);
}

lockctx_t reader_lock() {
  session_t& s = rd_session();
  lockctx_t l;
  l.call = s.call;
  l.sysop = s.sysop;
  if (s.personal && strcmp(s.boardname, s.call) != 0) {
    char c[sizeof s.boardname];
    snprintf(c, sizeof c, "%s", s.boardname);
    l.lock = get_readlock(c);
    if (l.lock != 1 && s.user.rlimit) l.lock = s.user.rlimit;
  }
  return l;
}

namespace {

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
    std::string text(rec, size_t(kIxLineEnd.off));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
    if (!re_match(run.pat, run.pattern, text.c_str())) {
      run.nomatch++;
      return false;
    }
  }
  if (!lock_allows(run.lock, rec)) return false;
  if (has(o, 'G') && s.personal && index_rec_read(rec)) {
    run.readhidden++;
    return false;
  }
  if (index_rec_erased(rec) && !has(o, 'V')) return false;
  // P lists held mails only; the older form has no hold flag to test.
  if (has(o, 'P') && rec[kIxFlags.off + kFlagHold] == '!' && index_rec_has(rec, kIxTitleMark))
    return false;
  if (run.pattern[0]) return true;
  if (!s.personal && reject_hides(s.user.reject, rec)) return false;
  return true;
}

// The column heading line of J.
void column_heading(uint32_t o) {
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
  address = buf;
  if (address.empty()) return 0;
  return set ? '@' : '?';
}

bool listheader() {
  session_t& s = rd_session();
  const uint32_t o = s.options;
  std::string home;
  char mark = 0;
  if (s.personal) {
    mark = box_home(s.boardname, home);
    if (has(o, 'N') && mark && same_box(home.c_str(), cfg().boxcall)) return false;
  }
  if (has(o, 'H')) return true;
  putmsg(39, s.boardpath);
  if (mark) putf(" %c %s", mark, home.c_str());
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
  long lo = 0, hi = n;
  char rec[kIndexRecordSize];
  while (lo < hi) {
    long mid = (lo + hi) / 2;
    fseek(f, mid * kIndexRecordSize, SEEK_SET);
    if (fread(rec, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
    if (mailname_compare(rec, name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

std::string board_shown() {
  session_t& s = rd_session();
  if (!s.personal) return s.boardpath;
  std::string home;
  char mark = box_home(s.boardname, home);
  return mark ? msg_formatf("%s %c %s", s.boardname, mark, home)
              : msg_formatf("%s @ ???", s.boardname);
}

namespace {

// The listing options for this board: the user's for the command's group and its letters.
uint32_t listing_options() {
  session_t& s = rd_session();
  optmasks_t m;
  m.on = s.opt;
  m.keep = s.optmask;
  bool cont = s.nopaging;
  s.options = applyoptions(s.optkind, m, s.user.opts.data(), s.personal, cont);
  s.nopaging = cont;
  return s.options;
}

// The first record to list (0-based) and the last number (kRangeOpen: to the end): from the
// session's time limit, its range, or the last mails. When a single board has nothing in
// them, its last mail stands for them after message 51.
long listing_start(FILE* f, bool single, uint32_t o, uint32_t& last) {
  session_t& s = rd_session();
  const long n = rd_records(f);
  long start = 0;
  bool nothing = false;
  last = uint32_t(s.rangelast);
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
    fseek(f, 0, SEEK_SET);
    if (lastrecords(f, uint32_t(s.rangelast), has(o, 'V')) == 0)
      nothing = true;
    else
      start = ftell(f) / kIndexRecordSize;
    last = kRangeOpen;
  }
  if (!nothing) return start;
  fseek(f, 0, SEEK_SET);
  if (single && lastrecords(f, 1, false) == 1) {
    putmsg(51);
    last = kRangeOpen;
    return ftell(f) / kIndexRecordSize;
  }
  return n;  // nothing is listed; the closing messages still follow
}

// Before the first listed line: the board's header, once per main board in listings over
// several boards. False when the board is left out (N: a box whose home is this station).
bool board_header_once(bool single, std::string& lastmain) {
  session_t& s = rd_session();
  bool show = true;
  if (!single && !s.personal) {
    std::string main = s.boardpath;
    main = main.substr(0, main.find('/'));
    if (main == lastmain)
      show = false;
    else
      lastmain = main;
  } else if (!single) {
    lastmain = s.boardpath;
  }
  return !show || listheader();
}

// The closing message of a single board of which nothing was listed.
void nothing_listed(const listrun_t& run) {
  if (run.readhidden)
    putmsg(52, board_shown());
  else if (run.nomatch)
    putmsg(31);
  else
    putmsg(53, board_shown());
}

}  // namespace

void listboard(const char* board, bool single, const char* pattern, std::string& lastmain) {
  lastfunc("listboard");
  session_t& s = rd_session();
  FILE* f = rd_preparedir(board, single);
  if (!f) {
    // A known board without an index has no mails (the store leaves no empty index behind).
    if (single && board[0] && mctx().boardnum != 0) putmsg(53, board_shown());
    return;
  }
  const uint32_t o = listing_options();
  uint32_t last = 0;
  const long start = listing_start(f, single, o, last);
  listrun_t run;
  run.pattern = pattern ? pattern : "";
  run.lock = reader_lock();
  listctx_t lc;
  lc.options = o;
  lc.usermail = s.personal;
  lc.dirformat = s.user.dirformat;
  lc.pop3 = strcmp(s.uplink, "POP3") == 0;
  char rec[kIndexRecordSize + 1];
  fseek(f, start * kIndexRecordSize, SEEK_SET);
  for (long number = start + 1; uint32_t(number) <= last || last == kRangeOpen; ++number) {
    if (s.abort) break;
    if (fread(rec, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
    rec[kIndexRecordSize] = 0;
    if (!listfilter(run, rec)) continue;
    if (!run.printed) {
      run.printed = true;
      if (!board_header_once(single, lastmain)) break;
    }
    index_t r;
    if (!index_decode_listed(rec, s.personal, r)) continue;
    put_text(listline_text(number, r, lc));
    rd_yield();
    if (rd_break()) break;
  }
  s_fclose(f);
  // A listing the user stopped before its first line has not found the board empty.
  if (!run.printed && single && board[0] && !s.abort) nothing_listed(run);
}

void dmusers(const char* pattern) {
  lastfunc("dmusers");
  session_t& s = rd_session();
  s.personal = 1;
  putmsg(54);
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
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->empty() || (*it)[0] == '.' || it->size() > 6) continue;
    s.rangefirst = 1;
    s.rangelast = -1;
    listboard(it->c_str(), false, pattern, lastmain);
    if (s.abort) break;
  }
}

void boxlist() {
  session_t& s = rd_session();
  putmsg(36);
  std::vector<std::string> names;
  std::string dir = cfg().userpath[0] ? cfg().userpath : "user";
  platform::list_dir(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  bool all = s.opt & optbit('V');
  int count = 0;
  for (const auto& nm : names) {
    if (nm.size() < 4 || nm.size() > 6) continue;
    FILE* f = s_fopen((dir + "/" + nm + "/list.vel").c_str(), "lrb");
    if (!f) continue;
    long n = rd_records(f);
    bool listed = false;
    char rec[kIndexRecordSize];
    for (long i = n - 1; i >= 0 && !listed; --i) {
      fseek(f, i * kIndexRecordSize, SEEK_SET);
      if (fread(rec, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
      if (all || !index_rec_erased(rec)) listed = true;
    }
    s_fclose(f);
    if (!listed) continue;
    std::string up = nm;
    for (char& c : up) c = char(toupper(static_cast<unsigned char>(c)));
    putf("%-7s", up.c_str());
    if (++count % 11 == 0) putf("\n");
    rd_yield();
  }
  if (count % 11) putf("\n");
}

void dirnews(const char* pattern) {
  session_t& s = rd_session();
  if (s.listsince) putmsg(55, std::string(format_time(s.listsince, 12)));
  if (pattern && pattern[0]) putmsg(56, pattern);
  std::string lastmain;
  for (const auto& b : rd_board_paths()) {
    s.rangefirst = 1;
    s.rangelast = -1;
    if (reject_hides_board(s.user.reject, b.c_str())) continue;
    listboard(b.c_str(), false, pattern, lastmain);
    if (s.abort) break;
  }
  if (lastmain.empty()) putmsg(57);
}

namespace {

// What a DIR subcommand works from: the text after the subcommand (upper case), the option
// letters given, and its pattern (the quoted text, else the rest).
struct dir_args_t {
  char* p;
  optmasks_t m;
  bool has_quoted = false;
  char quoted[32] = {};
  std::string pattern;
};

// Letters the subcommand sets, and letters it clears also from the user's defaults.
void force_letters(const char* on, const char* off) {
  session_t& s = rd_session();
  for (const char* c = on; *c; ++c) s.opt |= optbit(*c);
  for (const char* c = off; *c; ++c) {
    s.opt &= ~optbit(*c);
    s.optmask &= ~optbit(*c);
  }
}

// USERS: A all known calls, L the local ones, M the boxes, else the box list.
void dir_users(dir_args_t& a) {
  char first = char(toupper(static_cast<unsigned char>(*a.p)));
  const char* rest = skipsp(strchr(a.p, ' ') ? strchr(a.p, ' ') : a.p + strlen(a.p));
  if (first == 'A' || first == 'L')
    listcalls(rest, first == 'L');
  else if (first == 'M')
    dmusers(rest);
  else
    boxlist();
}

void dir_boards(dir_args_t& a) {
  session_t& s = rd_session();
  if (!(a.m.keep & optbit('S')) == false) s.opt |= optbit('S');
  if (a.m.keep & optbit('J')) s.opt |= optbit('J');
  s.options = s.opt;
  if (a.m.on & optbit('C')) s.nopaging = 1;
  dirboards(a.pattern.c_str());
}

void dir_messages(dir_args_t& a) {
  session_t& s = rd_session();
  s.listsince = 0;
  s.personal = 0;
  dirnews(a.pattern.c_str());
}

void dir_after(dir_args_t& a) {
  session_t& s = rd_session();
  char date[20] = {};
  const char* rest = getword(a.p, date, 19);
  s.listsince = int32_t(parse_date(date));
  s.personal = 0;
  dirnews(a.has_quoted ? a.quoted : rest);
}

void dir_news(dir_args_t& a) {
  session_t& s = rd_session();
  char own[8];
  snprintf(own, sizeof own, "%s", s.call);
  (void)loaduser(own, s.user, false);
  s.listsince = s.user.lastcheck;
  s.checktime = int32_t(clock_now());
  s.personal = 0;
  dirnews(a.pattern.c_str());
}

// PATH and DESTINATIONS: the forward partners and their destinations, listed by forwarding
// (sub 6 is PATH, 12 DESTINATIONS, as the forward listing expects).
void dir_forward_list(int sub, const dir_args_t& a) {
  putmsg(58);
  if (store_hooks().forward_list) store_hooks().forward_list(sub, a.pattern.c_str());
}
void dir_path(dir_args_t& a) { dir_forward_list(kDirPath, a); }
void dir_destinations(dir_args_t& a) { dir_forward_list(kDirDestinations, a); }

void dir_sent(dir_args_t& a) {
  session_t& s = rd_session();
  if (a.pattern.empty()) a.pattern = s.call;
  s.listsince = 0;
  s.personal = 0;
  dirnews(a.pattern.c_str());
}

void dir_outstanding(dir_args_t& a) {
  char call[40] = {};
  getword(a.p, call, 39);
  if (strlen(call) > 1 && !is_forward_partner(call)) {
    putf("Syntax: DIR OUTSTANDING <adjacent bbs call>\n");
    return;
  }
  // The queues belong to forwarding: a partner's call, or the letter U or I for all.
  if (store_hooks().forward_list) store_hooks().forward_list(kDirOutstanding, call);
}

void dir_hold(dir_args_t& a) {
  session_t& s = rd_session();
  vtime_t now = clock_now();
  if (!s.checktime) s.checktime = int32_t(now);
  vtime_t since = now - vtime_t(cfg().holdtime) * 3600;
  s.listsince = int32_t(std::min<vtime_t>(since, s.checktime));
  force_letters("EHP", "V");
  s.personal = 0;
  dirnews(a.pattern.c_str());
  force_letters("EHNP", "QV");
  dmusers(a.pattern.c_str());
}

void dir_holdusers(dir_args_t& a) {
  force_letters("EHNP", "QV");
  dmusers(a.pattern.c_str());
}

void dir_headers(dir_args_t& a) { boardheaders(a.pattern.c_str()); }

void dir_unknown(dir_args_t& a) {
  force_letters("EHN", "QV");
  dmusers(a.pattern.c_str());
}

// DIR of a board (or with S of a board and those below it): the range, the board word and
// the pattern after '<' or the board word.
void dir_board(dir_args_t& a) {
  session_t& s = rd_session();
  char* p = a.p;
  range_t range;
  getrange(p, range);
  s.rangeset = range.given || a.has_quoted;
  s.rangefirst = int32_t(range.first);
  s.rangelast = int32_t(range.last);
  p = skipsp(p);
  char boardword[40] = {};
  std::string pat = a.quoted;
  if (!a.has_quoted) {
    char* lt = strchr(p, '<');
    if (lt) {
      pat = skipsp(lt + 1);
      *lt = 0;
    } else {
      pat = getword(p, boardword, 18);
    }
  }
  while (!pat.empty() && pat.back() == ' ') pat.pop_back();
  if (boardword[0] == 0) getword(p, boardword, 18);
  if (!pat.empty()) putmsg(56, pat);
  if (boardword[0] && !boardcomplete_table(boardword, sizeof boardword)) return;
  std::string board = boardword[0] ? boardword : s.curboard;
  if (rd_findboard(board.c_str())) rd_take_curboard();
  bool q = (s.opt & optbit('Q')) ||
           (s.user.opts[size_t(s.optkind)] & optbit('Q') && (s.optmask & optbit('Q')));
  s.listsince = (q && !s.rangeset && pat.empty()) ? s.user.lastquit : 0;
  std::string lastmain;
  if (s.opt & optbit('S')) {
    for (const auto& b : rd_board_paths()) {
      if (b.rfind(board, 0) != 0) continue;
      listboard(b.c_str(), false, pat.c_str(), lastmain);
      if (s.abort) break;
    }
  } else {
    listboard(board.c_str(), true, pat.c_str(), lastmain);
  }
}

struct dir_sub_t {
  const char* word;
  void (*run)(dir_args_t&);
};
constexpr dir_sub_t kDirSubs[] = {
    {"USERS", dir_users},       {"BOARDS", dir_boards},
    {"MESSAGES", dir_messages}, {"AFTER", dir_after},
    {"NEWS", dir_news},         {"PATH", dir_path},
    {"SENT", dir_sent},         {"OUTSTANDING", dir_outstanding},
    {"HOLD", dir_hold},         {"HOLDUSERS", dir_holdusers},
    {"HEADERS", dir_headers},   {"DESTINATIONS", dir_destinations},
    {"UNKNOWN", dir_unknown},
};

// The subcommand words for keyword(), ended by "".
const char* const* dir_words() {
  static const auto words = [] {
    std::array<const char*, std::size(kDirSubs) + 1> w{};
    for (size_t i = 0; i < std::size(kDirSubs); ++i) w[i] = kDirSubs[i].word;
    w.back() = "";
    return w;
  }();
  return words.data();
}

}  // namespace

void mbdir(char* args, int listform) {
  lastfunc("mbdir");
  session_t& s = rd_session();
  dir_args_t a;
  getoptions(args, a.m);
  s.opt = a.m.on;
  s.optmask = a.m.keep;
  a.has_quoted = takequoted(args, a.quoted, 30) != nullptr;
  a.p = skipsp(args);
  for (char* q = a.p; *q; ++q) *q = char(toupper(static_cast<unsigned char>(*q)));
  // LIST has no subcommands: its first word is always a board.
  const int sub = !listform && *a.p ? keyword(dir_words(), a.p, 1) : 0;
  a.pattern = a.has_quoted ? a.quoted : skipsp(a.p);
  if (sub == 0)
    dir_board(a);
  else
    kDirSubs[sub - 1].run(a);
}

void listing_command(char* args, int number) {
  session_t& s = rd_session();
  s.job = kJobList;
  s.optkind = number == kCmdList ? 2 : 0;
  mbdir(args, number == kCmdList ? 1 : 0);
}

}  // namespace velmora
