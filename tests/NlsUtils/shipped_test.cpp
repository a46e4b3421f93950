// Checks of the catalogues the build compiles from data/: every text the menu
// engine and the help viewer fetch is there, with the English conversions.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "helpers.h"
#include "support/support.h"

namespace {

// The build directory serves as the tool directory: the compiled catalogues are looked for in its
// db/ and trans.conf directly below it.
const std::string kTool = OPZZ_BINARY_DIR;

// Every key the engine fetches from the core catalogue, with the English
// wording the engine's callers rely on (null where the wording is ours).
struct EngineKey {
  const char *key;
  // Compared in the en_US catalogue only. With null the key still has to exist, and its
  // conversions are still checked in each language.
  const char *english;
};
const EngineKey kEngineKeys[] = {
    {"25_1000", "Press <Return> to continue"},
    {"25_1001", "\nPress <Return> to continue "},
    {"25_1002", "\n'%c' is not a valid name character. \nOnly alphanumeric character, '-', and "
                "'_' are valid: \n"},
    {"25_1003", "This number must be between %i to %i."},
    {"25_1004", "This number must be between %x to %x."},
    {"25_1006", "Invalid character '%c'\nThis text may contain \"0123456789.\""},
    {"25_1007", "Invalid character '%c'\nThis text may contain \"abc..zABC..Z012..9%s\""},
    {"25_1008", "Invalid character '%c'\nThis text may contain \"abc..zABC..Z%s\""},
    {"25_1009", "Invalid entry \"%s\""},
    {"25_1010", "Invalid character %c\n%c was expected after \"%s\""},
    {"25_1011", "\nAll names must be set before applying setup.\nPress <Return> to continue"},
    {"25_1016", "reading from standard input"},
    {"25_1017", "\nDo you want to return to %s menu"},
    {"25_1018", "\nDo you want to exit %s"},
    {"25_1020", "Only one '.' may be entered."},
    {"25_230", " or s for store settings in a file"},
    {"25_231", " or h for help"},
    {"25_232", " or <Return> to exit"},
    {"30_42", "This text length must be from %i to %i characters long."},
    {"25_1024", nullptr},
    {"25_510", nullptr},
    {"25_270", nullptr},
    {"25_271", nullptr},
    {"25_201", nullptr},
    {"25_202", nullptr},
    {"25_203", nullptr},
    {"25_204", nullptr},
    {"25_205", nullptr},
    {"25_206", nullptr},
    {"25_207", nullptr},
    {"25_208", nullptr},
    {"30_44", nullptr},
    {"20_150", nullptr},
    {"20_151", nullptr},
    {"20_152", nullptr},
    {"30_22", nullptr},
};

// The argument-taking part of each printf conversion: '*' for a star width
// or precision, then length modifier and conversion character.
std::vector<std::string> conversions(const std::string &fmt) {
  // Flags, digits and the dot are skipped, since they take no argument. What remains is kept as
  // spelled and in text order, so "%i" and "%d" count as different here.
  std::vector<std::string> out;
  for (size_t i = 0; i < fmt.size(); i++) {
    if (fmt[i] != '%')
      continue;
    // For "%%" the index now stands on the second "%", and the loop's own step moves past it, so
    // it cannot start a conversion.
    if (++i < fmt.size() && fmt[i] == '%')
      continue;
    std::string conv;
    while (i < fmt.size() && std::strchr("-+ #0'", fmt[i]))
      i++;
    // At most two passes: the first takes the width, the second, entered only after a dot, the
    // precision. In "%5.2f" the first skips 5 and the dot, the second skips 2 and leaves the loop
    // at "f".
    for (bool precision = false;; precision = true) {
      if (i < fmt.size() && fmt[i] == '*') {
        conv += '*';
        i++;
      }
      while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i])))
        i++;
      if (precision || i >= fmt.size() || fmt[i] != '.')
        break;
      i++;
    }
    // Length modifiers stay in the result because they change the argument type: "%lx" reads a
    // long, "%x" an int.
    while (i < fmt.size() && std::strchr("hlLqjzt", fmt[i]))
      conv += fmt[i++];
    if (i < fmt.size())
      conv += fmt[i];
    // A "%" at the end of the text gives an empty entry instead of none, so it still shows up as a
    // difference.
    out.push_back(conv);
  }
  return out;
}

// Covers the helper itself, as the catalogue checks are worth no more than it is. "%*.*Lg" gives
// "**Lg" for its three arguments, "%%" gives nothing, and the lone "%" at the end gives the empty
// entry.
TEST(ShippedCatalogue, ConversionsOfAFormat) {
  EXPECT_EQ(conversions("a %i b %-5s %% %*.*Lg %03lx %"),
            (std::vector<std::string>{"i", "s", "**Lg", "lx", ""}));
}

std::vector<std::string> shippedLanguages() {
  std::vector<std::string> langs;
  DIR *d = opendir((kTool + "/db").c_str());
  // An unreadable db/ gives an empty list. The caller insists on finding en_US and fr_FR in it, so
  // this cannot pass unnoticed.
  if (d == nullptr)
    return langs;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // Only directories with a core catalogue count as languages. A new translation is therefore
    // picked up by the tests without a change here.
    if (name != "." && name != ".." &&
        opzz::test::FileExists(kTool + "/db/" + name + "/CoreString.odb"))
      langs.push_back(name);
  }
  closedir(d);
  return langs;
}

std::string fetch(DbTHandle *db, const char *key) {
  char *text = NlsFetchString(db, nullptr, NLS_FETCH_KEY, key);
  // The copy is made before the memory is given back. A key without a record comes back as the key
  // itself, which callers use to detect a missing text.
  std::string s = text;
  // A returned key pointer belongs to the caller and must not be released.
  if (text != key)
    PutMem(text);
  return s;
}

TEST(ShippedCatalogue, EveryEngineKeyInEveryLanguage) {
  std::vector<std::string> langs = shippedLanguages();
  // Without these two checks an empty or partial build would let the loop below pass with little
  // or nothing examined.
  ASSERT_NE(std::find(langs.begin(), langs.end(), "en_US"), langs.end());
  ASSERT_NE(std::find(langs.begin(), langs.end(), "fr_FR"), langs.end());
  // The English catalogue stays open through the whole loop as the reference for each language,
  // en_US included, where the comparison is with itself and only the wording check adds something.
  DbTHandle *english = DbTOpen((kTool + "/db/en_US/CoreString.odb").c_str(), 0);
  ASSERT_NE(english, nullptr);
  for (const std::string &lang : langs) {
    SCOPED_TRACE(lang);
    DbTHandle *db = DbTOpen((kTool + "/db/" + lang + "/CoreString.odb").c_str(), 0);
    ASSERT_NE(db, nullptr);
    for (const EngineKey &k : kEngineKeys) {
      SCOPED_TRACE(k.key);
      std::string text = fetch(db, k.key);
      // Stops at a missing text, as the key standing in for it has no conversions and could pass
      // the next comparison.
      ASSERT_NE(text, k.key) << "missing";
      std::string reference = fetch(english, k.key);
      EXPECT_EQ(conversions(text), conversions(reference)) << text;
      if (lang == "en_US" && k.english != nullptr) {
        EXPECT_EQ(text, k.english);
      }
    }
    // The help items' keys are the letters after "~"; the pick screen's save
    // and cancel keys are the first letters of their texts.
    for (const char *key : {"20_150", "20_151", "20_152"}) {
      std::string label = fetch(db, key);
      // Room for "~", the letter, a blank and at least one character of label. The assertion also
      // guards the indexing that follows.
      ASSERT_GE(label.size(), 4u) << key;
      EXPECT_EQ(label[0], '~') << key;
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(label[1]))) << key;
      EXPECT_EQ(label[2], ' ') << key;
    }
    std::string save = fetch(db, "25_201"), cancel = fetch(db, "25_202");
    // The cast matters for translated texts: bytes of UTF-8 letters may be negative as plain char,
    // which the character functions do not accept.
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(save[0])));
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(cancel[0])));
    EXPECT_NE(save[0], cancel[0]);
    DbTClose(db);
  }
  DbTClose(english);
}

TEST(ShippedCatalogue, LanguageTableMatchesTransConf) {
  // Without trans.conf the English catalogue's record 999_1 stands in for it,
  // so both must give the same table.
  std::string table = nlstest::InChild([] {
    // pToolPath is a global of the library, so it is set in a child process and this one keeps its
    // own value.
    pToolPath = const_cast<char *>(kTool.c_str());
    char *t = ParseTransFile("trans.conf");
    // A null result is turned into a text that differs from the record, so an unreadable file
    // fails the comparison instead of crashing the child.
    return t ? std::string(t) : std::string("(unreadable)");
  });
  DbTHandle *english = DbTOpen((kTool + "/db/en_US/CoreString.odb").c_str(), 0);
  EXPECT_EQ(fetch(english, "999_1"), table);
  DbTClose(english);
}

// Each row follows one LANG value through to a text on screen. fr_CA has no catalogue of its own
// and ends at fr_FR, and de_DE falls back to en_US. The row without trans.conf has to get its
// answer from record 999_1 of the English catalogue.
TEST(ShippedCatalogue, LanguageSelectionEndToEnd) {
  struct Case {
    const char *lang;
    bool transConf;
    const char *chosen;
    const char *exitLabel;
  } cases[] = {
      {"fr_FR.UTF-8", true, "fr_FR", "~q Quitter l'aide"},
      {"fr_CA", true, "fr_FR", "~q Quitter l'aide"},
      {"en_GB.UTF-8", true, "en_US", "~e Exit Help"},
      {"de_DE", true, "en_US", "~e Exit Help"},
      {"fr", false, "fr_FR", "~q Quitter l'aide"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lang);
    // A tool directory of its own holding the built catalogues, with or
    // without the shipped trans.conf.
    opzz::test::TempDir tool("nls");
    // Both catalogues are copied in every row, so the choice depends on LANG and the table and not
    // on which files exist.
    for (const char *lang : {"en_US", "fr_FR"})
      opzz::test::WriteFile(tool / (std::string("db/") + lang + "/CoreString.odb"),
                            opzz::test::ReadFile(kTool + "/db/" + lang + "/CoreString.odb"));
    if (c.transConf)
      opzz::test::WriteFile(tool / "trans.conf", opzz::test::ReadFile(kTool + "/trans.conf"));
    // The tool path and LANG belong to the whole process, so each row sets them in a child and
    // leaves nothing behind for the next. Both have to be set before the language is asked for.
    std::string got = nlstest::InChild([&] {
      pToolPath = const_cast<char *>(tool.path().c_str());
      setenv("LANG", c.lang, 1);
      std::string chosen = GetDesiredNLSLang();
      DbTHandle *core = NlsOpenDB("CoreString", 0);
      char label[128];
      // The numbers 20 and 150 name the record that is "20_150" when fetched by key. This time the
      // text goes into the caller's buffer, so nothing has to be released.
      NlsFetchString(core, label, NLS_FETCH_NUM, 20, 150);
      // The child hands back a single string, so the language and the label are joined with "|"
      // and compared in one go.
      return chosen + "|" + label;
    });
    EXPECT_EQ(got, std::string(c.chosen) + "|" + c.exitLabel);
  }
}

} // namespace
