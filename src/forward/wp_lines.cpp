// Writers and readers of the White Pages, E/M and FBB White Pages lines.
#include "forward/wp_lines.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/calls.h"
#include "util/callsign.h"
#include "util/msgformat.h"
#include "util/words.h"

namespace velmora {

namespace {

// The time a line's number stands for (they travel shifted); false for none: 0, or a number
// beyond the 32-bit times the records keep, which no mailbox sends.
bool line_time(long t, vtime_t& out) {
  // The limit is tested before the shift is added, so the sum cannot pass INT32_MAX. The writers
  // subtract the same shift.
  if (t < long{INT32_MIN} || t > long{INT32_MAX} - kWpTimeShift) return false;
  out = vtime_t(t + kWpTimeShift);
  return out != 0;
}

// Seconds from `then` to `now`, in 64 bits: a line may carry any time.
int64_t age(vtime_t now, vtime_t then) { return int64_t{now} - then; }

// The words of a received line, read after the checksum, the blank, the type letter and the
// blank; each word into a buffer of its field's width.
class words_t {
 public:
  // The five bytes of a head such as "A7 M " are skipped unread, so the parser must be chosen by
  // the type letter beforehand. Input beyond 299 characters is dropped, and a line of five or
  // fewer has no words. pos_ points into the object's own buffer, so a copied object would read
  // from the original.
  explicit words_t(std::string_view line) {
    size_t n = std::min(line.size(), sizeof buf_ - 1);
    memcpy(buf_, line.data(), n);
    buf_[n] = 0;
    pos_ = n > 5 ? buf_ + 5 : buf_ + n;
  }
  // The next word cut to `max` characters; false when none is left.
  bool word(char* out, size_t max) {
    // The buffer needs max + 1 bytes, and it is emptied even when no word is left, which lets the
    // optional fields go unchecked.
    if (!*pos_) {
      out[0] = 0;
      return false;
    }
    pos_ = getword(pos_, out, max);
    return true;
  }
  bool number(long& out) {
    char w[24];
    if (!word(w, sizeof w - 1)) return false;
    char* end = nullptr;
    long v = strtol(w, &end, 10);
    // The whole word must be a number: "12x" is refused, and out keeps its old value.
    if (end == w || *end) return false;
    out = v;
    return true;
  }
  bool at_end() const { return *pos_ == 0; }

 private:
  char buf_[300] = {};
  const char* pos_ = buf_;
};

// The limit of 6 keeps the copy inside c, whose zeroed tail ends the string.
bool is_call(const char* word) {
  size_t n = strlen(word);
  if (n == 0 || n > 6) return false;
  char c[8] = {};
  memcpy(c, word, n);
  return callok(c);
}

bool is_address(const char* word) { return word[0] && destkind(word) == kDestCall; }

// A text that starts with a quote counts as empty too. The buffer must hold at least two bytes.
void unknown_if_empty(char* text) {
  if (!text[0] || text[0] == '"') strcpy(text, "?");
}

void upcase(char* text) {
  for (; *text; ++text) *text = char(toupper(static_cast<unsigned char>(*text)));
}

// "-" for blanks, so that a text stays one word of the FBB line.
std::string dashed(const char* text) {
  std::string s = text[0] ? text : "?";
  for (char& c : s)
    if (c == ' ') c = '-';
  return s;
}

// Not an exact reverse of dashed: "New York" survives the round trip, but a name sent as
// "Jean-Paul" comes back as "Jean Paul".
std::string undashed(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

// Keeps a word in the place of an empty field, so the fields after it are not read one place too
// early.
const char* or_unknown(const char* text) { return text[0] ? text : "?"; }

}  // namespace

// Bytes are added as unsigned, so characters above 127 count the same whether or not char is
// signed.
uint8_t wp_checksum(std::string_view body) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return uint8_t(sum & 0xFF);
}

// The body "V 1" sums to 86 + 32 + 49 = 167, giving "A7 V 1". Two hex digits are written even for
// small sums, because words_t skips a head of fixed width.
std::string wp_line(std::string_view body) {
  char head[4];
  snprintf(head, sizeof head, "%02X", unsigned(wp_checksum(body)));
  return std::string(head) + " " + std::string(body);
}

std::string wp_line_v() { return wp_line(msg_formatf("V %d", kWpVersion)); }

// The hop count goes out one higher than stored, here and in the M, E and R lines: a record with 2
// hops is sent with 3. The field order must match wp_parse_b.
std::string wp_line_b(const wprec_t& e) {
  return wp_line(msg_formatf("B %s %ld %s %s %s %s %ld %d", e.boxaddr, long(e.version), e.vtext,
                             e.sysop, e.hwkind, e.hwaddr, long(e.time - kWpTimeShift), e.hops + 1));
}

// Name and place are quoted because they may hold blanks, while the zip travels as a bare word.
std::string wp_line_m(const wprec_t& e) {
  return wp_line(msg_formatf("M %s %s %s %ld %s %d \"%s\" %s \"%s\"", e.call, e.home, e.bid,
                             long(e.time - kWpTimeShift), e.source, e.hops + 1, e.name,
                             or_unknown(e.zip), or_unknown(e.qth)));
}

std::string wp_line_e(const wp_erase_t& e) {
  return wp_line(msg_formatf("E %s %s %s %s %s %d \"%s\"", e.address, e.sender, e.bid, e.erased,
                             e.origin, e.hops + 1, e.reason));
}

std::string wp_line_r(const wprec_t& e) {
  return wp_line(msg_formatf("R %s %ld %ld %d %ld", e.call, long(e.version),
                             long(e.time - kWpTimeShift), e.hops + 1, long(e.quality)));
}

// The hop count starts at 1, since wp_parse_b refuses 0.
std::string wp_line_ownbox(const char* boxaddress, const char* sysop, const char* mycalls,
                           vtime_t now) {
  return wp_line(msg_formatf("B %s %ld 0 %s AX25 %s %ld 1", boxaddress, long(kWpVersion), sysop,
                             mycalls, long(now - kWpTimeShift)));
}

// E/M lines carry no checksum and no hop count, but the time is shifted as in the White Pages
// lines.
std::string em_line_m(const wprec_t& e) {
  return msg_formatf("M @ THEBOX < %s $%s %s %ld", e.call, e.bid, e.home,
                     long(e.time - kWpTimeShift));
}

std::string em_line_e(const wp_erase_t& e) {
  return msg_formatf("E @ %s < %s $%s %s", e.address, e.sender, e.bid, e.erased);
}

// The zone is subtracted before the date is made, so it can change the day. Unlike the other
// writers, this one ends the line with a newline.
std::string fbb_wp_line(const wprec_t& e, int32_t zone) {
  std::string date = format_time(e.time - zone, 8);
  return msg_formatf("On %s %s/U @ %s zip %s %s %s\n", date, e.call, e.home, or_unknown(e.zip),
                     dashed(e.name), dashed(e.qth));
}

bool wp_parse_v(std::string_view line, int32_t& version) {
  words_t w(line);
  long v = 0;
  if (!w.number(v)) return false;
  version = int32_t(v);
  return true;
}

// Everything up to the hop count is required; name, zip and place may be missing. The record is
// built in e and copied at the end, so out is untouched when the line is refused.
bool wp_parse_m(std::string_view line, vtime_t now, wprec_t& out) {
  words_t w(line);
  wprec_t e;
  long t = 0, hops = 0;
  if (!w.word(e.call, 6) || !is_call(e.call)) return false;
  if (!w.word(e.home, 39) || !is_address(e.home)) return false;
  // A bid needs at least five characters.
  if (!w.word(e.bid, 12) || strlen(e.bid) <= 4) return false;
  if (!w.number(t) || !line_time(t, e.time)) return false;
  if (age(now, e.time) > kWpMaxAge) return false;
  if (!w.word(e.source, 6)) return false;
  // The bounds are tested before the value is narrowed: 40000 would otherwise become -25536 as
  // int16_t.
  if (!w.number(hops) || hops == 0 || hops > INT16_MAX || hops < INT16_MIN) return false;
  e.hops = int16_t(hops);
  (void)w.word(e.name, 14);
  (void)w.word(e.zip, 8);
  (void)w.word(e.qth, 30);
  unknown_if_empty(e.name);
  unknown_if_empty(e.zip);
  unknown_if_empty(e.qth);
  upcase(e.call);
  upcase(e.home);
  upcase(e.bid);
  out = e;
  return true;
}

// All fields are required, and a version of 0 refuses the line. No age limit applies here, unlike
// in wp_parse_m.
bool wp_parse_b(std::string_view line, wprec_t& out) {
  words_t w(line);
  wprec_t e;
  long v = 0, t = 0, hops = 0;
  if (!w.word(e.boxaddr, 39) || !is_address(e.boxaddr)) return false;
  if (!w.number(v) || v == 0) return false;
  e.version = int32_t(v);
  if (!w.word(e.vtext, 20) || !w.word(e.sysop, 6) || !w.word(e.hwkind, 10) || !w.word(e.hwaddr, 49))
    return false;
  if (!w.number(t) || !line_time(t, e.time)) return false;
  if (!w.number(hops) || hops == 0 || hops > INT16_MAX || hops < INT16_MIN) return false;
  e.hops = int16_t(hops);
  upcase(e.boxaddr);
  out = e;
  return true;
}

// The address is taken without the is_address test of the other parsers. Only the reason may be
// missing, and an E line carries no time.
bool wp_parse_e(std::string_view line, wp_erase_t& out) {
  words_t w(line);
  wp_erase_t e;
  long hops = 0;
  if (!w.word(e.address, 39) || !w.word(e.sender, 6)) return false;
  if (!w.word(e.bid, 12) || strlen(e.bid) <= 4) return false;
  if (!w.word(e.erased, 12) || strlen(e.erased) <= 4) return false;
  if (!w.word(e.origin, 6)) return false;
  if (!w.number(hops) || hops == 0 || hops > INT16_MAX || hops < INT16_MIN) return false;
  e.hops = int16_t(hops);
  (void)w.word(e.reason, 99);
  upcase(e.address);
  upcase(e.sender);
  upcase(e.bid);
  upcase(e.erased);
  upcase(e.origin);
  out = e;
  return true;
}

bool wp_parse_r(std::string_view line, vtime_t now, wprec_t& out) {
  words_t w(line);
  wprec_t e;
  long v = 0, t = 0, hops = 0, q = 0;
  // Wider than e.call on purpose: read into six characters, a longer address would be cut to its
  // start and pass for a plain call.
  char call[40];
  if (!w.word(call, 39) || !is_address(call)) return false;
  if (!w.number(v) || v == 0) return false;
  if (!w.number(t) || !line_time(t, e.time)) return false;
  // A route dated after now is refused, while wp_parse_m only limits how old a record may be.
  if (e.time > now) return false;
  if (!w.number(hops) || hops < 1 || hops > kWpMaxRouteHops) return false;
  if (!w.number(q)) return false;
  // A quality of 0 is stored as 100. After it the line must end, so an extra word refuses the
  // whole line.
  if (q == 0) q = 100;
  if (q < 0 || q >= kWpMaxQuality || !w.at_end()) return false;
  upcase(call);
  snprintf(e.call, sizeof e.call, "%.6s", call);
  if (strlen(call) > 6) return false;  // a route names one mailbox by its call
  e.version = int32_t(v);
  e.hops = int16_t(hops);
  e.quality = int32_t(q);
  out = e;
  return true;
}

// Reads what fbb_wp_line writes, for example "On 240305 DB0ABC/U @ DB0XYZ.EU zip 12345 Jean-Paul
// Berlin". There is no checksum, so reading starts at the first byte.
bool wp_parse_on(std::string_view line, vtime_t now, wprec_t& out) {
  char buf[300];
  size_t n = std::min(line.size(), sizeof buf - 1);
  memcpy(buf, line.data(), n);
  buf[n] = 0;
  char word[40], date[8], who[20];
  const char* p = getword(buf, word, 3);
  if (strcmp(word, "On") != 0) return false;
  p = getword(p, date, 6);
  if (strlen(date) != 6) return false;
  vtime_t t = parse_yymmdd(date);
  if (t == 0 || age(now, t) > kWpMaxAge) return false;
  p = getword(p, who, 19);
  // "DB0ABC/U" is cut to "DB0ABC"; what follows the slash is not looked at.
  char* slash = strchr(who, '/');
  if (!slash) return false;
  *slash = 0;
  wprec_t e;
  if (!is_call(who)) return false;
  snprintf(e.call, sizeof e.call, "%s", who);
  if (*p != '@') return false;
  p = getword(p + 1, e.home, 39);
  if (!is_address(e.home)) return false;
  char zipword[8];
  // Looks one word ahead: without "zip" the zip, name and place stay unread and are set to "?"
  // below.
  const char* after = getword(p, zipword, 7);
  if (strcmp(zipword, "zip") == 0) {
    after = getword(after, e.zip, 8);
    char name[15], qth[31];
    after = getword(after, name, 14);
    (void)getword(after, qth, 30);
    snprintf(e.name, sizeof e.name, "%s", undashed(name).c_str());
    snprintf(e.qth, sizeof e.qth, "%s", undashed(qth).c_str());
  }
  unknown_if_empty(e.name);
  unknown_if_empty(e.zip);
  unknown_if_empty(e.qth);
  upcase(e.call);
  upcase(e.home);
  e.time = t;
  // The line names neither hops nor source, so fixed values fill those fields.
  e.hops = 1;
  strcpy(e.source, "WP");
  out = e;
  return true;
}

}  // namespace velmora
