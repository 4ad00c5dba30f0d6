// Acceptance rules and conversions. reject.vel and convat.vel are read on every use, so a
// sysop's edit takes effect at once; convert.vel is kept in memory until the next cvtload.
#include "store/accept.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "db/bid_db.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/send.h"

namespace velmora {

using store_deps::callok;
using store_deps::re_match;

namespace {

// Decides whether an incoming mail is refused, under which board name and lifetime it is filed,
// and what is reported back about it. Most functions work on the current mail in the store context
// and on the session it arrives in, so both must be set up before the calls. searchreject scans
// its rules through parse_rej and field_holds, and the first rule that applies wins. cvtload must
// have filled the shared rule table before convert can rename anything by rule. add_unknown and
// generate_ack send mail through an installed hook, after a check that answering the sender makes
// sense.
constexpr int kMaxConvert = 1000;

// Conversion rules in the order of the file. convert stops at the first rule that fits, so this
// order is part of their meaning and must not be sorted.
struct accept_state_t {
  std::vector<cvt_t> table;
};
accept_state_t g_acc;

void upcase(char* s) {
  // The cast is needed because toupper is undefined for negative values, which a plain char above
  // 127 can give.
  for (; *s; ++s) *s = char(toupper(static_cast<unsigned char>(*s)));
}

// The length is tested before the copy, so the callsign check sees the complete text and never a
// shortened one.
bool is_call(const char* s) {
  char b[16];
  if (strlen(s) > 6) return false;
  snprintf(b, sizeof b, "%s", s);
  return callok(b) != 0;
}

// One pattern field of a rule: '!' negates, '(' starts a list of patterns.
bool field_holds(const char* pat, const std::string& text, bool allow_list) {
  bool neg = false;
  if (*pat == '!') {
    neg = true;
    ++pat;
  }
  bool hit = false;
  if (allow_list && *pat == '(') {
    std::string list = pat + 1;
    // Empty items between separators are skipped without counting. After 39 patterns the rest of
    // the list is ignored.
    int count = 0;
    size_t i = 0;
    while (i < list.size() && count < 39 && !hit) {
      while (i < list.size() && (list[i] == ',' || list[i] == ' ')) ++i;
      size_t j = i;
      while (j < list.size() && list[j] != ',' && list[j] != ' ') ++j;
      std::string one = list.substr(i, j - i);
      // A ')' closing the list belongs to the list, not to its last pattern.
      if (j >= list.size() && !one.empty() && one.back() == ')') one.pop_back();
      if (!one.empty()) {
        ++count;
        hit = re_match(one.c_str(), text.c_str()) != 0;
      }
      i = j;
    }
  } else {
    hit = re_match(pat, text.c_str()) != 0;
  }
  // The negation covers the whole list: "!(A,B)" holds only when neither A nor B matches.
  return neg ? !hit : hit;
}

// Keeps automatic replies from going out for bulletins, to senders that are not callsigns, to the
// mailbox itself, or for mail that someone sent to himself.
bool autoreply_allowed(const header_t& h) {
  if (h.type == 'B' || !is_call(h.from)) return false;
  if (strcmp(h.from, cfg().boxcall) == 0 || strcmp(h.from, h.to) == 0) return false;
  return true;
}

// Only blanks and the ends of the title delimit a word: "TNC" is found in "TNC FOR SALE" but not
// in "TNC2 FOR SALE" or "TNC, NEW". The comparison is case-sensitive, so convert passes an
// upper-case title to match the upper-case rules.
bool whole_word(const char* title, const char* word) {
  size_t n = strlen(word);
  if (!n) return false;
  std::string t = title;
  if (t == word) return true;
  if (t.compare(0, n + 1, std::string(word) + " ") == 0) return true;
  if (t.size() > n && t.compare(t.size() - n - 1, n + 1, std::string(" ") + word) == 0) return true;
  return t.find(std::string(" ") + word + " ") != std::string::npos;
}

// All conditions must hold, and an empty list holds at once. The first character of each word
// selects the test; a word without a known marker is a pattern for the title.
bool conditions_hold(const char* cond, const char* at6, const char* title) {
  const mail_ctx_t& m = mctx();
  char buf[32];
  // strtok writes into its input, so it gets a copy and the rule in the table stays intact.
  snprintf(buf, sizeof buf, "%s", cond);
  for (char* tok = strtok(buf, " ,"); tok; tok = strtok(nullptr, " ,")) {
    bool ok;
    switch (tok[0]) {
      case '$':
        ok = msess().fwd != kFwdUser;
        break;
      case '%':
        ok = msess().fwd != kFwdPartner;
        break;
      case '&':
        ok = msess().fwd != kFwdPartner && !msess().has_password() &&
             msess().sf_password_type() != 'd';
        break;
      case '<':
        ok = re_match(tok + 1, m.hdr.from) != 0;
        break;
      case '@':
        ok = re_match(tok + 1, at6) != 0;
        break;
      case '~':
        ok = whole_word(title, tok + 1);
        break;
      default:
        ok = re_match(tok, title) != 0;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Returns a bit mask of the fields the rule names: 1 sender, 2 recipient, 4 BID, 8 address, 16
// type. "R <DL* @WW" gives 1 + 8 = 9. With 0 the caller's rule is left untouched.
int parse_rej(rejrule_t& rule, const char* linein) {
  if (!linein || linein[0] == ';' || !linein[0] || strlen(linein) <= 2) return 0;
  char line[128];
  snprintf(line, sizeof line, "%s", linein);
  line[strcspn(line, ";\n\r\x1a")] = 0;
  rejrule_t r;
  r.action = char(toupper(static_cast<unsigned char>(line[0])));
  if (!r.action || !strchr("RGFHLP", r.action)) {
    trace(kTraceNote, "parse_rej", "invalid rej-action: %s", line);
    return 0;
  }
  const char* p = line + 1;
  while (static_cast<unsigned char>(*p) > ' ') ++p;  // rest of a word such as REJ
  int mask = 0;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    // The value must follow its marker directly. In "< ABC" the marker gets an empty value and
    // sets no bit, and "A" is then read as an unknown marker.
    char marker = *p++;
    char value[81];
    size_t n = 0;
    while (static_cast<unsigned char>(*p) > ' ') {
      // Characters beyond 80 are dropped but still consumed, so the tail of a long value is not
      // taken for a new field.
      if (n < 80) value[n++] = *p;
      ++p;
    }
    value[n] = 0;
    char* dst = nullptr;
    int bit = 0;
    switch (marker) {
      case '<':
        dst = r.from, bit = 1;
        break;
      case '>':
        dst = r.to, bit = 2;
        break;
      case '$':
        dst = r.bid, bit = 4;
        break;
      case '@':
        dst = r.at, bit = 8;
        break;
      case '.':
        if (static_cast<unsigned char>(value[0]) > ' ') {
          r.type = value[0];
          mask |= 16;
        }
        break;
      default:
        break;
    }
    if (dst && value[0]) {
      snprintf(dst, 81, "%s", value);
      mask |= bit;
    }
  }
  if (mask) rule = r;
  return mask;
}

// Returns the action letter of the first rule that applies, or 0 when none does or the file cannot
// be opened. The session decides whether a rule is considered at all; then every field it names
// must match.
char searchreject() {
  lastfunc("searchreject");
  guarded_file f("reject.vel", "srt");
  if (!f) return 0;
  const mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  char line[80];
  while (fgets(line, sizeof line, f.get())) {
    waitfor(kEventSlice);
    rejrule_t r;
    int mask = parse_rej(r, line);
    if (!mask) continue;
    bool considered = false;
    // Mail counts as local when it has no forwarding origin or comes in over a session of the
    // station kind.
    bool local = !h.fwdfrom[0] || msess().fwd == kFwdStation;
    switch (r.action) {
      case 'F':
        // F and G overlap: a session that is neither user nor partner falls under both. A session
        // with an accepted password is exempt from either.
        considered = msess().fwd != kFwdUser && !msess().pwok;
        break;
      case 'G':
        considered = msess().fwd != kFwdPartner && !msess().pwok;
        break;
      case 'H':
      case 'R':
        considered = true;
        break;
      case 'L':
        considered = local;
        break;
      case 'P':
        considered = local && (!msess().pwok || strcmp(msess().uplink, "Import") == 0);
        break;
    }
    if (!considered) continue;
    bool applies = true;
    if (applies && (mask & 1)) applies = field_holds(r.from, std::string(h.from) + "\n", true);
    if (applies && (mask & 2)) applies = field_holds(r.to, std::string(h.to) + "\n", true);
    if (applies && (mask & 4)) applies = field_holds(r.bid, std::string(h.bid) + "\n", true);
    if (applies && (mask & 8)) {
      std::string at = std::string(h.at) + "\n";
      // Only the part before the first dot is compared, so "DL.EU" is tested as "DL".
      at = at.substr(0, at.find('.'));
      applies = field_holds(r.at, at, false);
    }
    if (applies && (mask & 16)) applies = h.type == r.type;
    if (applies) return r.action;
  }
  return 0;
}

// Rebuilds the table from scratch; without a readable file it stays empty and convert applies no
// rules.
void cvtload() {
  lastfunc("cvtload");
  g_acc.table.clear();
  guarded_file f("convert.vel", "srt");
  if (f) {
    char line[80];
    while (fgets(line, sizeof line, f.get()) && int(g_acc.table.size()) < kMaxConvert) {
      // No newline in the buffer means the line was too long. The rest is read away, or the next
      // fgets would take it for a rule of its own.
      if (!strchr(line, '\n') && !feof(f.get())) {
        int c;
        while ((c = fgetc(f.get())) != EOF && c != '\n') {
        }
      }
      if (line[0] == ';') continue;
      line[strcspn(line, ";\r\n")] = 0;
      // Trailing blanks go first, so that a line of two words ends right after the second and is
      // recognised below as a plain rename.
      for (int i = int(strlen(line)) - 1; i >= 0 && line[i] == ' '; --i) line[i] = 0;
      if (!line[0]) continue;
      upcase(line);
      cvt_t e;
      const char* p = store_deps::getword(line, e.name, 8);
      p = store_deps::getword(p, e.newname, 8);
      if (!*p) {
        // -1 marks a rule without lifetime and conditions, which convert applies to every mail
        // type.
        e.lifetime = -1;
      } else {
        char lt[4];
        p = store_deps::getword(p, lt, 3);
        e.lifetime = int16_t(atoi(lt));
        snprintf(e.cond, sizeof e.cond, "%s", p);
      }
      if (e.name[0] && e.newname[0]) g_acc.table.push_back(e);
    }
  }
  g_acc.table.shrink_to_fit();
  trace(kTraceRoutine, "cvtload", "%d convert", int(g_acc.table.size()));
  if (msess().call[0]) putf("%d convert.\n", int(g_acc.table.size()));
}

int cvtcount() { return int(g_acc.table.size()); }

// Changes name, which needs room for 9 bytes, and possibly lifetime. One rule at most takes
// effect, and its result is not converted again.
void convert(char* name, int& lifetime) {
  lastfunc("convert");
  const mail_ctx_t& m = mctx();
  // A six-character name that is no board may be a shortened one: "SOFTWA" becomes "SOFTWARE" if
  // that is the first longer board name starting with it.
  if (strlen(name) == 6) {
    char probe[16];
    snprintf(probe, sizeof probe, "%s", name);
    if (findboard(probe, false) == 0) {
      for (int i = 0; i < boardcount(); ++i) {
        const board_t* b = board_at(i);
        const char* sn = b->path + b->nameofs;
        if (strlen(sn) > 6 && strncmp(sn, name, 6) == 0) {
          snprintf(name, 9, "%s", sn);
          break;
        }
      }
    }
  }
  // Takes up to six characters of the address before the first dot, for the '@' conditions.
  char at6[8] = {};
  for (int i = 0; i < 6 && m.hdr.at[i] && m.hdr.at[i] != '.'; ++i) at6[i] = m.hdr.at[i];
  char title[kTitleLen + 1];
  snprintf(title, sizeof title, "%s", m.hdr.title);
  upcase(title);
  for (const cvt_t& e : g_acc.table) {
    // A star inside a rule name counts only after at least two characters: "AB*" fits "ABC", while
    // "A*" fits no name but a literal "A*". A leading star fits everything.
    const char* star = strchr(e.name, '*');
    bool match = strcmp(e.name, name) == 0 || e.name[0] == '*' ||
                 (star && star - e.name >= 2 && strncmp(e.name, name, size_t(star - e.name)) == 0);
    if (!match) continue;
    if (e.lifetime == -1) {
      snprintf(name, 9, "%s", e.newname);
      return;
    }
    if (m.hdr.type != 'B') continue;
    if (!conditions_hold(e.cond, at6, title)) continue;
    // A new name of "*" keeps the board and sets just the lifetime. With "*" on both sides nothing
    // changes, but the search still ends here, which shields the mail from later rules.
    if (strcmp(e.newname, "*") != 0) {
      snprintf(name, 9, "%s", e.newname);
      lifetime = e.lifetime;
    } else if (strcmp(e.name, "*") != 0) {
      lifetime = e.lifetime;
    }
    return;
  }
}

// The scan goes on after a hit, so conversions chain downwards: with "A B" followed by "B C",
// address A ends as C. In the reverse order it ends as B. The buffer must hold 40 bytes.
void convat(char* address) {
  lastfunc("convat");
  guarded_file f("convat.vel", "srt");
  if (!f) return;
  char line[80];
  while (fgets(line, sizeof line, f.get())) {
    line[strcspn(line, ";\r\n")] = 0;
    for (int i = int(strlen(line)) - 1; i >= 0 && line[i] == ' '; --i) line[i] = 0;
    const char* p = line;
    while (*p == ' ') ++p;
    if (strlen(p) < 2) continue;
    char old[40], neu[40];
    p = store_deps::getword(p, old, 39);
    while (*p == ' ') ++p;
    if (strcasecmp(old, address) == 0 && strlen(p) < 40) {
      store_deps::getword(p, neu, 39);
      upcase(neu);
      if (msess().fwd == kFwdUser) putf("Converting: %s -> %s\n", old, neu);
      snprintf(address, 40, "%s", neu);
    }
  }
}

// Returns 1 when the mail can be filed under origto, which may have been changed to TMP, and 0
// when it cannot.
int testmaildirectory() {
  lastfunc("testmaildirectory");
  mail_ctx_t& m = mctx();
  char probe[16];
  snprintf(probe, sizeof probe, "%s", m.hdr.origto);
  if (findboard(probe, msess().sysop) != 0) return 1;
  // Checked before any board is made, so a name with other characters never becomes a board.
  for (const char* c = m.hdr.origto; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') return 0;
  int c = cfg().createboard;
  // A setting above 1 is kept only for partner sessions; for others it becomes 0 and the mail goes
  // to TMP. Setting 2 thus turns away only what a partner delivers.
  if (msess().fwd != kFwdPartner && c > 1) c = 0;
  if (c == 2) return 0;
  char tmp[8] = "TMP";
  // TMP is needed by both remaining ways, as parent of the new board or as the target itself, so
  // it is created on first use.
  if (findboard(tmp, msess().sysop) == 0 && mkboard("/", "TMP", false) != 0) return 0;
  if (c == 1) return mkboard("TMP", m.hdr.origto, false) == 0 ? 1 : 0;
  snprintf(m.hdr.origto, sizeof m.hdr.origto, "TMP");
  return 1;
}

// The log entry is written in every case; the notice to the sender depends on the reply check and
// on an installed mail hook.
void add_unknown() {
  const mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  char buf[300];
  if (autoreply_allowed(h) && store_hooks().genmail) {
    char sl[120];
    snprintf(sl, sizeof sl, "SP %s < %s UNKNOWN:%.30s", h.from, cfg().boxcall, h.title);
    sl[79] = 0;
    snprintf(buf, sizeof buf, "Your msg for %s @ %s $%s\ncould not be forwarded at %s.\n", h.to,
             h.at, h.bid, cfg().boxcall);
    store_hooks().genmail(sl, buf);
  }
  snprintf(buf, sizeof buf, "%6s: %-6s > %-8s @%-10s %.22s", msess().call, h.from, h.origto, h.at,
           h.title);
  buf[79] = 0;
  tracefile("unknown.vel", buf);
}

// The reply check looks at the current mail's header, while the acknowledgement goes to the sender
// passed in. Without a mail hook nothing happens.
void generate_ack(const char* sender, const char* destination, const char* title) {
  header_t h = mctx().hdr;
  if (!autoreply_allowed(h) || !store_hooks().genmail) return;
  char sl[120], text[200];
  snprintf(sl, sizeof sl, "SA %s < %s ACK:%.30s", sender, cfg().boxcall, title);
  snprintf(text, sizeof text, "%s @ %s acknowledged (%s)", destination, cfg().boxaddress,
           format_time(clock_now(), 12));
  store_hooks().genmail(sl, text);
}

// Writes one line on the current mail, with the reason last so that its length does not shift the
// columns before it.
void rejlog(const char* reason) {
  const header_t& h = mctx().hdr;
  char buf[200];
  snprintf(buf, sizeof buf, "%c %-6s>%-8s@%.22s~%-6s$%-12s %s", h.type, h.from, h.to, h.at,
           h.fwdfrom, h.bid, reason);
  tracefile("rejlog.vel", buf);
}

}  // namespace velmora
