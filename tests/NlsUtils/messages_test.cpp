// The programs' own messages: the catalogue Messages built into every program, the language
// and character set they are shown in, and every text the code marks for translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NlsUtils/NlsUtils.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;
using opzz::test::ChildResult;
using opzz::test::RunInChild;

// The records of a catalogue source of data/: key -> text.
std::map<std::string, std::string> Records(const std::string &language) {
  std::map<std::string, std::string> records;
  std::ifstream in(opzz::test::SourceFile("data/" + language + "/Messages.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t sep = line.find(' ');
    std::string text, error;
    EXPECT_TRUE(NlsUnescape(line.substr(sep + 1), &text, &error)) << line << ": " << error;
    records[line.substr(0, sep)] = text;
  }
  return records;
}

// What the body gives, run in a child with the environment set first (the messages keep
// their language and character set for the process).
std::string InChild(const std::vector<std::pair<const char *, std::string>> &env,
                    const std::function<std::string()> &body) {
  ChildResult r = RunInChild("", [&] {
    for (const char *name : {"LANG", "LC_ALL", "LC_CTYPE", "LOCPATH"}) unsetenv(name);
    for (const auto &[name, value] : env) setenv(name, value.c_str(), 1);
    std::fputs(body().c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Messages, ShownInTheLanguageOfLangAndTheTerminalsCharacterSet) {
  std::string why;
  const std::string locales = opzz::test::TestLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, std::string>> env;
    const char *language;  // set by the program; null: chosen from LANG
    const char *english;
    std::string shown;
  } cases[] = {
      {"English", {{"LANG", "C"}}, nullptr, "unknown option '%s'", "unknown option '%s'"},
      {"LANG unset", {}, nullptr, "unknown option '%s'", "unknown option '%s'"},
      {"French in UTF-8", {{"LANG", "fr_FR.UTF-8"}, {"LOCPATH", locales}}, nullptr, "unknown option '%s'",
       "option inconnue \xc2\xab %s \xc2\xbb"},
      // Chosen by LANG as the menus choose: every alias of the language table.
      {"French of Canada", {{"LANG", "fr_CA.UTF-8"}}, nullptr, "unknown option '%s'",
       "option inconnue \xc2\xab %s \xc2\xbb"},
      // Shown in the locale's character set, whichever of LC_ALL, LC_CTYPE and LANG names it.
      {"French in ISO 8859-1", {{"LANG", "fr_FR.ISO-8859-1"}, {"LOCPATH", locales}}, nullptr, "unknown option '%s'",
       "option inconnue \xab %s \xbb"},
      {"French, characters of LC_CTYPE", {{"LANG", "fr_FR"}, {"LC_CTYPE", "fr_FR.ISO-8859-1"}, {"LOCPATH", locales}},
       nullptr, "Copying the medium", "Copie du support"},
      {"French, characters of LC_ALL", {{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "en_US.ISO-8859-1"}, {"LOCPATH", locales}},
       nullptr, "0 failed commands", "0 commande en \xe9" "chec"},
      // A program that chooses its language itself (the installer, by its setup messages).
      {"English chosen over LANG", {{"LANG", "fr_FR.UTF-8"}}, "en_US", "unknown option '%s'", "unknown option '%s'"},
      {"French chosen over LANG", {{"LANG", "de_DE"}}, "fr_FR", "Copying the medium", "Copie du support"},
      // A text the catalogue does not have stays as it is.
      {"no translation", {{"LANG", "fr_FR.UTF-8"}}, nullptr, "a text of nobody's", "a text of nobody's"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InChild(c.env,
                      [&] {
                        NlsMessageCharset();
                        if (c.language) NlsMessageLanguage(c.language);
                        return std::string(NlsMessage(c.english));
                      }),
              c.shown);
  }
}

TEST(Messages, TheLibrarysMessagesAndTextsOfManyLines) {
  // The library's reports go through the messages once a program asks for it; a text of many
  // lines is translated line by line, so that a line the catalogue lacks stays English alone.
  std::string shown = InChild({{"LANG", "fr_FR.UTF-8"}}, [] {
    std::string before = LocalMessage("Copying the medium");
    NlsUseMessages();
    return before + "|" + LocalMessage("Copying the medium") + "|" +
           LocalLines("  3    not enough disk space\n  42   a line nobody wrote\n\nExit status:\n");
  });
  EXPECT_EQ(shown,
            "Copying the medium|Copie du support|  3    pas assez d'espace disque\n  42   a line nobody wrote\n\n"
            "Statut de sortie :\n");
}

TEST(Messages, TheToolsSpeakTheLanguageOfLang) {
  std::string why;
  const std::string locales = opzz::test::TestLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  opzz::test::TempDir tmp("messages-tools");
  const std::string mkmedium = opzz::test::SourceFile("tools/mkmedium");
  struct Case {
    std::vector<std::string> argv;  // a program's name first (built here, mkmedium from the source tree)
    std::string locale;
    int status;
    std::string shown;  // the first lines it writes (standard output, then standard error)
  } cases[] = {
      {{"printqueue", "--bogus"}, "fr_FR.UTF-8", 2,
       "printqueue: option inconnue « --bogus »\nEssayez « printqueue --help » pour plus d'informations.\n"},
      {{"printqueue", "--help"}, "fr_FR.UTF-8", 0, "Usage : printqueue [--system cups|lprng|bsd] COMMANDE [ARGUMENTS]\n"},
      {{"printqueue", "add", "q 1"}, "fr_FR.ISO-8859-1", 2,
       "printqueue: nom de file \xab q 1 \xbb refus\xe9 : utilisez des lettres, des chiffres, - et _ (au plus 127 "
       "caract\xe8res)\n"},
      {{"odb", "-C", tmp.path(), "get", "base", "clé"}, "fr_FR.UTF-8", 1,
       "odb : pas de base base (pas de fichier " + tmp.path() + "/db/base.odb)\n"},
      {{"odb", "--help"}, "fr_FR.UTF-8", 0, "Usage : odb [OPTIONS] COMMANDE BASE [ARGUMENTS]\n"},
      {{"nlscomp", "compile", tmp.path()}, "fr_FR.UTF-8", 2,
       "nlscomp: compile demande RÉP_OUTILS LANGUE NOM SOURCE\nEssayez « nlscomp --help » pour plus d'informations.\n"},
      {{"pkgcheck", tmp.path() + "/nothing"}, "fr_FR.UTF-8", 2,
       "pkgcheck : " + tmp.path() + "/nothing : pas de pkg.list lisible\n"},
      {{"upgradepkg", "p"}, "fr_FR.UTF-8", 2,
       "upgradepkg: demande NOMPAQUET RÉPPAQUET ZONETRAVAIL CIBLE\nEssayez « upgradepkg --help » pour plus "
       "d'informations.\n"},
      {{mkmedium, tmp.path() + "/nothing", tmp.path() + "/medium"}, "fr_FR.ISO-8859-1", 2,
       "mkmedium: le r\xe9pertoire de paquet \xab " + tmp.path() + "/nothing \xbb n'existe pas\n"},
      {{mkmedium, "--help"}, "fr_FR.UTF-8", 0, "Usage : mkmedium [options] RÉP_PAQUET RÉP_SUPPORT\n"},
      // In English as ever.
      {{"printqueue", "--bogus"}, "C", 2,
       "printqueue: unknown option '--bogus'\nTry 'printqueue --help' for more information.\n"},
      {{mkmedium, "--bogus"}, "C", 2, "mkmedium: unknown option '--bogus'\nTry 'mkmedium --help' for more information.\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1] + " in " + c.locale);
    if (c.argv[0].find('/') == std::string::npos) c.argv[0] = opzz::test::BuiltProgram(c.argv[0]);
    opzz::test::ProcOptions o;
    o.env = {"LANG=" + c.locale, "LOCPATH=" + locales};
    opzz::test::ProcResult r = opzz::test::RunProgram(c.argv, o);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string shown = r.out + r.err;
    EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown) << shown;
  }
}

// The texts the code hands to the messages: the literal first argument of LocalMessage and
// of the functions that translate their format (SetupFail, UsageError, ErrorMsg...), and every
// line of the texts given to LocalLines.
std::vector<std::string> MarkedTexts(const std::string &code) {
  static const std::string lit = R"re("(?:[^"\\]|\\.)*"(?:\s*"(?:[^"\\]|\\.)*")*)re";
  static const std::vector<std::regex> marks = {
      std::regex(R"(\bLocalMessage\(\s*()" + lit + ")"),
      std::regex(R"(\btranslate\(\s*()" + lit + ")"),
      std::regex(R"(\b(?:SetupFail|SetupStop)\([^,"]+,\s*()" + lit + ")"),
      std::regex(R"(\b(?:UsageError|usageError|SysError|errormsg)\(\s*()" + lit + ")"),
      std::regex(R"(\bErrorMsg\([^,"]+,[^,"]+,\s*()" + lit + ")"),
      std::regex(R"(\b(?:reportFormatted|announce|announceSignal)\([^,"]+,\s*()" + lit + ")"),
      std::regex(R"(\bLocalMessage\([^;"]*\?\s*()" + lit + R"()\s*:\s*()" + lit + ")"),
      std::regex(R"(\bCountedMessage\([^,"]+,\s*()" + lit + R"()\s*,\s*()" + lit + R"()\s*,\s*()" + lit + ")"),
  };
  // The text of a sequence of C string literals.
  auto unquote = [](const std::string &literals) {
    std::string text;
    static const std::regex one(R"re("((?:[^"\\]|\\.)*)")re");
    for (std::sregex_iterator it(literals.begin(), literals.end(), one), end; it != end; ++it) {
      const std::string body = (*it)[1];
      for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
          text += body[i];
          continue;
        }
        const char c = body[++i];
        text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      }
    }
    return text;
  };
  std::vector<std::string> texts;
  // Each mark is looked for where one of the names stands, in the text that follows it.
  static const std::vector<std::string> names = {"LocalMessage(", "translate(", "SetupFail(", "SetupStop(",
                                                 "UsageError(", "usageError(", "SysError(", "errormsg(",
                                                 "ErrorMsg(", "reportFormatted(", "announce", "CountedMessage("};
  for (const std::string &name : names) {
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_')) continue;
      const std::string window = code.substr(at, 1200);
      for (const std::regex &mark : marks) {
        std::smatch m;
        if (!std::regex_search(window, m, mark, std::regex_constants::match_continuous)) continue;
        for (std::size_t g = 1; g < m.size(); ++g)
          if (m[g].matched) texts.push_back(unquote(m[g]));
      }
    }
  }
  static const std::regex lines(R"(\bLocalLines\(\s*(\w+)\s*\))");
  for (std::sregex_iterator it(code.begin(), code.end(), lines), end; it != end; ++it) {
    std::smatch m;
    const std::regex constant("\\b" + (*it)[1].str() + R"(\[\]\s*=\s*()" + lit + ")");
    if (!std::regex_search(code, m, constant)) continue;
    std::istringstream all(unquote(m[1]));
    for (std::string line; std::getline(all, line);) texts.push_back(line);
  }
  return texts;
}

TEST(Messages, MarkedTextsAreFoundInSourceCode) {
  const std::string code =
      "fprintf(stderr, LocalMessage(\"ERROR: a %s\\n\"), x);\n"
      "SetupFail(SETUP_EXIT_FATAL, \"two \"\n    \"parts %d\", n);\n"
      "x = LocalMessage(a == b ? \" (one)\" : \" (other)\");\n"
      "const char kUsage[] =\n    \"usage: %s\\n\"\n    \"  -h  help\\n\";\n"
      "fputs(LocalLines(kUsage), to);\n";
  std::vector<std::string> texts = MarkedTexts(code);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"  -h  help", " (one)", " (other)", "ERROR: a %s\n", "two parts %d",
                                             "usage: %s"}));
}

TEST(Messages, EveryTextTheProgramsMarkIsTranslated) {
  // An English text the catalogue lacks would be shown in English in every language: each
  // text of the code is an English record, and each English record has its translation.
  const std::map<std::string, std::string> english = Records("en_US"), french = Records("fr_FR");
  std::map<std::string, std::string> keyOf;
  for (const auto &[key, text] : english) keyOf[text] = key;
  for (const auto &[key, text] : english) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(french.count(key)) << "no French text for \"" << text << "\"";
  }
  for (const char *folder : {"setup", "utils", "SysCmd", "NlsUtils", "tools"}) {
    for (const auto &entry : fs::recursive_directory_iterator(opzz::test::SourceFile(folder))) {
      if (entry.path().extension() != ".cpp") continue;
      std::ifstream in(entry.path());
      std::stringstream code;
      code << in.rdbuf();
      for (const std::string &text : MarkedTexts(code.str())) {
        // A format of conversions alone ("%s") has no words to translate.
        if (std::regex_match(text, std::regex(R"re((%[-+ #0-9.]*[a-z]+|[^A-Za-z])*)re"))) continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_TRUE(keyOf.count(text)) << "data/en_US/Messages.txt lacks \"" << text << "\"";
      }
    }
  }
}

}  // namespace
