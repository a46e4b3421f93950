// String helpers: counted and escape-aware searches, list sorting, copies, units, cleaning.
#include "utils/utils.h"

#include "MemMgr/MemMgr.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include "support/support.h"

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Turns a search result into an index, so that the tables can hold plain numbers. A null result
// becomes -1, which no match inside the text can give.
long offsetOf(const char *base, const char *found) { return found ? found - base : -1; }

using opzz::test::PoolInUse;

// Escapes matter to StrChr but not to StrNChr. In the text a\,b,c the comma at 2 is escaped, so
// StrChr finds the one at 4; in a\.b. StrNChr counts the escaped dot at 2 as the first and gives 4
// for the second. StrNStr counts overlapping matches: "aa" starts at 0, 1 and 2 in "aaaa", so the
// third is at 2 and there is no fourth.
TEST(StringSearch, CountedAndEscapedSearches) {
  struct Case {
    const char *what, *text;
    long at;
    // Each row brings its own call with the needle and count fixed. The lambdas convert to this
    // plain pointer only because they capture nothing.
    char *(*find)(const char *);
  } cases[] = {
      {"StrChr skips escaped", "a\\,b,c", 4, [](const char *t) { return StrChr(t, ','); }},
      {"StrChr plain", "abc", 1, [](const char *t) { return StrChr(t, 'b'); }},
      {"StrChr never a backslash", "a\\b", -1, [](const char *t) { return StrChr(t, '\\'); }},
      {"StrChr never NUL", "ab", -1, [](const char *t) { return StrChr(t, 0); }},
      {"StrChr trailing backslash", "ab\\", -1, [](const char *t) { return StrChr(t, 'x'); }},
      {"StrChr escaped backslash", "\\\\,", 2, [](const char *t) { return StrChr(t, ','); }},
      {"StrNChr second", "a.b.c", 3, [](const char *t) { return StrNChr(t, '.', 2); }},
      {"StrNChr too few", "a.b.c", -1, [](const char *t) { return StrNChr(t, '.', 3); }},
      {"StrNChr zero", "a.b.c", -1, [](const char *t) { return StrNChr(t, '.', 0); }},
      {"StrNChr counts escaped too", "a\\.b.", 4, [](const char *t) { return StrNChr(t, '.', 2); }},
      {"StrNStr overlapping", "aaaa", 2, [](const char *t) { return StrNStr(t, "aa", 3); }},
      {"StrNStr too few", "aaaa", -1, [](const char *t) { return StrNStr(t, "aa", 4); }},
      {"StrNStr first", "xabyab", 1, [](const char *t) { return StrNStr(t, "ab", 1); }},
      {"StrNStr empty text", "", -1, [](const char *t) { return StrNStr(t, "a", 1); }},
      {"StrNStr empty pattern stays inside", "ab", -1, [](const char *t) { return StrNStr(t, "", 5); }},
      {"StrCaseStr", "Hello", 2, [](const char *t) { return StrCaseStr(t, "LL"); }},
      {"StrCaseStr none", "Hello", -1, [](const char *t) { return StrCaseStr(t, "lo!"); }},
      {"StrCaseStr empty pattern", "Hello", -1, [](const char *t) { return StrCaseStr(t, ""); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(offsetOf(c.text, c.find(c.text)), c.at);
  }
  // A null text or pattern is valid input and means not found; StrLen takes null as length 0.
  EXPECT_EQ(StrChr(nullptr, 'a'), nullptr);
  EXPECT_EQ(StrNChr(nullptr, 'a', 1), nullptr);
  EXPECT_EQ(StrNStr(nullptr, "a", 1), nullptr);
  EXPECT_EQ(StrNStr("a", nullptr, 1), nullptr);
  EXPECT_EQ(StrCaseStr(nullptr, "a"), nullptr);
  EXPECT_EQ(StrCaseStr("a", nullptr), nullptr);
  EXPECT_EQ(StrLen("abc"), 3);
  EXPECT_EQ(StrLen(""), 0);
  EXPECT_EQ(StrLen(nullptr), 0);
}

// Empty entries sort to the front and an escaped delimiter stays part of its entry. The order is
// not that of a dictionary: in "ab,abc,a" the final "a" stays behind the longer entries it begins.
TEST(SortTokens, SortsEntriesInPlaceWithinTheList) {
  struct Case {
    const char *list;
    char delim;
    int ignoreCase;
    const char *sorted;
  } cases[] = {
      {"b,a,c", ',', 0, "a,b,c"},
      // A last entry that moves forward gets a delimiter; the list keeps its length.
      {"c,b,a", ',', 0, "a,b,c"},
      {"c,b,a,", ',', 0, "a,b,c,"},
      {"b,A,a", ',', 1, "A,a,b"},
      {"b,A,a", ',', 0, "A,a,b"},
      {"ab,abc,a", ',', 0, "ab,abc,a"},
      {",,z,y", ',', 0, ",,y,z"},
      {"x\\,z,x\\,a", ',', 0, "x\\,a,x\\,z"},
      {"only", ',', 0, "only"},
      {"", ',', 0, ""},
      {",,,", ',', 0, ",,,"},
      {"b;;a", ';', 0, ";a;b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    // Exactly the list's own bytes, so a write past its end shows up under the sanitizer.
    std::size_t len = std::strlen(c.list);
    // This memory is not from the pool, and here "c,b,a" keeps its five characters; the pool test
    // below expects a sixth.
    std::unique_ptr<char[]> exact(new char[len + 1]);
    std::memcpy(exact.get(), c.list, len + 1);
    SortTokens(exact.get(), c.delim, c.ignoreCase);
    EXPECT_STREQ(exact.get(), c.sorted);
  }
  SortTokens(nullptr, ',', 0);
}

// When the last entry moves forward, the entry that becomes last keeps its delimiter: "c,b,a"
// grows to "a,b,c,". In "b,a,c" the last entry stays where it is, so nothing is gained.
TEST(SortTokens, PoolListKeepsTheDelimiterItGains) {
  const std::string full = std::string(29, 'z') + ",a";  // 31 characters: a 32-byte allocation
  struct Case {
    std::string list;
    std::size_t offset;  // where the list starts inside its pool string
    int ignoreCase;
    std::size_t request;  // GetMem size for the string; 0: SaveStr_
    std::string sorted;
  } cases[] = {
      {"c,b,a", 0, 0, 0, "a,b,c,"},
      {"b,A,a", 0, 1, 0, "A,a,b,"},
      {"b,a,c", 0, 0, 0, "a,b,c"},
      {"ab,abc,a", 0, 0, 0, "ab,abc,a"},
      {"key=c,b,a", 4, 0, 0, "key=a,b,c,"},
      {full, 0, 0, 0, "a," + std::string(29, 'z') + ","},
      // No byte past the NUL in this allocation: the list keeps its length.
      {full, 0, 0, 31, "a," + std::string(29, 'z')},
  };
  // Taken before the first row, so that the comparison after the loop shows a block that a sort
  // left behind in the pool.
  const std::size_t inUse = PoolInUse();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list + (c.request ? " (full allocation)" : ""));
    char *s = c.request ? static_cast<char *>(GetMem(c.request)) : SaveStr_(c.list.c_str());
    ASSERT_NE(s, nullptr);
    if (c.request) std::memcpy(s, c.list.c_str(), c.list.size() + 1);
    // Sorting may start inside the string: with offset 4, "key=c,b,a" keeps its "key=". The check
    // reads from s to cover that prefix, and PutMem needs s itself, not the moved pointer.
    SortTokens(s + c.offset, ',', c.ignoreCase);
    EXPECT_EQ(std::string(s), c.sorted);
    PutMem(s);
  }
  EXPECT_EQ(PoolInUse(), inUse);
}

TEST(SetVarContent, CopiesForwardOrReversed) {
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[4] = {};
  SetVarContent(dst, src, 4, 0);
  EXPECT_EQ(std::memcmp(dst, src, 4), 0);
  SetVarContent(dst, src, 4, 1);
  const unsigned char rev[4] = {4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(dst, rev, 4), 0);
  // In place: a byte-order swap of the buffer itself.
  SetVarContent(dst, dst, 4, 1);
  // The reversed copy left 4,3,2,1 in dst, so the swap brings back 1,2,3,4. Overwriting bytes
  // before they are read would give 1,2,2,1.
  EXPECT_EQ(std::memcmp(dst, src, 4), 0);
  // The reverse flag gives the zero length its meaning: if bytes were copied after all, dst would
  // no longer equal src.
  SetVarContent(dst, src, 0, 1);
  EXPECT_EQ(std::memcmp(dst, src, 4), 0);
}

// One of unit 0 is 72 of unit 2 or 2.54 of unit 1, so 72 from 2 to 1 is 72 / 72 * 2.54 = 2.54.
// With a code such as 3 or 9 on either side the value passes unchanged.
TEST(CvtFloatFormat, ConvertsBetweenUnits) {
  struct Case {
    double value;
    int from, to;
    float want;
  } cases[] = {
      {1, 0, 2, 72.0f},   {2.54, 1, 0, 1.0f},   {5, 3, 0, 5.0f},    {1, 0, 1, 2.54f},
      {72, 2, 0, 1.0f},   {72, 2, 1, 2.54f},    {2.54, 1, 2, 72.0f}, {7, 1, 1, 7.0f},
      {-1, 0, 2, -72.0f}, {3, 2, 9, 3.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.from) + "->" + std::to_string(c.to));
    // Compares within a few float steps, since 2.54 has no exact binary form.
    EXPECT_FLOAT_EQ(CvtFloatFormat(c.value, c.from, c.to), c.want);
  }
}

// Doubled backslashes go too, leaving none. With flag 1 StripNonPrint keeps carriage return and
// newline, but still drops the tab.
TEST(Cleaning, BackslashesAndNonPrintables) {
  struct Case {
    const char *text, *noBackslash, *printable, *printableLines;
  } cases[] = {
      {"a\\b\\\\c", "abc", "a\\b\\\\c", "a\\b\\\\c"},
      {"tab\there\r\n", "tab\there\r\n", "tabhere", "tabhere\r\n"},
      {"\x01x\x7f\xc3\xa9y", "\x01x\x7f\xc3\xa9y", "xy", "xy"},
      {"", "", "", ""},
  };
  // What counts as printable depends on the locale; in "C" the bytes C3 and A9 do not, as the
  // third row expects.
  std::setlocale(LC_CTYPE, "C");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each call gets its own writable copy, so that no result feeds the next.
    std::string a(c.text), b(c.text), d(c.text);
    EXPECT_STREQ(StripAllBackslashes(a.data()), c.noBackslash);
    EXPECT_STREQ(StripNonPrint(b.data(), 0), c.printable);
    EXPECT_STREQ(StripNonPrint(d.data(), 1), c.printableLines);
  }
  EXPECT_EQ(StripAllBackslashes(nullptr), nullptr);
  EXPECT_EQ(StripNonPrint(nullptr, 1), nullptr);
}

// Entries count from 1, and 0 means not found. A leading delimiter opens no entry, so "a" is
// number 1 in ",a,b", but a trailing one does: the empty word is number 3 in "a,b,". An empty list
// holds one empty entry.
TEST(FindTokenWithDelim, NumbersWholeEntries) {
  struct Case {
    const char *list, *word;
    char delim;
    int want;
  } cases[] = {
      {"a,b,c", "c", ',', 3}, {",a,b", "a", ',', 1}, {"a,b,", "", ',', 3}, {"a,,b", "", ',', 2},
      {"ab,a", "a", ',', 2},  {"a,b", "x", ',', 0},  {"a,b", "", ',', 0},  {"", "", ',', 1},
      {"x;y", "y", ';', 2},   {"A,a", "a", ',', 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.word);
    EXPECT_EQ(FindTokenWithDelim(c.list, c.word, c.delim), c.want);
  }
  EXPECT_EQ(FindTokenWithDelim(nullptr, "a", ','), 0);
  EXPECT_EQ(FindTokenWithDelim("a", nullptr, ','), 0);
}

}  // namespace

namespace {

// Texts for the terminal show their control characters in the locale's notation.
TEST(ShowControls, ControlCharactersAreShownTabAndNewlineKept) {
  // Caret notation flips bit 0x40: 0x1B shows as ^[ (0x5B) and 0x7F as ^? (0x3F). In UTF-8 the
  // pair C2 9B is the one character U+009B, shown by its number.
  const struct {
    const char *locale;
    // One text holds a NUL, so it is built with its length, 16; a plain C string would end after
    // "nul".
    std::string text, shown;
  } cases[] = {
      {"C", "a\tb\nc", "a\tb\nc"},
      {"C", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
      {"C", std::string("nul\0bell\x07" "cr\r" "del\x7f", 16), "nul^@bell^Gcr^Mdel^?"},
      {"C", "caf\xc3\xa9 \xc2\x9b", "caf\xc3\xa9 \xc2\x9b"},  // no C1 in ASCII
      {"C.UTF-8", "caf\xc3\xa9 \xc2\x9b" "1m \xc2\x85", "caf\xc3\xa9 <U+009B>1m <U+0085>"},
      {"C.UTF-8", "\xe2\x82\xac", "\xe2\x82\xac"},  // a continuation byte 0x82 is no control
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.shown);
    // Stops the test if the locale is not there, as the row would otherwise run under the previous
    // one.
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
    EXPECT_EQ(ShowControls(c.text), c.shown);
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace

namespace {

// In an ISO 8859 locale the C1 controls are single bytes.
TEST(ShowControls, C1BytesInAnIso8859Locale) {
  std::string why;
  const std::string locales = opzz::test::TestLocales(&why);
  ASSERT_FALSE(locales.empty()) << why;
  // Must come before setlocale, which looks in LOCPATH for the locale's files.
  setenv("LOCPATH", locales.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1"), nullptr);
  // E9 is a letter in this set and stays, while 9B is a control by itself and shows as its byte
  // value, not as U+009B.
  EXPECT_EQ(ShowControls("caf\xe9 \x9b" "1m\x1b"), "caf\xe9 <9B>1m^[");
  std::setlocale(LC_CTYPE, "C");
  // The environment belongs to the whole process, so later tests would otherwise search this
  // directory too.
  unsetenv("LOCPATH");
}

}  // namespace
