// Tests of opening catalogues, fetching texts and formatting with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/TextMenu.h"
#include "helpers.h"
#include "support/support.h"

namespace {

using opzz::test::TempDir;

const std::string kLong(3000, 'L');  // longer than the 2048-byte record buffer
const std::string kFull(2048, 'F');  // as long as it

// A tool directory with an English and a French catalogue "Test", the tool
// path and language pointed at it, and the core catalogue set to the English
// one. Globals are put back afterwards.
class Catalogue : public testing::Test {
 protected:
  void SetUp() override {
    savedTool_ = pToolPath;
    savedLang_ = pNLSLang;
    savedCore_ = pDrvCoreDB;
    tool_ = dir_.path();
    pToolPath = tool_.data();
    nlstest::CompileCatalogue(tool_, "en_US", "Test",
                              "25_1 First\n"
                              "25_2 Second %s of %i\n"
                              "7_1 one\n"
                              "7_2 two\n"
                              "25_3 " + std::string(200, 'x') + "\n"
                              "25_4 25_4\n"
                              "30_9 " + kLong + "\n"
                              "30_1 " + kFull + "\n"
                              "30_2 " + kFull + "+\n"
                              "help.key Text by key\n");
    nlstest::CompileCatalogue(tool_, "fr_FR", "Test", "25_1 Premier\n");
    setLanguage("en_US");
    db_ = NlsOpenDB("Test", 0);
    ASSERT_NE(db_, nullptr);
    pDrvCoreDB = db_;
  }
  void TearDown() override {
    DbTClose(db_);
    pToolPath = savedTool_;
    pNLSLang = savedLang_;
    pDrvCoreDB = savedCore_;
  }
  void setLanguage(const char *lang) { pNLSLang = SaveStr_(lang); }

  TempDir dir_{"nls"};
  std::string tool_;
  DbTHandle *db_ = nullptr;

 private:
  char *savedTool_ = nullptr;
  char *savedLang_ = nullptr;
  DbTHandle *savedCore_ = nullptr;
};

TEST_F(Catalogue, OpenByLanguage) {
  struct Case {
    const char *lang;
    const char *name;
    bool handle;
    const char *text;  // 25_1 fetched from it
  } cases[] = {
      {"en_US", "Test", true, "First"},
      {"fr_FR", "Test", true, "Premier"},
      {"en_US", "Absent", false, nullptr},      // no English catalogue: null
      {"en_US.UTF-8", "Absent", false, nullptr},
      {"fr_FR", "Absent", true, "25_1"},        // other languages: every fetch misses
      {"en_UM", "Absent", true, "25_1"},        // a language that only begins like English
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lang << "/" << c.name);
    setLanguage(c.lang);
    DbTHandle *h = NlsOpenDB(c.name, 0);
    ASSERT_EQ(h != nullptr, c.handle);
    if (h != nullptr) {
      char *text = NlsFetchString(h, nullptr, NLS_FETCH_NUM, 25, 1);
      EXPECT_STREQ(text, c.text);
      PutMem(text);
      DbTClose(h);
    }
  }
}

TEST_F(Catalogue, OpenWithRelativeToolPath) {
  // A tool directory named relative to the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::string rel = "tooldir";
  opzz::test::MakeDirs(dir_ / "tooldir");
  nlstest::CompileCatalogue(dir_ / "tooldir", "en_US", "Rel", "25_1 Relative\n");
  pToolPath = rel.data();
  DbTHandle *h = NlsOpenDB("Rel", 0);
  char *text = h ? NlsFetchString(h, nullptr, NLS_FETCH_NUM, 25, 1) : nullptr;
  // The working directory is put back before an ASSERT can leave the test; otherwise later tests
  // would run inside the temporary directory. The fetch comes earlier, while the relative path
  // still leads to the catalogue.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(text, "Relative");
  DbTClose(h);
}

TEST_F(Catalogue, FetchInEveryMode) {
  char out[4096];
  struct Case {
    const char *what;
    int mode;
    int group, number;  // modes 0 and 3
    const char *key;    // modes 1 and 2
    bool withOut;
    std::string text;
  } cases[] = {
      {"by number", 0, 25, 1, nullptr, false, "First"},
      {"by number into buffer", 0, 25, 2, nullptr, true, "Second %s of %i"},
      {"by key", 1, 0, 0, "help.key", false, "Text by key"},
      {"by key into buffer", 2, 0, 0, "25_1", true, "First"},
      {"long mode", 3, 25, 1, nullptr, false, "First"},
      {"long record, long mode", 3, 30, 9, nullptr, false, kLong},
      {"long record by number", 0, 30, 9, nullptr, false, kLong},
      {"long record by number into buffer", 0, 30, 9, nullptr, true, kLong},
      {"long record by key", 1, 0, 0, "30_9", false, kLong},
      {"record that fills the buffer", 0, 30, 1, nullptr, false, kFull},
      {"record that fills the buffer into buffer", 2, 0, 0, "30_1", true, kFull},
      {"record one longer than the buffer", 0, 30, 2, nullptr, false, kFull + "+"},
      {"missing by number", 0, 25, 99, nullptr, false, "25_99"},
      {"missing by number into buffer", 0, 25, 1003, nullptr, true, "25_1003"},
      {"missing by key", 1, 0, 0, "no.such", false, "no.such"},
      {"missing by key into buffer", 2, 0, 0, "no.such", true, "no.such"},
      {"missing, long mode", 3, 31, 1, nullptr, false, "31_1"},
  };
  // The long mode hands out its own buffer and leaves the caller's alone.
  std::memset(out, '#', sizeof out);
  char *own = NlsFetchString(db_, out, NLS_FETCH_LONG, 25, 1);
  EXPECT_STREQ(own, "First");
  EXPECT_NE(own, out);
  EXPECT_EQ(out[0], '#');
  PutMem(own);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(out, '#', sizeof out);
    char *buf = c.withOut ? out : nullptr;
    bool byNumber = c.mode == 0 || c.mode == 3;
    char *got = byNumber ? NlsFetchString(db_, buf, c.mode, c.group, c.number)
                         : NlsFetchString(db_, buf, c.mode, c.key);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), c.text);
    if (c.withOut) {
      EXPECT_EQ(std::string(out), c.text);
    }
    bool missing = c.text == (byNumber ? std::to_string(c.group) + "_" + std::to_string(c.number)
                                       : std::string(c.key));
    if (missing && !byNumber) {
      EXPECT_EQ(got, c.key);  // the caller's own key comes back
    } else if (missing) {
      EXPECT_NE(got, out);    // a pool copy of the key
      PutMem(got);
    } else if (c.withOut) {
      EXPECT_EQ(got, out);
    } else {
      PutMem(got);  // a fresh pool string, the caller's to release
    }
  }
}

TEST_F(Catalogue, FailureTextWithoutTableOrMode) {
  char *error = NlsFetchString(nullptr, nullptr, NLS_FETCH_KEY, "25_1");
  EXPECT_STREQ(error, "Error");
  // These checks compare addresses, so each failure has to give the one shared text. With a null
  // table that happens in the key modes and when the group or number is 0.
  EXPECT_EQ(NlsFetchString(nullptr, nullptr, NLS_FETCH_KEY_2, "25_1"), error);
  EXPECT_EQ(NlsFetchString(nullptr, nullptr, NLS_FETCH_NUM, 0, 5), error);
  EXPECT_EQ(NlsFetchString(nullptr, nullptr, NLS_FETCH_LONG, 25, 0), error);
  EXPECT_EQ(NlsFetchString(db_, nullptr, 4, 25, 1), error);   // unknown modes
  EXPECT_EQ(NlsFetchString(db_, nullptr, -1, 25, 1), error);
  // By numbers without a table the lookup just misses.
  char *key = NlsFetchString(nullptr, nullptr, NLS_FETCH_NUM, 25, 1003);
  EXPECT_STREQ(key, "25_1003");
  PutMem(key);
  // The failure text is shared; releasing it leaves it intact.
  PutMem(error);
  // If PutMem had freed the text, this allocation could take over its bytes and the next fetch
  // would no longer read Error.
  GetMem(64);
  EXPECT_STREQ(NlsFetchString(nullptr, nullptr, NLS_FETCH_KEY, "x"), "Error");
}

// Runs fn with a temporary stream and gives what it printed.
template <class Fn> std::string printed(Fn fn) {
  FILE *fp = std::tmpfile();
  fn(fp);
  // The stream was last written to, so it has to be flushed and repositioned before it can be
  // read.
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
    s.append(buf, n);
  std::fclose(fp);
  return s;
}

// What a fetch, a format or an open takes from the pool goes back: the caller releases what
// it is given (a fresh text, a pool copy of a missing key), the rest is released inside. Each
// case runs once before it is measured, so that what a first lookup keeps does not count.
TEST_F(Catalogue, FetchesFormatsAndOpensGiveTheirMemoryBack) {
  char out[4096];
  DbTHandle *db = db_;
  struct Case {
    const char *what;
    std::function<void()> use;
  } cases[] = {
      {"found by number", [&] { PutMem(NlsFetchString(db, nullptr, NLS_FETCH_NUM, 25, 1)); }},
      {"found by number into a buffer", [&] { NlsFetchString(db, out, NLS_FETCH_NUM, 25, 1); }},
      {"long record", [&] { PutMem(NlsFetchString(db, nullptr, NLS_FETCH_LONG, 30, 9)); }},
      {"missing by number", [&] { PutMem(NlsFetchString(db, nullptr, NLS_FETCH_NUM, 25, 99)); }},
      {"missing by number into a buffer", [&] { PutMem(NlsFetchString(db, out, NLS_FETCH_NUM, 25, 99)); }},
      {"found by key", [&] { PutMem(NlsFetchString(db, nullptr, NLS_FETCH_KEY, "help.key")); }},
      {"found by key into a buffer", [&] { NlsFetchString(db, out, NLS_FETCH_KEY_2, "help.key"); }},
      {"missing by key", [&] { NlsFetchString(db, nullptr, NLS_FETCH_KEY, "no.such"); }},
      {"printed", [&] {
         printed([&](FILE *fp) {
           Nlsfprintf(fp, db, 25, 2, "arg", 7);
           Nlsfprintf(fp, db, 25, 98);
           Nlsfprintf(fp, db, 25, 4);
         });
       }},
      {"formatted", [&] {
         Nlssprintf(out, db, 25, 2, "arg", 7);
         Nlssprintf(out, db, 25, 98);
         Nlssprintf(out, db, 25, 4);
       }},
      {"substituted", [&] { NlsGuiStrCvt("%s, %s, %s", 7, out, 64); }},
      {"menu title", [&] {
         const char *title = nullptr;
         NlsTtyMenuCvt(&title, 3);
         PutMem(title);
       }},
      {"English catalogue that is absent", [&] { NlsOpenDB("Absent", 0); }},
      {"catalogue opened and closed", [&] { DbTClose(NlsOpenDB("Test", 0)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.use();
    const std::size_t before = opzz::test::PoolInUse();
    c.use();
    EXPECT_EQ(opzz::test::PoolInUse(), before);
  }
}

TEST_F(Catalogue, PrintAndFormatWithFetchedFormats) {
  struct Case {
    const char *what;
    DbTHandle *db;
    int group, number;
    const char *expected;
  } cases[] = {
      {"found", db_, 25, 2, "Second arg of 7"},
      {"missing prints Error and no arguments", db_, 25, 98, "Error"},
      {"a text equal to its key counts as missing", db_, 25, 4, "Error"},
      {"no table", nullptr, 25, 2, "Error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printed([&](FILE *fp) { Nlsfprintf(fp, c.db, c.group, c.number, "arg", 7); }),
              c.expected);
    char buf[256];
    std::memset(buf, '#', sizeof buf);
    Nlssprintf(buf, c.db, c.group, c.number, "arg", 7);
    EXPECT_STREQ(buf, c.expected);
  }
}

TEST_F(Catalogue, GuiStrCvtSubstitutesGroupTextsInOrder) {
  struct Case {
    const char *src;
    int group;
    int size;
    const char *expected;
  } cases[] = {
      {"%s and %s", 7, 64, "one and two"},
      {"%s, %s, %s", 7, 64, "one, two, 7_3"},  // missing texts give their keys
      {"no conversion %d %", 7, 64, "no conversion %d %"},
      {"%s and %s", 7, 8, "one and"},          // cut to the output's size
      {"%s and %s", 7, 1, ""},                 // room for the NUL alone
      {"%s", 25, 64, "First"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.src);
    char out[80];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(NlsGuiStrCvt(c.src, c.group, out, c.size), out);
    EXPECT_STREQ(out, c.expected);
    for (int i = static_cast<int>(std::strlen(out)); i < c.size; i++)
      ASSERT_EQ(out[i], '\0') << "output not cleared at " << i;
    EXPECT_EQ(out[c.size], '#');
  }
  // No room at all, or no output: nothing is written.
  char none[4] = "###";
  EXPECT_EQ(NlsGuiStrCvt("%s and %s", 7, none, 0), none);
  EXPECT_STREQ(none, "###");
  EXPECT_EQ(NlsGuiStrCvt("%s and %s", 7, nullptr, 16), nullptr);
}

// The result is two 32-bit sums of eight hex digits each. The first weights each byte by the
// square of its position: for abc, 97 * 1 + 98 * 4 + 99 * 9 = 1380 = 0x564. The second is plain:
// 97 + 98 + 99 = 294 = 0x126. Negative sums show in two's complement, so -31 is FFFFFFE1.
TEST(CalcStrVal, WeightedAndPlainSums) {
  struct Case {
    const char *text;
    const char *value;
  } cases[] = {
      {"abc", "0000056400000126"},
      {"", "0000000000000000"},
      {"\xff", "FFFFFFFFFFFFFFFF"},   // bytes count as signed
      {"a\x80", "FFFFFE61FFFFFFE1"},  // 97 + 4 * -128, 97 - 128
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(NlsCalcStrVal(c.text), c.value);
  }
  char *buf = NlsCalcStrVal("abc");
  EXPECT_EQ(NlsCalcStrVal(""), buf);  // one buffer, overwritten by each call
  EXPECT_STREQ(buf, "0000000000000000");
}

TEST_F(Catalogue, MenuTextsFromGroup25) {
  const char *title = "built-in";
  NlsTtyMenuCvt(&title, 1);
  EXPECT_STREQ(title, "First");
  NlsTtyMenuCvt(&title, 3);
  EXPECT_EQ(std::string(title), std::string(127, 'x'));  // at most 127 characters

  TextMenuItem items[4] = {};
  NlsTtyMenuItemCvt(items, 1, 3);
  EXPECT_STREQ(items[0].text, "First");
  EXPECT_STREQ(items[1].text, "Second %s of %i");
  EXPECT_EQ(std::string(items[2].text), std::string(127, 'x'));  // at most 127 characters
  EXPECT_EQ(items[3].text, nullptr);                              // only count items

  NlsTtyMenuItemStateCvt(items, 1, 2);
  EXPECT_STREQ(items[0].options, "First");
  EXPECT_STREQ(items[1].options, "Second %s of %i");
  NlsTtyMenuItemPromptCvt(items + 1, 97, 2);
  EXPECT_STREQ(items[1].prompt, "25_97");
  EXPECT_STREQ(items[2].prompt, "25_98");
  EXPECT_EQ(items[0].prompt, nullptr);
}

} // namespace

namespace {

// Catalogue texts as the terminal shows them: in the locale's character set, converted
// from the catalogues' UTF-8 (transliterated where the set lacks a character), control
// characters shown.
TEST(LocalText, ConvertedToTheLocaleAndControlsShown) {
  std::string why;
  const std::string locales = opzz::test::TestLocales(&why);
  ASSERT_FALSE(locales.empty()) << why;
  setenv("LOCPATH", locales.c_str(), 1);
  const struct {
    const char *locale, *text, *shown;
  } cases[] = {
      {"C", "R\u00e9glages \x1b[2J", "R\u00e9glages ^[[2J"},  // the C locale passes bytes on
      {"C.UTF-8", "R\u00e9glages\n\tok\r", "R\u00e9glages\n\tok^M"},
      {"fr_FR.UTF-8", "lignes 1\u201322", "lignes 1\u201322"},
      {"fr_FR.ISO-8859-1", "R\u00e9glages \u00e0 l'\u00e9cran", "R\xe9glages \xe0 l'\xe9" "cran"},
      {"fr_FR.ISO-8859-1", "lignes 1\u201322, 5\u20ac\u2026", "lignes 1-22, 5EUR..."},
      {"fr_FR.ISO-8859-1", "\u4e2d x", "? x"},  // nothing to transliterate to
      {"fr_FR.ISO-8859-1", "bad \xff byte", "bad ? byte"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
    EXPECT_EQ(NlsLocalString(c.text), c.shown);
    char *pooled = NlsLocalText(c.text);
    EXPECT_STREQ(pooled, c.shown);
    PutMem(pooled);
  }
  EXPECT_EQ(NlsLocalString(nullptr), "");
  std::setlocale(LC_CTYPE, "C");
  unsetenv("LOCPATH");
}

}  // namespace
