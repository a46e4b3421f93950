// Keyword-list lookups and the substring search.
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first character of the list is its separator, and entries count from 1, with 0 for no match.
// A separator at the end leaves an empty last entry, so "" is found as number 5 in ",y,yes,n,no,"
// but not at all in ",a,b". A word may itself contain the separator: "y,yes" matches from entry 1
// on.
TEST(Keywords, LookupsNumberEntries) {
  struct Case {
    const char *word, *list;
    int exact, anyCase;
  } cases[] = {
      {"yes", ",y,yes,n,no,", 2, 2},
      {"y", ",y,yes,n,no,", 1, 1},
      {"no", ",y,yes,n,no,", 4, 4},
      {"-v", ",install,-v", 2, 2},
      {"install", ",install,-v", 1, 1},
      {"Y", ",y,yes,n,no,", 0, 1},
      {"YES", ",y,yes,n,no,", 0, 2},
      {"", ",y,yes,n,no,", 5, 5},
      {"", ",a,,b", 2, 2},
      {"", ",a,b", 0, 0},
      {"y,yes", ",y,yes,n,no,", 1, 1},
      {"ye", ",y,yes,n,no,", 0, 0},
      {"yess", ",y,yes,n,no,", 0, 0},
      {"s", ",dir,dirto,t,c,m,#,v,s,newdir,checkps", 8, 8},
      {"checkps", ",dir,dirto,t,c,m,#,v,s,newdir,checkps", 10, 10},
      {"check", ",dir,dirto,t,c,m,#,v,s,newdir,checkps", 0, 0},
      {"..", ";.;..;", 2, 2},
      {".", ";.;..;", 1, 1},
      {"x", "", 0, 0},
      {"", "", 0, 0},
      {"a", ",", 0, 0},
      {"", ",", 1, 1},
      {"b", ",,b,c", 2, 2},    // an entry right after an empty one
      {"a", ",a,b,a,", 1, 1},  // the first of equal entries
      {"A", ",b,a,A,", 3, 2},  // any case: the first that matches
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " in " + c.list);
    EXPECT_EQ(FindToken(c.word, c.list), c.exact);
    EXPECT_EQ(FindTokenC(c.word, c.list), c.anyCase);
  }
  // Null arguments stay out of the table because its trace message builds a std::string from the
  // word.
  EXPECT_EQ(FindToken(nullptr, ",a,"), 0);
  EXPECT_EQ(FindToken("a", nullptr), 0);
  EXPECT_EQ(FindTokenC(nullptr, ",a,"), 0);
  EXPECT_EQ(FindTokenC("a", nullptr), 0);
}

TEST(Keywords, LongWordsMatchWhole) {
  std::string word(600, 'w');
  std::string list = ",a," + word + ",b";
  EXPECT_EQ(FindToken(word.c_str(), list.c_str()), 2);
  EXPECT_EQ(FindTokenC(word.c_str(), list.c_str()), 2);
  // A word that shares a long prefix with an entry is no match.
  std::string longer = word + "x";
  EXPECT_EQ(FindToken(longer.c_str(), list.c_str()), 0);
  EXPECT_EQ(FindTokenC(longer.c_str(), list.c_str()), 0);
  std::string lastEntry = ",a," + word;
  EXPECT_EQ(FindToken(word.c_str(), lastEntry.c_str()), 2);
  // The opposite case: a word that is only the first 509 characters of the 600-character entry
  // must not match either.
  EXPECT_EQ(FindToken(word.substr(0, 509).c_str(), lastEntry.c_str()), 0);
}

// Unlike the standard strstr, which returns the text itself for an empty pattern, StrStr gives
// null.
TEST(StrStr, FindsFirstOccurrenceAndNeverTheEmptyPattern) {
  const char *text = "abcabc";
  struct Case {
    const char *text, *pattern;
    long at;  // -1: null
  } cases[] = {
      {text, "bc", 1}, {text, "abc", 0}, {text, "cab", 2}, {text, "x", -1},
      {text, "", -1},  {"", "a", -1},    {"", "", -1},     {text, "abcabcd", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    char *got = StrStr(c.text, c.pattern);
    // Comparing offsets instead of strings proves that the pointer leads into the caller's text,
    // at the first of the two occurrences of "bc".
    EXPECT_EQ(got ? got - c.text : -1, c.at);
  }
  EXPECT_EQ(StrStr(nullptr, "a"), nullptr);
  EXPECT_EQ(StrStr("a", nullptr), nullptr);
}

}  // namespace
