// Text in the locale's characters: display columns, and entry formats with letters beyond
// ASCII.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "TextMenu/TextMenu.h"
#include "TextMenu/menu_int.h"
#include "menu_test_util.h"

namespace {

using opzz::test::CatalogueText;
using opzz::test::FormatText;
using opzz::test::RunInChild;

// Sets the character locale for one test at a time. The setting belongs to the whole process, so
// TearDown puts "C" back, and a machine without C.UTF-8 fails in SetUp before the test body runs.
class Utf8Text : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { opzz::test::UseCatalogue(); }
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(Utf8Text, ColumnsCountCharactersNotBytes) {
  struct {
    const char *text;
    int columns, cutTo;
    const char *cut, *fitted;  // cut to cutTo columns; fitted to 6 columns
  } cases[] = {
      {"Options", 7, 1, "O", "Option"},
      {"S\u00e9lection", 9, 2, "S\u00e9", "S\u00e9lect"},
      {"\u00e9t\u00e9", 3, 2, "\u00e9t", "\u00e9t\u00e9   "},
      {"\u65e5\u672c", 4, 3, "\u65e5", "\u65e5\u672c  "},  // double width: never half of one
      {"e\u0301t\u00e9", 3, 1, "e\u0301", "e\u0301t\u00e9   "},  // a combining mark: no column
      {"\xff" "ab", 3, 1, "\xff", "\xff" "ab   "},  // a byte of no character: one column
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textColumns(c.text), c.columns);
    // bytesInColumns answers in bytes, ready for use as a length: two columns of "Sélection" are
    // three bytes, and a double-width character that would end in column 4 is left out of a cut at
    // 3.
    EXPECT_EQ(std::string(c.text, bytesInColumns(c.text, c.cutTo)), c.cut);
    EXPECT_EQ(fitColumns(c.text, 6), c.fitted);
  }
  std::setlocale(LC_CTYPE, "C");
  // The accented letter is two bytes in UTF-8, so nine characters measure ten here.
  EXPECT_EQ(textColumns("S\u00e9lection"), 10);  // bytes, where the locale has no UTF-8
}

TEST_F(Utf8Text, EntryFormatsTakeTheLocaleLetters) {
  // The limits in a format count characters, and the code tells the failures apart: 2 for the
  // length, 3 for a character the format does not take.
  struct Case {
    const char *format, *entry;
    int code;
    std::string message;
  } cases[] = {
      {"p(0,60)", "Imprimante de l'\u00e9tage", 0, ""},
      {"A(1,14)+-+_", "caf\u00e9_2", 0, ""},
      {"a(1,4)", "\u00e9t\u00e9s", 0, ""},  // four characters, six bytes
      {"a(1,3)", "\u00e9t\u00e9s", 2, FormatText(30, 42, 1, 3)},
      {"a(1,9)", "\u00e9t\u00e92", 3, "Invalid character '2'\nThis text may contain \"abc..zABC..Z\""},
      {"A(1,9)", "a\u20acb", 3,
       "Invalid character '\u20ac'\nThis text may contain \"abc..zABC..Z012..9\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " <- " + c.entry);
    auto r = RunInChild("\n", [&] {
      std::setlocale(LC_CTYPE, "C.UTF-8");
      return ValidateEntry(c.entry, c.format);
    });
    EXPECT_EQ(r.status, c.code);
    // The wait for Return follows a message, so only its start is compared; an accepted entry must
    // print nothing at all.
    if (c.message.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_EQ(r.out.substr(0, c.message.size()), c.message) << r.out;
  }
}

TEST_F(Utf8Text, ARefusedNameCharacterIsShownWhole) {
  auto r = RunInChild("\n", [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return TestName("caf\u00e9");
  });
  // Zero is the refusal here, unlike ValidateEntry, where zero accepts.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n'\u00e9' is not a valid name character. \nOnly alphanumeric character, '-', "
                   "and '_' are valid: \n" + CatalogueText(25, 1000));
}

}  // namespace
