// The checked formatter. Station texts are parsed conversion by conversion; only conversions
// this file has validated reach snprintf, and then with an argument of the matching C type.
#include "util/msgformat.h"

#include <cstdio>
#include <cstdlib>

namespace velmora {

// Widens the value according to the kind it was built from: an int of -1 gives 4294967295, a long
// of -1 gives 18446744073709551615. A text gives 0, but msg_format refuses a text for an integer
// conversion before it asks for this value.
uint64_t msg_arg::as_unsigned() const {
  switch (kind_) {
    case kind::int_:
      return static_cast<uint32_t>(static_cast<int32_t>(i_));  // as C shows an int in %u
    case kind::long_:
      return static_cast<uint64_t>(i_);
    case kind::chr:
      return static_cast<uint64_t>(i_);
    case kind::uint_:
    case kind::ulong_:
      return u_;
    case kind::str:
      break;
  }
  return 0;
}

namespace {

// One parsed conversion.
struct spec_t {
  // A view into the format, so a spec_t must not outlive the format it was parsed from.
  std::string_view text;   // from '%' to the conversion letter, for the mismatch mark
  std::string flags;       // subset of "-+ #0"
  bool width_star = false;
  int width = -1;          // -1 none
  bool prec_star = false;
  // None is kept apart from 0, because a precision of 0 is a real request: "%.0s" prints no text
  // at all.
  int prec = -1;           // -1 none
  std::string_view length; // "", "h", "hh", "l", "ll", "L", "q", "j", "z", "t"
  char conv = 0;           // 0 when the format ended inside the conversion
  bool bad = false;        // positional, oversized or otherwise unusable
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number; values beyond kMaxFieldWidth are clamped just above it so that
// the caller refuses them without overflowing.
int read_number(std::string_view f, size_t& i) {
  int v = 0;
  while (i < f.size() && is_digit(f[i])) {
    // Digits are added only while v is at most 512, so v never exceeds 5129; later digits are
    // skipped but still consumed. "99999" stops growing at 999 and returns 513. Without any digit
    // the result is 0, which gives "%.s" a precision of 0, as in printf.
    if (v <= kMaxFieldWidth) v = v * 10 + (f[i] - '0');
    ++i;
  }
  return v > kMaxFieldWidth ? kMaxFieldWidth + 1 : v;
}

// Parses the conversion that starts at f[start] == '%' (not "%%"); returns the index after it.
size_t parse_spec(std::string_view f, size_t start, spec_t& s) {
  size_t i = start + 1;
  // A leading "n$" is a positional argument, which this formatter does not offer.
  size_t j = i;
  while (j < f.size() && is_digit(f[j])) ++j;
  if (j > i && j < f.size() && f[j] == '$') {
    // Parsing goes on after the '$', so the mark shows the whole conversion, "<%1$s?>", and no
    // stray letters are left in the output.
    s.bad = true;
    i = j + 1;
  }
  while (i < f.size()) {
    char c = f[i];
    if (c == '-' || c == '+' || c == ' ' || c == '#' || c == '0') {
      // Each flag is kept once, so a long run of repeated flags cannot lengthen the format built
      // in format_integer. A leading 0 lands here too: "%05d" is flag 0 with width 5.
      if (s.flags.find(c) == std::string::npos) s.flags.push_back(c);
      ++i;
    } else {
      break;
    }
  }
  if (i < f.size() && f[i] == '*') {
    s.width_star = true;
    ++i;
  } else if (i < f.size() && is_digit(f[i])) {
    s.width = read_number(f, i);
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (i < f.size() && f[i] == '*') {
      s.prec_star = true;
      ++i;
    } else {
      s.prec = read_number(f, i);
    }
  }
  size_t l = i;
  if (i < f.size() && (f[i] == 'h' || f[i] == 'l')) {
    ++i;
    // Only a doubled letter extends the modifier. In "%hld" the 'l' therefore becomes the
    // conversion letter, which msg_format refuses.
    if (i < f.size() && f[i] == f[i - 1]) ++i;
  } else if (i < f.size() && (f[i] == 'L' || f[i] == 'q' || f[i] == 'j' || f[i] == 'z' ||
                              f[i] == 't')) {
    ++i;
  }
  s.length = f.substr(l, i - l);
  if (i < f.size()) {
    s.conv = f[i];
    ++i;
  }
  s.text = f.substr(start, i - start);
  // Covers widths and precisions written as digits; those given by '*' are known only in
  // msg_format and are checked there.
  if (s.width > kMaxFieldWidth || s.prec > kMaxFieldWidth) s.bad = true;
  return i;
}

bool integer_conv(char c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X' || c == 'c';
}

// Pads with spaces only, so the 0 flag has no effect on texts and characters. A body wider than
// the field is kept whole.
void pad_into(std::string& out, std::string_view body, int width, bool left) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  size_t fill = w > body.size() ? w - body.size() : 0;
  if (!left) out.append(fill, ' ');
  out.append(body);
  if (left) out.append(fill, ' ');
}

// Builds a fresh format from the parsed parts. The value is always passed as 64 bits with "ll",
// whatever modifier the text had, so snprintf's argument type matches and a long under a plain
// "%d" keeps its full value.
void format_integer(std::string& out, const spec_t& s, int width, int prec, bool left,
                    const msg_arg& a) {
  std::string fmt = "%";
  for (char c : s.flags) {
    if (c == '-' && !left) continue;
    fmt.push_back(c);
  }
  // Left alignment can come from a negative '*' width without a '-' in the text: "%*d" with -6
  // becomes "%-6lld".
  if (left && s.flags.find('-') == std::string::npos) fmt.push_back('-');
  if (width >= 0) fmt += std::to_string(width);
  if (prec >= 0) fmt += "." + std::to_string(prec);
  fmt += "ll";
  fmt.push_back(s.conv);
  // Width and precision are each at most 512 here, so 1088 bytes hold the longest field with its
  // sign or prefix.
  char buf[kMaxFieldWidth * 2 + 64];
  int n;
  if (s.conv == 'd' || s.conv == 'i') {
    long long v = a.as_signed();
    // The h and hh modifiers are applied by narrowing, since the format says "ll": 65535 under
    // "%hd" prints -1.
    if (s.length == "h") v = static_cast<short>(v);
    if (s.length == "hh") v = static_cast<signed char>(v);
    n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  } else {
    unsigned long long v = a.as_unsigned();
    if (s.length == "h") v = static_cast<unsigned short>(v);
    if (s.length == "hh") v = static_cast<unsigned char>(v);
    n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  }
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

void mark(std::string& out, const spec_t& s) {
  out.push_back('<');
  out.append(s.text);
  out.append("?>");
}

}  // namespace

std::string msg_format(std::string_view f, std::span<const msg_arg> args) {
  std::string out;
  out.reserve(f.size() + 32);
  size_t next = 0;  // next argument
  // Hands out arguments strictly in order: for one conversion the '*' width, then the '*'
  // precision, then the value. Once the list is used up it returns null, which turns the
  // conversion into a mark.
  auto take = [&]() -> const msg_arg* { return next < args.size() ? &args[next++] : nullptr; };
  size_t i = 0;
  while (i < f.size()) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    if (pct + 1 < f.size() && f[pct + 1] == '%') {
      out.push_back('%');
      i = pct + 2;
      continue;
    }
    spec_t s;
    i = parse_spec(f, pct, s);
    bool ok = !s.bad && s.conv != 0 && (integer_conv(s.conv) || s.conv == 's');
    int width = s.width;
    int prec = s.prec;
    bool left = s.flags.find('-') != std::string::npos;
    if (s.width_star) {
      const msg_arg* w = take();
      if (!w || !w->is_integer()) {
        ok = false;
      } else {
        int64_t v = w->as_signed();
        if (v < 0) {
          left = true;
          v = -v;
        }
        if (v > kMaxFieldWidth) ok = false;
        width = static_cast<int>(v > kMaxFieldWidth ? 0 : v);
      }
    }
    if (s.prec_star) {
      const msg_arg* p = take();
      if (!p || !p->is_integer()) {
        ok = false;
      } else {
        int64_t v = p->as_signed();
        if (v > kMaxFieldWidth) ok = false;
        // A negative '*' precision counts as none, as in printf, so the text is not cut.
        prec = v < 0 || v > kMaxFieldWidth ? -1 : static_cast<int>(v);
      }
    }
    const msg_arg* a = s.conv != 0 ? take() : nullptr;
    if (!a) ok = false;
    // Reading a is allowed because ok can still be true only when a is not null.
    if (ok && s.conv == 's' && a->type() != msg_arg::kind::str) ok = false;
    if (ok && s.conv != 's' && !a->is_integer()) ok = false;
    if (!ok) {
      mark(out, s);
      continue;
    }
    if (s.conv == 's') {
      std::string_view t = a->text();
      // The precision counts bytes. The text never goes through snprintf, so it needs no
      // terminating zero.
      if (prec >= 0 && static_cast<size_t>(prec) < t.size()) t = t.substr(0, prec);
      pad_into(out, t, width, left);
    } else if (s.conv == 'c') {
      char c = static_cast<char>(a->as_unsigned() & 0xFF);
      // A zero character adds no byte to the output, only its padding: "%3c" with 0 gives three
      // spaces.
      pad_into(out, c ? std::string_view(&c, 1) : std::string_view(), width, left);
    } else {
      format_integer(out, s, width, prec, left, *a);
    }
  }
  return out;
}

// Uses the same parse_spec as msg_format, so both split a format alike. "%-*s: %5.2ld%%" gives "d
// s ld".
std::string msg_conversions(std::string_view f) {
  std::string out;
  auto add = [&](std::string_view item) {
    if (!out.empty()) out.push_back(' ');
    out.append(item);
  };
  size_t i = 0;
  while ((i = f.find('%', i)) != std::string_view::npos) {
    if (i + 1 < f.size() && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    spec_t s;
    i = parse_spec(f, i, s);
    // Each '*' is listed as its own "d" ahead of the conversion, because msg_format takes a
    // separate integer for it. This comes before the validity test, so "%*f" gives "d ?".
    if (s.width_star) add("d");
    if (s.prec_star) add("d");
    if (s.bad || s.conv == 0 || !(integer_conv(s.conv) || s.conv == 's')) {
      add("?");
      continue;
    }
    std::string item(s.length);
    item.push_back(s.conv);
    add(item);
  }
  return out;
}

}  // namespace velmora
