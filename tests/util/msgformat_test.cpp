// The checked formatter must print what printf prints for fitting arguments and must mark,
// never misread, a conversion that does not fit.
#include "util/msgformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Runs the checked formatter over tables of a format, its typed arguments and the exact text
// wanted. run_cases calls msg_format for the rows in turn and compares the results, so a new case
// is usually just a new row. The tables go from fitting arguments over length modifiers to
// mismatches and oversized fields. Surplus arguments, the variadic form and the list returned by
// msg_conversions are checked by direct calls.
struct format_case {
  const char* format;
  std::vector<msg_arg> args;
  const char* expected;
};

void run_cases(const std::vector<format_case>& cases) {
  for (const auto& c : cases) {
    // The rows share one EXPECT_EQ, so the trace is what tells which format failed.
    SCOPED_TRACE(c.format);
    EXPECT_EQ(msg_format(c.format, c.args), c.expected);
  }
}

TEST(MsgFormat, FittingArgumentsPrintAsPrintfDoes) {
  // A negative star width means left-adjust, so -4 with 1 gives "1" and three blanks. A null const
  // char* prints as nothing, a case printf leaves undefined.
  run_cases({
      {"plain text\n", {}, "plain text\n"},
      {"%d lines to %s", {12, "TECH"}, "12 lines to TECH"},
      {"new mail from %s, number %u", {"DL1ABC", 17u}, "new mail from DL1ABC, number 17"},
      {"%ld entries.\n", {25L}, "25 entries.\n"},
      {"%lu", {4294967295UL}, "4294967295"},
      {"%-6s|", {"DB0"}, "DB0   |"},
      {"%6s|", {"DB0"}, "   DB0|"},
      {"%.3s", {"ABCDEF"}, "ABC"},
      {"%-20d|", {2}, "2                   |"},
      {"%05d", {-42}, "-0042"},
      {"%+d %x %X %o", {7, 255, 255, 8}, "+7 ff FF 10"},
      {"%c%s", {'@', "DB0ABC.#BAY.DEU.EU"}, "@DB0ABC.#BAY.DEU.EU"},
      {"%3c|", {'?'}, "  ?|"},
      {"100%% sure", {}, "100% sure"},
      {"%*d|", {5, 42}, "   42|"},
      {"%-*d|", {4, 1}, "1   |"},
      {"%*d|", {-4, 1}, "1   |"},
      {"%.*s", {2, "ABCD"}, "AB"},
      {"%i", {int16_t{-3}}, "-3"},
      {"%u", {uint16_t{65535}}, "65535"},
      {"%d", {'A'}, "65"},
      {"%s", {std::string("owned")}, "owned"},
      {"%s", {static_cast<const char*>(nullptr)}, ""},
  });
}

TEST(MsgFormat, LengthModifiersNeverChangeWhichValueIsRead) {
  // A station may write %d for a count the program passes as a long, or %ld for an int: the
  // value is printed as it is, because the formatter knows the argument's real type.
  run_cases({
      {"%d", {int64_t{5000000000}}, "5000000000"},
      {"%ld", {7}, "7"},
      {"%lld", {-1}, "-1"},
      {"%u", {-1}, "4294967295"},
      {"%hd", {70000}, "4464"},
      {"%hhu", {300}, "44"},
  });
}

TEST(MsgFormat, MismatchIsMarkedAndTheRestStillPrints) {
  // The mark wraps the conversion's own text, flags and width included. A missing argument is
  // marked like a wrong type, and text given for a star spoils the whole conversion, which then
  // gets one mark.
  run_cases({
      {"%d lines", {"TECH"}, "<%d?> lines"},
      {"Board %s", {12}, "Board <%s?>"},
      {"%s and %s", {"one"}, "one and <%s?>"},
      {"%d %s", {"DL1ABC", 3}, "<%d?> <%s?>"},  // swapped: both shown, nothing misread
      {"%-20s|", {5}, "<%-20s?>|"},
      {"%f", {1}, "<%f?>"},
      {"%n", {1}, "<%n?>"},
      {"%p", {"x"}, "<%p?>"},
      {"%1$s", {"x"}, "<%1$s?>"},
      {"%*d", {"wide", 1}, "<%*d?>"},
      {"%y after", {1}, "<%y?> after"},
      {"ends in %", {}, "ends in <%?>"},
      {"ends in %-5", {1}, "ends in <%-5?>"},
  });
}

TEST(MsgFormat, HugeFieldsAreRefused) {
  // The expected text of the last row points into a temporary string. That lives until the
  // run_cases call ends, so moving the table into a named variable would leave the pointer
  // dangling.
  run_cases({
      {"%999999999d", {1}, "<%999999999d?>"},
      {"%.99999999s", {"x"}, "<%.99999999s?>"},
      {"%*d", {1000000, 1}, "<%*d?>"},
      {"%512d", {1}, std::string(511, ' ').append("1").c_str()},
  });
}

TEST(MsgFormat, SurplusArgumentsAreIgnored) {
  EXPECT_EQ(msg_format("only %s", {"one", "two", 3}), "only one");
}

TEST(MsgFormat, VariadicFormFormatsTheSame) {
  EXPECT_EQ(msg_formatf("%s: %d lines missing", "GB", 40), "GB: 40 lines missing");
  EXPECT_EQ(msg_formatf("no arguments"), "no arguments");
}

TEST(MsgFormat, ConversionListNormalisesFlagsAndWidths) {
  struct conv_case {
    const char* format;
    const char* expected;
  };
  // Flags and widths vanish while the l stays. A star adds its own d because it takes an int
  // argument, "%%" adds nothing, and an unsupported or cut-off conversion becomes '?'.
  const conv_case cases[] = {
      {"none at all\n", ""},
      {"%d lines to %s", "d s"},
      {"%-20s%ld %4lu%%%c", "s ld lu c"},
      {"%*d", "d d"},
      {"%f %1$s", "? ?"},
      {"trailing %", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(msg_conversions(c.format), c.expected);
  }
}

}  // namespace
}  // namespace velmora
