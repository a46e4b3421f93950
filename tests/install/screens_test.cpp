// The installer as a person at a real terminal (tmux) sees it: its questions, the wait for
// running programs and the progress of the long steps, at 80x24 and 60x15, in English and in
// French, in UTF-8 and in ISO 8859-1. The terminal runs outside; the installer runs inside the
// sandbox (the command line starts with sandbox-run).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// An earlier installation in /usr whose directory still holds the old print daemon.
const char kEarlierDaemon[] = "mkdir -p /usr/Orvan/opzz && touch /usr/Orvan/opzz/OPrintD";
const std::string kProgram = "/tmp/opzz-programs/OPQ", kClock = "/tmp/opzz-programs/clock";

// A line typed (with Enter; none for ""), then a text that shows once it is handled.
struct Step {
  std::string typed, ready;
};

struct ScreenCase {
  std::string name;
  int width, height;
  std::string locale;
  std::string pre;                // shell text run in the sandbox before the installer
  std::vector<std::string> args;  // the installer's
  std::string tail;               // after its words (a redirection)
  std::vector<Step> steps;
  std::string screen;             // the last screen; "PID" stands for the stand-in's number
  bool clocked = false;           // the installer's test build, its pauses taking no time
  std::vector<std::string> env;   // more of the installer's environment
};

// The screen with each line of progress dots as "<dots>": how many commands a step runs is
// not what these screens are about.
std::string WithoutDots(const std::string &screen) {
  std::string out;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);)
    out += (!line.empty() && line.find_first_not_of('.') == std::string::npos ? "<dots>" : line) + "\n";
  return out;
}

// Bytes as the progress line shows them: units of 1000, one decimal below a hundred, the
// decimal mark and unit of the language.
std::string Amount(long long bytes, bool french) {
  const char *units[][2] = {{"B", "o"}, {"kB", "ko"}, {"MB", "Mo"}};
  double value = static_cast<double>(bytes);
  int unit = 0;
  for (; value >= 999.5 && unit < 2; ++unit) value /= 1000;
  char text[64];
  snprintf(text, sizeof text, unit == 0 || value >= 99.95 ? "%.0f" : "%.1f", value);
  std::string figure = text;
  if (french && figure.find('.') != std::string::npos) figure[figure.find('.')] = ',';
  return figure + " " + units[unit][french ? 1 : 0];
}

long long SizeOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : 0;
}

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-screens");
    medium_ = new std::string(MakeMedium(*tmp_, "medium", SourceFile("samples/pkg")));
    clocked_ = new std::string(MakeMedium(*tmp_, "clocked", SourceFile("samples/pkg"), {"--setup", TestClockSetup()}));
  }
  static void TearDownTestSuite() {
    delete clocked_;
    delete medium_;
    delete tmp_;
  }

  void Check(const std::vector<ScreenCase> &cases) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    std::string why;
    const std::string locales = TestLocales(&why);
    ASSERT_FALSE(locales.empty()) << why;
    for (const ScreenCase &c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + c.locale);
      Sandbox box;
      SandboxOptions o{.env = {"LANG=" + c.locale, "LC_ALL=" + c.locale, "LOCPATH=" + locales}};
      o.env.insert(o.env.end(), c.env.begin(), c.env.end());
      if (c.clocked) {
        const std::string hook = "if [ \"$1\" = 3 ]; then " + EndStandIn(kProgram) + "; fi";
        for (const std::string &e : TestClockEnv(kClock, hook)) o.env.push_back(e);
      }
      const std::string line = SetupCommandLine(box, c.clocked ? *clocked_ : *medium_, c.args, o, c.pre, c.tail);
      // The installer must run inside the sandbox, never on this machine.
      ASSERT_EQ(line.rfind("'" + SourceFile("tests/support/sandbox-run") + "' ", 0), 0u) << line;
      std::string screen = ScreenAfter(c, line);
      std::string pid = SandboxFile(box, kProgram + ".pid");
      pid = pid.substr(0, pid.find('\n'));
      for (std::size_t at; !pid.empty() && (at = screen.find(" " + pid + " )")) != std::string::npos;)
        screen.replace(at + 1, pid.size(), "PID");
      for (std::size_t at; !pid.empty() && (at = screen.find("(" + pid + ")")) != std::string::npos;)
        screen.replace(at + 1, pid.size(), "PID");
      EXPECT_EQ(WithoutDots(screen), Figures(c.screen, c.locale, c.clocked ? *clocked_ : *medium_)) << screen;
      if (!c.tail.empty()) tailsOutput_ = SandboxFile(box, "/tmp/setup.out");
    }
  }

  // The last screen of the case's command at its terminal.
  static std::string ScreenAfter(const ScreenCase &c, const std::string &line) {
    // The terminal stays after the installer ends: tmux's own line about a command that
    // ended would scroll the screen.
    Tmux tmux(c.width, c.height, line + "; exec sleep 300", c.locale);
    if (!tmux.started()) {
      ADD_FAILURE() << "tmux did not start";
      return "";
    }
    for (const Step &step : c.steps) {
      if (!step.typed.empty()) tmux.Type(step.typed);
      std::string last;
      if (!tmux.WaitFor(step.ready, &last)) {
        ADD_FAILURE() << "waiting for \"" << step.ready << "\":\n" << last;
        return "";
      }
    }
    std::string screen = tmux.Screen();
    if (std::getenv("OPZZ_RECORD_SCREENS")) std::printf("@@RECORD@@\n%s@@END@@\n", screen.c_str());
    return screen;
  }

  // The screen with COPY, JOIN and UNPACK as the amounts of the medium's steps: what it
  // copies (every file of its list, SHA256SUMS too), its archive's pieces, and the archive
  // unpacked (gzip's size of what it holds, its last four bytes).
  static std::string Figures(std::string screen, const std::string &locale, const std::string &medium) {
    const bool french = locale.rfind("fr_FR", 0) == 0;
    std::ifstream list(medium + "/disks");
    long long copy = 0, join = 0;
    std::string last;
    bool sums = false;
    for (std::string word; list >> word && word != "end_of_list";) {
      copy += SizeOf(medium + "/" + word);
      sums = sums || word == "SHA256SUMS";
      if (word.rfind("pkg_tar.", 0) == 0) {
        join += SizeOf(medium + "/" + word);
        last = word;
      }
    }
    if (!sums) copy += SizeOf(medium + "/SHA256SUMS");
    std::ifstream piece(medium + "/" + last, std::ios::binary);
    piece.seekg(-4, std::ios::end);
    unsigned char tail[4] = {};
    piece.read(reinterpret_cast<char *>(tail), 4);
    const long long unpack = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<long long>(tail[3]) << 24;
    for (const auto &[name, bytes] : {std::pair{"COPY", copy}, std::pair{"JOIN", join}, std::pair{"UNPACK", unpack}})
      for (std::size_t at; (at = screen.find(name)) != std::string::npos;)
        screen.replace(at, strlen(name), Amount(bytes, french));
    return screen;
  }

  static TempDir *tmp_;
  static std::string *medium_, *clocked_;
  std::string tailsOutput_;  // what the last case's redirection caught
};

TempDir *Screens::tmp_ = nullptr;
std::string *Screens::medium_ = nullptr;
std::string *Screens::clocked_ = nullptr;

TEST_F(Screens, TheEarlierDaemonQuestion) {
  // What each answer does comes before the prompt, in the language of the setup messages; a
  // word that is no answer is refused with its reason; the daemon's place is the real one.
  Check({
      {"refused, then no", 80, 24, "C.UTF-8", kEarlierDaemon, {}, "",
       {{"", "[yn]"}, {"maybe", "Answer y, yes, n or no."}, {"no", "ERROR:"}},
       R"S(Copying the medium: COPY of COPY (100%)

If you currently have Orvan printer software installed that uses OPrintD
print daemon, you must delete all your Orvan print queues prior to installing
this package.

NOTE: OPrintD is located in /usr/Orvan/opzz

  y, yes  continue; its start links in /etc/rc2.d stay
  n       continue, removing its start links in /etc/rc2.d
  no      stop the installation; nothing is installed

Do You want to continue with the installation? [yn] maybe
Answer y, yes, n or no.

Do You want to continue with the installation? [yn] no
ERROR: stopped at the question about the earlier print daemon: the answer was no
; see /tmp/setup.log
)S"},
      {"refused, then non", 60, 15, "fr_FR.UTF-8", kEarlierDaemon, {}, "",
       {{"", "[yn]"}, {"O", "Répondez o, oui, n ou non."}, {"non", "ERREUR"}},
       R"S(
REMARQUE : OPrintD se trouve dans /usr/Orvan/opzz

  o, oui  poursuivre ; ses liens de /etc/rc2.d restent
  n       poursuivre et retirer ses liens de /etc/rc2.d
  non     arrêter l'installation : rien n'est installé
  y, yes et no valent aussi.

Voulez-vous poursuivre l'installation ? [yn] O
Répondez o, oui, n ou non.

Voulez-vous poursuivre l'installation ? [yn] non
ERREUR : arrêt à la question sur l'ancien démon d'impression
 : la réponse était non ; voir /tmp/setup.log
)S"},
      {"refused, then non", 80, 24, "fr_FR.ISO-8859-1", kEarlierDaemon, {}, "",
       {{"", "[yn]"}, {"Oui", "Répondez o, oui, n ou non."}, {"non", "ERREUR"}},
       R"S(Copie du support : COPY sur COPY (100 %)

Si un logiciel d'impression Orvan utilisant le démon d'impression
OPrintD est installé, vous devez supprimer toutes vos files d'impression Orvan a
vant d'installer
ce paquet.

REMARQUE : OPrintD se trouve dans /usr/Orvan/opzz

  o, oui  poursuivre ; ses liens de /etc/rc2.d restent
  n       poursuivre et retirer ses liens de /etc/rc2.d
  non     arrêter l'installation : rien n'est installé
  y, yes et no valent aussi.

Voulez-vous poursuivre l'installation ? [yn] Oui
Répondez o, oui, n ou non.

Voulez-vous poursuivre l'installation ? [yn] non
ERREUR : arrêt à la question sur l'ancien démon d'impression : la réponse était
non ; voir /tmp/setup.log
)S"},
  });
}

TEST_F(Screens, QuestionsGoToTheTerminalWhenTheOutputDoesNot) {
  // Standard output to a file: the question comes on the terminal all the same, and the
  // error line too; the file has the progress dots and no question.
  Check({
      {"output in a file", 80, 24, "C.UTF-8", kEarlierDaemon, {}, " >/tmp/setup.out",
       {{"", "[yn]"}, {"maybe", "Answer y, yes, n or no."}, {"no", "ERROR:"}},
       R"S(
If you currently have Orvan printer software installed that uses OPrintD
print daemon, you must delete all your Orvan print queues prior to installing
this package.

NOTE: OPrintD is located in /usr/Orvan/opzz

  y, yes  continue; its start links in /etc/rc2.d stay
  n       continue, removing its start links in /etc/rc2.d
  no      stop the installation; nothing is installed

Do You want to continue with the installation? [yn] maybe
Answer y, yes, n or no.

Do You want to continue with the installation? [yn] no
ERROR: stopped at the question about the earlier print daemon: the answer was no
; see /tmp/setup.log
)S"},
  });
  EXPECT_NE(tailsOutput_.find("...."), std::string::npos) << tailsOutput_;
  EXPECT_EQ(tailsOutput_.find("continue with the installation"), std::string::npos) << tailsOutput_;
}

TEST_F(Screens, AWaitForRunningProgramsShowsEachLook) {
  // The stand-in ends during the third pause: the looks after the first two show it, on one
  // line rewritten in place.
  ScreenCase wait{"wait", 80, 24, "C.UTF-8", "mkdir -p /usr/Orvan/opzz\n" + StartStandIn(kProgram), {}, "",
                  {{"", "selection:"}, {"1", "setup: installed"}},
                  R"S(
The following processes are running.
The installer can not continue until these terminate:
OPQ ( PID )

Would you like to:
1.  Wait 30 seconds for these processes to terminate
2.  Quit the installation

Enter a selection:  1
Still running after 10 seconds: OPQ (PID)
Copying the medium: COPY of COPY (100%)
<dots>
setup: installed opzz 4.30.26 in /usr/Orvan/opzz (the standard location), print
system BSD, 0 warnings, log /tmp/setup.log
)S"};
  wait.clocked = true;
  ScreenCase french = wait;
  french.width = 60;
  french.height = 15;
  french.locale = "fr_FR.ISO-8859-1";
  french.steps = {{"", "choix :"}, {"1", "est installé"}};
  french.screen = R"S( terminés :
OPQ ( PID )

Que voulez-vous faire ?
1.  Attendre 30 secondes que ces processus se terminent
2.  Quitter l'installation

Votre choix :  1
Toujours en cours après 10 secondes : OPQ (PID)
Copie du support : COPY sur COPY (100 %)
<dots>
setup : opzz 4.30.26 est installé dans /usr/Orvan/opzz (l'em
placement standard), système d'impression BSD, 0 avertisseme
nt, journal /tmp/setup.log
)S";
  Check({wait, french});
}

TEST_F(Screens, TheLongStepsShowTheirProgress) {
  // On a terminal each long step is one line, rewritten as it goes and left at its end; the
  // other commands print their dots.
  Check({
      {"fresh installation", 80, 24, "C.UTF-8", "", {"install", "/opt"}, "", {{"", "setup: installed"}},
       R"S(Copying the medium: COPY of COPY (100%)
<dots>
setup: installed opzz 4.30.26 in /opt/Orvan/opzz (standard link /usr/Orvan/opzz)
, print system BSD, 0 warnings, log /tmp/setup.log
)S"},
      {"fresh installation", 60, 15, "fr_FR.ISO-8859-1", "", {"install", "/opt"}, "", {{"", "est installé"}},
       R"S(Copie du support : COPY sur COPY (100 %)
<dots>
setup : opzz 4.30.26 est installé dans /opt/Orvan/opzz (lien
 standard /usr/Orvan/opzz), système d'impression BSD, 0 aver
tissement, journal /tmp/setup.log
)S"},
      // A dumb terminal keeps the dots, as through a pipe.
      {"TERM=dumb", 80, 24, "C.UTF-8", "", {"install", "/opt"}, "", {{"", "setup: installed"}},
       R"S(<dots>
setup: installed opzz 4.30.26 in /opt/Orvan/opzz (standard link /usr/Orvan/opzz)
, print system BSD, 0 warnings, log /tmp/setup.log
)S",
       false, {"TERM=dumb"}},
      {"fresh installation", 80, 24, "fr_FR.UTF-8", "", {}, "", {{"", "est installé"}},
       R"S(Copie du support : COPY sur COPY (100 %)
<dots>
setup : opzz 4.30.26 est installé dans /usr/Orvan/opzz (l'emplacement standard),
 système d'impression BSD, 0 avertissement, journal /tmp/setup.log
)S"},
  });
}

}  // namespace
