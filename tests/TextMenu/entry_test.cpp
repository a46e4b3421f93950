// Entry formats: accepted and refused entries, their codes and the messages posted.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TextMenu/TextMenu.h"
#include "menu_test_util.h"
#include "support/support.h"

namespace {

using opzz::test::CatalogueText;
using opzz::test::FormatText;
using opzz::test::RunInChild;

// Every check through RunInChild compares two things: the status, which is the code the validator
// returned, and the text it wrote. The few helpers checked directly return a bound, a character or
// a message pointer instead.
class EntryFormat : public ::testing::Test {
 protected:
  // gtest runs this once, before the first test of the suite, so the tests share one catalogue
  // setting. A test that switches to another language has to switch back before it ends.
  static void SetUpTestSuite() { opzz::test::UseCatalogue(); }

  // The text a failed check shows: its message, then the wait for Return.
  static std::string Posted(const std::string &message) {
    return message + CatalogueText(25, 1001);
  }
};

TEST_F(EntryFormat, CodesAndMessages) {
  // One slash and 255 letters make 256 characters, one above the upper bound of 255. Each
  // character is acceptable, so only the length can refuse it.
  const std::string longName = "/" + std::string(255, 'a');
  // Codes: 0 accepted, 1 bad number, 2 wrong length, 3 refused character, 4 excluded word. Rows
  // with '&' need both parts: "admin" has five letters and passes A(1,8), then !(admin) refuses it
  // with 4. Rows with '|' need one: "42" fails a(1,3) but passes d(1,99).
  struct Case {
    const char *format;
    std::string entry;
    int code;
    std::string message;  // empty: nothing is shown
  } cases[] = {
      {"/A(1,255)+-+_+/", "/tmp/my-file_1", 0, ""},
      {"/A(1,255)+-+_+/", "my-file", 3, ""},  // nothing accepted yet: no message
      {"/A(1,255)+-+_+/", "/tmp/a b", 3, FormatText(25, 1007, ' ', "-_/")},
      {"/A(1,255)+-+_+/", longName, 2, FormatText(30, 42, 1, 255)},
      {"d(1,100)", "42", 0, ""},
      {"d(1,100)", "0", 1, FormatText(25, 1003, 1, 100)},
      {"d(1,100)", "101", 1, FormatText(25, 1003, 1, 100)},
      {"d(1,100)", "-5", 3, "Invalid digit:  -\n"},
      {"d(1,100)", "12 ", 3, "Invalid digit:   \n"},
      {"d(1,100)-5", "50", 3, "Invalid digit:  5\n"},  // an excluded character
      {"d(0,0)", "98765432109876", 0, ""},
      {"x(0,255)", "ff", 0, ""},
      {"x(0,255)", "100", 1, FormatText(25, 1004, 0, 255)},
      {"x(0,255)", "zz", 1, FormatText(25, 1004, 0, 255)},  // no number at all
      {"x(0,255)", "0x1f", 0, ""},                          // read as "%x" reads it
      {"x(0,255)", "0x100", 1, FormatText(25, 1004, 0, 255)},
      {"x(16,255)", "-20", 1, FormatText(25, 1004, 16, 255)},
      {"x(0,255)", "fffffffffffffffffff", 1, FormatText(25, 1004, 0, 255)},
      {"f(0.5,10)", "2.5", 0, ""},
      {"f(0.5,10)", "1.2.3", 1, CatalogueText(25, 1020)},
      {"f(0.5,10)", "20", 1, "This number must be between 0.500000 to 10.000000."},
      {"f(0.5,10)", "2,5", 3, FormatText(25, 1006, ',')},
      {"f(0.1,0.3)", "0.1", 0, ""},  // the bounds themselves are in the range
      {"f(0.1,0.3)", "0.3", 0, ""},
      {"f(0.1,0.3)", "0.31", 1, "This number must be between 0.100000 to 0.300000."},
      {"D(1,1000)", "999", 0, ""},
      {"D(1,1000)", "99.5", 0, ""},
      {"D(1,1000)", "1001", 1, FormatText(25, 1024, 1.0L, 1000.0L)},
      {"D(1,1000)", "1e3", 3,
       "Invalid character 'e'\nThis text may contain \"0123456789.\""},
      {"L(3,3)", "ab", 2, FormatText(30, 44, 3)},
      {"L(2,4)", "abcde", 2, FormatText(30, 42, 2, 4)},
      {"t(2,4)", "abc", 0, ""},
      {"!(root)", "root", 4, FormatText(25, 1009, "root")},
      {"!(root)", "rooter", 0, ""},
      {"t!root)", "root", 4, FormatText(25, 1009, "root")},
      {"A(1,8)&!(admin)", "admin", 4, FormatText(25, 1009, "admin")},
      {"A(1,8)&!(admin)", "user1", 0, ""},
      {"a(1,3)+_", "a_b", 0, ""},
      {"a(1,3)", "a1", 3, FormatText(25, 1008, '1', "")},
      {"p(1,10)", "a b!", 0, ""},
      {"p(1,10)", "tab\there", 3, FormatText(25, 1007, '\t', "")},
      {"d(1,9)|A(1,3)", "7", 0, ""},
      {"d(1,9)|A(1,3)", "abc", 3, "Invalid digit:  a\n"},  // "d" reports whatever follows
      {"a(1,3)|d(1,99)", "ab", 0, ""},
      {"a(1,3)|d(1,99)", "42", 0, ""},
      {"a(1,3)|d(1,99)", "4x", 3, "Invalid digit:  x\n"},
      {"L(5,5)|L(1,2)", "ab", 0, ""},
      {"ab-c", "ab-c", 0, ""},
      {"ab-c", "ab+c", 3, FormatText(25, 1010, '+', '-', "ab")},
      {"#d(1,9)", "#5", 3, "Invalid digit:  #\n"},  // "d" checks the whole entry
      {"", "anything", 0, ""},
  };
  for (const Case &c : cases) {
    // The rows share the same two checks below, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.format) + " <- \"" + c.entry + "\"");
    auto r = RunInChild("\n\n", [&] { return ValidateEntry(c.entry.c_str(), c.format); });
    EXPECT_EQ(r.status, c.code);
    // The wait text is expected only after a message. A refusal without one, such as "my-file"
    // with code 3, must print nothing at all.
    EXPECT_EQ(r.out, c.message.empty() ? "" : Posted(c.message));
  }
}

TEST_F(EntryFormat, NullFormatAndEntry) {
  // The factor 10 keeps the two codes apart in one status: 3 would come from the null format, 30
  // from the null entry. A null entry passes here because L(0,3) allows length zero.
  auto r = RunInChild("", [] { return ValidateEntry("x", nullptr) + 10 * ValidateEntry(nullptr, "L(0,3)"); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(EntryFormat, LengthAndDigitEntries) {
  // -1 is none of the bounds used below, so the first 4 read back must have been written by the
  // call.
  int low = -1;
  // The upper bound is the return value and the lower one goes through the pointer. Parentheses
  // are optional, and a comma or a dash separates the numbers.
  EXPECT_EQ(getMinMax("(4,8)", &low), 8);
  EXPECT_EQ(low, 4);
  EXPECT_EQ(getMinMax("4-8", &low), 8);
  EXPECT_EQ(low, 4);
  // A missing closing parenthesis is tolerated and the order of the bounds is not checked: 12 and
  // 3 come back as written.
  EXPECT_EQ(getMinMax("(12,3", &low), 3);
  EXPECT_EQ(low, 12);

  // Null means the length is accepted. Without a range the entry must have exactly four
  // characters, as the "123" row below shows.
  EXPECT_EQ(ValidateEntryLen("abcd", nullptr), nullptr);
  EXPECT_EQ(ValidateEntryLen("abcdef", "(4,8)"), nullptr);
  // A null entry counts as too short for a minimum of 1. The result is then not null, and the
  // message is found in NlsBuf.
  ASSERT_NE(ValidateEntryLen(nullptr, "(1,2)"), nullptr);
  EXPECT_EQ(std::string(NlsBuf), FormatText(30, 42, 1, 2));
  EXPECT_EQ(ValidateEntryDigit("1234"), 0);
  // The result is the first character that is not a digit, or 0 when there is none.
  EXPECT_EQ(ValidateEntryDigit("12a4"), 'a');

  struct Case {
    const char *text, *range;
    int code;
    std::string message;
  } cases[] = {
      {"1234", nullptr, 0, ""},
      {"123", nullptr, 2, FormatText(30, 44, 4)},
      {"12a4", nullptr, 3, "Invalid digit:  a\n"},
      {"123456789", "(4,8)", 2, FormatText(30, 42, 4, 8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // ValidateEntryTty covers both length and digits, giving 2 or 3, and posts the message itself,
    // so one Return is supplied for the wait.
    auto r = RunInChild("\n", [&] { return ValidateEntryTty(c.text, c.range); });
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.out, c.message.empty() ? "" : Posted(c.message));
  }
}

TEST_F(EntryFormat, MessagesComeInTheCatalogueLanguage) {
  opzz::test::UseCatalogue("fr_FR");
  // Built while the French catalogue is in use; after the switch back the same call gives the
  // default language.
  const std::string french = FormatText(25, 1003, 1, 100);
  auto r = RunInChild("\n", [] {
    // The range texts are fetched on the first check of this process.
    return ValidateEntry("500", "d(1,100)");
  });
  opzz::test::UseCatalogue();
  EXPECT_EQ(r.status, 1);
  // Only the beginning is compared, because the wait text follows the message.
  EXPECT_EQ(r.out.substr(0, french.size()), french);
  // Shows that the switch had an effect: were both texts the same, the check above would prove
  // nothing about the language.
  EXPECT_NE(french, FormatText(25, 1003, 1, 100));

  // The checks without a catalogue text of their own before speak French too.
  opzz::test::UseCatalogue("fr_FR");
  struct {
    const char *format, *entry, *message;
  } cases[] = {
      {"d(1,9)", "x", "Chiffre non valide :  x\n"},
      {"f(1,2)", "5", "Ce nombre doit \u00eatre compris entre 1.000000 et 2.000000."},
      {"D(1,2)", "1a", "Caract\u00e8re 'a' non valide\nCe texte ne peut contenir que \"0123456789.\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    r = RunInChild("\n", [&] { return ValidateEntry(c.entry, c.format); });
    // Both lengths are counted in bytes, so an accented letter that takes several bytes is still
    // compared whole.
    EXPECT_EQ(r.out.substr(0, std::strlen(c.message)), c.message);
  }
  opzz::test::UseCatalogue();
}

// Letters beyond ASCII count as letters in the locale's own set: UTF-8, and ISO 8859-1 too,
// where the message about a refused character comes in that set.
TEST_F(EntryFormat, AccentedLettersInUtf8AndIso8859_1) {
  std::string why;
  const std::string locales = opzz::test::TestLocales(&why);
  ASSERT_FALSE(locales.empty()) << why;
  const struct {
    const char *locale, *entry, *format;
    int code;
  } cases[] = {
      {"fr_FR.UTF-8", "R\u00e9seau", "A(1,14)", ENTRY_VALID},
      {"fr_FR.UTF-8", "caf\u00e9", "a(1,9)", ENTRY_VALID},
      {"fr_FR.ISO-8859-1", "R\xe9seau", "A(1,14)", ENTRY_VALID},
      {"fr_FR.ISO-8859-1", "caf\xe9 cr\xe8me", "p(1,40)", ENTRY_VALID},
      {"fr_FR.ISO-8859-1", "caf\xe9", "a(1,9)", ENTRY_VALID},
      {"fr_FR.ISO-8859-1", "caf\xe9!", "a(1,9)", ENTRY_CHARACTER},
      {"C", "R\xe9seau", "A(1,14)", ENTRY_CHARACTER},  // ASCII has no such letter
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.format);
    // setlocale and setenv change the whole process, so they are called inside the child and leave
    // the other tests alone.
    auto r = RunInChild("\n", [&] {
      // LOCPATH must be set before setlocale, which looks there for the locale data.
      setenv("LOCPATH", locales.c_str(), 1);
      // 99 is no validation code, so a locale that cannot be loaded shows up as itself and not as
      // a refusal.
      if (!std::setlocale(LC_CTYPE, c.locale)) return 99;
      return ValidateEntry(c.entry, c.format);
    });
    EXPECT_EQ(r.status, c.code) << r.out;
  }
  // The refusal in ISO 8859-1: the French catalogue's text converted, the character whole.
  opzz::test::UseCatalogue("fr_FR");
  auto r = RunInChild("\n", [&] {
    setenv("LOCPATH", locales.c_str(), 1);
    if (!std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1")) return 99;
    // Both accented letters and the 't' pass as letters, so the check gets as far as '!', the
    // character the message must name.
    return ValidateEntry("\xe9t\xe9!", "a(1,9)");
  });
  opzz::test::UseCatalogue();
  EXPECT_EQ(r.status, ENTRY_CHARACTER);
  // The text is 24 bytes long only with a one-byte \xe8; in UTF-8 it would take 25.
  EXPECT_EQ(r.out.substr(0, 24), "Caract\xe8re '!' non valide");
}

}  // namespace
