// The shipped message files against their catalogue: every text must keep the conversions,
// in order, that the program's callers pass for its number.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "config/text_home.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "util/msgformat.h"

namespace velmora {
namespace {

using testing_support::text_home;

struct entry_t {
  std::string args;  // "s d", "" for none
  bool reserved = false;
};

std::map<int, entry_t> read_catalog() {
  std::map<int, entry_t> cat;
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/data/msg/catalog.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string num, args, use;
    std::getline(fields, num, '\t');
    std::getline(fields, args, '\t');
    std::getline(fields, use, '\t');
    cat[std::stoi(num)] = entry_t{args == "-" ? "" : args, use == "reserved"};
  }
  return cat;
}

// Folds a conversion list onto the catalogue's kinds: i is d; o x X are u; h and hh keep
// the int kinds; l and ll are the long kinds.
std::string fold(const std::string& conversions) {
  std::istringstream in(conversions);
  std::string c, out;
  while (in >> c) {
    char letter = c.back();
    std::string len = c.substr(0, c.size() - 1);
    bool is_long = len == "l" || len == "ll";
    std::string kind;
    if (letter == 's' || letter == 'c' || letter == '?') {
      kind = std::string(1, letter);
    } else if (letter == 'd' || letter == 'i') {
      kind = is_long ? "ld" : "d";
    } else {
      kind = is_long ? "lu" : "u";
    }
    if (!out.empty()) out += ' ';
    out += kind;
  }
  return out;
}

class ShippedMessages : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedMessages, ConversionsMatchTheCatalogue) {
  const auto cat = read_catalog();
  ASSERT_EQ(cat.size(), static_cast<size_t>(kMessageCount));
  ASSERT_EQ(cat.rbegin()->first, kMessageCount - 1);

  text_home home;
  home.copy_shipped("messages.gb");
  home.copy_shipped("messages.dl");
  kernel_settings().tracelevel = 1;
  msg_dealloc_at(true, ticks());
  int lang = msg_load(GetParam());
  ASSERT_EQ(msg_language_code(lang), GetParam());
  EXPECT_EQ(home.read("trace/syslog.vel").find("lines missing"), std::string::npos);
  EXPECT_EQ(ms_lang(lang, kMsgSuffix), GetParam());

  for (const auto& [n, e] : cat) {
    SCOPED_TRACE(n);
    std::string text(ms_lang(lang, n));
    EXPECT_EQ(fold(msg_conversions(text)), e.args) << text;
    if (e.reserved) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text, "");
    }
  }
}

TEST_P(ShippedMessages, YesQuestionCarriesTheYesLetter) {
  text_home home;
  home.copy_shipped("messages.gb");
  home.copy_shipped("messages.dl");
  msg_dealloc_at(true, ticks());
  std::string q(ms_lang(langindex(GetParam()), 155));
  size_t open = q.find('(');
  ASSERT_NE(open, std::string::npos);
  EXPECT_EQ(q[open + 1], std::string(GetParam()) == "DL" ? 'J' : 'Y');
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedMessages, ::testing::Values("GB", "DL"));

TEST(CatalogueFold, KindsAreCompared) {
  EXPECT_EQ(fold(msg_conversions("%-20s %4ld %x %hd %lu %c")), "s ld u d lu c");
}

}  // namespace
}  // namespace velmora
