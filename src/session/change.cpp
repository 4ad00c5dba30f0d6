// In-place changes of stored mails. A mail is never rewritten as a whole: single lines of the
// mail file and single records of the index and the check list are overwritten where they
// stand, each under the guarded file access.
#include "session/change.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "session/check_list.h"
#include "session/home_mailbox.h"
#include "session/listing.h"
#include "session/read.h"
#include "session/reading_boards.h"
#include "session/reading_deps.h"
#include "session/store_commands.h"
#include "session/transfer.h"
#include "session/wp.h"
#include "store/board_index.h"
#include "store/board_tree.h"
#include "store/forward_queue.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "store/send.h"
#include "util/fileops.h"

namespace velmora {

namespace {

struct state_t {
  void (*mbsend)(const char*) = nullptr;
};
state_t& st() {
  static state_t s;
  return s;
}

bool name_is(const char* rec, const char* name) {
  return strncasecmp(rec + kIxName.off, name, size_t(kIxName.width)) == 0;
}

// Finds the record of `name` in an open index: its position, or -1.
long find_record(FILE* f, const char* name, char* rec) {
  int found = 0;
  fseek(f, 0, SEEK_SET);
  seek_fname(f, name, found, true, rec);
  if (!found) return -1;
  // seek_fname leaves the found record in `rec`; its position is looked up by name.
  fseek(f, 0, SEEK_END);
  long n = ftell(f) / kIndexRecordSize;
  long lo = 0, hi = n;
  char probe[kIndexRecordSize];
  while (lo < hi) {
    long mid = (lo + hi) / 2;
    fseek(f, mid * kIndexRecordSize, SEEK_SET);
    if (fread(probe, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
    int c = mailname_compare(probe, name);
    if (c == 0 && name_is(probe, name)) return mid * kIndexRecordSize;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (long i = 0; i < n; ++i) {
    fseek(f, i * kIndexRecordSize, SEEK_SET);
    if (fread(probe, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
    if (name_is(probe, name)) return i * kIndexRecordSize;
  }
  return -1;
}

// Overwrites `n` bytes at `offset` of the record of `name`, when the byte there is `from`
// (any byte when `from` is 0).
bool patch_record(const char* path, const char* name, int offset, const char* bytes, size_t n,
                  char from, const char* source) {
  FILE* f = s_fopen(path, "sr+b");
  if (!f) {
    trace(0, source, "%s", path);
    return false;
  }
  char rec[kIndexRecordSize];
  long pos = find_record(f, name, rec);
  bool ok = false;
  if (pos < 0) {
    trace(0, source, "not found %s", name);
  } else {
    fseek(f, pos, SEEK_SET);
    if (fread(rec, 1, kIndexRecordSize, f) == size_t(kIndexRecordSize) &&
        (!from || rec[offset] == from)) {
      memcpy(rec + offset, bytes, n);
      fseek(f, pos, SEEK_SET);
      ok = fwrite(rec, 1, kIndexRecordSize, f) == size_t(kIndexRecordSize);
    }
  }
  s_fclose(f);
  return ok;
}

std::string lower(std::string t) {
  for (char& c : t) c = char(tolower(static_cast<unsigned char>(c)));
  return t;
}

bool has_letter(uint32_t set, char l) { return set & optbit(l); }

// The current mail's header line.
bool read_head(header_t& h, std::string* title) {
  FILE* f = s_fopen(rd_session().mailpath, "srb");
  if (!f) return false;
  std::string line;
  read_line_bin(f, line, 298);
  bool ok = parse_mailhead(line.c_str(), h);
  if (title) {
    read_line_bin(f, line, 300);
    read_line_bin(f, line, 300);
    read_line_bin(f, *title, 79);
  }
  s_fclose(f);
  return ok;
}

// Writes the flags into line 1 of the mail file and into the index record, through the
// store's writemailflags on the current mail.
void write_flags(const header_t& h) {
  session_t& s = rd_session();
  mail_ctx_t& m = mctx();
  snprintf(m.mailpath, sizeof m.mailpath, "%s", s.mailpath);
  snprintf(m.listpath, sizeof m.listpath, "%s", s.listpath);
  snprintf(m.mailname, sizeof m.mailname, "%s", s.mailname);
  static_cast<mail_flags_t&>(m.hdr) = h;
  writemailflags();
}

// Whether the session's user stands in the current mail's read-by line.
bool readby_has_current() {
  FILE* f = s_fopen(rd_session().mailpath, "srb");
  if (!f) return false;
  std::string line;
  read_line_bin(f, line, 400);
  read_line_bin(f, line, 400);
  read_line_bin(f, line, 400);
  s_fclose(f);
  return readby_has(line.c_str(), rd_session().call);
}

// Checks an erase code against ERASELOG: codes without a bit are always logged.
bool erase_logged(char code) {
  unsigned mask = cfg().eraselog;
  if (mask == 0) return false;
  switch (code) {
    case 'K':
    case 'L':
    case 'X':
      return mask & 1;
    case 'S':
      return mask & 2;
    case 'E':
      return mask & 4;
    case 'F':
      return mask & 8;
    case 'U':
      return mask & 16;
    case 'T':
      return mask & 32;
    case 'W':
      return mask & 64;
    default:
      return true;
  }
}

// FORWARD of the current mail: the new address goes into the header line's fixed @ field and
// the index record in place, and the mail is queued again.
bool readdress(const std::string& address, bool release, const index_t& r) {
  session_t& s = rd_session();
  header_t h;
  if (!read_head(h, nullptr)) return false;
  if (!(h.type == 'B' || destkind(address.c_str()) == kDestCall || strcmp(h.to, "SYSOP") == 0))
    return false;
  if (h.hold != '!' && !release) return false;
  if (release && h.hold != '!') {
    h.hold = '!';
    write_flags(h);
  }
  FILE* f = s_fopen(s.mailpath, "sr+b");
  if (!f) return false;
  std::string line;
  read_line_bin(f, line, 400);
  size_t at = line.find(" @");
  bool ok = false;
  if (at != std::string::npos && line.size() >= at + 42) {
    char field[41];
    snprintf(field, sizeof field, "%-39.39s", address.c_str());
    fseek(f, long(at + 2), SEEK_SET);
    ok = fwrite(field, 1, 39, f) == 39;
  }
  s_fclose(f);
  if (!ok) return false;
  std::string first = address.substr(0, address.find_first_of(".-"));
  (void)set_index_field(s.listpath, s.mailname, kIxAt, first);
  header_t q;
  snprintf(q.from, sizeof q.from, "%s", r.from);
  snprintf(q.origto, sizeof q.origto, "%.*s", kBoardNameLen, s.boardname);  // a short name
  snprintf(q.bid, sizeof q.bid, "%s", r.bid);
  snprintf(q.at, sizeof q.at, "%s", address.c_str());
  q.size = int32_t(r.size);
  q.usermail = destkind(s.boardname) == kDestCall;
  fwd_queue(q, s.boardname, s.mailname, 0, false);
  return true;
}

}  // namespace

void set_reply_sender(void (*mbsend)(const char*)) { st().mbsend = mbsend; }

bool set_index_char(const char* listpath, const char* name, record_field_t f, char from, char to) {
  return patch_record(listpath, name, f.off, &to, 1, from, "merase");
}

bool set_index_field(const char* listpath, const char* name, record_field_t f,
                     const std::string& v) {
  std::string bytes = v.substr(0, size_t(f.width));
  bytes.resize(size_t(f.width), ' ');
  return patch_record(listpath, name, f.off, bytes.data(), bytes.size(), 0, "msetl");
}

void logerase(char code, const char* who, const char* from, const char* to, const char* bid,
              const char* title) {
  if (code == ' ') code = 'U';
  session_t* s = current().session;
  if (code == 'E' && s && s->sysop) code = 'S';
  if (!erase_logged(code)) return;
  char line[100];
  snprintf(line, sizeof line, "%6s: #%c %6s>%-8s %s %.40s", who, code, from, to, bid, title);
  line[79] = 0;
  rd_yield();
  tracefile("eraselog.vel", line);
  rd_yield();
}

int markerased(char code, bool unerase, bool force) {
  lastfunc("markerased");
  session_t& s = rd_session();
  header_t h;
  std::string title;
  if (!read_head(h, &title)) {
    trace(0, "merase", "%s", s.mailpath);
    return 0;
  }
  const char* who = code == 'L' ? h.from : s.call;
  if (s.sysop && code == 'K' && strcmp(h.from, s.call) != 0) {
    putf("\aWarning:\n");
    putf("Don't erase in foreign boxes without a strict reason!\n");
    if (askyes("Do you really want to erase this message globally") != 1) return 0;
  }
  // The check list follows bulletin erasures.
  if (!s.personal && !(code == 'T' && !force)) {
    char mark = unerase ? kIxNotErased : code;
    bool allowed =
        code != 'L' || cfg().remerase == 1 || (cfg().remerase == 2 && strstr(h.bid, who));
    if (allowed) {
      FILE* c = s_fopen(kCheckFile, "sr+b");
      if (!c) {
        trace(2, "merase", "check");
      } else {
        long pos = check_find(c, s.mailname, s.boardname);
        if (pos >= 0) {
          fseek(c, pos + kIxErase.off, SEEK_SET);
          fwrite(&mark, 1, 1, c);
        }
        s_fclose(c);
      }
    }
  }
  FILE* f = s_fopen(s.mailpath, "sr+b");
  if (!f) return 0;
  std::string line1, line2;
  read_line_bin(f, line1, 400);
  long pos2 = ftell(f);
  read_line_bin(f, line2, 400);
  if (cfg().eraselog != 0 || code == 'L') {
    if (!line2.empty() && line2[0] == '*' && !unerase) {
      s_fclose(f);
      return 0;
    }
    bool refused = false;
    if (code == 'L') {
      if (!strstr(h.bid, who)) {
        code = 'X';
        if (cfg().remerase == 2) refused = true;
      }
      if (cfg().remerase == 0) refused = true;
    }
    logerase(unerase ? ' ' : code, who, h.from, h.to, h.bid, title.c_str());
    if (refused) {
      s_fclose(f);
      return 0;
    }
  }
  // Forwarded to at least one partner: line 2 marks a sent partner with '*'.
  const bool forwarded = line2.size() > 1 && line2.find('*', 1) != std::string::npos;
  std::string dots(line2.size(), '.');
  if (!unerase && dots.size() >= 2) {
    dots[0] = '*';
    dots[1] = code;
  }
  fseek(f, pos2, SEEK_SET);
  fwrite(dots.data(), 1, dots.size(), f);
  s_fclose(f);
  bool indexed = set_index_char(s.listpath, s.mailname, kIxErase, 0, unerase ? kIxNotErased : code);
  h.erasecode = unerase ? '!' : code;
  if (code == 'F' && !unerase) h.hold = 'F';
  if (indexed) write_flags(h);
  mail_event_t e;
  e.what = unerase ? mail_change::changed : mail_change::erased;
  e.head = &h;
  e.board = s.boardname;
  e.name = s.mailname;
  publish_mail_event(e);
  // The other mailboxes are asked to erase a forwarded bulletin its own sender erased.
  bool own = code == 'E' && strcasecmp(h.from, s.call) == 0;
  if (!unerase && h.type == 'B' && forwarded && (own || code == 'K')) wp_erase_request(h, code);
  return 1;
}

void marklifetime(int days) {
  session_t& s = rd_session();
  long age = long((clock_now() - f2time(s.mailname)) / 86400);
  // Three digits in the header line and the records: days count from the mail's arrival.
  const int v = int(std::clamp(days + std::max(0L, age), 0L, 999L));
  char digits[4];
  snprintf(digits, sizeof digits, "%03d", v);
  FILE* f = s_fopen(s.mailpath, "sr+b");
  if (f) {
    std::string line;
    read_line_bin(f, line, 400);
    size_t hash = line.find(" #");
    if (hash != std::string::npos && line.size() > hash + 9 &&
        line.substr(hash, 4).find('%') == std::string::npos) {
      fseek(f, long(hash + 6), SEEK_SET);
      fwrite(digits, 1, 3, f);
    }
    s_fclose(f);
  }
  if (!set_index_field(s.listpath, s.mailname, kIxLifetime, digits)) trace(2, "msetl", "not found");
  if (!s.personal) {
    FILE* c = s_fopen(kCheckFile, "sr+b");
    if (!c) {
      trace(2, "msetl", "check");
      return;
    }
    long pos = check_find(c, s.mailname, s.boardname);
    if (pos >= 0) {
      fseek(c, pos + kIxLifetime.off, SEEK_SET);
      fwrite(digits, 1, 3, c);
    }
    s_fclose(c);
  }
}

int hold() {
  session_t& s = rd_session();
  header_t h;
  if (!read_head(h, nullptr)) return 0;
  bool release = has_letter(s.opt, 'U');
  if (h.hold == '!' && !release)
    h.hold = 'X';
  else if (h.hold != '!' && release)
    h.hold = '!';
  else
    return 0;
  write_flags(h);
  if (release) {
    // A released mail goes out now: the routing again, and a requeue replaces the entry
    // that waited for the hold's end.
    header_t q;
    snprintf(q.from, sizeof q.from, "%s", h.from);
    snprintf(q.to, sizeof q.to, "%s", h.to);
    snprintf(q.origto, sizeof q.origto, "%.*s", kBoardNameLen, s.boardname);  // a short name
    snprintf(q.at, sizeof q.at, "%s", h.at);
    snprintf(q.bid, sizeof q.bid, "%s", h.bid);
    snprintf(q.fwdfrom, sizeof q.fwdfrom, "%s", h.fwdfrom);
    q.type = h.type;
    q.size = int32_t(h.size);
    q.usermail = destkind(s.boardname) == kDestCall;
    fwd_queue(q, s.boardname, s.mailname, 0, true);
  }
  return 1;
}

int rmemptydir(const char* path_in) {
  std::string path = lower(path_in);
  if (path.size() > 40 || path.empty() || path.back() == '/') {
    trace(2, "rmemdir", "format %s", path.c_str());
    return 0;
  }
  std::vector<std::string> names;
  platform::list_dir(path.c_str(), names);
  for (const auto& n : names) {
    if (!n.empty() && n[0] != '.' && n.size() == 7) return 0;
  }
  xunlink((path + "/list.vel").c_str());
  platform::remove_dir(path.c_str());
  // Only a board directly below the info root's TMP board is a temporary board.
  std::string info = lower(cfg().infopath[0] ? cfg().infopath : "info");
  while (!info.empty() && info.back() == '/') info.pop_back();
  std::string tmp = info + "/tmp/";
  if (path.rfind(tmp, 0) != 0 || path.size() == tmp.size()) return 0;
  // The board leaves the store's tree and bulletin.vel.
  std::string board = "TMP/" + path.substr(tmp.size());
  for (char& c : board) c = char(toupper(static_cast<unsigned char>(c)));
  trace(1, "rmemdir", "%s", board.c_str());
  if (rmboard(board.c_str()) == 0) (void)mbtreesave();
  return 1;
}

namespace {

// A change command as its arguments give it.
struct change_args_t {
  int mode = 0;
  bool verbose = false;
  optmasks_t m;
  range_t range;
  bool quoted = false;
  char search[32] = {};
  std::string boardname;
  std::string operand;      // after '@' (FORWARD), '>' (TRANSFER), '#', or the board word
  int lifetime = 0;         // SETLIFETIME: the days given
  std::string transfer_to;  // TRANSFER: the destination as the messages name it
};

// Takes the range, option letters, quoted search text, board and operand from the
// arguments. Without a range the last mail read is meant; false (message 19) when there is
// none or a board was named without one.
bool change_parse(char* args, change_args_t& a) {
  session_t& s = rd_session();
  const char sep = a.mode == kChangeForward ? '@' : a.mode == kChangeTransfer ? '>' : '#';
  getrange(args, a.range);
  getoptions(args, a.m);
  s.opt = a.m.on;
  a.quoted = takequoted(args, a.search, 30) != nullptr;
  if (a.quoted) a.range.given = true;
  char* p = skipsp(args);
  for (char* q = p; *q; ++q) *q = char(toupper(static_cast<unsigned char>(*q)));
  char* sp = strchr(p, sep);
  if (sp) {
    *sp = 0;
    char* o = sp + 1;
    if (*o == sep) ++o;
    a.operand = skipsp(o);
  }
  if (a.operand.size() > 60) a.operand.resize(60);
  char board[40] = {};
  getword(p, board, 29);
  if (!sp && board[0]) a.operand = getword(p, board, 29);
  a.boardname = board;
  if (!a.range.given) {
    if (s.lastreadnum == 0 || board[0]) {
      if (a.verbose) putmsg(19);
      return false;
    }
    a.range.first = a.range.last = s.lastreadnum;
    a.boardname = s.lastreadboard;
  }
  if (a.boardname.empty()) a.boardname = s.curboard;
  return true;
}

// TRANSFER: the destination must be a board or mail box the session may use.
bool transfer_target_ok(change_args_t& a) {
  session_t& s = rd_session();
  header_t probe;
  parse_facts_t facts;
  facts.call = s.call;
  facts.boxcall = cfg().boxcall;
  (void)mbsend_parse_into(probe, a.operand.c_str(), kParseReaddress, facts);
  char name[kBoardDirLen + 1];
  snprintf(name, sizeof name, "%s", probe.origto);
  mail_ctx_t keep = mctx();
  bool usable =
      name[0] && findboard(name, s.sysop != 0) != 0 && (strlen(probe.origto) != 1 || s.sysop);
  mctx() = keep;
  if (!usable) {
    if (a.verbose) putmsg(1, probe.origto);
    return false;
  }
  a.transfer_to = probe.to;
  return true;
}

// FORWARD: the new address must have a route.
bool forward_address_ok(change_args_t& a) {
  if (a.operand.size() >= 40) a.operand.resize(38);
  header_t probe;
  snprintf(probe.at, sizeof probe.at, "%s", a.operand.c_str());
  snprintf(probe.to, sizeof probe.to, "%s", a.boardname.c_str());
  char fl[kFwdLineLen + 1] = {};
  if (fwd_route(probe, fl, sizeof fl) != 0) return true;
  if (a.verbose) putmsg(18, a.operand);
  return false;
}

// The operand of SETLIFETIME, TRANSFER and FORWARD is checked before any mail is touched;
// false with its message when it is missing or unfit.
bool operand_ok(change_args_t& a) {
  auto missing = [&](int msg) {
    if (a.verbose) putmsg(msg);
    return false;
  };
  switch (a.mode) {
    case kChangeLifetime:
      if (a.operand.empty()) return missing(25);
      a.lifetime = atoi(a.operand.c_str());
      if (a.lifetime < 0) {
        if (a.verbose) putf("Lifetime must be 0...999, not %s\n", a.operand.c_str());
        return false;
      }
      return true;
    case kChangeTransfer:
      return a.operand.empty() ? missing(27) : transfer_target_ok(a);
    case kChangeForward:
      return a.operand.empty() ? missing(23) : forward_address_ok(a);
    default:
      return true;
  }
}

// What one mail's change came to: `end` stops the command at once.
enum class step_t { same, changed, end };

step_t changed_if(bool done) { return done ? step_t::changed : step_t::same; }

step_t change_erase(const change_args_t& a, const index_t& r, const char*) {
  return changed_if(!r.erasemark && markerased(has_letter(a.m.on, 'F') ? 'K' : 'E', false, false));
}

step_t change_unerase(const change_args_t&, const index_t& r, const char*) {
  return changed_if(r.erasemark && markerased(' ', true, false));
}

step_t change_lifetime(const change_args_t& a, const index_t& r, const char*) {
  if (r.erasemark) return step_t::same;
  marklifetime(a.lifetime);
  return step_t::changed;
}

// REPLY and COMMENT send a new mail; they obey the same lock and erase rules as reading.
step_t change_reply(const change_args_t& a, const index_t& r, const char* rec) {
  session_t& s = rd_session();
  if (!lock_allows(reader_lock(), rec) || (r.erasemark && !s.sysop)) return step_t::same;
  std::string line = reply_sendline(a.mode == kChangeComment);
  if (line.empty()) return step_t::same;
  size_t sp = line.find(" Re");
  putmsg(4);
  putf("%s\n", sp == std::string::npos ? "" : line.c_str() + sp + 1);
  if (st().mbsend) st().mbsend(line.c_str());
  s.rxmails++;
  header_t h;
  if (read_head(h, nullptr) && h.type == 'P' && strcmp(h.to, s.call) == 0) {
    h.replied = '1';
    write_flags(h);
  }
  return step_t::changed;
}

step_t change_transfer(const change_args_t& a, const index_t&, const char*) {
  int r = mbtransfer(a.operand.c_str());
  if (r == 0) {
    if (a.verbose) putmsg(161, a.transfer_to);
    return step_t::end;
  }
  return changed_if(r == 1);
}

step_t change_forward(const change_args_t& a, const index_t& r, const char*) {
  return changed_if(!r.erasemark && readdress(a.operand, has_letter(a.m.on, 'H'), r));
}

step_t change_unread(const change_args_t&, const index_t&, const char*) {
  if (!readby_has_current()) return step_t::same;
  markread(true);
  return step_t::changed;
}

step_t change_hold(const change_args_t&, const index_t&, const char*) {
  return changed_if(hold() != 0);
}

// One handler per mode, in the order of the kChange numbers.
using change_step_t = step_t (*)(const change_args_t&, const index_t&, const char*);
constexpr change_step_t kChangeSteps[] = {
    change_erase, change_unerase, change_forward, change_transfer, change_lifetime,
    change_reply, change_reply,   change_unread,  change_hold,
};
static_assert(std::size(kChangeSteps) == kChangeHold + 1);

// The closing message: how many mails changed, or message 31 when none did (also for a
// REPLY that found no mail it may answer, which would otherwise say nothing).
void report_changes(int mode, int changed) {
  static const int kWord[] = {20, 21, 22, 26, 24, 0, 0, -1, 0};
  if (mode == kChangeHold) {
    if (changed == 1)
      putmsg(162);
    else if (changed > 1)
      putmsg(163, changed);
  } else if (mode <= kChangeLifetime || mode == kChangeUnread) {
    std::string wordtext = kWord[mode] < 0 ? std::string("unread") : std::string(ms(kWord[mode]));
    if (changed == 1)
      putmsg(29, wordtext);
    else if (changed > 1)
      putmsg(30, changed, wordtext);
  }
  if (changed == 0) putmsg(31);
}

}  // namespace

int mbchange(char* args, int mode, bool verbose) {
  lastfunc("mbchange");
  if (mode < 0 || mode > kChangeHold) return 0;
  session_t& s = rd_session();
  change_args_t a;
  a.mode = mode;
  a.verbose = verbose;
  if (!change_parse(args, a)) return 0;
  FILE* f = rd_preparedir(a.boardname.c_str(), true);
  if (!f) return 0;
  rd_take_curboard();
  range_t& range = a.range;
  long n = rd_records(f);
  if (range.first == 0)
    range.first = uint32_t(std::max(1L, n - long(range.last) + 1)), range.last = uint32_t(n);
  if (range.last > uint32_t(n)) range.last = uint32_t(n);
  if (!operand_ok(a)) {
    s_fclose(f);
    return 0;
  }
  const bool replying = mode == kChangeReply || mode == kChangeComment;
  int changed = 0;
  char rec[kIndexRecordSize + 1];
  for (uint32_t number = range.first; number <= range.last && number >= 1; ++number) {
    if (!f) break;
    fseek(f, long(number - 1) * kIndexRecordSize, SEEK_SET);
    if (fread(rec, 1, kIndexRecordSize, f) != size_t(kIndexRecordSize)) break;
    rec[kIxLineEnd.off] = 0;  // a search looks at the fields only
    if (a.quoted && !stristr(rec, a.search)) continue;
    index_t r;
    if (!index_decode_listed(rec, s.personal, r)) continue;
    s_fclose(f);
    f = nullptr;
    snprintf(s.mailname, sizeof s.mailname, "%.*s", kIxName.width, rec + kIxName.off);
    std::string path = mask_path(s.listmask, s.mailname, "mbchange");
    if (path.empty()) return changed;
    snprintf(s.mailpath, sizeof s.mailpath, "%s", path.c_str());
    if (ownmail(r.from, r.board) || replying) {
      const step_t step = kChangeSteps[mode](a, r, rec);
      if (step == step_t::end) return changed;
      if (step == step_t::changed) ++changed;
    } else if (changed == 0) {
      if (verbose) putmsg(28);
      return 0;
    }
    rd_yield();
    f = s_fopen(s.listpath, "srb");
    if (s.abort) break;
  }
  if (f) s_fclose(f);
  if (verbose) report_changes(mode, changed);
  return changed;
}

void change_command(char* args, int number) {
  int mode;
  switch (number) {
    case kCmdErase:
      mode = kChangeErase;
      break;
    case kCmdUnerase:
      mode = kChangeUnerase;
      break;
    case kCmdForward:
      mode = kChangeForward;
      break;
    case kCmdTransfer:
    case kCmdCp:
      mode = kChangeTransfer;
      break;
    case kCmdSetlifetime:
    case kCmdLt:
      mode = kChangeLifetime;
      break;
    case kCmdReply:
      mode = kChangeReply;
      break;
    case kCmdComment:
    case kCmdFollowup:
      mode = kChangeComment;
      break;
    case kCmdUnread:
      mode = kChangeUnread;
      break;
    default:
      return;
  }
  session_t& s = rd_session();
  if (mode == kChangeReply || mode == kChangeComment) {
    s.job = kJobSend;
    if (s.lastreadnum == 0 && !skipsp(args)[0]) {
      putmsg(86);
      return;
    }
  }
  (void)mbchange(args, mode, true);
}

}  // namespace velmora
