// Call fields of the driver records and address blocks built from text. Every call sign that
// comes in from a back end passes l2_textfield, so only A-Z, 0-9 and "-n" ever reach a session.
#include <cctype>
#include <string>
#include <vector>

#include "link/l2_driver.h"

namespace velmora {

namespace {

// Converts call signs between text and the seven-byte field, and fills an address block from a
// source call and a path. Cleaning a call joins both directions: the text is parsed into a field
// and printed again, so that different spellings of one call come out alike. A path is cut into
// words at blanks, commas and tabs, and each call in it is parsed on its own. No state is kept
// between calls.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != ',' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool is_via(std::string_view w) {
  auto up = [](char c) { return char(toupper(static_cast<unsigned char>(c))); };
  if (w.size() == 1) return up(w[0]) == 'V';
  return w.size() == 3 && up(w[0]) == 'V' && up(w[1]) == 'I' && up(w[2]) == 'A';
}

}  // namespace

std::string l2_fieldtext(const l2callfield_t& field) {
  std::string out;
  for (int i = 0; i < 6; ++i) {
    unsigned char c = field[i];
    if (c == ' ' || c == ',') continue;
    if (c < 32) {
      out += '^';
      // Code 1 becomes "^A", as 1 + 64 is the letter A.
      out += char(c + 64);
    } else {
      out += char(c);
    }
  }
  int ssid = field[6] & 0x0f;
  if (ssid) out += "-" + std::to_string(ssid);
  return out;
}

bool l2_textfield(std::string_view call, l2callfield_t& out) {
  l2callfield_t f;
  f.fill(' ');
  f[6] = 0;
  size_t i = 0;
  for (; i < call.size() && call[i] != '-'; ++i) {
    if (i >= 6) return false;
    unsigned char c = static_cast<unsigned char>(toupper(static_cast<unsigned char>(call[i])));
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    f[i] = c;
  }
  // Refuses an empty text and one that starts with the dash, such as "-7".
  if (i == 0) return false;
  if (i < call.size()) {
    std::string_view digits = call.substr(i + 1);
    if (digits.empty() || digits.size() > 2) return false;
    int n = 0;
    for (char d : digits) {
      if (d < '0' || d > '9') return false;
      n = n * 10 + (d - '0');
    }
    if (n > 15) return false;
    f[6] = uint8_t(n);
  }
  out = f;
  return true;
}

// "dl1abc-07" comes back as "DL1ABC-7"; an SSID of 0 is left out.
std::string l2_cleancall(std::string_view call) {
  l2callfield_t f;
  if (!l2_textfield(call, f)) return "";
  return l2_fieldtext(f);
}

bool l2_address(l2frame_t& block, std::string_view source, std::string_view path) {
  // Filled as a copy, so a bad call late in the path leaves the caller's block unchanged; fields
  // not set here, such as port and info, carry over.
  l2frame_t b = block;
  if (!l2_textfield(source, b.from)) return false;
  auto w = words(path);
  std::vector<std::string_view> calls;
  for (auto word : w)
    if (!is_via(word)) calls.push_back(word);
  // One destination and up to eight digipeaters: "DB0AA via DB0BB DB0CC" gives three calls and
  // ndigi 2.
  if (calls.empty() || calls.size() > size_t(1 + kMaxDigis)) return false;
  if (!l2_textfield(calls[0], b.to)) return false;
  b.ndigi = uint8_t(calls.size() - 1);
  for (size_t k = 1; k < calls.size(); ++k) {
    if (!l2_textfield(calls[k], b.digi[k - 1])) return false;
  }
  block = b;
  return true;
}

}  // namespace velmora
