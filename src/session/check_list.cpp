// CHECK and the check-list files. Readers go backwards in blocks from the end, so the newest
// entries cost a few blocks however long the list is; rebuilds merge sorted files in passes
// under new names and rename at the end, so a reader sees the old list or the new one.
#include "session/check_list.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "platform/fs.h"
#include "session/reading_boards.h"
#include "session/reading_deps.h"

namespace velmora {

namespace {

// Prints, counts, rebuilds and trims the list of new mails. Two files run in step: number i of
// kCheckNumFile belongs to record i of kCheckFile, so whatever moves or drops records must be
// followed by a rebuild of the numbers. CHECK goes from check_command through mbcheck and
// walk_back to checkline_text. makecheck and purgecheck write a new list under "sendlock", give
// the lock back and call checknumbers, which takes it again. Readers take no lock; list_state
// tells them from the files whether the pair can be used.
constexpr int kBlock = 4096;
constexpr int kMergeBuffer = 8192;
bool has(uint32_t o, char l) { return o & optbit(l); }

// Why the list cannot be read now: 0 readable, 1 busy or being rebuilt, 2 missing,
// 3 the number file does not fit.
int list_state(FILE*& check, FILE*& nums) {
  // On 0 both files are open and the caller closes them; on any other answer both pointers are
  // null and nothing stays open.
  check = nums = nullptr;
  if (filestate("checknum.$$$") > 0) return 1;
  check = s_fopen(kCheckFile, "lrb");
  if (!check) return last_open_busy() ? 1 : (platform::exists(kCheckFile) ? 1 : 2);
  nums = s_fopen(kCheckNumFile, "lrb");
  long clen = long(platform::file_size(kCheckFile));
  long nlen = long(platform::file_size(kCheckNumFile));
  // The test wants one number byte for every 64 bytes of list: a list of 1280 bytes needs 20,
  // which is ten two-byte numbers. A number file that cannot be opened counts as not fitting.
  if (!nums || nlen != clen / 64) {
    if (nums) s_fclose(nums);
    s_fclose(check);
    check = nums = nullptr;
    return 3;
  }
  return 0;
}

// Reads the list backwards: calls `fn`(record, boardnumber) from the newest entry on until it
// answers false.
template <typename F>
void walk_back(FILE* check, FILE* nums, F fn) {
  // Each block is read forwards and handed out backwards: with 32 records to a block, a list of 70
  // comes as 69 to 38, 37 to 6 and 5 to 0. A short read ends the walk without telling the caller.
  // The record pointer given to `fn` lies in the block buffer, which the next block overwrites, so
  // `fn` must copy what it wants to keep.
  fseek(check, 0, SEEK_END);
  long n = ftell(check) / kIndexRecordSize;
  std::vector<char> block(kBlock);
  std::vector<unsigned char> numblock(kBlock / 64);
  long i = n;
  while (i > 0) {
    long first = std::max(0L, i - kBlock / kIndexRecordSize);
    long count = i - first;
    fseek(check, first * kIndexRecordSize, SEEK_SET);
    if (fread(block.data(), 1, size_t(count * kIndexRecordSize), check) !=
        size_t(count * kIndexRecordSize))
      return;
    fseek(nums, first * 2, SEEK_SET);
    if (fread(numblock.data(), 1, size_t(count * 2), nums) != size_t(count * 2)) return;
    for (long k = count - 1; k >= 0; --k) {
      unsigned num = numblock[size_t(k * 2)] | (unsigned(numblock[size_t(k * 2 + 1)]) << 8);
      if (!fn(block.data() + k * kIndexRecordSize, num)) return;
    }
    i = first;
  }
}

void start_reorg(char letter) {
  // The reorganisation task belongs to the purge; until it is there the request is traced.
  trace(1, "mbcheck", "reorg %c wanted", letter);
}

}  // namespace

std::string checkline_text(long entry, const index_t& r, const char* board, unsigned bn, uint32_t o,
                           int dirformat) {
  if (r.type != 'B' && !has(o, 'S')) return "";
  char buf[160];
  std::string to = board;
  bool x = has(o, 'X');
  int digits = snprintf(buf, sizeof buf, "%u", bn);
  // Behind a sender of up to seven characters an eight-character board reaches column 17, where a
  // five-digit number begins, so its last character gives way. With X the number starts two
  // columns later and the name stays whole.
  if (to.size() == 8 && digits > (x ? 6 : 4)) to.pop_back();
  snprintf(buf, sizeof buf, "%-7s> %s", r.from, to.c_str());
  std::string t = buf;
  // The padding shrinks by one column per digit so that numbers line up on their last digit: 42
  // gives width 19, 12345 gives width 16, and both end in column 21.
  size_t width = 16 + (bn <= 9999) + (bn < 1000) + (bn < 100) + (bn < 10) + (x ? 2 : 0);
  if (t.size() < width) t.append(width - t.size(), ' ');
  snprintf(buf, sizeof buf, "%u ", bn);
  t += buf;
  auto add = [&](const char* fmt, auto... args) {
    snprintf(buf, sizeof buf, fmt, args...);
    t += buf;
  };
  if (has(o, 'D')) add("%s ", format_time(r.created, (has(o, 'Y') ? 1 : 0) + 8 * dirformat));
  if (has(o, 'T')) add("%-5.5s ", format_time(r.created, 3));
  if (has(o, 'F')) add("%-6s @", r.fwdfrom);
  if (has(o, 'M')) add("%-6s ", r.at);
  if (has(o, 'B')) {
    // Both forms take six columns, which keeps the later ones in place: 150000 bytes print as "
    // 146k ".
    if (r.size > 99999)
      add("%4luk ", (unsigned long)(r.size / 1024));
    else
      add("%5lu ", (unsigned long)r.size);
  }
  if (has(o, 'Z')) add("%4u ", unsigned(r.lines));
  if (has(o, 'S')) add("%c ", r.type);
  if (has(o, 'I')) add("$%-12s ", r.bid);
  if (has(o, 'L')) add("%3d ", index_days_left(r, clock_now()));
  if (t.size() > 71) t.resize(71);
  if (has(o, 'W')) {
    // The entry number in front takes six columns, or seven from 100000 on, so the title is cut
    // one character earlier there and the line stays within 79 columns.
    size_t limit = entry >= 100000 ? 72 : 73;
    if (t.size() < limit) t += std::string(r.title).substr(0, limit - t.size());
    while (!t.empty() && t.back() == ' ') t.pop_back();
  }
  snprintf(buf, sizeof buf, "%5lu ", (unsigned long)entry);
  return buf + t + "\n";
}

// Works newest first: the range is settled, the heading printed, then each record passes the
// filters in the callback, where true means go on and false ends the whole listing.
void mbcheck(const char* pattern_in, vtime_t since) {
  lastfunc("mbcheck");
  session_t& s = rd_session();
  std::string pattern = pattern_in ? pattern_in : "";
  if (pattern.rfind("< ", 0) == 0) pattern.erase(0, 1);
  while (!pattern.empty() && pattern[0] == ' ') pattern.erase(0, 1);
  FILE *check, *nums;
  int state = list_state(check, nums);
  if (state) {
    if (state == 2) start_reorg('c');
    if (state == 3) start_reorg('n');
    putmsg(61);
    return;
  }
  fseek(check, 0, SEEK_END);
  long entries = ftell(check) / kIndexRecordSize;
  uint32_t first = uint32_t(s.rangefirst), last = uint32_t(s.rangelast);
  // A single number n means the newest n entries: first = last = 20 becomes 1 to 20. A first of 0
  // also starts at the newest.
  if (first == 0 || first == last) {
    last = first == 0 ? last : first;
    first = 1;
  }
  if (long(first) > entries) {
    putmsg(60, entries);
    s_fclose(check);
    s_fclose(nums);
    return;
  }
  const uint32_t o = s.options;
  // The heading tests the same options in the same column order as checkline_text; a column added
  // to one must be added to the other.
  if (has(o, 'J')) {
    std::string h = "    # " + std::string(ms(41)) + "  " + std::string(ms(42)) + " ";
    if (has(o, 'X')) h += "  ";
    h += ms(40);
    if (has(o, 'D')) h += ms(43);
    if (has(o, 'Y')) h += "   ";
    if (has(o, 'T')) h += ms(44);
    if (has(o, 'F')) h += ms(49);
    if (has(o, 'M')) h += ms(59);
    if (has(o, 'F')) h += " ";
    if (has(o, 'B')) h += ms(46);
    if (has(o, 'Z')) h += ms(45);
    if (has(o, 'S')) h += "T ";
    if (has(o, 'I')) h += ms(47);
    if (has(o, 'L')) h += ms(48);
    if (has(o, 'W'))
      h += ms(50);
    else
      h += "\n";
    putv(h);
  }
  pattern_t pat;
  long entry = 0;
  walk_back(check, nums, [&](const char* rec, unsigned bn) {
    if (check_entry_deleted(rec)) return true;
    // Counted before the filters, so an entry has the same number whatever is asked for. A pattern
    // with the range 1 to 20 searches the newest 20 undeleted entries and may print fewer.
    ++entry;
    if (last != kRangeOpen && uint32_t(entry) > last) return false;
    if (s.abort) return false;
    rd_yield();
    // The pattern sees the record's text up to kIxLineEnd without trailing blanks and with a line
    // end added.
    if (!pattern.empty()) {
      std::string text(rec, size_t(kIxLineEnd.off));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      text += '\n';
      if (!re_match(pat, pattern.c_str(), text.c_str())) return true;
    }
    const char mark = rec[kIxErase.off];
    if (index_rec_erased(rec) && !has(o, 'V') && !has(o, 'R')) return true;
    if (has(o, 'R') && !(mark == 'L' || mark == 'X')) return true;
    // The user's reject rules apply only without a pattern; a pattern also finds what they would
    // hide.
    if (pattern.empty() && reject_hides_check(s.user.reject, rec)) return true;
    if (uint32_t(entry) < first) return true;
    std::string board = index_rec_text(rec, kIxBoard);
    if (board.size() < 2 && !s.sysop) return true;
    index_t r;
    if (!index_decode_listed(rec, false, r)) return true;
    // The newest entry is exempt, so an old mail at the head of the list does not end the listing
    // at once. After it, the first entry older than `since` that passed the filters stops the
    // walk.
    if (since && r.created < since && entry != 1) return false;
    putv(checkline_text(entry, r, board.c_str(), bn, o, s.user.dirformat));
    return true;
  });
  s_fclose(check);
  s_fclose(nums);
}

// Counts from the newest entry until the first one whose mail name gives a time before the check
// time, or before now when none is set. It also sets the session's job and option kind, so it is
// not a pure query.
long checkcount() {
  session_t& s = rd_session();
  s.job = kJobList;
  s.optkind = 6;
  s.personal = 0;
  vtime_t since = s.checktime ? s.checktime : clock_now();
  FILE *check, *nums;
  if (list_state(check, nums)) {
    putmsg(61);
    return 0;
  }
  long count = 0;
  fseek(check, 0, SEEK_END);
  if (ftell(check) == 0) putmsg(60, 0L);
  walk_back(check, nums, [&](const char* rec, unsigned) {
    if (check_entry_deleted(rec)) return true;
    if (count > 0 && f2time(index_rec_name(rec).c_str()) < since) return false;
    ++count;
    return true;
  });
  s_fclose(check);
  s_fclose(nums);
  return count;
}

// Both inputs must already be in mailname_compare order, since only their front records are
// compared. They are rewound here but stay open for the caller. After false the output may exist
// and be incomplete.
bool checkmerge(FILE* a, FILE* b, const char* out_name) {
  lastfunc("checkmerge");
  FILE* out = s_fopen(out_name, "swb");
  if (!out) {
    int e = platform::last_errno();
    trace(2, "checkmerge", "fopen %s errno=%d %s", out_name, e, platform::error_text(e));
    return false;
  }
  s_fsetopt(out, 1);
  std::vector<char> wbuf(kMergeBuffer);
  // The buffer has to be set before the first write and must outlive the stream, so s_fclose comes
  // before wbuf goes out of scope.
  setvbuf(out, wbuf.data(), _IOFBF, wbuf.size());
  struct input_t {
    FILE* f;
    std::vector<char> buf;
    size_t len = 0, pos = 0;
    bool next(char* rec) {
      if (!f) return false;
      // The unread tail moves to the front before the refill, so a record split by a short read is
      // joined again. A piece shorter than a record at the end of the file is dropped.
      if (pos + kIndexRecordSize > len) {
        size_t keep = len - pos;
        memmove(buf.data(), buf.data() + pos, keep);
        len = keep + fread(buf.data() + keep, 1, buf.size() - keep, f);
        pos = 0;
        rd_yield();
        if (len < size_t(kIndexRecordSize)) return false;
      }
      memcpy(rec, buf.data() + pos, kIndexRecordSize);
      pos += kIndexRecordSize;
      return true;
    }
  } in1{a, std::vector<char>(kMergeBuffer)}, in2{b, std::vector<char>(kMergeBuffer)};
  if (a) fseek(a, 0, SEEK_SET);
  if (b) fseek(b, 0, SEEK_SET);
  char r1[kIndexRecordSize], r2[kIndexRecordSize];
  bool h1 = in1.next(r1), h2 = in2.next(r2);
  bool ok = true;
  while (h1 || h2) {
    // On equal names the record from `a` goes first; both are kept, so duplicates survive the
    // merge.
    bool take1 = h1 && (!h2 || mailname_compare(r1, r2) <= 0);
    if (fwrite(take1 ? r1 : r2, 1, kIndexRecordSize, out) != size_t(kIndexRecordSize)) ok = false;
    if (take1)
      h1 = in1.next(r1);
    else
      h2 = in2.next(r2);
  }
  if (fflush(out) != 0) ok = false;
  s_fclose(out);
  return ok;
}

namespace {

// The merge passes without the semaphore; false when a merge failed.
bool rebuild_checklist() {
  // Boards are merged in pairs, then the results in pairs until one file is left. Five boards give
  // c0_0, c0_1 and c0_2, then c1_0 and c1_1, then c2_0. Boards whose index cannot be opened are
  // skipped.
  std::vector<std::string> boards = rd_board_paths();
  std::vector<std::string> level;
  int k = 0;
  FILE* pending = nullptr;
  for (const auto& b : boards) {
    trace(0, "makecheck", "%s", b.c_str());
    lastcmd(b.c_str());
    FILE* f = rd_preparedir(b.c_str(), false);
    if (!f) continue;
    if (!pending) {
      pending = f;
      continue;
    }
    std::string name = msg_formatf("c%d_%d.$$$", 0, k++);
    bool ok = checkmerge(pending, f, name.c_str());
    s_fclose(pending);
    s_fclose(f);
    pending = nullptr;
    if (!ok) return false;
    level.push_back(name);
    rd_yield();
  }
  if (pending) {
    std::string name = msg_formatf("c%d_%d.$$$", 0, k++);
    // The odd board is copied through a merge with nothing. The passes below unlink their inputs,
    // so `level` must hold work files only, never a board's own index.
    bool ok = checkmerge(pending, nullptr, name.c_str());
    s_fclose(pending);
    if (!ok) return false;
    level.push_back(name);
  }
  for (int pass = 0; level.size() > 1; ++pass) {
    trace(0, "makecheck", "%s", level[0].c_str());
    std::vector<std::string> next;
    for (size_t j = 0; j < level.size(); j += 2) {
      std::string name = msg_formatf("c%d_%d.$$$", pass + 1, int(next.size()));
      FILE* a = s_fopen(level[j].c_str(), "srb");
      FILE* b = j + 1 < level.size() ? s_fopen(level[j + 1].c_str(), "srb") : nullptr;
      bool ok = checkmerge(a, b, name.c_str());
      if (a) s_fclose(a);
      if (b) s_fclose(b);
      xunlink(level[j].c_str());
      if (j + 1 < level.size()) xunlink(level[j + 1].c_str());
      if (!ok) return false;
      next.push_back(name);
      rd_yield();
    }
    level = next;
  }
  // kCheckFile is first touched here, so a merge that failed above leaves the old list in place.
  if (level.size() == 1) {
    xunlink(kCheckFile);
    xrename(level[0].c_str(), kCheckFile);
  } else {
    // With no index to merge, an empty list is created, which readers can tell from a missing one.
    FILE* f = s_fopen(kCheckFile, "swb");
    if (f) s_fclose(f);
  }
  return true;
}

// The board's index length for checknumbers: counts down as entries are met newest first.
struct board_counts_t {
  // The number the board's next entry will get: 0 when all are used up, -1 when its index could
  // not be opened.
  std::map<std::string, long> remaining;
  size_t limit = 0;
};

// Relies on being called from the newest entry to the oldest. A board with 3 index records hands
// out 3, 2, 1; a fourth entry gets 0 and a trace, because list and index disagree.
unsigned numofboard(board_counts_t& t, const char* rec) {
  std::string board = index_rec_text(rec, kIxBoard);
  board = board.substr(0, board.find(' '));
  auto it = t.remaining.find(board);
  if (it == t.remaining.end()) {
    // Board names come from the records themselves, so the limit keeps damaged records from
    // filling the map with names that are no boards.
    if (t.remaining.size() >= t.limit) {
      trace(2, "checknumbers", "num dirs %d %s", int(t.remaining.size()), board.c_str());
      return 0;
    }
    FILE* f = rd_preparedir(board.c_str(), false);
    long n = -1;
    if (f) {
      n = rd_records(f);
      s_fclose(f);
    }
    it = t.remaining.emplace(board, n).first;
  }
  if (it->second == 0) {
    trace(2, "checknumbers", "%s", board.c_str());
    start_reorg('c');
    return 0;
  }
  if (it->second < 0) return 0;
  return unsigned(it->second--);
}

// checknum.$$$ from check.vel and the rename; the caller holds "sendlock".
void rebuild_numbers(const char* source) {
  session_t* s = current().session;
  // This file is also the signal that a rebuild is running: list_state and checknumbers look for
  // it through filestate.
  FILE* out = s_fopen("checknum.$$$", "lwb");
  if (!out) return;
  s_fsetopt(out, 1);
  uint8_t sysop = s ? s->sysop : 0;
  // The sysop flag is raised for the whole rebuild and put back at the end. A return added in
  // between would leave the user with it.
  if (s) s->sysop = 1;
  trace(1, "checknumbers", "create check numbers %s", source);
  lastcmd("checknum");
  board_counts_t t;
  t.limit = rd_board_paths().size() + 50;
  FILE* check = s_fopen(kCheckFile, "lrb");
  if (check) {
    fseek(check, 0, SEEK_END);
    long n = ftell(check) / kIndexRecordSize;
    // Filled from the end but written in file order. Deleted entries keep 0 and their place, so
    // positions still match the list.
    std::vector<unsigned char> nums(size_t(n) * 2, 0);
    char rec[kIndexRecordSize];
    for (long i = n - 1; i >= 0; --i) {
      fseek(check, i * kIndexRecordSize, SEEK_SET);
      if (fread(rec, 1, kIndexRecordSize, check) != size_t(kIndexRecordSize)) break;
      if (!check_entry_deleted(rec)) {
        unsigned v = numofboard(t, rec);
        // Low byte first, as walk_back reads it: 300 is stored as 44, 1.
        nums[size_t(i) * 2] = uint8_t(v & 0xFF);
        nums[size_t(i) * 2 + 1] = uint8_t(v >> 8);
      }
      rd_yield();
    }
    if (!nums.empty()) fwrite(nums.data(), 1, nums.size(), out);
    s_fclose(check);
  }
  s_fclose(out);
  xunlink(kCheckNumFile);
  xrename("checknum.$$$", kCheckNumFile);
  if (s) s->sysop = sysop;
}

// Holds "sendlock" for a scope; taken only when it was free.
struct sendlock_t {
  // Must be tested after construction: when the lock was not obtained the callers give up, and the
  // destructor leaves the other holder's lock alone.
  bool held = false;
  sendlock_t() { held = lock("sendlock") == 1; }
  ~sendlock_t() {
    if (held) unlock("sendlock");
  }
};

}  // namespace

void makecheck() {
  lastfunc("makecheck");
  {
    sendlock_t guard;
    if (!guard.held) return;
    trace(1, "makecheck", "create check list");
    long size = long(platform::file_size(kCheckFile));
    // A merge pass has its input and output files on disk beside the old list, so three times the
    // old size is asked for: 4 MB of list asks for 12 MB. Without an old list the test is skipped.
    if (size > 0 && lowdisk(uint32_t(size) * 3)) {
      trace(2, "makecheck", "disk full");
      return;
    }
    if (!rebuild_checklist()) return;
  }
  // The number rebuild takes the semaphore itself, so it is released first.
  checknumbers("reorg");
}

void checknumbers(const char* source) {
  lastfunc("checknumbers");
  if (filestate("checknum.$$$") > 0) return;
  sendlock_t guard;
  if (!guard.held) return;
  if (!platform::exists(kCheckFile) && !testlock("purgereorg")) {
    // The repair runs the rebuild without taking the semaphore a second time.
    if (!rebuild_checklist()) return;
  }
  rebuild_numbers(source);
}

// Copies the undeleted records in their order to a second file. Dropping records shifts the
// positions, so the numbers are rebuilt afterwards.
void purgecheck() {
  lastfunc("purgecheck");
  {
    sendlock_t guard;
    if (!guard.held) return;
    FILE* in = s_fopen(kCheckFile, "srb");
    if (!in) return;
    long size = long(platform::file_size(kCheckFile));
    if (lowdisk(uint32_t(std::max(size, 0L)))) {
      trace(2, "purgecheck", "disk full");
      s_fclose(in);
      return;
    }
    FILE* out = s_fopen("check.$$$", "swb");
    if (!out) {
      s_fclose(in);
      return;
    }
    char rec[kIndexRecordSize];
    bool ok = true;
    while (fread(rec, 1, kIndexRecordSize, in) == size_t(kIndexRecordSize)) {
      if (!check_entry_deleted(rec) &&
          fwrite(rec, 1, kIndexRecordSize, out) != size_t(kIndexRecordSize))
        ok = false;
      rd_yield();
    }
    if (fflush(out) != 0) ok = false;
    s_fclose(in);
    s_fclose(out);
    // The copy replaces the list only when every write and the flush succeeded; otherwise it is
    // thrown away and the old list stays.
    if (ok) {
      xunlink(kCheckFile);
      xrename("check.$$$", kCheckFile);
    } else {
      xunlink("check.$$$");
    }
  }
  checknumbers("mbpurge");
}

void check_command(char* args, int number) {
  session_t& s = rd_session();
  if (number == kCmdCheckcount) {
    putmsg(64, checkcount());
    return;
  }
  s.job = kJobList;
  s.optkind = 6;
  optmasks_t m;
  getoptions(args, m);
  s.opt = m.on;
  s.optmask = m.keep;
  s.personal = 0;
  bool cont = s.nopaging;
  s.options = applyoptions(6, m, s.user.opts.data(), false, cont);
  s.nopaging = cont;
  char quoted[32] = {};
  const bool has_quoted = takequoted(args, quoted, 30) != nullptr;
  char* p = skipsp(args);
  vtime_t since = 0;
  // A plain CHECK lists what came since the user's last check and notes the present time in the
  // session. Any argument, quoted text or the R option lifts the date limit.
  if (!*p && !has_quoted && !(m.on & optbit('R'))) {
    char own[8];
    snprintf(own, sizeof own, "%s", s.call);
    (void)loaduser(own, s.user, false);
    since = s.user.lastcheck;
    s.checktime = int32_t(clock_now());
  }
  range_t range;
  getrange(p, range);
  s.rangeset = range.given;
  s.rangefirst = range.given ? int32_t(range.first) : 0;
  s.rangelast = int32_t(range.last);
  // The -1 becomes the largest 32-bit value when mbcheck reads it as unsigned, so the range has no
  // lower end.
  if (!range.given) {
    s.rangefirst = 1;
    s.rangelast = -1;
  }
  // The pattern: a quoted text, the rest after "<" (the listings' form, whose "<" mbcheck
  // drops), or the next word.
  char word[32] = {};
  p = skipsp(p);
  if (has_quoted)
    snprintf(word, sizeof word, "%s", quoted);
  else if (*p == '<')
    snprintf(word, sizeof word, "%.30s", p);
  else
    getword(p, word, 30);
  mbcheck(word, since);
}

}  // namespace velmora
