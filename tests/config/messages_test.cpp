// Message files, the speech table and the choice of a language by call sign.
#include "config/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "config/text_home.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"

namespace velmora {
namespace {

using testing_support::text_home;

// A message file in DOS form: description, a comment, then `count` messages "<code> n".
std::string msgfile(const std::string& desc, const std::string& code, int count) {
  // The first line is the description and the second does not start with a quote, so neither
  // counts as a message and the numbering begins at 0 with the line after them.
  std::string s = desc + "\r\n; comment line\r\n";
  // Each text carries its own index, so reading "gb 149" at position 149 proves that no message
  // was shifted.
  for (int n = 0; n < count; ++n) s += "\"" + code + " " + std::to_string(n) + "\"\r\n";
  return s;
}

// Tests write files into home_, call rescan() to rebuild the language tables from them, and only
// then ask for texts. A file added or changed later is not reliably seen until the next rescan()
// or reload.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The format selects which default speech table is written. One test sets it to 1, and as
    // cfg() is global the value would otherwise carry over into the next test.
    cfg().callformat = 0;
    kernel_settings().tracelevel = 1;
  }
  // Rebuilds the tables from the home as it is now.
  void rescan() { msg_dealloc_at(true, ticks()); }
  // gtest builds a new fixture object for each test, so each one gets its own home_.
  text_home home_;
};

// Calls the line parser directly and needs no home. The text runs to the first unescaped quote, a
// tab or the end of the line; a line that does not begin with a quote is no message.
TEST(MessageLine, EscapesEndsAndLimits) {
  struct line_case {
    std::string line;
    bool is_message;
    std::string text;
  };
  // The last two entries concern the length limit, which counts characters after the escapes are
  // resolved: 198 x and a newline are 199 characters and must survive whole, while 250 x are cut
  // to kMsgTextMax.
  const line_case cases[] = {
      {"\"plain\"", true, "plain"},
      {"\"no closing quote", true, "no closing quote"},
      {"\"stop\" here\"", true, "stop"},
      {"\"say \\\"hi\\\"\"", true, "say \"hi\""},
      {"\"back\\\\slash\"", true, "back\\slash"},
      {"\"bell\\a cr\\r lf\\n\"", true, "bell\a cr\r lf\n"},
      {"\"unknown \\t escape\"", true, "unknown \\t escape"},
      {"\"esc \x1b[1m kept\"", true, "esc \x1b[1m kept"},
      {"\"tab\tends\"", true, "tab"},
      {"\"\"", true, ""},
      {"; a comment", false, ""},
      {" \"indented is a comment\"", false, ""},
      {"", false, ""},
      {"\"" + std::string(250, 'x') + "\"", true, std::string(kMsgTextMax, 'x')},
      {"\"" + std::string(198, 'x') + "\\n\"", true, std::string(198, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out = "untouched";
    EXPECT_EQ(msg_parse_line(c.line, out), c.is_message);
    // What a line that is no message leaves in the output string is not tested.
    if (c.is_message) {
      EXPECT_EQ(out, c.text);
    }
  }
}

TEST_F(Messages, LoadsTextsAndSuffix) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", kMessageCount));
  home_.write("msg/messages.dl", msgfile("Deutsch (DL)", "dl", kMessageCount));
  rescan();
  int gb = langindex("gb");
  ASSERT_GE(gb, 0);
  EXPECT_EQ(msg_language_code(gb), "GB");
  // The description is kept in upper case with a leading blank.
  EXPECT_EQ(msg_language_description(gb), " ENGLISH (GB)");
  EXPECT_EQ(ms_lang(gb, 0), "gb 0");
  EXPECT_EQ(ms_lang(gb, 189), "gb 189");
  // The suffix is fetched like a message, through an index of its own, and comes from the
  // parentheses in the description.
  EXPECT_EQ(ms_lang(gb, kMsgSuffix), "GB");
  // 189 is the last message. Indexes beyond it or below 0 give an empty text instead of reading
  // outside the table.
  EXPECT_EQ(ms_lang(gb, 190), "");
  EXPECT_EQ(ms_lang(gb, -1), "");
  EXPECT_EQ(ms_lang(langindex("DL"), 5), "dl 5");
}

TEST_F(Messages, ShortFileLeavesMissingMessagesEmptyAndSaysSo) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", 150));
  rescan();
  int gb = msg_load("GB");
  ASSERT_GE(gb, 0);
  EXPECT_EQ(ms_lang(gb, 149), "gb 149");
  for (int n = 150; n < kMessageCount; ++n) EXPECT_EQ(ms_lang(gb, n), "") << n;
  // 190 messages are expected and 150 were written, which leaves 40.
  EXPECT_NE(home_.read("trace/syslog.vel").find("GB: 40 lines missing"), std::string::npos);
}

TEST_F(Messages, LongFileStopsAfterMessage189) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", 200));
  rescan();
  EXPECT_EQ(ms_lang(langindex("GB"), 189), "gb 189");
}

// The suffix is the text in parentheses, in upper case and cut to three letters. Without
// parentheses the file's code is used. A blank right after the bracket gives an empty suffix, not
// the code.
TEST_F(Messages, SuffixFromDescriptionOrCode) {
  struct suffix_case {
    const char* desc;
    const char* expected;
  };
  const suffix_case cases[] = {
      {"English (GB)", "GB"}, {"Francais (ff)", "FF"}, {"Croatian (HRVATSKI)", "HRV"},
      {"No parentheses", "XX"}, {"Odd ( GB)", ""}, {"", "XX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    home_.write("msg/messages.xx", std::string(c.desc) + "\r\n\"x\"\r\n");
    // The same file is overwritten in each round, so the tables must be rebuilt before the new
    // description counts.
    rescan();
    int xx = langindex("XX");
    ASSERT_EQ(msg_language_code(xx), "XX");
    EXPECT_EQ(ms_lang(xx, kMsgSuffix), c.expected);
  }
}

TEST_F(Messages, FileThatVanishesFallsBackToGbNeverToNothing) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", kMessageCount));
  home_.write("msg/messages.ff", msgfile("Francais (FF)", "ff", kMessageCount));
  rescan();
  // Removed after the scan, so the table still lists FF and only the loading fails.
  std::filesystem::remove(home_.dir() + "/msg/messages.ff");
  int ff = msg_load("FF");
  // The entry keeps its own code although its texts now come from GB.
  ASSERT_EQ(msg_language_code(ff), "FF");
  EXPECT_EQ(ms_lang(ff, 7), "gb 7");
  EXPECT_NE(home_.read("trace/syslog.vel").find("FF: cannot open"), std::string::npos);

  // Without any readable file the language still answers, with empty texts.
  std::filesystem::remove(home_.dir() + "/msg/messages.gb");
  // FF already holds GB's texts here, so the empty answer below shows that msg_load reads again
  // rather than keeping them.
  ff = msg_load("FF");
  EXPECT_TRUE(msg_language_loaded(ff));
  EXPECT_EQ(ms_lang(ff, 7), "");
}

TEST_F(Messages, UnloadsAfterIdleTicksAndReloadsOnUse) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", kMessageCount));
  rescan();
  int gb = langindex("GB");
  msg_cache_t cache;
  EXPECT_EQ(msg_resolve("GB", &cache), gb);
  EXPECT_EQ(ms_lang(gb, 3), "gb 3");
  // Taken after the text was fetched, because that use is what the idle time is measured from.
  uint32_t used = msg_language_lastuse(gb);
  uint32_t stamp = cache.stamp;

  // Exactly kMsgUnloadTicks of idle time still keeps the texts, and the generation stays as it
  // was; one tick more, below, unloads them.
  msg_dealloc_at(false, used + kMsgUnloadTicks);
  EXPECT_TRUE(msg_language_loaded(gb));
  EXPECT_EQ(msg_generation(), stamp);

  msg_dealloc_at(false, used + kMsgUnloadTicks + 1);
  EXPECT_FALSE(msg_language_loaded(gb));
  EXPECT_NE(msg_generation(), stamp);  // cached indexes are looked up again

  // Different texts under the same code, so "new 3" can only come from reading the file again.
  home_.write("msg/messages.gb", msgfile("English (GB)", "new", kMessageCount));
  // The cache still holds the old stamp, so the language is looked up again and the stamp renewed;
  // the index itself does not change.
  EXPECT_EQ(msg_resolve("GB", &cache), gb);
  EXPECT_EQ(cache.stamp, msg_generation());
  EXPECT_EQ(ms_lang(gb, 3), "new 3");
}

TEST_F(Messages, LangindexFallsBackToGbThenDl) {
  home_.write("msg/messages.dl", msgfile("Deutsch (DL)", "dl", 1));
  home_.write("msg/messages.ff", msgfile("Francais (FF)", "ff", 1));
  rescan();
  EXPECT_EQ(msg_language_code(langindex("FF")), "FF");
  EXPECT_EQ(msg_language_code(langindex("I")), "DL");
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", 1));
  rescan();
  EXPECT_EQ(msg_language_code(langindex("I")), "GB");
  EXPECT_TRUE(langexists("ff"));
  // Unlike langindex, this does not fall back to another language.
  EXPECT_FALSE(langexists("I"));
}

TEST_F(Messages, DirectoryListingSkipsBackupsAndOddNames) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", 1));
  home_.write("msg/messages.bak", "Backup\r\n");
  home_.write("msg/messages.1x", "Digit\r\n");
  home_.write("msg/help.dl", "\\\\HELP\r\n");
  rescan();
  EXPECT_EQ(msg_language_count(), 1);
  // With false the result is the size of the table, not the number of languages found.
  EXPECT_EQ(langcount(false), kMaxLanguages);
}

TEST_F(Messages, DefaultSpeechTableIsWrittenInDosForm) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", 1));
  rescan();
  std::string sp = home_.read("speech.vel");
  // rfind with position 0 only matches at the very start, so this tests how the file begins.
  EXPECT_EQ(sp.rfind("GB A EI G K M N VE VK W\r\nCT CS CT CU PY\r\n", 0), 0u);
  EXPECT_NE(sp.find("\r\nDLA\r\n"), std::string::npos);
  EXPECT_EQ(msg_language_prefixes(langindex("GB")), " A EI G K M N VE VK W");

  // An existing speech file is used as it stands, so it has to go before the other default table
  // can be written.
  std::filesystem::remove(home_.dir() + "/speech.vel");
  cfg().callformat = 1;
  rescan();
  EXPECT_EQ(home_.read("speech.vel").rfind("GB AUS UK ENG SCO USA\r\n", 0), 0u);
}

TEST_F(Messages, SpeechFileCommentsBlanksAndMissingLanguages) {
  home_.write("speech.vel",
              "; station languages\r\ngb  g   m ; the British Isles\r\n\r\nff\r\n");
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", 1));
  home_.write("msg/messages.ff", msgfile("Francais (FF)", "ff", 1));
  home_.write("msg/messages.i", msgfile("Italiano (I)", "i", 1));
  rescan();
  EXPECT_EQ(msg_language_prefixes(langindex("GB")), " G M");
  EXPECT_EQ(msg_language_prefixes(langindex("FF")), " NONE");
  EXPECT_EQ(msg_language_prefixes(langindex("I")), " NONE");
  std::string log = home_.read("trace/syslog.vel");
  EXPECT_NE(log.find("speech.vel has corrupt format, line 3"), std::string::npos);
  EXPECT_EQ(log.find("line 1"), std::string::npos);
  EXPECT_NE(log.find("I not defined in speech.vel"), std::string::npos);
  // Sorted by code, with the code set flush right in three columns.
  EXPECT_EQ(langlist(), " FF:  FRANCAIS (FF) ( NONE )\n GB:  ENGLISH (GB) ( G M )\n"
                        "  I:  ITALIANO (I) ( NONE )\n");
}

TEST_F(Messages, SpeechofTakesTheLongestPrefix) {
  // There is no speech file in this home, so the default table supplies the prefixes. One message
  // per language is enough, as only the codes are compared.
  for (const char* code : {"gb", "dl", "ff", "hrv", "ea", "i"})
    home_.write(std::string("msg/messages.") + code, msgfile("X", code, 1));
  rescan();
  struct speech_case {
    const char* text;
    const char* expected;
  };
  const speech_case cases[] = {
      {"QX0ABC", "??"},   // no prefix fits: the user gets the fall-back texts
      {"DB1XYZ", "DL"},   // " DB"
      {"9A1AA", "HRV"},   // " 9A"
      {"VE2ABC", "FF"},   // " VE2" is longer than GB's " VE"
      {"VE3ABC", "GB"},   // only " VE" fits
      {"G4ABC", "GB"},    // " G", one letter
      {"FF", "FF"},       // a language code selects itself
      {"hrv", "HRV"},
      {"IN3ABC", "DL"},   // " IN3" beats I's " I"
      {"IK2ABC", "I"},
      {"EB3ZZ", "EA"},
      {"TA1XX", "FF"},    // TA has no message file; FF's one-letter " T" decides
      {"", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(speechof(c.text), c.expected);
  }
}

TEST_F(Messages, CurrentUserLanguageThroughTheSessionHook) {
  home_.write("msg/messages.gb", msgfile("English (GB)", "gb", kMessageCount));
  home_.write("msg/messages.dl", msgfile("Deutsch (DL)", "dl", kMessageCount));
  rescan();
  EXPECT_EQ(ms(4), "gb 4");  // no user: the default language
  // Static, so that the lambda can use it without a capture.
  static msg_cache_t cache;
  msg_set_current([](msg_user_ref& ref) {
    ref.speech = "DL";
    ref.cache = &cache;
    return true;
  });
  EXPECT_EQ(ms(4), "dl 4");
  EXPECT_EQ(msgf(4), "dl 4");
  // The hook is global; left in place, it would make later tests answer as a DL user.
  msg_set_current(nullptr);
}

TEST_F(Messages, FormattedMessageShowsAMismatchInsteadOfMisreading) {
  home_.write("msg/messages.gb",
              "English (GB)\r\n\"%s: %d lines missing\\n\"\r\n\"%d lines to %s\"\r\n");
  rescan();
  int gb = langindex("GB");
  EXPECT_EQ(msgf_lang(gb, 0, "GB", 40), "GB: 40 lines missing\n");
  // The arguments are in the wrong order for this text, a string for %d and a number for %s, so
  // each placeholder is shown in brackets instead of being filled.
  EXPECT_EQ(msgf_lang(gb, 1, "TECH", 12), "<%d?> lines to <%s?>");
  EXPECT_EQ(msgf_lang(gb, 2, 1), "");  // missing message: empty text
}

}  // namespace
}  // namespace velmora
