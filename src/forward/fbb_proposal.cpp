// Proposal lines, block checksums and answer lines of the FBB batch protocol.
#include "forward/fbb_proposal.h"

#include <cstdio>

namespace velmora {
namespace {

// The next word of at most `max` characters above a blank; longer words are cut, as the
// fixed fields of the receiving side cut them. Advances `pos` past the word and its blanks.
std::string next_word(std::string_view line, size_t& pos, size_t max) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  size_t start = pos;
  while (pos < line.size() && static_cast<unsigned char>(line[pos]) > ' ') ++pos;
  std::string w(line.substr(start, pos - start));
  // The cut affects only the result; pos has already passed the whole word, so the next field
  // still starts in the right place.
  if (w.size() > max) w.resize(max);
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return w;
}

// A decimal number of at most `max` digits; false when there is none.
bool read_number(const std::string& w, size_t max, uint32_t& out) {
  // The digit limit also keeps v from overflowing: ten digits reach at most 9999999999, which fits
  // 64 bits and is then compared with the 32-bit limit.
  if (w.empty() || w.size() > max) return false;
  uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

char fbb_proposal_kind(const fbb_features_t& f) {
  if (f.d) return 'D';
  return f.compressed ? 'A' : 'B';
}

std::string fbb_proposal_encode(const fbb_proposal_t& p, const fbb_features_t& f) {
  std::string to = p.to;
  // Only the copy is shortened, so the proposal keeps its full destination.
  if (!f.d && to.size() > 6) to.resize(6);
  std::string line = "F";
  line += fbb_proposal_kind(f);
  line += ' ';
  line += p.type;
  for (const std::string* w : {&p.from, &p.at, static_cast<const std::string*>(&to), &p.bid}) {
    line += ' ';
    line += *w;
  }
  line += ' ' + std::to_string(p.size);
  // A lifetime of 0 is left out, and the decoder reads a missing word as 0 again.
  if (f.d && p.lifereq != 0) line += ' ' + std::to_string(p.lifereq);
  return line;
}

bool fbb_proposal_decode(std::string_view line, fbb_proposal_t& out) {
  // The size test must come first, as the other tests index up to line[4].
  if (line.size() < 5 || line[0] != 'F' || line[2] != ' ' || line[4] != ' ') return false;
  if (line[1] != 'A' && line[1] != 'B' && line[1] != 'D') return false;
  fbb_proposal_t p;
  p.kind = line[1];
  p.type = line[3];
  if (static_cast<unsigned char>(p.type) <= ' ') return false;
  size_t pos = 5;
  p.from = next_word(line, pos, 6);
  p.at = next_word(line, pos, 39);
  p.to = next_word(line, pos, 8);
  p.bid = next_word(line, pos, 12);
  // One character more than read_number accepts is kept on purpose of the check: a size of 14
  // digits is cut to 11 and still refused, where a cut to 10 would pass as a wrong number. The
  // lifetime, with 4 against 3, works the same way.
  std::string size = next_word(line, pos, 11);
  std::string life = next_word(line, pos, 4);
  // The address needs no test of its own: words are taken in order, so a BID can only be there
  // when the address before it is.
  if (p.from.empty() || p.to.empty() || p.bid.empty() || !read_number(size, 10, p.size)) {
    return false;
  }
  uint32_t l = 0;
  // A lifetime that is no number is ignored and lifereq stays 0; it does not spoil the proposal.
  if (!life.empty() && read_number(life, 3, l)) p.lifereq = static_cast<int>(l);
  out = std::move(p);
  return true;
}

void fbb_block_check_t::add_line(std::string_view line) {
  if (d_) {
    crc_.addbuf(line.data(), line.size());
    return;
  }
  for (char c : line) sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
  sum_ = static_cast<uint8_t>(sum_ + 13);
}

std::string fbb_block_check_t::closing_line() const {
  char buf[16];
  if (d_) {
    std::snprintf(buf, sizeof buf, "F> %02X%02X", crc_.value & 0xFF, crc_.value >> 8);
  } else {
    // A block with the single line "F" sums to 70 + 13 = 83, so the line carries 256 - 83 = 173,
    // written AD; check adds 173 + 83 = 256, whose low byte is 0.
    std::snprintf(buf, sizeof buf, "F> %02X", static_cast<uint8_t>(-sum_) & 0xFF);
  }
  return buf;
}

fbb_block_check_t::verdict fbb_block_check_t::check(std::string_view line) const {
  if (line.size() < 4 || line[2] != ' ') return verdict::missing;
  uint32_t v = 0;
  size_t digits = 0;
  // Stopping after 8 digits keeps v within 32 bits; the first character that is no hex digit ends
  // the number.
  for (size_t i = 3; i < line.size() && hex_digit(line[i]) >= 0 && digits < 8; ++i, ++digits) {
    v = v * 16 + static_cast<uint32_t>(hex_digit(line[i]));
  }
  if (digits == 0) return verdict::missing;
  if (d_) {
    // The low byte was sent first, so v holds the CRC with its bytes swapped: a value of 0x1234
    // arrives as 3412 and is compared crosswise.
    bool ok = ((v >> 8) & 0xFF) == (crc_.value & 0xFFu) && (v & 0xFF) == (crc_.value >> 8);
    return ok ? verdict::ok : verdict::wrong;
  }
  return ((v + sum_) & 0xFF) == 0 ? verdict::ok : verdict::wrong;
}

fbb_answer_result fbb_answer_decode(std::string_view line, int count,
                                    std::vector<fbb_answer_t>& out) {
  if (line.size() < 3 || line.substr(0, 3) != "FS ") return fbb_answer_result::not_fs;
  std::vector<fbb_answer_t> v;
  size_t pos = 3;
  for (int i = 0; i < count; ++i) {
    // Each proposal needs its own answer; characters left over after the last one are not looked
    // at.
    if (pos >= line.size()) return fbb_answer_result::too_short;
    fbb_answer_t a;
    a.code = line[pos++];
    static constexpr std::string_view kKnown = "+-=!AYHNLRE";
    if (kKnown.find(a.code) == std::string_view::npos) return fbb_answer_result::bad_character;
    if (a.resume()) {
      uint64_t off = 0;
      // The digits belong to the answer before them: "FS +!897-" for three proposals gives send,
      // resume at 897 and refuse. Without digits the offset is 0.
      while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        off = off * 10 + static_cast<unsigned>(line[pos++] - '0');
        // Testing after each digit keeps off small enough that the next multiplication cannot
        // overflow.
        if (off > UINT32_MAX) return fbb_answer_result::bad_character;
      }
      a.offset = static_cast<uint32_t>(off);
    }
    v.push_back(a);
  }
  out = std::move(v);
  return fbb_answer_result::ok;
}

std::string fbb_answer_encode(const std::vector<fbb_answer_t>& answers) {
  std::string line = "FS ";
  for (const fbb_answer_t& a : answers) {
    if (a.resume()) {
      line += a.code;
      line += std::to_string(a.offset);
    } else {
      line += a.code;
    }
  }
  return line;
}

}  // namespace velmora
