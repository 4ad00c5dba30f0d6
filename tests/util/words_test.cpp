// Word readers and in-place text helpers.
#include "util/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Checks the word readers, which copy a word out and return where the next one starts, and the
// helpers that change a text in place. The tables pair an input with the word and the remainder
// expected. Functions that write into their argument get a writable copy or a char array, and the
// tests then look at the changed text as well as the result.
struct GetwordCase {
  const char* text;
  size_t max;
  const char* word;
  const char* rest;
};

TEST(Getword, Cases) {
  const GetwordCase cases[] = {
      {"  DL1ABC @ QX0BOX", 39, "DL1ABC", "@ QX0BOX"},
      {"DL1ABC@QX0BOX", 39, "DL1ABC", "@QX0BOX"},  // '@' is never consumed
      {"@QX0BOX", 39, "", "@QX0BOX"},
      {"\"two words\" next", 39, "two words", "next"},
      {"\"unterminated", 39, "unterminated", ""},
      {"\"", 39, "", ""},
      {"\"ab\rcd\" x", 39, "ab", "x"},      // a control character ends the copy
      {"abcdefgh rest", 3, "abc", "rest"},  // the rest of the word is skipped
      {"\"abcdefgh\" rest", 3, "abc", "rest"},
      {"ab\r\n", 39, "ab", ""},
      {"", 39, "", ""},
      {"   ", 39, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // Exactly max characters and the 0 fit, and the 'x' filling means a missing 0 cannot go
    // unnoticed as an empty string.
    std::vector<char> out(c.max + 1, 'x');
    const char* rest = getword(text.c_str(), out.data(), c.max);
    EXPECT_STREQ(out.data(), c.word);
    EXPECT_STREQ(rest, c.rest);
    // The returned pointer may reach the terminator but not pass it.
    EXPECT_LE(rest, text.c_str() + text.size());
  }
}

TEST(Getword, UnterminatedQuoteStopsAtTheEnd) {
  // The text is followed by more bytes in memory; the reader must not walk into them.
  const char memory[] = "\"abc\0\" tail";
  char out[40];
  const char* rest = getword(memory, out, 39);
  // Offset 4 is the 0 right after the opening quote and the three letters.
  EXPECT_EQ(rest, memory + 4);
  EXPECT_STREQ(out, "abc");
}

TEST(GetwordPlain, CopiesAboveSpace) {
  char out[10];
  const char* rest = getword_plain("ab@c,d  next", out, 9);
  EXPECT_STREQ(out, "ab@c,d");
  EXPECT_STREQ(rest, "next");
  rest = getword_plain("abcdef x", out, 3);
  EXPECT_STREQ(out, "abc");
  // Unlike getword, the plain reader does not skip the rest of a word that is too long, so a
  // caller can go on reading it.
  EXPECT_STREQ(rest, "def x");
}

TEST(Skip, EndsWordsAtBlanksOrCommas) {
  struct Case {
    const char* text;
    const char* word;  // what the text holds up to its new terminator, after leading blanks
    const char* rest;
  };
  // A comma inside a word ends it only when no blank follows later: "ab,cd" splits into two words,
  // but "ab,cd ef" keeps "ab,cd" whole. A run of blanks and commas counts as one separator.
  const Case cases[] = {
      {"  ab, cd", "ab", "cd"},
      {"ab,cd", "ab", "cd"},
      {"ab cd", "ab", "cd"},
      {"ab,cd ef", "ab,cd", "ef"},
      {"ab  ,, cd", "ab", "cd"},
      {"abc", "abc", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char* rest = skip(text.data());
    const char* word = text.c_str();
    while (*word == ' ' || *word == ',') word++;
    EXPECT_STREQ(word, c.word);
    EXPECT_STREQ(rest, c.rest);
  }
}

TEST(TextHelpers, TrimCutReplace) {
  char a[] = "line \t\r\n";
  rtrim(a);
  EXPECT_STREQ(a, "line");
  char b[] = "one\r\ntwo";
  cutlineend(b);
  EXPECT_STREQ(b, "one");
  char c[] = "a.b.c";
  cutat(c, '.', 0);
  EXPECT_STREQ(c, "a");
  char d[] = "a\\b\\c";
  slashes(d);
  EXPECT_STREQ(d, "a/b/c");
  char e[] = "a.b.c";
  replaceall(e, '.', '-');
  EXPECT_STREQ(e, "a-b-c");
  // The result is a count, here of blank, comma, carriage return and blank.
  EXPECT_EQ(skipblanks(" ,\r x"), 4u);
}

TEST(TextHelpers, NextNumber) {
  const char* p = "read 12, 7 x";
  // nextnumber moves p past the number it returns, so repeated calls walk through the text. With
  // no number left it returns -1 and leaves p on the terminator.
  EXPECT_EQ(nextnumber(p), 12);
  EXPECT_EQ(nextnumber(p), 7);
  EXPECT_EQ(nextnumber(p), -1);
  EXPECT_EQ(*p, 0);
}

TEST(TextHelpers, Stristr) {
  EXPECT_EQ(stristrpos("Hello World", "WORLD"), 6);
  EXPECT_EQ(stristrpos("Hello", "xyz"), -1);
  // An empty search text is found at the start.
  EXPECT_EQ(stristrpos("abc", ""), 0);
  EXPECT_EQ(stristrpos("ab", "abc"), -1);
  char t[] = "R:240101";
  EXPECT_EQ(stristr(t, "r:"), t);
}

TEST(TextHelpers, SplitWords) {
  char text[] = "one two,,three\r\nfour";
  // Starts are offsets held in one byte, so they can only address the first 256 characters.
  uint8_t starts[kMaxWords];
  // The line end stops the split, so "four" is not counted, and the two commas make no empty word.
  ASSERT_EQ(splitwords(text, starts), 3);
  EXPECT_STREQ(text + starts[0], "one");
  EXPECT_STREQ(text + starts[1], "two");
  EXPECT_STREQ(text + starts[2], "three");
  std::string many;
  for (int i = 0; i < 50; i++) many += "w ";
  // Fifty words meet an array of kMaxWords entries; the split must stop there instead of writing
  // past it.
  EXPECT_EQ(splitwords(many.data(), starts), kMaxWords);
}

TEST(TextHelpers, TakeQuoted) {
  char text[] = "title \"Hello There\" x";
  char out[20];
  ASSERT_NE(takequoted(text, out, 19), nullptr);
  EXPECT_STREQ(out, "HELLO THERE");
  // The quoted part and both quotes become blanks, so the x keeps its column.
  EXPECT_STREQ(text, "title               x");
  char none[] = "no \"quote";
  // Without a closing quote nothing is taken and the text stays as it was.
  EXPECT_EQ(takequoted(none, out, 19), nullptr);
  EXPECT_STREQ(none, "no \"quote");
}

TEST(TextHelpers, DefaultExt) {
  EXPECT_STREQ(defaultext("README", "TXT"), "readme.txt");
  // An extension already there is kept, and the name comes back in lower case.
  EXPECT_STREQ(defaultext("Info.Vel", "txt"), "info.vel");
}

}  // namespace
}  // namespace velmora
