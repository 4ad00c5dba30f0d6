// Board index files. A board's writers serialise on its named semaphore (the short name);
// an index that does not match its mail files is rebuilt from them.
#include "store/board_index.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "config/config.h"
#include "config/messages.h"
#include "db/bid_db.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "store/board_tree.h"
#include "store/check_file.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/mail_file.h"
#include "store/mail_header.h"

namespace velmora {

using store_deps::ascdez;
using store_deps::dezasc;

namespace {

// Writes `src` blank-padded into its field.
void put_field(char* rec, record_field_t f, const char* src) {
  size_t n = strnlen(src, size_t(f.width));
  memcpy(rec + f.off, src, n);
  memset(rec + f.off + n, ' ', size_t(f.width) - n);
}
void put_mark(char* rec, record_mark_t m) { rec[m.off] = m.c; }

std::string lower(std::string s) {
  for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string in_mask(const char* mask, const char* name) { return mask_path(mask, name, "prepdir"); }

// A word field of a record: leading blanks and commas skipped, ending at a blank or comma.
// `out` holds at least f.width + 1 characters.
void get_word(const char* rec, record_field_t f, char* out) {
  int i = f.off, end = f.off + f.width, n = 0;
  while (i < end && (rec[i] == ' ' || rec[i] == ',')) ++i;
  while (i < end && rec[i] && rec[i] != ' ' && rec[i] != ',') out[n++] = rec[i++];
  out[n] = 0;
}

bool is_mailname(const std::string& e) { return e.size() == 7; }

// Arrival order of mail names: the year character needs its window, the six characters after
// it are base-36 digits in time order (the slot of 4 seconds before the counter), so equal
// years compare by bytes.
bool arrival_less(const std::string& a, const std::string& b) {
  char ya = char(toupper(static_cast<unsigned char>(a[0])));
  char yb = char(toupper(static_cast<unsigned char>(b[0])));
  if (ya != yb) {
    char ka[8] = {ya, '1', '1', '0', '0', '0', '0', 0},
         kb[8] = {yb, '1', '1', '0', '0', '0', '0', 0};
    return store_deps::f2time(ka) < store_deps::f2time(kb);
  }
  return strncasecmp(a.c_str() + 1, b.c_str() + 1, 6) < 0;
}

void yield() { waitfor(kEventSlice); }

struct index_state_t {
  // Board directories whose index was tested against their mail files in this run: the
  // first use after a start finds what a crash left.
  std::set<std::string> checked;
};
index_state_t g_ix;

std::string dir_key(const char* dir) {
  std::string d = lower(dir);
  while (!d.empty() && d.back() == '/') d.pop_back();
  return d;
}

// The mail files of a board in arrival order, without those still being stored: their
// writers append their records themselves.
std::vector<std::string> mail_names(const char* boarddir) {
  std::vector<std::string> names = dirsort(boarddir, false);
  std::erase_if(names, [&](const std::string& n) { return mailfile_storing(boarddir, n.c_str()); });
  return names;
}

// Opens a check-list file for writing in place, creating it when it is missing; waits while a
// rebuild holds it locked.
FILE* open_in_place(const char* name) {
  for (int tries = 0; tries < 200; ++tries) {
    FILE* f = s_fopen(name, "sr+b");
    if (!f && !last_open_busy() && errno == ENOENT) f = s_fopen(name, "sw+bx");
    if (f || !last_open_busy()) return f;
    if (wait_release(name, 519)) break;  // cannot wait here: give up rather than spin
  }
  return nullptr;
}

// Appends the record of a new bulletin to the check list and its number in the board to
// checknum.vel. Both go to the position of the list's record count, the number first: after a
// crash between the two writes the next append overwrites the number of the record that never
// came, and a record cut short is overwritten whole, so the two files keep agreeing.
void append_check(const char rec[kIndexRecordSize], long number) {
  owned_file chk, num;
  chk.reset(open_in_place("check.vel"));
  if (chk) num.reset(open_in_place("checknum.vel"));
  if (!chk || !num) {
    trace(kTraceError, "add_dirlist", "check open");
    return;
  }
  fseek(chk.get(), 0, SEEK_END);
  const long k = ftell(chk.get()) / kIndexRecordSize;
  const unsigned n = number > 0 && number <= 0xFFFF ? unsigned(number) : 0;  // 0: unknown
  unsigned char b[2] = {uint8_t(n), uint8_t(n >> 8)};
  bool ok = fseek(num.get(), k * 2, SEEK_SET) == 0 && fwrite(b, 1, 2, num.get()) == 2 &&
            fflush(num.get()) == 0;
  ok = ok && fseek(chk.get(), k * kIndexRecordSize, SEEK_SET) == 0 &&
       fwrite(rec, 1, kIndexRecordSize, chk.get()) == size_t(kIndexRecordSize) &&
       fflush(chk.get()) == 0;
  if (!ok) trace(kTraceError, "add_dirlist", "check write");
  chk.reset(nullptr);
  num.reset(nullptr);
  // Numbers of records that were never written (a list cut back by hand) do not stay behind.
  const int64_t want = int64_t(platform::file_size("check.vel")) / kIndexRecordSize * 2;
  if (platform::file_size("checknum.vel") > want) platform::resize_file("checknum.vel", want);
}

// The numbers of the mails in a board index, by name: the whole records of the file as it
// stands (a record cut short by a crash is left out). False when there is no index, so that
// a rebuild cannot tell stored mails from interrupted ones.
bool indexed_numbers(const char* path, std::map<std::string, long>& out) {
  guarded_file f(path, "srb");
  if (!f) return false;
  char rec[kIndexRecordSize];
  for (long n = 1; fread(rec, 1, kIndexRecordSize, f.get()) == size_t(kIndexRecordSize); ++n) {
    if (index_rec_sound(rec)) out.emplace(index_rec_name(rec), n);
  }
  return true;
}

// Gives the check-list record of a board's mail the number `number`; false when the list
// has no record of that mail.
bool renumber_check(const char* name, const char* board, long number) {
  owned_file chk, num;
  chk.reset(open_in_place("check.vel"));
  if (chk) num.reset(open_in_place("checknum.vel"));
  if (!chk || !num) return false;
  const long pos = check_find(chk.get(), name, board);
  if (pos < 0) return false;
  const unsigned n = number > 0 && number <= 0xFFFF ? unsigned(number) : 0;
  unsigned char b[2] = {uint8_t(n), uint8_t(n >> 8)};
  if (fseek(num.get(), pos / kIndexRecordSize * 2, SEEK_SET) != 0 ||
      fwrite(b, 1, 2, num.get()) != 2)
    trace(kTraceError, "add_dirlist", "check write");
  return true;
}

// Writes a rebuilt index of the current board. `skip` names a mail left out. With `before`
// (the numbers of the index that is replaced, rebuilds of mode 0) a mail file missing from
// it is an interrupted store and is entered in full (BID, check list); the check list's
// numbers follow the mails that moved.
void rebuild(int mode, const std::vector<std::string>& names, const char* skip,
             const std::map<std::string, long>* before) {
  mail_ctx_t& m = mctx();
  std::string tmp = in_mask(m.listmask, "list.$$$");
  if (tmp.empty()) return;
  std::vector<std::string> order;  // upper case, as the new index holds them
  bool moved = false;
  {
    guarded_file out(tmp.c_str(), "lwb");
    if (!out) {
      trace(kTraceTaskEnd, "createdirlist", "error open %s", tmp.c_str());
      return;
    }
    for (const auto& n : names) {
      if (skip && strcasecmp(n.c_str(), skip) == 0) continue;
      std::string up = n;
      for (auto& c : up) c = char(toupper(static_cast<unsigned char>(c)));
      long was = 0;  // the mail's number in the old index, 0 for none
      if (before) {
        auto it = before->find(up);
        if (it != before->end()) was = it->second;
      }
      const bool interrupted = before && was == 0;
      if (add_dirlist(n.c_str(), out.get(), interrupted, interrupted ? kAddInterrupted : mode,
                      false)) {
        order.push_back(up);
        if (before && was != long(order.size())) moved = true;
      }
      yield();
    }
    platform::stream_sync(out.get());
  }
  store_deps::xunlink(m.listpath);
  store_deps::xrename(tmp.c_str(), m.listpath);
  platform::sync_dir(m.listpath);
  if (platform::file_size(m.listpath) == 0) store_deps::xunlink(m.listpath);
  if (moved) check_renumber(m.board.boardname, order);
}

// Holds the board's named semaphore for a rebuild.
struct board_lock {
  std::string name;
  bool held = false;
  explicit board_lock(const char* n) : name(n) {
    while (!(held = lock(name.c_str()) == 1)) {
      if (wait_release(name.c_str(), 521)) break;  // outside a task nobody else can hold it
    }
  }
  ~board_lock() {
    if (held) unlock(name.c_str());
  }
};

}  // namespace

std::string mask_path(const char* mask, const char* name, const char* who) {
  std::string m = mask;
  auto p = m.find("*.*");
  if (p == std::string::npos) {
    trace(kTraceTaskEnd, who, "mask %s", mask);
    return "";
  }
  return lower(m.substr(0, p) + name);
}

const char* content_tag(const header_t& h) {
  if (h.binstart || h.content == 'B') return "(BIN) ";
  switch (h.content) {
    case '6':
      return "(7-) ";
    case '7':
      return "(7+) ";
    case '8':
      return "(7inf) ";
    case '9':
      return "(7txt) ";
    case 'H':
      return "(html) ";
    default:
      return "";
  }
}

index_t index_from_header(const header_t& h, const char* name, const char* board) {
  index_t r;
  for (int i = 0; i < 7 && name[i]; ++i)
    r.name[i] = char(toupper(static_cast<unsigned char>(name[i])));
  snprintf(r.from, sizeof r.from, "%s", h.from);
  r.erasemark = h.erasemark;
  snprintf(r.board, sizeof r.board, "%s", board);
  r.read = h.usermail && h.read;
  snprintf(r.fwdfrom, sizeof r.fwdfrom, "%s", h.fwdfrom);
  size_t n = 0;
  while (n < 6 && h.at[n] && h.at[n] != '.' && h.at[n] != '-') ++n;
  memcpy(r.at, h.at, n);
  r.at[n] = 0;
  snprintf(r.bid, sizeof r.bid, "%s", h.bid);
  r.lifetime = h.lifetime;
  r.lines = h.lines;
  r.size = uint32_t(h.size);
  static_cast<mail_flags_t&>(r) = h;
  std::string t = std::string(content_tag(h)) + h.title;
  snprintf(r.title, sizeof r.title, "%s", t.c_str());
  return r;
}

void index_encode(const index_t& r, char out[kIndexRecordSize]) {
  memset(out, ' ', kIndexRecordSize);
  put_field(out, kIxName, r.name);
  put_mark(out, kIxFromMark);
  put_field(out, kIxFrom, r.from);
  out[kIxErase.off] = r.erasemark ? r.erasemark : kIxNotErased;
  put_field(out, kIxBoard, r.board);
  if (r.read) out[kIxRead.off] = kIxReadMark;
  put_mark(out, kIxFwdMark);
  put_field(out, kIxFwdfrom, r.fwdfrom);
  put_mark(out, kIxAtMark);
  put_field(out, kIxAt, r.at);
  put_mark(out, kIxBidMark);
  put_field(out, kIxBid, r.bid);
  put_mark(out, kIxLifeMark);
  char lt[8];
  snprintf(lt, sizeof lt, "%3d", std::clamp(r.lifetime, -99, 999));
  memcpy(out + kIxLifetime.off, lt, size_t(kIxLifetime.width));
  put_mark(out, kIxLinesMark);
  memcpy(out + kIxLines.off, dezasc(r.lines, kIxLines.width).data(), size_t(kIxLines.width));
  memcpy(out + kIxSize.off, dezasc(int32_t(store_deps::sizepack(r.size)), kIxSize.width).data(),
         size_t(kIxSize.width));
  put_mark(out, kIxFlagsMark);
  header_flags(r, out + kIxFlags.off);
  put_mark(out, kIxTitleMark);
  for (int i = 0; i < kIxTitle.width && r.title[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(r.title[i]);
    out[kIxTitle.off + i] = c < 32 ? '.' : char(c);
  }
  out[kIxLineEnd.off] = '\r';
  out[kIxLineEnd.off + 1] = '\n';
}

bool index_decode(std::span<const char> in, index_t& out) {
  if (in.size() < size_t(kIndexRecordSize)) return false;
  char rec[kIndexRecordSize + 1];
  memcpy(rec, in.data(), kIndexRecordSize);
  rec[kIndexRecordSize] = 0;
  if (!index_rec_sound(rec)) return false;
  bool oldform = !index_rec_has(rec, kIxFlagsMark);
  if (!oldform && !index_rec_has(rec, kIxTitleMark)) return false;
  // Trailing blanks and the line end are not part of the title.
  int end = kIndexRecordSize;
  while (end > 0 &&
         (rec[end - 1] == ' ' || rec[end - 1] == '\r' || rec[end - 1] == '\n' || rec[end - 1] == 0))
    rec[--end] = 0;
  index_t r;
  get_word(rec, kIxName, r.name);
  get_word(rec, kIxFrom, r.from);
  r.erasemark = index_rec_erased(rec) ? rec[kIxErase.off] : 0;
  get_word(rec, kIxBoard, r.board);
  r.read = index_rec_read(rec);
  get_word(rec, kIxFwdfrom, r.fwdfrom);
  get_word(rec, kIxAt, r.at);
  get_word(rec, kIxBid, r.bid);
  char lt[kIxLifetime.width + 1] = {};
  memcpy(lt, rec + kIxLifetime.off, size_t(kIxLifetime.width));
  r.lifetime = atoi(lt);
  r.lines = uint16_t(ascdez(rec + kIxLines.off, kIxLines.width));
  r.size = store_deps::sizeunpack(uint32_t(ascdez(rec + kIxSize.off, kIxSize.width)));
  r.oldform = oldform;
  const int tstart = oldform ? kIxOldTitle.off : kIxTitle.off;
  if (!oldform) {
    // The flags as they stand: a listing shows them unchanged.
    const char* fl = rec + kIxFlags.off;
    r.type = fl[kFlagType];
    r.hold = fl[kFlagHold];
    r.fwdcount = fl[kFlagFwdcount];
    r.replied = fl[kFlagReplied];
    r.content = fl[kFlagContent];
    r.erasecode = fl[kFlagErasecode];
    memcpy(r.reserved, fl + kFlagReserved, sizeof r.reserved);
  } else {
    r.type = '!';
  }
  snprintf(r.title, sizeof r.title, "%s", end > tstart ? rec + tstart : "");
  r.created = store_deps::f2time(r.name);
  out = r;
  return true;
}

int index_days_left(const index_t& r, vtime_t now) {
  if (r.lifetime == 999) return 999;
  long left = r.lifetime - long((now - r.created) / 86400);
  return int(std::max(left, -99L));
}

std::string index_rec_text(const char* rec, record_field_t f) {
  std::string t(rec + f.off, size_t(f.width));
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

std::string index_rec_name(const char* rec) {
  std::string name(rec + kIxName.off, size_t(kIxName.width));
  for (auto& c : name) c = char(toupper(static_cast<unsigned char>(c)));
  return name;
}

vtime_t parseindex(const char* record) {
  lastfunc("parseindex");
  index_t r;
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  if (!index_decode(std::span<const char>(record, kIndexRecordSize), r)) return 0;
  h.erasemark = r.erasemark;
  snprintf(h.from, sizeof h.from, "%s", r.from);
  snprintf(h.to, sizeof h.to, "%s", r.board);
  snprintf(h.fwdfrom, sizeof h.fwdfrom, "%s", r.fwdfrom);
  snprintf(h.at, sizeof h.at, "%s", r.at);
  snprintf(h.bid, sizeof h.bid, "%s", r.bid);
  char to[16];
  snprintf(to, sizeof to, "%s", h.to);
  h.usermail = uint8_t(strlen(to) <= 6 && store_deps::callok(to));
  h.read = h.usermail && r.read;
  h.lifetime = int16_t(r.lifetime);
  h.lifereq = int16_t(index_days_left(r, clock_now()));
  h.lines = r.lines;
  h.size = int32_t(r.size);
  static_cast<mail_flags_t&>(h) = r;
  if (h.content < '!') h.content = '!';
  if (r.oldform) h.type = h.usermail ? 'P' : 'B';
  snprintf(h.title, sizeof h.title, "%s", r.title);
  return r.created;
}

int lastrecords(FILE* f, uint32_t n, bool count_all) {
  lastfunc("lastrecords");
  if (!f) return 0;
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long records = std::ftell(f) / kIndexRecordSize;
  if (n == 0) return 1;  // nothing to show: left at the end
  char rec[kIndexRecordSize];
  uint32_t count = 0;
  for (long i = records - 1; i >= 0; i--) {
    if (std::fseek(f, i * kIndexRecordSize, SEEK_SET) != 0) break;
    if (std::fread(rec, 1, kIndexRecordSize, f) != static_cast<size_t>(kIndexRecordSize)) break;
    if (count_all || !index_rec_erased(rec)) count++;
    if (count == n) {
      std::fseek(f, i * kIndexRecordSize, SEEK_SET);
      return 1;
    }
  }
  std::fseek(f, 0, SEEK_SET);
  return static_cast<int>(count);
}

std::vector<std::string> dirsort(const char* dirarg, bool callsigns) {
  lastfunc("dirsort");
  std::string dir = lower(dirarg);
  std::vector<std::string> all, out;
  platform::list_dir(dir.c_str(), all);
  // The table grows as needed: a board of any size can still be indexed.
  int k = 0;
  for (const auto& e : all) {
    if (callsigns) {
      if (e.size() >= 4 && e.size() <= 6) out.push_back(e);
    } else if (is_mailname(e) && !platform::is_dir((dir + "/" + e).c_str())) {
      out.push_back(e);
    }
    if (++k % 64 == 0) yield();
  }
  if (callsigns) {
    std::sort(out.begin(), out.end());
  } else {
    std::sort(out.begin(), out.end(), arrival_less);
  }
  return out;
}

namespace {

// Skips the rest of a line that did not fit its buffer.
void skip_rest(FILE* f, const char* got) {
  if (strchr(got, '\n')) return;
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n') {
  }
}

// Reads the head of a mail file into the session's header: line 1, the erase mark of line
// 2, the read-by line (a personal mail is read when its addressee stands there as a whole
// call sign) and the title. False for a head that is broken or a mail without text.
bool read_mail_head(FILE* f, bool keepkind) {
  header_t& h = mctx().hdr;
  char origto[9];
  memcpy(origto, h.origto, sizeof origto);
  const char kind = h.content;
  char line[kHeaderLineMax + 2];
  if (!fgets(line, sizeof line, f)) return false;
  line[strcspn(line, "\r\n")] = 0;
  if (!mbsend_parse(line, kParseStored)) return false;
  memcpy(h.origto, origto, sizeof origto);
  if (keepkind) h.content = kind;
  char l2[kFwdLineLen + 8], l3[kReadByLen + 8], l4[kTitleLen + 8];
  if (!fgets(l2, sizeof l2, f)) return false;
  h.erasemark = l2[0] == '*' ? l2[1] : 0;
  skip_rest(f, l2);
  if (!fgets(l3, sizeof l3, f)) return false;
  h.read = h.to[0] && readby_has(l3, h.to);
  skip_rest(f, l3);
  if (h.size == 0) return false;
  size_t n = 0;
  while (n < 6 && h.at[n] && h.at[n] != '.' && h.at[n] != '-') ++n;
  h.at[n] = 0;
  if (!fgets(l4, sizeof l4, f)) return false;
  l4[strcspn(l4, "\r\n")] = 0;
  l4[79] = 0;
  for (int i = int(strlen(l4)) - 1; i >= 0 && l4[i] == ' '; --i) l4[i] = 0;
  snprintf(h.title, sizeof h.title, "%s", l4);
  return true;
}

// Enters the mail's BID for `ref` (board/NAME) as the rebuild mode says; false when the mail
// is a duplicate that must go.
bool register_bid(const char* ref, int rebuild) {
  const header_t& h = mctx().hdr;
  std::string known;
  if (!bidnewfilename(h.bid, nullptr, &known)) {
    bidrein(h.bid, ref);
  } else if (rebuild == 1) {
    return false;  // duplicate: the earlier mail of this BID stays
  } else if (rebuild == kAddInterrupted) {
    // Accepted while its BID was unknown: a BID naming another mail now means that mail came
    // in again after the crash and is the one that counts.
    if (!known.empty() && known != ref) return false;
    if (known.empty()) bidnewfilename(h.bid, ref, nullptr);
  } else {
    bidnewfilename(h.bid, ref, nullptr);
  }
  return true;
}

}  // namespace

bool add_dirlist(const char* filename, FILE* index, bool check, int rebuild, bool keepkind) {
  lastfunc("add_dirlist");
  yield();
  if (strlen(filename) != 7) return false;
  mail_ctx_t& m = mctx();
  header_t& h = m.hdr;
  std::string path = in_mask(m.listmask, filename);
  if (path.empty()) return false;
  snprintf(m.mailpath, sizeof m.mailpath, "%s", path.c_str());
  if (filestate(m.mailpath) > 1) {
    trace(kTraceRoutine, "add_dirlist", "sema_access");
    return false;
  }
  guarded_file f(m.mailpath, "srt");
  if (!f) {
    trace(kTraceNote, "add_dirlist", "text open %s", m.mailpath);
    return false;
  }
  char upname[8] = {};
  for (int i = 0; i < 7; ++i) upname[i] = char(toupper(static_cast<unsigned char>(filename[i])));
  bool good = read_mail_head(f.get(), keepkind);
  if (good && h.bid[0] && (check || rebuild)) {
    std::string ref = std::string(m.board.boardname) + "/" + upname;
    for (auto& c : ref) c = char(toupper(static_cast<unsigned char>(c)));
    good = register_bid(ref.c_str(), rebuild);
  }
  if (!good) {
    f.close();
    trace(kTraceError, "add_dirlist", "%s>%s $%s", h.from, m.board.boardname, h.bid);
    store_deps::xunlink(m.mailpath);
    return false;
  }
  index_t r = index_from_header(h, upname, m.board.boardname);
  char rec[kIndexRecordSize];
  index_encode(r, rec);
  f.close();
  // The check list first: a mail that a crash leaves without its index record is entered at
  // the next start, and its check-list record is found then rather than written twice.
  fseek(index, 0, SEEK_END);
  const long number = ftell(index) / kIndexRecordSize + 1;
  if (check && h.type == 'B' && !h.usermail) {
    if (rebuild != kAddInterrupted || !renumber_check(upname, m.board.boardname, number))
      append_check(rec, number);
  }
  bool ok = fwrite(rec, 1, kIndexRecordSize, index) == size_t(kIndexRecordSize);
  ok = fflush(index) == 0 && ok;
  // No switch here: a new mail's index record and its forward queue entry follow each other
  // as closely as they can (a crash between the two leaves a mail known but never queued).
  return ok;
}

namespace {

enum class test_t { order, files, none };  // how an index is tested before a rebuild

// True when the index holds one whole record for each of the mail files and no other, in
// any order: mails stored side by side are appended as they end, not as they were named.
bool index_holds_files(const std::vector<std::string>& names) {
  const mail_ctx_t& m = mctx();
  std::map<std::string, long> numbers;
  if (!indexed_numbers(m.listpath, numbers)) return names.empty();
  if (platform::file_size(m.listpath) != int64_t(names.size()) * kIndexRecordSize) return false;
  for (const auto& n : names) {
    std::string up = n;
    for (auto& c : up) c = char(toupper(static_cast<unsigned char>(c)));
    if (!numbers.count(up)) return false;
  }
  return numbers.size() == names.size();
}

// Tests the current board's index against its mail files as `test` says and rebuilds it
// when they differ (test_t::none: always); true when it was rebuilt (may wait).
bool refresh_index(int mode, test_t test) {
  mail_ctx_t& m = mctx();
  board_lock bl(m.board.boardname);
  std::string lm = lower(m.listmask), lp = lower(m.listpath);
  snprintf(m.listmask, sizeof m.listmask, "%s", lm.c_str());
  snprintf(m.listpath, sizeof m.listpath, "%s", lp.c_str());
  g_ix.checked.insert(dir_key(m.board.boarddir));
  std::vector<std::string> names = mail_names(m.board.boarddir);
  if (test == test_t::order && (names.empty() || (mode == 0 && index_consistent(names))))
    return false;
  if (test == test_t::files && index_holds_files(names)) return false;
  std::map<std::string, long> numbers;
  const bool known = mode == 0 && indexed_numbers(m.listpath, numbers);
  rebuild(mode, names, nullptr, known ? &numbers : nullptr);
  return true;
}

// The first use of a board's index in this run tests it against the mail files, to enter
// what a crash interrupted. The session's mail state (header, name, path) is kept: the test
// reads other mails into it.
void check_first_use() {
  mail_ctx_t& m = mctx();
  if (g_ix.checked.count(dir_key(m.board.boarddir))) return;
  const header_t hdr = m.hdr;
  char name[sizeof m.mailname], path[sizeof m.mailpath];
  memcpy(name, m.mailname, sizeof name);
  memcpy(path, m.mailpath, sizeof path);
  (void)refresh_index(0, test_t::files);
  m.hdr = hdr;
  memcpy(m.mailname, name, sizeof name);
  memcpy(m.mailpath, path, sizeof path);
}

}  // namespace

int appenddirlist(bool check) {
  lastfunc("appenddirlist");
  mail_ctx_t& m = mctx();
  bool bulletin = !m.hdr.usermail;
  // Purges and rebuilds end; a wait that outlasts ten minutes is reported and storing goes
  // on, because the mail's text is already on disk.
  // The release of the board's or the send semaphore wakes the wait; DISABLE is polled.
  const auto start = ticks();
  for (;;) {
    const char* held = testlock(m.board.boardname)        ? m.board.boardname
                       : bulletin && testlock("sendlock") ? "sendlock"
                                                          : nullptr;
    if (!held && !(bulletin && cfg().disable)) break;
    if (uint32_t(ticks() - start) * kTickMs > 600000) {
      trace(kTraceError, "appenddirlist", "waited too long for %s", m.board.boardname);
      break;
    }
    if (wait_release(held ? held : "", 270)) break;
  }
  std::string lp = in_mask(m.listmask, "list.vel");
  if (lp.empty()) return 0;
  snprintf(m.listpath, sizeof m.listpath, "%s", lp.c_str());
  int64_t before = platform::file_size(m.listpath);
  if (before > 0 && before % kIndexRecordSize != 0) {
    // A record cut short by a crash: rebuild from the mail files first (this one is still
    // being stored and is not among them), or every later record would be misplaced.
    trace(kTraceError, "appenddirlist", "index %s broken, rebuilt", m.listpath);
    const header_t hk = m.hdr;
    char keep[sizeof m.mailname], mp[sizeof m.mailpath];
    memcpy(keep, m.mailname, sizeof keep);
    memcpy(mp, m.mailpath, sizeof mp);
    (void)refresh_index(0, test_t::none);
    m.hdr = hk;
    memcpy(m.mailname, keep, sizeof keep);
    memcpy(m.mailpath, mp, sizeof mp);
  } else {
    // After a start, mails a crash interrupted are entered before this one.
    check_first_use();
  }
  owned_file f;
  f.reset(s_fopen(m.listpath, "sab"));
  if (!f) f.reset(s_fopen(m.listpath, "swb"));
  if (!f) {
    trace(kTraceTaskEnd, "appenddirlist", "open %s", m.listpath);
    return 0;
  }
  // Measured once the index is ours: the open may have waited for another append.
  before = std::max<int64_t>(platform::file_size(m.listpath), 0);
  char mp[sizeof m.mailpath];
  memcpy(mp, m.mailpath, sizeof mp);
  add_dirlist(m.mailname, f.get(), check, 0, true);
  f.reset(nullptr);
  memcpy(m.mailpath, mp, sizeof mp);
  int64_t after = platform::file_size(m.listpath);
  if (after != before + kIndexRecordSize) return 0;
  return int(after / kIndexRecordSize);
}

bool index_consistent(const std::vector<std::string>& names) {
  mail_ctx_t& m = mctx();
  if (names.empty()) return true;
  guarded_file f(m.listpath, "lrb");
  if (!f) return false;
  size_t walked = 0;
  size_t blen = strlen(m.board.boardname);
  for (const auto& n : names) {
    char rec[kIndexRecordSize];
    if (fread(rec, 1, kIndexRecordSize, f.get()) != size_t(kIndexRecordSize)) {
      std::string mp = in_mask(m.listmask, n.c_str());
      if (filestate(mp.c_str()) > 1) return true;
      trace(kTraceRoutine, "reorg", "creating %s", m.listpath);
      return false;
    }
    bool ok = index_rec_has(rec, kIxFwdMark) && index_rec_has(rec, kIxTitleMark);
    if (ok && !cfg().smoothheader) {
      size_t k = std::min<size_t>(6, blen);
      char b[kIxBoard.width + 1];
      get_word(rec, kIxBoard, b);
      ok = strncmp(b, m.board.boardname, k) == 0;
    }
    if (ok) ok = strncasecmp(rec + kIxName.off, n.c_str(), size_t(kIxName.width)) == 0;
    if (!ok) {
      trace(kTraceRoutine, "reorg", "creating %s", m.listpath);
      return false;
    }
    ++walked;
    yield();
  }
  fseek(f.get(), 0, SEEK_END);
  long records = ftell(f.get()) / kIndexRecordSize;
  if (long(walked) != records || ftell(f.get()) % kIndexRecordSize) {
    trace(kTraceRoutine, "reorg", "creating %s", m.listpath);
    return false;
  }
  return true;
}

void createdirlist(int mode) {
  lastfunc("createdirlist");
  if (refresh_index(mode, test_t::order) && !cfg().disable) wdelay(332);
}

void index_checks_reset() { g_ix.checked.clear(); }

FILE* preparedir(const char* namearg, bool verbose) {
  lastfunc("preparedir");
  yield();
  mail_ctx_t& m = mctx();
  char name[kBoardDirLen + 1];
  snprintf(name, sizeof name, "%s", namearg);
  m.boardnum = findboard(name, msess().sysop);
  if (m.boardnum == 0) {
    if (verbose) putv(msgf(35, name));
    return nullptr;
  }
  std::string mask = boardmask(m.board.boardpath);
  snprintf(m.listmask, sizeof m.listmask, "%s", mask.c_str());
  std::string lp = in_mask(m.listmask, "list.vel");
  if (lp.empty()) return nullptr;
  snprintf(m.listpath, sizeof m.listpath, "%s", lp.c_str());
  check_first_use();
  FILE* f = s_fopen(m.listpath, "lrb");
  if (f) {
    char rec[kIndexRecordSize];
    size_t got = fread(rec, 1, kIndexRecordSize, f);
    bool broken = false;
    if (got < size_t(kIndexRecordSize)) {
      trace(kTraceError, "prepdir", "len0 %s", m.listpath);
      broken = true;
    } else if (!index_rec_sound(rec)) {
      trace(kTraceError, "prepdir", "kaputt %s", m.listpath);
      broken = true;
    }
    if (broken) {
      s_fclose(f);
      f = nullptr;
      platform::remove_file(m.listpath);
    } else {
      fseek(f, 0, SEEK_SET);
    }
  }
  if (!f && !last_open_busy()) {
    createdirlist(0);
    f = s_fopen(m.listpath, "lrb");
  }
  yield();
  return f;
}

}  // namespace velmora
