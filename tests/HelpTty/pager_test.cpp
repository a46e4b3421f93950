// The help as people read it on a real terminal (tmux): htmlhelp's pager at 80x24 and 60x15,
// in English and French, UTF-8 and ISO 8859-1, screen by screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using opzz::test::BuiltProgram;
using opzz::test::HaveTmux;
using opzz::test::Tmux;

using Step = opzz::test::TmuxStep;

// One session: a terminal size, a locale and the steps to take in it.
struct PagerCase {
  const char *what;
  int width, height;
  const char *locale;
  // A step is the keys to press and a text to wait for afterwards. The first step of each case has
  // no keys and just waits until the pager has drawn its first screen. Keys sent before that would
  // race with the program's start.
  std::vector<Step> steps;
  std::string screen;  // after the last step
};

// Hands the command over anew for each case, so the steps always count from the opening screen and
// no case depends on the one before.
void CheckPager(const std::string &command, const std::vector<PagerCase> &cases) {
  for (const PagerCase &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " in " + c.locale);
    // Compares the screen as a whole, with its blank rows, the key line and the position at the
    // lower right. A change in layout or in the sample help therefore shows up in many cases at
    // once.
    EXPECT_EQ(opzz::test::TmuxScreenAfter(c.width, c.height, command, c.locale, c.steps), c.screen);
  }
}

// The help set is named through BuiltProgram like the program itself, while the piped tests in
// menu_test.cpp read it from data/help.
std::string Help() { return BuiltProgram("htmlhelp") + " " + BuiltProgram("help/index.html"); }

TEST(HelpPager, OpensAtTheTopAndPages) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  CheckPager(Help(), {
      {"a page opens at its top", 80, 24, "C.UTF-8", {{{}, "lines 1"}},
       R"S(                                   Orvan Help
                        Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver © Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space



 e) Exit Help   c) Contents   b) Back
Enter your choice:                                             lines 1–18 of 18
)S"},
      {"a page opens at its top", 60, 15, "C.UTF-8", {{{}, "lines 1"}},
       R"S(                         Orvan Help
              Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver ©
Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>

 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 1–12 of 19
)S"},
      {"Space pages on", 60, 15, "C.UTF-8", {{{}, "lines 1"}, {{"Space"}, "lines 8"}},
       R"S(                         Orvan Help
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space
 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 8–19 of 19
)S"},
      {"b pages back", 60, 15, "C.UTF-8", {{{}, "lines 1"}, {{"PageDown"}, "lines 8"}, {{"b"}, "lines 1"}},
       R"S(                         Orvan Help
              Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver ©
Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>

 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 1–12 of 19
)S"},
      {"Down, Up, End and Home", 60, 15, "C.UTF-8",
       {{{}, "lines 1"}, {{"Down", "Down"}, "lines 3"}, {{"Up"}, "lines 2"}, {{"End"}, "lines 8"}, {{"Home"}, "lines 1"}, {{"PageUp"}, "lines 1"}},
       R"S(                         Orvan Help
              Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver ©
Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>

 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 1–12 of 19
)S"},
  });
}

// Links by number, Back across files (and to the place left), Contents, a search and its
// repetition, and the refusals of each.
TEST(HelpPager, LinksHistoryAndSearch) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  CheckPager(Help(), {
      {"a link into another file", 60, 15, "C.UTF-8", {{{}, "lines 1"}, {{"3", "Enter"}, "Installing"}},
       R"S(                         Orvan Help
                   Installing the driver

Run the installer as root from the medium:
   1. Change to the medium's directory.
   2. Start setup, naming a target directory if you like.
   3. Answer the questions.


Disk space
The installer compares the sizes stored on the medium with
the free space:

 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 1–12 of 22
)S"},
      {"Back from another file to the place left", 60, 15, "C.UTF-8",
       {{{}, "lines 1"}, {{"Space"}, "lines 8"}, {{"3", "Enter"}, "Installing"}, {{"b"}, "lines 8"}},
       R"S(                         Orvan Help
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space
 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 8–19 of 19
)S"},
      {"Contents", 60, 15, "C.UTF-8",
       {{{}, "lines 1"}, {{"1", "Enter"}, "Print queues"}, {{"c"}, "Welcome"}},
       R"S(                         Orvan Help
              Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver ©
Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>

 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 1–12 of 19
)S"},
      {"a link number the page does not have", 60, 15, "C.UTF-8", {{{}, "lines 1"}, {{"9", "Enter"}, "No link 9"}},
       R"S(                         Orvan Help
              Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver ©
Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>

 e) Exit Help   c) Contents   b) Back
No link 9 on this page                     lines 1–12 of 19
)S"},
      {"a search and its repetition", 60, 15, "C.UTF-8",
       {{{}, "lines 1"}, {{"/"}, "/"}, {{"-l", "topic"}, "/topic"}, {{"Enter"}, "lines 7"}, {{"n"}, "lines 8"}},
       R"S(                         Orvan Help
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space
 e) Exit Help   c) Contents   b) Back
Enter your choice:                         lines 8–19 of 19
)S"},
      {"a search that finds nothing", 60, 15, "C.UTF-8",
       {{{}, "lines 1"}, {{"/"}, "/"}, {{"-l", "nothing"}, "/nothing"}, {{"Enter"}, "Pattern not found"}},
       R"S(                         Orvan Help
              Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver ©
Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>

 e) Exit Help   c) Contents   b) Back
Pattern not found: nothing                 lines 1–12 of 19
)S"},
      {"in French", 60, 15, "fr_FR.UTF-8", {{{}, "lignes 1"}, {{"Space"}, "lignes 8"}},
       R"S(                         Aide Orvan
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space
 q) Quitter l'aide   t) Table des matières   r) Retour
Entrez votre choix :                     lignes 8–19 sur 19
)S"},
      {"in French, ISO 8859-1", 60, 15, "fr_FR.ISO-8859-1", {{{}, "lignes 1"}, {{"Space"}, "lignes 8"}},
       R"S(                         Aide Orvan
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space
 q) Quitter l'aide   t) Table des matières   r) Retour
Entrez votre choix :                     lignes 8-19 sur 19
)S"},
      {"in French, Back is r", 80, 24, "fr_FR.ISO-8859-1",
       {{{}, "lignes 1"}, {{"4", "Enter"}, "Disk space"}, {{"r"}, "Welcome"}},
       R"S(                                   Aide Orvan
                        Orvan opzz Printer Driver Help


Contents

Welcome to the help of the Orvan opzz printer driver © Orvan. Choose a topic:
   1. <Print queues>
   2. <Driver options>
   3. <Installing the driver>
   4. <Disk space>


Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space



 q) Quitter l'aide   t) Table des matières   r) Retour
Entrez votre choix :                                         lignes 1-18 sur 18
)S"},
  });
}

// A resize redraws at once at the new width; every way out gives the terminal back: its
// modes, the cursor, the whole screen scrolling.
TEST(HelpPager, ResizeAndEveryWayOut) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  {
    Tmux tmux(80, 24, Help());
    // The line count shows the width in use: 18 lines at 80 columns and 19 at 60. Waiting for the
    // full text makes sure the first drawing is complete before the size changes.
    ASSERT_TRUE(tmux.WaitFor("lines 1\u201318 of 18"));
    tmux.Resize(60, 15);
    std::string last;
    ASSERT_TRUE(tmux.WaitFor("lines 1\u201312 of 19", &last)) << last;
    EXPECT_NE(tmux.Screen().find("printer driver \u00a9\nOrvan. Choose"), std::string::npos);
  }
  // After the help the shell writes lines that scroll the whole screen, then the terminal's
  // modes and the help's status.
  const std::string after =
      "s=$?; seq 1 40; stty -a | tr ' ;' '\\n\\n' | grep -x -E -- '-?(echo|icanon)' | tr '\\n' ' ';"
      " echo \"status $s\"; exec sleep 60";
  // Each way out is tried in a session of its own. An ordinary exit gives 0; Ctrl-C gives 130, the
  // shell's 128 plus 2, the number of SIGINT. It is tried during a search as well, where the pager
  // is reading a pattern instead of a command.
  const struct {
    const char *what;
    std::vector<std::string> keys;
    int status;
  } ways[] = {
      {"Escape", {"Escape"}, 0},
      {"the Exit key", {"e"}, 0},
      {"q", {"q"}, 0},
      {"Ctrl-C", {"C-c"}, 130},
      {"Ctrl-C while searching", {"/", "C-c"}, 130},
  };
  for (const auto &w : ways) {
    SCOPED_TRACE(w.what);
    // Ctrl-C may reach the shell as well as the help. The trap with the empty command ":" keeps
    // the shell alive to run the rest of the line, and a trap that runs a command is reset in the
    // programs it starts, so the help still receives the signal normally. The rest begins with
    // "s=$?" because the next command would overwrite the status, and ends with sleep so that the
    // session stays open for reading.
    Tmux tmux(60, 15, "trap : INT; " + Help() + "; " + after);
    ASSERT_TRUE(tmux.WaitFor("lines 1"));
    tmux.Keys(w.keys);
    std::string last;
    ASSERT_TRUE(tmux.WaitFor("status ", &last)) << last;
    // The rows can be worked out: of the 40 numbers the last 13, from 28 to 40, are left, then
    // comes the line with the modes and the status, and the cursor waits on row 15. If the help
    // had left a smaller scrolling region behind, the first row would not be 28.
    const std::string screen = tmux.Screen();
    // The two modes appear in the order stty prints them, followed by the saved status, for
    // example "icanon echo status 130" after Ctrl-C. stty puts a minus before a mode that is off.
    EXPECT_NE(screen.find("icanon echo status " + std::to_string(w.status)), std::string::npos) << screen;
    // The title no longer stands on the first row: the whole screen scrolled.
    EXPECT_EQ(screen.rfind("28\n29\n", 0), 0u) << screen;
    // tmux reports 1 here while the cursor is visible, so a pager that hid the cursor and did not
    // bring it back fails.
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  }
}

}  // namespace
