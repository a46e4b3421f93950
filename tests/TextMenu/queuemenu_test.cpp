// The example application: whole dialogues with the real program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using opzz::test::BuiltProgram;
using opzz::test::ProcOptions;
using opzz::test::ReadFile;
using opzz::test::RunProgram;

int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

ProcOptions Answers(const std::string &input) {
  ProcOptions o;
  o.input = input;
  o.env = {"LANG=en_US"};
  o.timeoutSeconds = 60;
  return o;
}

TEST(QueueMenu, NetworkQueueWithItsSubMenu) {
  // Name, LPD connection (the port becomes 515), host, the network sub-menu, apply.
  auto r = RunProgram({BuiltProgram("queuemenu")},
                      Answers("1 lp1\n2 Office printer\n3 2\n5 printhost\n7\n1 45\na\na\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" 7) Network "), std::string::npos);
  EXPECT_NE(r.out.find("Queue lp1 (Office printer)\n"
                       "  connection: Network (LPD) to printhost port 515\n"
                       "  network: time-out 45 s, IPv4\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Settings applied."), std::string::npos);
}

TEST(QueueMenu, StoreThenLoadWithoutTheMenu) {
  char dir[] = "/tmp/queuemenuXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/lp2";
  auto r = RunProgram({BuiltProgram("queuemenu")},
                      Answers("1 lp2\n8 11\n11\n12 Staff\ns\n" + file + "\n\nn\ny\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stored = ReadFile(file);
  EXPECT_NE(stored.find("1[lp2] 11 0\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("8[11.000] 14 0\n"), std::string::npos);
  EXPECT_NE(stored.find("7{\n0[0] 9 0\n1[1] 9 0\n}\n"), std::string::npos);  // the local port menu

  r = RunProgram({BuiltProgram("queuemenu"), "-n", file}, Answers(""));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("\f"), std::string::npos);  // no menu shown
  EXPECT_NE(r.out.find("Queue lp2 ()\n  connection: Local port on /dev/lp0\n"
                       "  port: 9600 baud, flow control XON/XOFF\n"
                       "  paper: Letter, 11.000 inches wide\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("banner: On \"Staff\""), std::string::npos);
  opzz::test::RemoveTree(dir);
}

TEST(QueueMenu, CommandLine) {
  const std::string kTryHelp = "Try 'queuemenu --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // texts the output must hold
  } cases[] = {
      {{"--help"}, 0, "usage: queuemenu [-n] [settings-file]", ""},
      {{"-h"}, 0, "usage: queuemenu [-n] [settings-file]", ""},
      {{"-x"}, 2, "", "queuemenu: unknown option '-x'\n" + kTryHelp},
      {{"-n", "a", "b"}, 2, "", "queuemenu: extra operand 'b'\n" + kTryHelp},
      {{"-n"}, 2, "", "queuemenu: -n needs a settings file\n" + kTryHelp},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{BuiltProgram("queuemenu")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv, Answers(""));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // A usage error is its line and the pointer to --help, nothing more.
    if (c.status == 2) {
      EXPECT_EQ(r.err, c.err);
    }
    // An option is never taken for a settings file.
    EXPECT_EQ(r.err.find("can't open file"), std::string::npos) << r.err;
  }
}

TEST(QueueMenu, SummaryListsTheChosenTrays) {
  struct Case {
    std::string picks, trays;
  } cases[] = {
      {"2 3\n", "  trays: Tray 1, Tray 2, Manual feed\n"},
      {"1\n", "  trays: none\n"},  // the one chosen by default, taken back
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.picks);
    auto r = RunProgram({BuiltProgram("queuemenu")}, Answers("1 lp1\n14\n" + c.picks + "s\na\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.trays), std::string::npos) << r.out.substr(r.out.rfind("Queue lp1"));
  }
}

TEST(QueueMenu, EveryNumberShownChoosesOneItem) {
  // The first screen, up to its prompt: no number may stand before two lines.
  auto r = RunProgram({BuiltProgram("queuemenu")}, Answers("q\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string screen = r.out.substr(0, r.out.find("Enter your choice"));
  std::set<int> seen;
  const std::regex numbered("^ ?([0-9]+)\\) (.*)$");
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, numbered)) continue;
    EXPECT_TRUE(seen.insert(std::stoi(m[1])).second) << "number " << m[1] << " again: " << line << "\n" << screen;
  }
  EXPECT_GT(seen.size(), 10u) << screen;
  // One line an item: the screen with its prompt fits a terminal of 30 lines.
  const std::string shown = screen.substr(screen.rfind('\f'));
  EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), 28) << shown;
  // The status line stays on the screen, without a number of its own.
  EXPECT_NE(screen.find("\nQueue status: stopped"), std::string::npos) << screen;
}

TEST(QueueMenu, MissingSettingsFileAndHelpKey) {
  auto r = RunProgram({BuiltProgram("queuemenu"), "/nonexistent/lp"}, Answers(""));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Nothing was changed."), std::string::npos);
  EXPECT_NE(r.err.find("can't open file, /nonexistent/lp"), std::string::npos);

  // "h" opens the help as a menu of its own; its exit key leads back.
  r = RunProgram({BuiltProgram("queuemenu")}, Answers("h\ne\nq\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" e) Exit Help"), std::string::npos);
  EXPECT_NE(r.out.find("Nothing was changed."), std::string::npos);
}

// Quit after a change says so and asks: no stays in the menu, yes drops the change; a
// change undone is none.
TEST(QueueMenu, QuitAfterAChangeAsksBeforeDroppingIt) {
  const std::string question = "The settings were changed. Quit and drop the changes? [y/n] ";
  auto r = RunProgram({BuiltProgram("queuemenu")}, Answers("1 lp1\nq\nn\nq\ny\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, question), 2);
  EXPECT_EQ(count(r.out, "The changes were dropped."), 1);
  EXPECT_EQ(count(r.out, "Nothing was changed."), 0);
  r = RunProgram({BuiltProgram("queuemenu")}, Answers("3\n3\n3\n3\nq\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, question), 0);
  EXPECT_EQ(count(r.out, "Nothing was changed."), 1);
}

}  // namespace

namespace {

// Without the menu, a settings file is applied only when every value passes its item's own
// checks; the first that does not is named with its line, and nothing is applied.
TEST(QueueMenu, SettingsAppliedWithoutTheMenuMustPassTheItemsChecks) {
  opzz::test::TempDir dir("queuemenu");
  const std::string file = dir.path() + "/lp";
  struct Case {
    std::string settings;
    std::string refusal;  // "" when the file is applied
  } cases[] = {
      {"1[lp1] 11 0\n5[] 12 2\n8[8.500] 14 0\n", ""},  // an empty host that is not shown
      {"1[] 11 0\n", "1: Queue name: value \"\" refused: This text length must be from 1 to 14 characters long."},
      {"1[lp 1] 11 0\n",
       "1: Queue name: value \"lp 1\" refused: Invalid character ' ' This text may contain \"abc..zABC..Z012..9-_\""},
      {"1[lp1] 11 0\n8[nan] 14 0\n",
       "2: Paper width (inches): value \"nan\" refused: Invalid character 'n' This text may contain \"0123456789.\""},
      {"1[lp1] 11 0\n8[25.000] 14 0\n",
       "2: Paper width (inches): value \"25.000\" refused: This number must be between 1.000000 to 20.000000."},
      {"3[7] 9 0\n", "1: Connection: value \"7\" refused: not one of its 4 options (0 to 3)"},
      {"1[lp1] 11 0\n3[] 9 0\n", "2: Connection: value \"\" refused: not one of its 4 options (0 to 3)"},
      {"6[70000] 13 0\n", "1: Port: value \"70000\" refused: This number must be between 1 to 65535."},
      {"6[12ab] 13 0\n", "1: Port: value \"12ab\" refused: not a whole number"},
      {"4[dev/lp0] 12 0\n", "1: Device: value \"dev/lp0\" refused: not of the form /A(1,120)+-+_+/+."},
      {"1[lp1] 11 0\n7{\n0[9] 9 0\n}\n", "3: Baud rate: value \"9\" refused: not one of its 5 options (0 to 4)"},
      {"hello, world\n",
       "1: \"hello, world\" is no settings line of this menu (\"INDEX[VALUE] TYPE VISIBILITY\")"},
      {"1[lp1] 11 0\n99[x] 11 0\n",
       "2: \"99[x] 11 0\" is no settings line of this menu (\"INDEX[VALUE] TYPE VISIBILITY\")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    opzz::test::WriteFile(file, c.settings);
    auto r = RunProgram({BuiltProgram("queuemenu"), "-n", file}, Answers(""));
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("Queue lp1 ()\n"), std::string::npos) << r.out;  // the summary
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "queuemenu: " + file + ":" + c.refusal + "; nothing was applied\n");
    EXPECT_EQ(r.out, "");  // no summary; and nothing waits for Return
  }
}

TEST(QueueMenu, SettingsFilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  opzz::test::TempDir dir("queuemenu");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  opzz::test::MakeDirs(dir.path() + "/dir");
  struct Case {
    std::string path, why;
    bool withMenuToo;
  } cases[] = {
      {dir.path() + "/fifo", "not a regular file", true},
      {dir.path() + "/dir", "not a regular file", true},
      {"/dev/zero", "not a regular file", true},
      {dir.path() + "/absent", "No such file or directory", false},  // the menu only warns
  };
  for (const Case &c : cases) {
    for (bool withMenu : {false, true}) {
      if (withMenu && !c.withMenuToo) continue;
      SCOPED_TRACE(c.path + (withMenu ? " with the menu" : " with -n"));
      std::vector<std::string> argv{BuiltProgram("queuemenu")};
      if (!withMenu) argv.push_back("-n");
      argv.push_back(c.path);
      ProcOptions options = Answers("q\n");
      options.timeoutSeconds = 20;
      auto r = RunProgram(argv, options);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "queuemenu: cannot read settings file " + c.path + ": " + c.why + "\n");
    }
  }
}

}  // namespace

namespace {

TEST(QueueMenu, InFrenchEveryTextComesFromTheCatalogue) {
  // Leaving with Return after the changes asks whether to apply them: "o" (oui) does.
  ProcOptions o = Answers("1 lp1\n2 Imprimante de l'\u00e9tage\n14\n2\ne\n\no\n");
  o.env = {"LANG=fr_FR.UTF-8", "LC_CTYPE=C.UTF-8", "LC_ALL", "TERM=dumb"};
  auto r = RunProgram({BuiltProgram("queuemenu")}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // A description with a letter beyond ASCII is taken; the trays chosen on the pick screen
  // are listed in French.
  EXPECT_NE(r.out.find("File lp1 (Imprimante de l'\u00e9tage)\n"
                       "  connexion : Port local sur /dev/lp0\n"
                       "  port : 9600 bauds, contr\u00f4le de flux XON/XOFF\n"
                       "  papier : Lettre, 8.500 pouces de large\n"
                       "  bacs : Bac 1, Bac 2\n"
                       "  page de garde : Non\n"
                       "  phrase secr\u00e8te : non d\u00e9finie\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" 1) Nom de la file ..................."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Appliquer les r\u00e9glages modifi\u00e9s? [o/n] "), std::string::npos);
  EXPECT_EQ(r.out.find("40_"), std::string::npos) << r.out;  // no key shown for a text
  EXPECT_EQ(r.out.find("Invalid"), std::string::npos) << r.out;
}

// The command line speaks the catalogue's language: --help, usage errors (with their second
// line) and a refused settings file, in English and French.
TEST(QueueMenu, CommandLineTextsComeFromTheCatalogue) {
  opzz::test::TempDir dir("queuemenu-texts");
  const std::string bad = dir / "bad.settings";
  opzz::test::WriteFile(bad, "6[port] 13 0\n");
  const struct {
    const char *lang;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"en_US", {"--help"}, 0, "usage: queuemenu [-n] [settings-file]\nShows the settings menu", ""},
      {"fr_FR", {"--help"}, 0, "usage : queuemenu [-n] [fichier-de-r\u00e9glages]\nAffiche le menu", ""},
      {"en_US", {"-x"}, 2, "", "queuemenu: unknown option '-x'\nTry 'queuemenu --help' for more information.\n"},
      {"fr_FR", {"-x"}, 2, "",
       "queuemenu: option inconnue \u00ab -x \u00bb\nEssayez \u00ab queuemenu --help \u00bb pour plus d'informations.\n"},
      {"fr_FR", {"-n"}, 2, "",
       "queuemenu: -n demande un fichier de r\u00e9glages\nEssayez \u00ab queuemenu --help \u00bb pour plus d'informations.\n"},
      {"fr_FR", {"a", "b"}, 2, "", "queuemenu: op\u00e9rande en trop \u00ab b \u00bb\nEssayez \u00ab queuemenu --help \u00bb pour plus d'informations.\n"},
      {"en_US", {"-n", bad}, 1, "", "queuemenu: " + bad + ":1: Port: value \"port\" refused: not a whole number; nothing was applied\n"},
      {"fr_FR", {"-n", bad}, 1, "",
       "queuemenu : " + bad + ":1 : Port : valeur \u00ab port \u00bb refus\u00e9e : pas un nombre entier ; rien n'a \u00e9t\u00e9 appliqu\u00e9\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.args[0]);
    std::vector<std::string> argv{BuiltProgram("queuemenu")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcOptions o = Answers("");
    o.env = {"LANG=" + std::string(c.lang), "LC_ALL=C.UTF-8"};
    auto r = RunProgram(argv, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
