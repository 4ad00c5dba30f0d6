// Reading fwd.vel: partner lines, continuation lines with options and destinations, the
// limits of both tables and the syntax errors that leave the station without routes, plus the
// look-ups every forwarding part uses.
#include "forward/fwd_config.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "config/calls.h"
#include "config/config.h"
#include "config/messages.h"
#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace velmora {

// Each line starts with a semicolon, so reading this file back gives an empty table without a
// syntax error.
const char kFwdSample[] = ";sample fwd file\n;\n;dx0abc - dx0abc-8 hx9qr-2\n;     dx0abc  $wp\n;\n";

namespace {

// Forward parameters for a call that is not in the table, one slot per task. The serial tells
// whether the slot was filled by the present task or by an earlier one with the same task number.
struct private_entry_t {
  uint32_t serial = 0;
  bool used = false;
  fwdpartner_t p;
};

struct fwd_state_t {
  fwd_table_t table;
  std::array<private_entry_t, kMaxTasks> privates{};
};
// The look-ups return pointers into this object. A new table overwrites the old one in place, so a
// pointer kept across a reload may show a different partner.
fwd_state_t g_fwd;

void yield() { waitfor(kEventSlice); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> words_of(const char* line) {
  std::vector<std::string> w;
  const char* p = line;
  while (*p) {
    while (is_blank(*p)) ++p;
    const char* s = p;
    while (*p && !is_blank(*p)) ++p;
    if (p > s) w.emplace_back(s, size_t(p - s));
  }
  return w;
}

void note(std::vector<fwd_note_t>* notes, int level, std::string tr, int msg, std::string user,
          bool syntax = false) {
  if (notes) notes->push_back(fwd_note_t{level, std::move(tr), msg, std::move(user), syntax});
}

// The text loses its line end for the trace, while the message number is kept so that
// initfwdlist() can show the full message to a user.
void limit_note(std::vector<fwd_note_t>* notes, int msg) {
  if (!notes) return;
  std::string text(ms(msg));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  note(notes, kTraceError, text, msg, "");
}

// Adds a destination for partner `bit`; false when the table has no room for a new name.
bool add_dest(fwd_table_t& t, const std::string& name, int bit) {
  // A name is stored once and collects one bit per partner. If partners 0 and 2 both list it, its
  // mask is 1 | 4 = 5, and the second entry takes no room in the table.
  for (size_t i = 0; i < t.dests.size(); ++i) {
    if (t.dests[i] == name) {
      t.masks[i] |= 1u << bit;
      return true;
    }
  }
  // One entry always stays free, so at most kFwdDests - 1 names fit. The text limit includes the
  // blank stored after each name.
  if (t.dest_count() + 1 >= kFwdDests ||
      t.dest_text.size() + name.size() + 1 >= size_t(kFwdDestText))
    return false;
  t.dest_text += name + " ";
  // The mask goes in before the name is appended, while dests.size() is still the index of the new
  // entry.
  t.masks[t.dests.size()] = 1u << bit;
  t.dests.push_back(name);
  return true;
}

// Returns 0 to go on, -1 for a syntax error that discards the whole table, and 1 when a table is
// full and reading stops with what was read so far.
int partner_line(fwd_table_t& t, const std::vector<std::string>& w,
                 std::vector<fwd_note_t>* notes) {
  char call[16];
  snprintf(call, sizeof call, "%s", w[0].c_str());
  // The length is tested on the whole word, since the copy in call is cut to its buffer and a
  // longer word could otherwise pass as a valid call.
  if (w[0] != "DUMMY" && (w[0].size() > size_t(kCallLen) || !callok(call))) return -1;
  fwdpartner_t& p = t.partners[size_t(t.partner_count)];
  p = fwdpartner_t{};
  snprintf(p.call, sizeof p.call, "%s", w[0].c_str());
  if (w.size() > 1) {
    // The second word is either 24 letters, one for each hour from 0 to 23, or starts with '-' for
    // the default mask. Any other word is a syntax error.
    bool letters = w[1].size() == 24;
    for (char c : w[1]) letters = letters && isalpha(static_cast<unsigned char>(c));
    if (letters)
      snprintf(p.timemask, sizeof p.timemask, "%s", w[1].c_str());
    else if (w[1][0] == '-')
      snprintf(p.timemask, sizeof p.timemask, "%s", kFwdDefaultMask);
    else
      return -1;
  }
  std::string path;
  for (size_t i = 2; i < w.size(); ++i) {
    if (w[i].size() > size_t(kFwdPathWordLen)) return -1;
    path += w[i] + " ";
    if (path.size() > size_t(kFwdPathLen)) return -1;
  }
  snprintf(p.path, sizeof p.path, "%s", path.c_str());
  // Only a partner with a connect path can be called from here; isforwardtime() reports it as 2
  // instead of 1.
  if (p.path[0]) {
    p.linkok = 1;
    p.ssid = uint8_t(cfg().fwdssid);
  }
  const int bit = t.partner_count;
  // A partner is also a destination under its own call. The station's own call and DUMMY are left
  // out, so that no mail is routed to a partner by these names.
  if (strcmp(p.call, cfg().boxcall) != 0 && strcmp(p.call, "DUMMY") != 0 &&
      !add_dest(t, p.call, bit)) {
    // The reading ends before this partner is counted: it is not in effect.
    limit_note(notes, 186);
    p = fwdpartner_t{};
    return 1;
  }
  // The last slot is kept empty as the end mark that isforwardtime() stops at, so at most
  // kFwdPartners - 1 partners remain in effect.
  if (++t.partner_count >= kFwdPartners) {
    limit_note(notes, 187);
    // The last entry read becomes the end mark: its bit must not route anything either.
    --t.partner_count;
    t.partners[size_t(t.partner_count)] = fwdpartner_t{};
    for (auto& m : t.masks) m &= ~(1u << t.partner_count);
    return 1;
  }
  return 0;
}

// The words belong to the partner counted last. After the third partner line the count is 3, so
// the bit is 2 and its destinations get mask 4.
void continuation_line(fwd_table_t& t, const std::vector<std::string>& w,
                       std::vector<fwd_note_t>* notes) {
  const int bit = t.partner_count - 1;
  fwdpartner_t& p = t.partners[size_t(bit)];
  for (const auto& word : w) {
    char buf[kFwdDestLen + 1];
    snprintf(buf, sizeof buf, "%s", word.c_str());
    strip_hadr(buf);
    // Stripping can leave nothing of a word that begins with a dot and lies wholly within the end
    // of our own address.
    if (!buf[0]) continue;
    if (buf[0] == '-' && isalpha(static_cast<unsigned char>(buf[1]))) {
      char letter = char(toupper(static_cast<unsigned char>(buf[1])));
      // Option letters become bits counted from A: "-B5000" sets bit 1 and also stores 5000 as the
      // size limit.
      p.options |= 1u << (letter - 'A');
      if (letter == 'B') p.maxsize = int32_t(atol(buf + 2));
      continue;
    }
    if (!add_dest(t, buf, bit)) {
      limit_note(notes, 186);
      return;  // the rest of this line is skipped
    }
  }
}

}  // namespace

// Handles one line and returns the codes of partner_line(). The comment is cut off first, so a
// line that holds only a comment counts as empty. What is left is turned to upper case, which the
// mask letters and the comparison with DUMMY rely on.
int fwd_parse_line(fwd_table_t& t, const char* raw, std::vector<fwd_note_t>* notes) {
  char line[kFwdLineMax + 1];
  snprintf(line, sizeof line, "%s", raw);
  line[strcspn(line, ";\r\n")] = 0;
  if (strlen(line) <= 2) return 0;
  for (char* c = line; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
  std::vector<std::string> w = words_of(line);
  if (w.empty()) return 0;
  // The first column decides: a blank or tab there marks a continuation line, anything else starts
  // a new partner.
  if (!is_blank(line[0])) return partner_line(t, w, notes);
  if (t.partner_count == 0) return -1;
  continuation_line(t, w, notes);
  return 0;
}

fwd_table_t fwd_parse(std::string_view text, std::vector<fwd_note_t>* notes) {
  fwd_table_t t;
  int line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // A line longer than the reading buffer is read on as the next line, as a fixed
    // buffer of 127 characters does.
    size_t end = text.find('\n', pos);
    size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    // The line feed counts towards the limit. A line of 200 characters becomes pieces of 127 and
    // 73, both counted in line_no, and the first character of the second piece decides how it is
    // read.
    if (stop - pos > size_t(kFwdLineMax)) stop = pos + size_t(kFwdLineMax);
    std::string line(text.substr(pos, stop - pos));
    pos = stop;
    ++line_no;
    int r = fwd_parse_line(t, line.c_str(), notes);
    if (r < 0) {
      char tr[40], user[60];
      snprintf(tr, sizeof tr, "line %d error", line_no);
      snprintf(user, sizeof user, "%s: line %d error.\n", "initfwdlist", line_no);
      note(notes, kTraceError, tr, -1, user, true);
      // One syntax error drops the partners already read as well; the caller gets an empty table
      // and the notes gathered up to there.
      fwd_table_t empty;
      return empty;
    }
    if (r > 0) break;
  }
  char tr[60], user[80];
  snprintf(tr, sizeof tr, "%d partners, %d destinations", t.partner_count, t.dest_count());
  snprintf(user, sizeof user, "%s: %d partners, %d destinations.\n", "initfwdlist", t.partner_count,
           t.dest_count());
  note(notes, kTraceRoutine, tr, -1, user);
  return t;
}

namespace {

// False means that the file could not be opened. An empty file gives true and no text, so
// initfwdlist() does not replace it with the sample.
bool read_whole(const char* name, std::string& out) {
  guarded_file f(name, "srt");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  return true;
}

void write_sample() {
  guarded_file f(kFwdFile, "swb");
  if (!f) {
    trace(kTraceError, "initfwdlist", "open fwd.vel");
    if (current().session) putv(msgf(172, kFwdFile));
    return;
  }
  fputs(kFwdSample, f.get());
  trace(kTraceNote, "initfwdlist", "sample fwd.vel generated");
}

}  // namespace

void initfwdlist() {
  lastfunc("initfwdlist");
  std::string text;
  if (!read_whole(kFwdFile, text)) {
    g_fwd.table = fwd_table_t{};
    write_sample();
    return;
  }
  std::vector<fwd_note_t> notes;
  // The new table is built aside and installed only after the notes are shown. Showing them may
  // wait, and until then other tasks keep working with the old table.
  fwd_table_t t = fwd_parse(text, &notes);
  const bool user = current().session != nullptr;
  for (const auto& n : notes) {
    if (n.syntax) platform::terminal_beep();
    trace(n.level, "initfwdlist", "%s", n.trace.c_str());
    if (!user) continue;
    if (n.message >= 0)
      putv(msgf(n.message));
    else
      putv(n.user);
    yield();
  }
  fwd_install(t);
}

void fwd_install(const fwd_table_t& t) { g_fwd.table = t; }
const fwd_table_t& fwdtable() { return g_fwd.table; }

fwdpartner_t* fwdpartner(int i) {
  if (i < 0 || i >= g_fwd.table.partner_count) return nullptr;
  return &g_fwd.table.partners[size_t(i)];
}

// Gives the index of a partner or -1. DUMMY is never found by name, as its entries do not stand
// for a station that can be looked up.
int fwdpartner_find(const char* call) {
  if (!call || !*call || strcmp(call, "DUMMY") == 0) return -1;
  for (int i = 0; i < g_fwd.table.partner_count; ++i)
    if (strcmp(g_fwd.table.partners[size_t(i)].call, call) == 0) return i;
  return -1;
}

// The letter U admits kind 0 only, A admits kinds 0 to 2 and P kinds 0 to 3. Any other letter
// closes the hour for every kind.
bool mask_letter_allows(char letter, int kind) {
  switch (letter) {
    case 'A':
      return kind >= 0 && kind <= 2;
    case 'P':
      return kind >= 0 && kind <= 3;
    case 'U':
      return kind == 0;
    default:
      return false;
  }
}

// Returns 0 when the call is unknown or the hour is closed for this kind, 1 when it is open but
// the partner has no connect path, and 2 when it has one. The hour is local time, and the first
// entry with the call decides.
int isforwardtime(const char* call, int kind) {
  // Searched up to the end mark, so DUMMY entries are found here.
  for (const auto& p : g_fwd.table.partners) {
    if (!p.call[0]) break;
    if (strcmp(p.call, call) != 0) continue;
    caltime_t c{};
    breakdown(int64_t(clock_now()) + zone_offset(), c);
    if (!mask_letter_allows(p.timemask[c.hour % 24], kind)) return 0;
    return p.linkok ? 2 : 1;
  }
  return 0;
}

// Shortens an address by the part it shares with our own, comparing from the end. With own address
// "Q.BAY.EU", "Z.OBAY.EU" shares "BAY.EU" and is cut at the first dot within that, giving
// "Z.OBAY", so no part is split. A word without a dot in the shared end stays as it is.
void strip_hadr(char* word) {
  const char* own = cfg().boxaddress;
  long i = long(strlen(word)) - 1, j = long(strlen(own)) - 1;
  while (i >= 0 && j >= 0 && word[i] == own[j]) --i, --j;
  if (char* dot = strchr(word + i + 1, '.')) *dot = 0;
}

fwdpartner_t* fpara(const char* call, int fwdkind) {
  // Kind 0 takes the first table entry whatever the call is; with an empty table that is the blank
  // end mark.
  if (fwdkind == 0) return &g_fwd.table.partners[0];
  int i = fwdpartner_find(call);
  if (i >= 0) return &g_fwd.table.partners[size_t(i)];
  int tid = current().tid;
  if (tid < 0 || tid >= kMaxTasks) tid = 0;
  private_entry_t& e = g_fwd.privates[size_t(tid)];
  task_t* t = t_task(tid);
  uint32_t serial = t ? t->serial : 0;
  // The entry is reused while the same task asks for the same call. Asking for another unknown
  // call overwrites it, so a pointer returned earlier then shows the new call.
  if (e.used && e.serial == serial && strcmp(e.p.call, call) == 0) return &e.p;
  e = private_entry_t{};
  e.used = true;
  e.serial = serial;
  snprintf(e.p.call, sizeof e.p.call, "%.6s", call);
  snprintf(e.p.timemask, sizeof e.p.timemask, "AAAAAAAAAAAAAAAAAAAAAAAA");
  e.p.linkok = 1;
  e.p.ssid = uint8_t(cfg().fwdssid);
  char c[10];
  snprintf(c, sizeof c, "%.6s", call);
  user_t u;
  // The user's forward path; a first byte of 0 or 1 means passive or off.
  if (callok(c) && loaduser(c, u, false) && static_cast<unsigned char>(u.ufwd[0]) > 1)
    snprintf(e.p.path, sizeof e.p.path, "%s", u.ufwd);
  if (fwdkind == 1) trace(kTraceTaskEnd, "fpara", "%s unknown fwd params", call);
  return &e.p;
}

}  // namespace velmora
