// HELP: topics, sub-topics, aliases, the index listing and the rebuilt index.
#include "config/help.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/messages.h"
#include "config/text_home.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"

namespace velmora {
namespace {

using testing_support::text_home;

// Messages 112, 157 and 158 are what the help answers use; the rest stay empty.
std::string help_messages(const std::string& desc) {
  // Builds a message file: the description line, then one quoted line for each number from 0 to
  // kMessageCount - 1. The unused numbers need their empty line too, as the lines carry no number
  // and a left-out one would move every later text.
  std::string s = desc + "\r\n";
  for (int n = 0; n < kMessageCount; ++n) {
    if (n == 112) s += "\"no help files\\n\"\r\n";
    else if (n == 157) s += "\"Topics:\\n\"\r\n";
    else if (n == 158) s += "\"No help on %s (%s).\\n\"\r\n";
    else s += "\"\"\r\n";
  }
  return s;
}

// In the file a topic line starts with two backslashes, and "=" makes it an alias of another
// topic. The order matters: abbreviations take the first match and the index lists the names as
// they stand here. The text under R=READ must never appear, LOOP1 and LOOP2 point at each other,
// and CHAIN reaches its topic through a second alias.
const char* const kHelp =
    "\\\\HELP\r\nHow to get help.\r\n"
    "\\\\READ\r\nReading mails.\r\n"
    "\\\\READ.RANGE\r\nReading a range.\r\n"
    "\\\\REPLY\r\nAnswering a mail.\r\n"
    "\\\\R=READ\r\nnever shown\r\n"
    "\\\\RN=READ.RANGE\r\n"
    "\\\\?=HELP\r\n"
    "\\\\LOOP1=LOOP2\r\n\\\\LOOP2=LOOP1\r\n"
    "\\\\CHAIN=RN\r\n";

// Gives each test a home with message files for GB and DL but a help file for GB alone, so that
// the fallback test can decide which help file exists.
class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests search trace/syslog.vel, so the level is set here and not inherited from an
    // earlier test.
    kernel_settings().tracelevel = 1;
    home_.write("msg/messages.gb", help_messages("English (GB)"));
    home_.write("msg/messages.dl", help_messages("Deutsch (DL)"));
    home_.write("msg/help.gb", kHelp);
    // Messages loaded by an earlier test are dropped once the new files are in place and before
    // the index is looked up; otherwise gb_ could stand for texts of another home.
    msg_dealloc_at(true, ticks());
    gb_ = langindex("GB");
  }
  // The frame is six wider than the title, for ":: " before it and " ::" after it: HELP gets ten
  // colons.
  std::string banner(const std::string& title) {
    std::string colons(title.size() + 6, ':');
    return "\n" + colons + "\n:: " + title + " ::\n" + colons + "\n";
  }
  text_home home_;
  int gb_ = -1;
};

TEST_F(Help, TopicsSubTopicsAndAliases) {
  struct help_case {
    const char* arg;
    std::string expected;
  };
  // A blank and a dot both separate topic and sub-topic, and either part may be shortened. A miss
  // names the topic and, in brackets, the sub-topic asked for or "*" when there was none. For
  // CHAIN the banner shows RN, the last alias followed, not the word typed.
  const help_case cases[] = {
      {"", banner("HELP") + "How to get help.\n"},
      {"help", banner("HELP") + "How to get help.\n"},
      {"RE", banner("READ") + "Reading mails.\n"},  // first in file order
      {"REP", banner("REPLY") + "Answering a mail.\n"},
      {"READ RANGE", banner("READ RANGE") + "Reading a range.\n"},
      {"READ.R", banner("READ RANGE") + "Reading a range.\n"},
      {"?", banner("? -> HELP") + "How to get help.\n"},
      {"RN", banner("RN -> READ RANGE") + "Reading a range.\n"},
      {"CHAIN", banner("RN -> READ RANGE") + "Reading a range.\n"},  // alias of an alias
      {"NOSUCH", "No help on NOSUCH (*).\n"},
      {"READ X", "No help on READ (X).\n"},
      {"LOOP1", "No help on LOOP1 (*).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(help_text(c.arg, gb_), c.expected);
  }
  // A loop of aliases is answered like an unknown topic; only the trace line tells the two apart.
  EXPECT_NE(home_.read("trace/syslog.vel").find("cyclic link"), std::string::npos);
}

TEST_F(Help, IndexListing) {
  // A name is padded to 19 characters. Four of them with three blanks between fill 79 columns, and
  // the line end takes the place of the fourth blank.
  auto cell = [](const char* name) {
    std::string c = name;
    c.resize(19, ' ');
    return c;
  };
  // Ten names, aliases included, give rows of four, four and two. The unfinished last row keeps
  // the blank after its last name.
  const std::string all = "Topics:\n" + cell("HELP") + " " + cell("READ") + " " +
                          cell("READ.RANGE") + " " + cell("REPLY") + "\n" + cell("R") + " " +
                          cell("RN") + " " + cell("?") + " " + cell("LOOP1") + "\n" +
                          cell("LOOP2") + " " + cell("CHAIN") + " \n";
  for (const char* arg : {"I", "IN", "index"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(help_text(arg, gb_), all);
  }
  // The word after INDEX filters by prefix: R leaves five names, so RN stands alone in the second
  // row.
  EXPECT_EQ(help_text("INDEX R", gb_), "Topics:\n" + cell("READ") + " " + cell("READ.RANGE") +
                                           " " + cell("REPLY") + " " + cell("R") + "\n" +
                                           cell("RN") + " \n");
}

TEST_F(Help, AllShowsEveryTopicSkipsAliasesAndStopsOnBreak) {
  EXPECT_EQ(help_text("ALL", gb_), banner("HELP") + "How to get help.\n" + banner("READ") +
                                       "Reading mails.\n" + banner("READ RANGE") +
                                       "Reading a range.\n" + banner("REPLY") +
                                       "Answering a mail.\n");
  // The receiver is called once for the whole banner and once for the text line. It returns true
  // after the first piece and false after the second, which it has already stored, so exactly one
  // topic is seen and READ must not follow.
  int pieces = 0;
  std::string seen;
  dohelp("ALL", gb_, [&](std::string_view t) {
    seen.append(t);
    return ++pieces < 2;  // the user breaks after the first banner and line
  });
  EXPECT_EQ(seen, banner("HELP") + "How to get help.\n");
}

TEST_F(Help, EditedHelpFileRebuildsTheIndex) {
  // The first question creates helpidx.gb from the old file; without it there would be no outdated
  // index to detect.
  EXPECT_EQ(help_text("REPLY", gb_), banner("REPLY") + "Answering a mail.\n");
  std::string idx = home_.read("msg/helpidx.gb");
  EXPECT_NE(idx.find("\r\nREPLY "), std::string::npos);

  // REPLY now stands at another position, so an index kept from the old file would lead to the
  // wrong place.
  home_.write("msg/help.gb",
              "\\\\NEWS\r\nA new first topic moves every position.\r\n\\\\REPLY\r\nNew text.\r\n");
  // Make sure the modification time differs even within one second.
  auto when = std::filesystem::last_write_time(home_.dir() + "/msg/help.gb");
  std::filesystem::last_write_time(home_.dir() + "/msg/help.gb", when + std::chrono::seconds(5));
  EXPECT_EQ(help_text("REPLY", gb_), banner("REPLY") + "New text.\n");
  // The count belongs to the new file with NEWS and REPLY; the old one had ten entries, so this
  // line can only come from the rebuild.
  EXPECT_NE(home_.read("trace/syslog.vel").find("2 subjects in msg/help.gb"), std::string::npos);
}

TEST_F(Help, FallsBackToGbThenDlThenSaysThereIsNone) {
  // The FF messages exist but there is no help.ff, so the language is known and its help has to
  // come from another one.
  home_.write("msg/messages.ff", help_messages("Francais (FF)"));
  msg_dealloc_at(true, ticks());
  int ff = langindex("FF");
  EXPECT_EQ(help_text("HELP", ff), banner("HELP") + "How to get help.\n");

  // Renaming keeps the text and takes help.gb away, which forces the second step of the fallback.
  // The answer stays the same.
  std::filesystem::rename(home_.dir() + "/msg/help.gb", home_.dir() + "/msg/help.dl");
  EXPECT_EQ(help_text("HELP", ff), banner("HELP") + "How to get help.\n");

  std::filesystem::remove(home_.dir() + "/msg/help.dl");
  // With no help file left the answer is message 112, and the trace records it as well.
  EXPECT_EQ(help_text("HELP", ff), "no help files\n");
  EXPECT_NE(home_.read("trace/syslog.vel").find("dohelp: no help files"), std::string::npos);
}

TEST_F(Help, LongLinesArePrintedWhole) {
  // With pieces of 79 bytes this line needs three reads (79, 79 and the rest). They must come out
  // joined, without a line end between them, and the output must still stop at NEXT.
  std::string longline(200, 'x');
  home_.write("msg/help.gb", "\\\\LONG\r\n" + longline + "\r\n\\\\NEXT\r\nnext\r\n");
  EXPECT_EQ(help_text("LONG", gb_), banner("LONG") + longline + "\n");
}


// Every user and sysop command word must find its own topic in the shipped help files.
class ShippedHelp : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedHelp, EveryCommandHasATopic) {
  static const char* const kCommands[] = {
      // user commands, in table order
      "ALTER", "DIR", "LIST", "SEND", "SA", "SB", "SP", "READ", "TALK", "WRITE", "WALL",
      "ERASE", "FORWARD", "TRANSFER", "REPLY", "HELP", "?", "HEADER", "KOPF", "CHECK", "CD",
      "QUIT", "CT", "QT", "BYE", "MSG", "MYBBS", "NEXT", "NH", "USERS", "TIME", "DATE",
      "AKTUELL", "PATH", "CONVERS", "CHAT", "UNERASE", "SETLIFETIME", "LT", "STATUS", "LOG",
      "INFO", "VERSION", "BIDLIST", "PS", "SEMAPHORES", "MEM", "PW", "SYSOP", "PRIV",
      "WHOAMI", "QUOTA", "PURGE", "PARAMETER", "FIND", "#OK#", "BIN-RX", "BIN-TX",
      "(BIN-RX):", "(BIN-TX):", "(YAPP-RX):", "(YAPP-TX):", "(DIDADIT-RX):", "(DIDADIT-TX):",
      "<GP>:", "(WPP)", "CRONTAB", "CONVAT", "REJECT", "CONVERT", "NAME", "EXIT", "F>",
      "FINGER", "SLOG", "SWAPLOG", "ERLOG", "UNKNOWN", "SLEEP", "SF", "MAN", "COMMENT",
      "FOLLOWUP", "LOGOUT", "PWLOG", "CP", "SFHOLD", "FWDCHECK", "RLOG", "CHECKCOUNT",
      "RUNUTILS", "TELL", "PING", "UNREAD", "IMPDEL", "CMDLIST", "WLOG",
      // sysop commands, in table order
      "CONNECT", "LOGIN", "CALL", "OSHELL", "TNC", "W2", "UWIN", "TWIN", "RTEXT", "CAT",
      "RPRG", "WTEXT", "WPRG", "RBIN", "WBIN", "SLR", "CLOG", "REORG", "LIFETIME", "MKBOARD",
      "RMBOARD", "MVBOARD", "SHUTDOWN", "NEW", "KILL", "TEST", "IMPORT", "DISABLE", "ENABLE",
      "SETUSER", "BEACON", "GREP", "TGREP", "TAIL", "BEGIN", "BATCH", "EXPORT", "PWGEN",
      "POSTFWD", "MONITOR", "NOTE", "MACRO", "CFGFLEX", "ORM", "OMV", "OCP", "OMD", "APPEND",
      "HOLD", "SETPW", "YMBTEST", "SCMDLIST"};
  text_home home;
  for (const char* f : {"messages.gb", "messages.dl", "help.gb", "help.dl"}) home.copy_shipped(f);
  msg_dealloc_at(true, ticks());
  int lang = langindex(GetParam());
  // Makes sure the wanted language was really loaded; otherwise the loop could check one
  // language's help under the name of the other.
  ASSERT_EQ(msg_language_code(lang), GetParam());
  for (const char* cmd : kCommands) {
    SCOPED_TRACE(cmd);
    std::string text = help_text(cmd, lang);
    // Finds the title line of the banner. The search text is four characters long, hence the + 4
    // below. Comparing only the start of the title lets an alias pass, as in "? -> HELP", while a
    // word that fell on some other topic fails.
    size_t banner = text.find("\n:: ");
    ASSERT_NE(banner, std::string::npos) << text;
    EXPECT_EQ(text.compare(banner + 4, std::strlen(cmd), cmd), 0) << text.substr(0, 80);
    // For a title of four letters the rest of the banner takes 23 characters from this position,
    // so more than 40 means at least 18 characters of text.
    EXPECT_GT(text.size(), banner + 40) << "topic without text";
  }
  std::string sub = help_text("ALTER PW", lang);
  EXPECT_NE(sub.find(":: ALTER PW ::"), std::string::npos) << sub;
}

// The viewer prints the file's lines as they are: a line must fit the screen and the 79-byte
// pieces it is read in, and an entry's text must stay in its column. A line that a careless
// wrap pushed out shows as a lone word or at another indentation in the middle of a sentence.
TEST_P(ShippedHelp, LinesFitAndEntriesKeepTheirColumn) {
  std::string code = GetParam();
  // The file name ends in the lower-case code. The cast is needed because tolower is undefined for
  // negative char values.
  for (auto& c : code) c = char(tolower(static_cast<unsigned char>(c)));
  // Binary mode keeps the CR of each line, which the loop below insists on and then removes.
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/data/msg/help." + code, std::ios::binary);
  ASSERT_TRUE(in);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    ASSERT_TRUE(!l.empty() && l.back() == '\r') << "no CR LF: " << l;
    l.pop_back();
    lines.push_back(l);
  }
  // Gives npos for a line of blanks only. Such a line then fails the lone word check, since no
  // blank can be found from there on.
  auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
  size_t column = std::string::npos;  // where the text of the current entry starts
  size_t hang = std::string::npos;    // the indentation of its first continuation line
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + l);
    EXPECT_LE(l.size(), 78u);
    // An empty line or a topic line closes the entry, so the next indented line is not measured
    // against the former one.
    if (l.empty() || l.rfind("\\\\", 0) == 0) {
      column = hang = std::string::npos;
      continue;
    }
    if (l[0] != ' ') {
      // "WORDS  text": the text column follows the first gap of two blanks.
      size_t gap = l.find("  ");
      // In "READ  text" the gap is at 4 and the text two further on, giving column 6. A gap at 50
      // or later does not count as the start of an entry.
      column = gap != std::string::npos && gap < 50 ? indent(l.substr(gap)) + gap
                                                    : std::string::npos;
      hang = std::string::npos;
      continue;
    }
    EXPECT_NE(l.find(' ', indent(l)), std::string::npos) << "a lone word";
    // Without an open entry an indented line is free to choose its column; only its length and the
    // lone word are checked.
    if (column == std::string::npos) continue;
    // The first continuation line sets the indentation, and the following ones must repeat it
    // until the entry ends.
    if (hang == std::string::npos) hang = indent(l);
    EXPECT_EQ(indent(l), hang) << "continuation out of its column";
    EXPECT_GE(hang, 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedHelp, ::testing::Values("GB", "DL"));

}  // namespace
}  // namespace velmora
