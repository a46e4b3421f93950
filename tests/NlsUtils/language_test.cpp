// Tests of the language table and the choice of the catalogue language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Dbm/Dbm.h"
#include "NlsUtils/NlsUtils.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/nls_int.h"
#include "helpers.h"
#include "support/support.h"

namespace {

using opzz::test::TempDir;
using opzz::test::WriteFile;

// Restores pToolPath after a test that points it at a temporary tool directory.
class ToolPathGuard {
 public:
  // dir_ is a copy because pToolPath keeps pointing into it for as long as the guard lives. saved_
  // takes the old pointer before the body changes the global.
  explicit ToolPathGuard(const std::string &dir) : saved_(pToolPath), dir_(dir) {
    pToolPath = dir_.data();
  }
  ~ToolPathGuard() { pToolPath = saved_; }

 private:
  char *saved_;
  std::string dir_;
};

TEST(TransFile, NormalisesWordsLinesAndComments) {
  struct Case {
    const char *what;
    const char *file;
    const char *table;
  } cases[] = {
      {"lines ended by a newline after their last word",
       "# languages\nen_US = en_US en\nfr_FR = fr_FR fr french\nDefault fr_FR\n",
       "en_US = en_US en \nfr_FR = fr_FR fr french \nDefault fr_FR \n"},
      {"tabs and runs of blanks; = at a word's start stands alone",
       "fr_FR\t=fr_FR    fr\n", "fr_FR = fr_FR fr \n"},
      {"a blank or tab before the newline keeps the line open", "a b\t\nc \nd\n",
       "a b c d \n"},
      {"= inside a word stays in it", "a=b c\n", "a=b c \n"},
      {"carriage returns do not end lines", "en_US = en\r\nfr_FR = fr\r\n",
       "en_US = en fr_FR = fr "},
      {"a comment after a word keeps the line open", "en_US = en # English\nfr_FR = fr\n",
       "en_US = en fr_FR = fr \n"},
      {"a comment ends at a carriage return", "#c\rfr_FR = fr\n", "fr_FR = fr \n"},
      {"a # inside a word is no comment", "a#b c\n", "a#b c \n"},
      {"the word after Default ends its line", "Default fr_FR  en_US = en\n",
       "Default fr_FR \nen_US = en \n"},
      {"no final newline", "en_US = en", "en_US = en "},
      {"only comments and blanks", "# nothing\n  \n\t\n", ""},
  };
  TempDir dir("nls");
  ToolPathGuard guard(dir.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "trans.conf", c.file);
    const std::size_t before = opzz::test::PoolInUse();
    char *table = ParseTransFile("trans.conf");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::string(table), c.table);
    PutMem(table);  // the caller's: nothing else stays in the pool
    EXPECT_EQ(opzz::test::PoolInUse(), before);
  }
  EXPECT_EQ(ParseTransFile("absent.conf"), nullptr);
}

// The text normalised is the one given: up to the end of the view or a NUL inside it, never
// what lies past either.
TEST(TransFile, NormalisesTheTextGivenAndNoMore) {
  const char buffer[] = "en_US = en\nfr_FR = fr\n\0de_DE = de\n";
  struct Case {
    const char *what;
    std::size_t length;
    const char *table;
  } cases[] = {
      {"the view ends after a line", 11, "en_US = en \n"},
      {"the view ends inside a word", 9, "en_US = e "},
      {"the view ends at a blank", 8, "en_US = "},
      {"a NUL inside ends it", sizeof buffer - 1, "en_US = en \nfr_FR = fr \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NlsNormaliseTable(std::string_view(buffer, c.length)), c.table);
  }
  // A NUL right after a word.
  const char glued[] = "a b\0c d\n";
  EXPECT_EQ(NlsNormaliseTable(std::string_view(glued, sizeof glued - 1)), "a b ");
}

// The language a fresh process chooses with this trans.conf (none when
// empty) and this LANG (unset when empty optional).
std::string chooseLanguage(const std::string &toolDir, const std::optional<std::string> &lang) {
  // The child works on its own copy of the process, so the changes to pToolPath and LANG end with
  // it, and GetDesiredNLSLang makes a first choice for each call.
  return nlstest::InChild([&] {
    pToolPath = const_cast<char *>(toolDir.c_str());
    if (lang)
      setenv("LANG", lang->c_str(), 1);
    else
      unsetenv("LANG");
    return std::string(GetDesiredNLSLang());
  });
}

TEST(Language, ChosenFromTransConf) {
  const char *simple = "# languages\nen_US = en_US en\nfr_FR = fr_FR fr french\nDefault fr_FR\n";
  const char *continued = "en_US = en_US en\nfr_FR = fr_FR fr\n  fr_CA fr_BE\nDefault en_US\n";
  const char *defaultFirst = "Default fr_FR\nen_US = en_US en\nfr_FR = fr_FR fr\n";
  const char *defaultBetween = "en_US = en_US en\nDefault fr_FR\nfr_FR = fr_FR fr\n";
  const char *crlf = "en_US = en_US en\r\nfr_FR = fr_FR fr\r\nDefault fr_FR\r\n";
  const char *noDefault = "en_US = en_US en\nde_DE = de_DEU deutsch\n";
  const char *emptyDefault = "fr_FR = fr_FR fr\nDefault\n";
  struct Case {
    const char *conf;
    std::optional<std::string> lang;
    const char *chosen;
  } cases[] = {
      {simple, "fr", "fr_FR"},
      {simple, "en", "en_US"},
      {simple, "xx", "fr_FR"},
      {simple, std::nullopt, "fr_FR"},  // unset LANG matches nothing: Default decides
      {simple, "", "fr_FR"},
      {simple, "fr_FR.UTF-8", "fr_FR"},
      {simple, "french", "fr_FR"},
      {continued, "fr_BE", "fr_FR"},    // continuation line: the line above decides
      {continued, "fr_BE.ISO-8859-1", "fr_FR"},
      {continued, "fr_CA", "en_US"},    // a line's first word is never searched
      {continued, "en", "en_US"},       // alias on the first line
      {continued, "it", "en_US"},
      {defaultFirst, "fr_FR", "en_US"}, // the Default line captures the search
      {defaultFirst, "xx", "fr_FR"},
      {defaultBetween, "fr_FR", "en_US"},
      {crlf, "fr", "en_US"},            // CR LF lines merge into the first line
      {crlf, "xx", "fr_FR"},
      {noDefault, "de_DE.UTF-8", "de_DE"}, // " de_DE" matches the start of de_DEU
      {noDefault, "de_DE", "en_US"},
      {noDefault, std::nullopt, "en_US"},
      {emptyDefault, "xx", "en_US"},
      {emptyDefault, "fr", "fr_FR"},    // the table's first line decides
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "LANG " << (c.lang ? *c.lang : "(unset)") << " with\n"
                                    << c.conf);
    TempDir dir("nls");
    WriteFile(dir / "trans.conf", c.conf);
    EXPECT_EQ(chooseLanguage(dir.path(), c.lang), c.chosen);
  }
}

TEST(Language, WithoutTransConfTheEnglishCatalogueHoldsTheTable) {
  TempDir withTable("nls");
  nlstest::CompileCatalogue(withTable.path(), "en_US", "CoreString",
                            "999_1 en_US = en_US en \\nfr_FR = fr_FR fr \\nDefault en_US \\n\n"
                            "25_1 One\n");
  // The record is taken as it is, not normalised: a line may start with blanks.
  TempDir indented("nls");
  nlstest::CompileCatalogue(indented.path(), "en_US", "CoreString",
                            "999_1 en_US = en_US en \\n  fr_FR = fr_FR fr \\n\n"
                            "25_1 One\n");
  TempDir withoutRecord("nls");
  nlstest::CompileCatalogue(withoutRecord.path(), "en_US", "CoreString", "25_1 One\n");
  TempDir empty("nls");
  struct Case {
    const TempDir *dir;
    const char *lang;
    const char *chosen;
  } cases[] = {
      {&withTable, "fr_FR.UTF-8", "fr_FR"},
      {&withTable, "xx", "en_US"},
      {&indented, "fr", "fr_FR"},
      {&withoutRecord, "fr", "en_US"},
      {&empty, "fr", "en_US"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir->path() << " LANG " << c.lang);
    std::string got = nlstest::InChild([&] {
      pToolPath = const_cast<char *>(c.dir->path().c_str());
      setenv("LANG", c.lang, 1);
      std::string chosen = GetDesiredNLSLang();
      // The English catalogue opened for the table stays the core catalogue.
      std::string text = pDrvCoreDB ? NlsFetchString(pDrvCoreDB, nullptr, 0, 25, 1) : "(none)";
      return chosen + "|" + text;
    });
    std::string text = c.dir == &empty ? "25_1" : "One";
    EXPECT_EQ(got, std::string(c.chosen) + "|" + text);
  }
}

TEST(Language, ChosenOnceAndKept) {
  TempDir dir("nls");
  WriteFile(dir / "trans.conf", "en_US = en_US en\nfr_FR = fr_FR fr\n");
  std::string got = nlstest::InChild([&] {
    pToolPath = const_cast<char *>(dir.path().c_str());
    setenv("LANG", "fr", 1);
    char *first = GetDesiredNLSLang();
    // With LANG en and no trans.conf a second choice would give en_US. Equal pointers show that
    // the first answer, held in pNLSLang, is returned again.
    setenv("LANG", "en", 1);
    unlink((dir / "trans.conf").c_str());
    char *second = GetDesiredNLSLang();
    return std::string(first) + (first == second && first == pNLSLang ? " kept" : " changed");
  });
  EXPECT_EQ(got, "fr_FR kept");
}

} // namespace
