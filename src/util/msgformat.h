// The checked formatter: printf-style formatting of texts that come from station files
// (message files, help, standard texts), where a conversion may not fit the arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora {

// One typed argument. Integers keep the kind that C's argument promotion would give them,
// so that the catalogue's %d / %u / %ld / %lu stay meaningful; texts are not copied and must
// outlive the formatting call.
class msg_arg {
 public:
  enum class kind : uint8_t { int_, uint_, long_, ulong_, chr, str };

  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  msg_arg(T v) {  // NOLINT: implicit on purpose, arguments are written as in printf
    if constexpr (std::is_signed_v<T>) {
      kind_ = sizeof(T) <= sizeof(int) ? kind::int_ : kind::long_;
      i_ = static_cast<int64_t>(v);
    } else if constexpr (sizeof(T) < sizeof(int)) {
      kind_ = kind::int_;  // unsigned char and short promote to int
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = sizeof(T) <= sizeof(unsigned) ? kind::uint_ : kind::ulong_;
      u_ = static_cast<uint64_t>(v);
    }
  }
  msg_arg(bool v) : kind_(kind::int_), i_(v ? 1 : 0) {}
  msg_arg(char c) : kind_(kind::chr), i_(static_cast<unsigned char>(c)) {}
  msg_arg(const char* s) : kind_(kind::str), s_(s ? std::string_view(s) : std::string_view()) {}
  msg_arg(std::string_view s) : kind_(kind::str), s_(s) {}
  msg_arg(const std::string& s) : kind_(kind::str), s_(s) {}

  kind type() const { return kind_; }
  bool is_integer() const { return kind_ != kind::str; }
  bool is_unsigned() const { return kind_ == kind::uint_ || kind_ == kind::ulong_; }
  int64_t as_signed() const { return is_unsigned() ? static_cast<int64_t>(u_) : i_; }
  uint64_t as_unsigned() const;  // the value as C would see it in an unsigned conversion
  std::string_view text() const { return s_; }

 private:
  kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  std::string_view s_;
};

// Widths and precisions above this are refused: a station text must not be able to make
// one message megabytes long.
constexpr int kMaxFieldWidth = 512;

// Formats `format` with printf semantics. Every conversion is checked against the argument
// it would consume: integer conversions (d i u o x X c) take any integer or character, s takes
// a text, `*` takes an integer. A conversion that does not fit, lacks its argument, is unknown
// (f e g p n, positional, ...) or asks for a field wider than kMaxFieldWidth is printed as its
// own text between '<' and '?>' (for example "<%d?>"). Each conversion takes its argument
// whether it fits or not, so the n-th conversion always faces the n-th argument and one slip
// does not shift the rest of the text. Surplus arguments are ignored, as printf does.
std::string msg_format(std::string_view format, std::span<const msg_arg> args);

inline std::string msg_format(std::string_view format, std::initializer_list<msg_arg> args) {
  return msg_format(format, std::span<const msg_arg>(args.begin(), args.size()));
}

template <typename... A>
std::string msg_formatf(std::string_view format, const A&... args) {
  const msg_arg list[sizeof...(A) + 1] = {msg_arg(args)..., msg_arg(0)};
  return msg_format(format, std::span<const msg_arg>(list, sizeof...(A)));
}

// The conversions of a format in order, normalised to their length modifier and letter
// ("s", "d", "ld", "lu", "c" ...), with flags, width and precision dropped; "%%" is not one.
// A broken conversion appears as "?". Used to check message files against their catalogue.
std::string msg_conversions(std::string_view format);

}  // namespace velmora
