// The mail header: parsing send lines and stored header lines, writing the head of a mail
// file and the routing lines. The parser reads outside input and must stay inside its line
// whatever it holds.
#include "store/mail_header.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "db/bid_db.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "store/deps.h"
#include "store/mail_ctx.h"

namespace velmora {

using store_deps::ascdez;
using store_deps::dezasc;
using store_deps::getword;

namespace {

// Turns a header line into a header_t and back, and writes the opening lines of a mail file.
// mbsend_parse_into reads the destination, then lets the character at hand choose a reader from
// kLineFields until none accepts; the rest is the title. header_line writes the same marks, so
// parse_headerline can read back in stored mode what writeheader stored. mbsend_parse, writeheader
// and parse_headerline work on the running task's header from mctx.
constexpr const char* kSoftware = " VLMR1.06b53";
// Length that make_rline keeps a local routing line to by shortening the box header. The " LT:007"
// part comes on top with 7 more characters, 80 in all.
constexpr int kRlineMax = 73;

void upcase(char* s) {
  for (; *s; ++s) *s = char(toupper(static_cast<unsigned char>(*s)));
}

// Advances over at most n characters, never past the end of the text.
const char* skipn(const char* p, size_t n) {
  while (n-- && *p) ++p;
  return p;
}

std::string make_newbid() { return newbid(); }

}  // namespace

void header_flags(const mail_flags_t& h, char out[kFlagCount]) {
  out[kFlagType] = h.type;
  out[kFlagHold] = h.hold;
  out[kFlagFwdcount] = h.fwdcount;
  out[kFlagReplied] = h.replied;
  out[kFlagContent] = h.content;
  out[kFlagErasecode] = h.erasecode;
  memcpy(out + kFlagReserved, h.reserved, sizeof h.reserved);
}

void header_set_flags(mail_flags_t& h, const char in[kFlagCount]) {
  h.type = in[kFlagType];
  h.hold = in[kFlagHold];
  h.fwdcount = in[kFlagFwdcount];
  h.replied = in[kFlagReplied];
  // A content byte below '!', such as a blank, becomes '!', the value the parser also sets for an
  // unmarked flag.
  h.content = in[kFlagContent] < '!' ? '!' : in[kFlagContent];
  h.erasecode = in[kFlagErasecode];
  memcpy(h.reserved, in + kFlagReserved, sizeof h.reserved);
}

namespace {

// The parse of one line: each field reader starts at its mark and returns the position after
// its field, or nullptr when the mark does not start a field here (the title begins there).
struct parse_state_t {
  header_t& h;
  int mode;
  const parse_facts_t& f;
};

const char* read_from(parse_state_t& s, const char* p) {
  p = getword(p + 1, s.h.from, 6);
  upcase(s.h.from);
  return p;
}

const char* read_bid(parse_state_t& s, const char* p) {
  p = getword(p + 1, s.h.bid, 12);
  upcase(s.h.bid);
  return p;
}

// The address; a blank field is skipped. A hierarchical address keeps its "-n" only when it
// names this station.
const char* read_at(parse_state_t& s, const char* p) {
  header_t& h = s.h;
  h.at[0] = 0;
  // header_line pads an empty address with blanks, which this recognises; returning p + 1 lets the
  // main loop step over them. The tests run left to right, so a short line is not read past its
  // closing zero.
  if (p[1] && p[2] == ' ' && p[3] == ' ') return p + 1;
  p = getword(p + 1, h.at, 39);
  upcase(h.at);
  // The test for an empty boxcall is needed because strstr finds an empty string everywhere, which
  // would keep every suffix. For a foreign address the text is cut at the first '-': "ABC-8"
  // becomes "ABC".
  if (!(s.f.boxcall[0] && strstr(h.at, s.f.boxcall))) {
    if (char* dash = strchr(h.at, '-')) *dash = 0;
  }
  return p;
}

// "#req" and, in a stored line, the days given after it.
const char* read_lifetime(parse_state_t& s, const char* p) {
  // A '#' followed by neither a digit nor a blank is ordinary text, so a title may begin with
  // "#help".
  if (!(isdigit(static_cast<unsigned char>(p[1])) || p[1] == ' ')) return nullptr;
  header_t& h = s.h;
  char w[6];
  p = getword(p + 1, w, 5);
  long v = atol(w);
  // Requests outside 0 to 999 count as none given: 1200 becomes 0.
  h.lifereq = int16_t((v > 999 || v < 0) ? 0 : v);
  if (s.mode == kParseStored) {
    // A stored "#007 030 %" gives 7 days requested and 30 given. When '%' follows the first number
    // directly there is no second one, and the request serves for both.
    if (*p == '%') {
      h.lifetime = h.lifereq;
    } else {
      char l[4];
      p = getword(p, l, 3);
      h.lifetime = int16_t(atoi(l));
    }
  }
  return p;
}

// Stored lines only: lines and packed size ('%'), the binary part's offset ('='), the
// partner the mail came from ('~').
const char* read_counts(parse_state_t& s, const char* p) {
  if (s.mode != kParseStored) return nullptr;
  s.h.lines = uint16_t(ascdez(p + 1, 2));
  // The size starts at p + 3, which lies inside the text only if two characters follow the mark;
  // otherwise the size stays as it was.
  if (strnlen(p + 1, 2) == 2)
    s.h.size = int32_t(store_deps::sizeunpack(uint32_t(ascdez(p + 3, 3))));
  return skipn(p, 6);
}

const char* read_binstart(parse_state_t& s, const char* p) {
  if (s.mode != kParseStored) return nullptr;
  s.h.binstart = ascdez(p + 1, 3);
  return skipn(p, 4);
}

const char* read_fwdfrom(parse_state_t& s, const char* p) {
  if (s.mode != kParseStored) return nullptr;
  p = getword(p + 1, s.h.fwdfrom, 6);
  upcase(s.h.fwdfrom);
  return p;
}

// The flag block; taken from users' send lines and stored lines, passed over in others.
const char* read_flags(parse_state_t& s, const char* p) {
  header_t& h = s.h;
  // With fewer than six characters after the mark the flags keep their earlier values, so nothing
  // is read beyond the end of the line.
  if ((s.f.fwd == kFwdUser || s.mode == kParseStored) && strnlen(p + 1, 6) == 6) {
    h.type = p[1 + kFlagType];
    h.hold = p[1 + kFlagHold];
    h.fwdcount = p[1 + kFlagFwdcount];
    h.replied = p[1 + kFlagReplied];
    h.content = p[1 + kFlagContent] < '!' ? '!' : p[1 + kFlagContent];
    h.erasecode = p[1 + kFlagErasecode];
  }
  // The block is skipped even when it was not taken, so that a partner's flags do not end up in
  // the title.
  return skipn(p, 1 + kFlagCount);
}

struct line_field_t {
  char mark;
  const char* (*read)(parse_state_t&, const char*);
};
// Each mark appears once, so the order of the entries does not matter. The readers of '%', '=' and
// '~' refuse outside stored mode, which makes such a character in a send line the start of the
// title.
constexpr line_field_t kLineFields[] = {
    {'<', read_from},   {'$', read_bid},      {'@', read_at},      {'#', read_lifetime},
    {'%', read_counts}, {'=', read_binstart}, {'~', read_fwdfrom}, {'|', read_flags},
};

const char* read_field(parse_state_t& s, const char* p) {
  for (const auto& f : kLineFields)
    if (f.mark == *p) return f.read(s, p);
  return nullptr;
}

// A send line's sender, BID and partner where it gave none.
void complete_send(header_t& h, const parse_facts_t& f) {
  if (!h.from[0] && f.fwd == kFwdUser) snprintf(h.from, sizeof h.from, "%s", f.call);
  if (!h.bid[0]) {
    // A missing BID is made up here for a user's mail or a personal one; other mail is marked
    // "NOBID" instead of getting a new identity.
    if (f.fwd == kFwdUser || h.usermail) {
      std::string b = f.makebid ? f.makebid() : make_newbid();
      snprintf(h.bid, sizeof h.bid, "%s", b.c_str());
    } else {
      snprintf(h.bid, sizeof h.bid, "NOBID");
    }
  }
  // In a send line '~' is not a field, so the partner comes from the session and not from what the
  // line claims.
  if (f.fwd == kFwdPartner) snprintf(h.fwdfrom, sizeof h.fwdfrom, "%s", f.call);
}

}  // namespace

char mbsend_parse_into(header_t& h, const char* line, int mode, const parse_facts_t& f) {
  // Readdressing skips this reset: fields the new line does not name keep their values, and only
  // the destination is always replaced.
  if (mode == kParseStored || mode == kParseSend) {
    h.title[0] = h.to[0] = h.from[0] = h.at[0] = h.bid[0] = h.fwdfrom[0] = 0;
    h.size = 0;
    h.lines = 0;
    h.lifereq = 0;
    h.binstart = 0;
  }
  if (mode == kParseStored || mode == kParseReaddress) {
    h.type = '?';
    h.hold = h.fwdcount = h.replied = h.content = h.erasecode = '!';
  }
  for (char& c : h.reserved) c = '!';
  const char* p = getword(line, h.to, 8);
  upcase(h.to);
  // Slashes would act as path separators in a file name, so "A/B" becomes "A_B".
  for (char* c = h.to; *c; ++c)
    if (*c == '/' || *c == '\\') *c = '_';
  memcpy(h.origto, h.to, sizeof h.origto);
  char probe[9];
  // callok gets a copy, so origto stays intact whatever it does with its buffer; the probe is
  // filled afresh before the second call below.
  memcpy(probe, h.origto, sizeof probe);
  h.usermail = uint8_t(store_deps::callok(probe));
  parse_state_t st{h, mode, f};
  while (*p) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char* next = read_field(st, p);
    if (!next) {
      // The first character that starts no field begins the title: "NEWS @ALL $X1 Hello" ends its
      // fields at 'H'. When readdressing, the old title stays and the remaining text is ignored.
      if (mode != kParseReaddress) snprintf(h.title, sizeof h.title, "%s", p);
      break;
    }
    p = next;
  }
  // '?' means that no type was given: a destination that passes as a call sign makes the mail
  // personal ('P'), another one a bulletin ('B').
  if (h.type == '?') {
    memcpy(probe, h.to, sizeof probe);
    h.type = store_deps::callok(probe) ? 'P' : 'B';
  }
  if (mode == kParseSend) complete_send(h, f);
  // The result is zero when the line names no destination, so callers can use it as a test.
  return h.to[0];
}

char mbsend_parse(const char* line, int mode) {
  lastfunc("mbsend_parse");
  mail_ctx_t& m = mctx();
  parse_facts_t f;
  f.fwd = msess().fwd;
  f.call = msess().call;
  f.boxcall = cfg().boxcall;
  return mbsend_parse_into(m.hdr, line, mode, f);
}

std::string header_line(const header_t& h, bool existing) {
  char buf[400];
  std::string s;
  snprintf(buf, sizeof buf, "%s < %s ", h.to, h.from);
  s += buf;
  if (h.fwdfrom[0]) {
    snprintf(buf, sizeof buf, "~%s ", h.fwdfrom);
    s += buf;
  }
  snprintf(buf, sizeof buf, "@%-39s ", h.at);
  s += buf;
  if (h.bid[0]) {
    snprintf(buf, sizeof buf, "$%-12s ", h.bid);
    s += buf;
  }
  snprintf(buf, sizeof buf, "#%3.3d %3.3d ", h.lifereq, h.lifetime);
  s += buf;
  if (!existing) {
    // These placeholders take the same 12 characters as the real counts below, so the fields after
    // them keep their positions.
    s += "%!!!!! =!!! ";
  } else {
    s += "%";
    s += dezasc(h.lines, 2);
    s += dezasc(int32_t(store_deps::sizepack(uint32_t(h.size))), 3);
    s += " =";
    s += dezasc(h.binstart, 3);
    s += " ";
  }
  // Only the type is carried over; the other 15 flags are written as '!', whatever the header
  // holds.
  snprintf(buf, sizeof buf, "|%c!!!!!!!!!!!!!!! ", h.type);
  s += buf;
  return s;
}

std::string make_rline(const header_t& h, bool local, vtime_t now) {
  caltime_t c{};
  breakdown(now, c);
  char buf[200];
  snprintf(buf, sizeof buf, "R:%02d%02d%02d/%02d%02dz @:%s", c.year % 100, c.mon + 1, c.mday,
           c.hour, c.min, cfg().boxaddress);
  std::string s = buf;
  if (local) {
    // The 3 stands for " [" and "]". With a 20-character box address the line so far has 37
    // characters and kSoftware 12, which leaves 73 - 37 - 3 - 12 = 21 for the box header.
    long room = kRlineMax - long(s.size()) - 3 - long(strlen(kSoftware));
    // A long address can make the room negative, and the cast to size_t would then turn it into a
    // huge limit.
    if (room < 0) room = 0;
    std::string hdr(cfg().boxheader, strnlen(cfg().boxheader, size_t(room)));
    s += " [" + hdr + "]" + kSoftware;
    if (h.lifereq) {
      snprintf(buf, sizeof buf, " LT:%03d", h.lifereq);
      s += buf;
    }
  } else {
    s += " $:";
    s += h.bid;
  }
  return s;
}

bool writeheader(FILE* f, bool existing) {
  lastfunc("writeheader");
  mail_ctx_t& m = mctx();
  const header_t& h = m.hdr;
  const session_facts_t& s = msess();
  std::string out = header_line(h, existing) + "\n";
  std::string fl = h.fwdline;
  // Padding here and cutting below give the forward line a fixed width of kFwdLineLen, whatever
  // the header holds.
  if (fl.size() < size_t(kFwdLineLen)) fl.append(size_t(kFwdLineLen) - fl.size(), '.');
  out += fl.substr(0, kFwdLineLen) + "\n";
  out += std::string(kReadByLen, '.') + "\n";
  out += std::string(h.title) + "\n";
  if (!existing) {
    bool partner = h.fwdfrom[0] != 0;
    if (!(h.type == 'A' && partner)) out += make_rline(h, !partner, clock_now()) + "\n";
    bool import = strcmp(s.uplink, "Import") == 0;
    if (!partner) {
      if (!(h.usermail && import && strcmp(h.title, "WP Update") == 0)) {
        char buf[300];
        if (s.fwd == kFwdStation) {
          snprintf(buf, sizeof buf, "X-Info: User S&F received from %s at %s\n", s.call,
                   cfg().boxaddress);
          out += buf;
        } else {
          snprintf(buf, sizeof buf, "From: %s @ %s", h.from, cfg().boxaddress);
          out += buf;
          if (!s.user_name().empty()) out += " (" + s.user_name() + ")";
          out += cfg().smoothheader ? " To: " : "\nTo:   ";
          out += h.to;
          if (h.at[0]) out += std::string(" @ ") + h.at;
          out += "\n";
          if (!cfg().smoothheader && !s.user_mybbs().empty()) {
            std::string mb = s.user_mybbs();
            // Without a '-' find returns npos, and substr then keeps the whole address.
            mb = mb.substr(0, mb.find('-'));
            std::string full = store_expand_hadr(mb.c_str(), 3);
            // Reply-To is written only when the sender's home mailbox is another station than this
            // one and the sender is not this station itself.
            if (!full.empty() && strcasecmp(full.c_str(), cfg().boxaddress) != 0 &&
                strcmp(h.from, cfg().boxcall) != 0) {
              snprintf(buf, sizeof buf, "Reply-To: %s @ %s\n", h.from, full.c_str());
              out += buf;
            }
          }
        }
        // The first matching case wins, so an imported mail gets the automatic-message line and no
        // remark about passwords.
        if (import) {
          out += "X-Info: This message was generated automatically\n";
        } else if (s.fwd == kFwdUser && !s.sysop && !s.pwok && !s.on_console() &&
                   strcmp(s.uplink, "Mailsv") != 0) {
          out += "X-Info: No login password\n";
        } else if (s.fwd == kFwdStation && s.sf_password_type() != 'd') {
          out += "X-Info: No upload password\n";
        } else if (s.fwd == kFwdUser && (s.sysop || s.pwok)) {
          out += "X-Info: Sent with login password\n";
        } else if (s.fwd == kFwdStation && s.sf_password_type() == 'd') {
          out += "X-Info: Sent with upload password\n";
        } else if (s.http) {
          if (cfg().callformat) {
            snprintf(buf, sizeof buf, "X-Info: Received from %s by HTTP-frontend\n", s.peer);
            out += buf;
          } else {
            out += "X-Info: Received by HTTP-frontend\n";
          }
        }
        if (strcmp(s.uplink, "Mailsv") == 0) out += "X-Info: Mail generated by mail server\n";
      }
      out += "\n";
    }
  }
  // Success means that the stream took the text; it may still be buffered, so a full disk can show
  // up as late as the close.
  return fputs(out.c_str(), f) >= 0;
}

int parse_headerline() {
  lastfunc("parse_headerline");
  mail_ctx_t& m = mctx();
  guarded_file f(m.mailpath, "srt");
  if (!f) return 0;
  char buf[400];
  char line[sizeof buf] = {};
  long used = 0;
  for (int i = 0; i < 3; ++i) {
    // A file with fewer lines still counts as read: an empty one is parsed as an empty line and
    // the function returns 1. Only a failed open gives 0 and leaves the header alone.
    if (!fgets(buf, sizeof buf, f.get())) break;
    size_t n = strlen(buf);
    // The size is taken from the file on disk, so each line end counts as two characters: a line
    // read as 80 characters with its '\n' adds 81.
    used += long(n) + (n && buf[n - 1] == '\n' ? 1 : 0);  // CR dropped by the text stream
    if (i == 0) snprintf(line, sizeof line, "%s", buf);
  }
  f.close();
  int64_t total = platform::file_size(m.mailpath);
  line[strcspn(line, "\r\n")] = 0;
  mbsend_parse(line, kParseStored);
  // What follows the first three lines, title included, replaces the stored size for this
  // activity. If nothing follows, the parsed size stands.
  if (msess().activity == 6 && total > used) m.hdr.size = int32_t(total - used);
  return 1;
}

namespace {
bool is_call_char(char c) { return isalnum(static_cast<unsigned char>(c)); }
}  // namespace

bool readby_has(const char* line, const char* call) {
  size_t n = strlen(call);
  // strstr would find an empty call in any line.
  if (n == 0) return false;
  for (const char* p = line; (p = strstr(p, call)) != nullptr; ++p) {
    // The call must stand alone: "AB1C" is not found inside "AB1CD" or "XAB1C", and the search
    // goes on one character further. At the end of the line p[n] is the closing zero, which is no
    // call character.
    bool start_ok = p == line || !is_call_char(p[-1]);
    bool end_ok = !is_call_char(p[n]);
    if (start_ok && end_ok) return true;
  }
  return false;
}

}  // namespace velmora
