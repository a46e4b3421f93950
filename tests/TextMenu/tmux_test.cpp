// The menus as people see them: queuemenu on a real terminal (tmux) of several sizes, in
// English and in French, screen by screen.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using opzz::test::BuiltProgram;
using opzz::test::ProcOptions;
using opzz::test::RunProgram;

// A tmux server of its own (its socket in a directory of the test) running one command in a
// window of the given size.
class Tmux {
 public:
  Tmux(int width, int height, const std::string &command) : socket_(dir_ / "socket") {
    started_ = Run({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                    std::to_string(height), command}) == 0;
  }
  ~Tmux() { Run({"kill-server"}); }
  bool started() const { return started_; }

  // The screen, its rows without trailing blanks and without the empty rows at its end.
  std::string Screen() {
    ProcOptions o = Options();
    auto r = RunProgram({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "t"}, o);
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out + "\n";
  }
  // Waits until text shows (or the screen stays without it for ten seconds).
  bool WaitFor(const std::string &text) {
    for (int tries = 0; tries < 1000; ++tries) {
      if (Screen().find(text) != std::string::npos) return true;
      const timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }
  void Type(const std::string &line) {
    Run({"send-keys", "-t", "t", "-l", line});
    Run({"send-keys", "-t", "t", "Enter"});
  }

 private:
  ProcOptions Options() {
    ProcOptions o;
    o.env = {"TMUX", "HOME=" + dir_.path(), "TERM=xterm"};
    o.timeoutSeconds = 30;
    return o;
  }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return RunProgram(args, Options()).status;
  }
  opzz::test::TempDir dir_{"menu-tmux"};  // the server's socket and home, removed with them
  std::string socket_;
  bool started_ = false;
};

bool HaveTmux() { return RunProgram({"sh", "-c", "command -v tmux"}).status == 0; }

struct ScreenCase {
  int width, height;
  const char *language;  // LANG: the catalogue's language
  const char *keys;      // typed before the screen is taken ("" for none)
  const char *ready;     // text that shows once the screen is drawn
  std::string screen;
};

void CheckScreens(const std::vector<ScreenCase> &cases) {
  for (const ScreenCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.language +
                 " keys \"" + c.keys + "\"");
    // The characters are UTF-8 whatever the language (C.UTF-8 is there on every system).
    Tmux tmux(c.width, c.height,
              "env LANG=" + std::string(c.language) + " LC_CTYPE=C.UTF-8 " +
                  BuiltProgram("queuemenu"));
    ASSERT_TRUE(tmux.started());
    if (*c.keys) {
      ASSERT_TRUE(tmux.WaitFor(std::string(c.language) == "en_US" ? "exit:" : "quitter :"));
      tmux.Type(c.keys);
    }
    ASSERT_TRUE(tmux.WaitFor(c.ready)) << tmux.Screen();
    EXPECT_EQ(tmux.Screen(), c.screen);
  }
}

TEST(MenuScreens, MainMenu) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  CheckScreens({
      {100, 30, "en_US", "", "exit:",
       R"S(

                              Print queue settings
(a number chooses an item; a number and a value sets it)

General settings
 1) Queue name ................ []
 2) Description ............... []
 3) Connection ................ [1. Local port]
 4) Device .................... [/dev/lp0]
 7) Local port
 8) Paper width (inches) ...... [8.500]
 9) Paper size ................ [1. Letter]
10) Choose the paper size
11) Banner page ............... [1. Off]
    Banner text ............... []
13) Paper trays ............... [1]
14) Choose the paper trays
Queue status: stopped
15) Print a test page
16) Set the access pass phrase


 a) Apply                 q) Quit                  x) Exit

Enter your choice or s for store settings in a file or h for help or <Return> to exit:
)S"},
      {80, 24, "en_US", "", "exit:",
       R"S(

                              Print queue settings
(a number chooses an item; a number and a value sets it)

 3) Connection ................ [1. Local port]
 4) Device .................... [/dev/lp0]
 7) Local port
 8) Paper width (inches) ...... [8.500]
 9) Paper size ................ [1. Letter]
10) Choose the paper size
11) Banner page ............... [1. Off]
    Banner text ............... []
13) Paper trays ............... [1]
14) Choose the paper trays
Queue status: stopped
15) Print a test page
16) Set the access pass phrase


 a) Apply                 q) Quit                  x) Exit

Enter your choice or s for store settings in a file or h for help or <Return> to
 exit:
)S"},
      {60, 15, "en_US", "", "exit:",
       R"S(

                              Print queue settings
(a number chooses an item; a number and a value sets it)

Queue status: stopped
15) Print a test page
16) Set the access pass phrase


 a) Apply                 q) Quit                  x) Exit


Enter your choice or s for store settings in a file or h for
 help or <Return> to exit:
)S"},
      {100, 30, "fr_FR.UTF-8", "", "quitter :",
       R"S(

                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le règlent)

Réglages généraux
 1) Nom de la file ................... []
 2) Description ...................... []
 3) Connexion ........................ [1. Port local]
 4) Périphérique ..................... [/dev/lp0]
 7) Port local
 8) Largeur du papier (pouces) ....... [8.500]
 9) Format du papier ................. [1. Lettre]
10) Choisir le format du papier
11) Page de garde .................... [1. Non]
    Texte de la page de garde ........ []
13) Bacs à papier .................... [1]
14) Choisir les bacs à papier
État de la file : arrêtée
15) Imprimer une page de test
16) Définir la phrase secrète d'accès


 a) Appliquer             q) Quitter               x) Sortir

Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour l'aide ou <Entrée> p
our quitter :
)S"},
      {80, 24, "fr_FR.UTF-8", "", "quitter :",
       R"S(

                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le règlent)

 3) Connexion ........................ [1. Port local]
 4) Périphérique ..................... [/dev/lp0]
 7) Port local
 8) Largeur du papier (pouces) ....... [8.500]
 9) Format du papier ................. [1. Lettre]
10) Choisir le format du papier
11) Page de garde .................... [1. Non]
    Texte de la page de garde ........ []
13) Bacs à papier .................... [1]
14) Choisir les bacs à papier
État de la file : arrêtée
15) Imprimer une page de test
16) Définir la phrase secrète d'accès


 a) Appliquer             q) Quitter               x) Sortir

Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour
l'aide ou <Entrée> pour quitter :
)S"},
      {60, 15, "fr_FR.UTF-8", "", "quitter :",
       R"S(

                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le r
èglent)

15) Imprimer une page de test
16) Définir la phrase secrète d'accès


 a) Appliquer             q) Quitter               x) Sortir


Entrez votre choix ou s pour enregistrer les réglages dans u
n fichier ou h pour l'aide ou <Entrée> pour quitter :
)S"},
  });
}

TEST(MenuScreens, PickScreenOfTheTrays) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  CheckScreens({
      {100, 30, "en_US", "14", "Options:",
       R"S(                                            Paper trays

 ->  1) Tray 1
     2) Tray 2
     3) Manual feed
     4) Envelope feeder





















s) Save                                           c) Cancel
Selection: Tray 1
Options:
)S"},
      {80, 24, "en_US", "14", "Options:",
       R"S(                                  Paper trays

 ->  1) Tray 1
     2) Tray 2
     3) Manual feed
     4) Envelope feeder















s) Save                                 c) Cancel
Selection: Tray 1
Options:
)S"},
      {60, 15, "en_US", "14", "Options:",
       R"S(                        Paper trays

 ->  1) Tray 1
     2) Tray 2
     3) Manual feed
     4) Envelope feeder






s) Save                       c) Cancel
Selection: Tray 1
Options:
)S"},
      {100, 30, "fr_FR.UTF-8", "14", "Options :",
       R"S(                                           Bacs à papier

 ->  1) Bac 1
     2) Bac 2
     3) Alimentation manuelle
     4) Chargeur d'enveloppes





















e) Enregistrer                                    a) Annuler
Sélection : Bac 1
Options :
)S"},
      {80, 24, "fr_FR.UTF-8", "14", "Options :",
       R"S(                                 Bacs à papier

 ->  1) Bac 1
     2) Bac 2
     3) Alimentation manuelle
     4) Chargeur d'enveloppes















e) Enregistrer                          a) Annuler
Sélection : Bac 1
Options :
)S"},
      {60, 15, "fr_FR.UTF-8", "14", "Options :",
       R"S(                       Bacs à papier

 ->  1) Bac 1
     2) Bac 2
     3) Alimentation manuelle
     4) Chargeur d'enveloppes






e) Enregistrer                a) Annuler
Sélection : Bac 1
Options :
)S"},
  });
}

// "h" shows the help on a cleared screen, its title kept above the page.
TEST(MenuScreens, HelpFromTheMenuKey) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  CheckScreens({
      {80, 24, "en_US", "h", "Enter your choice:",
       R"S(

                                   Orvan Help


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

 e) Exit Help             c) Contents              b) Back

Enter your choice:
)S"},
      {60, 15, "fr_FR.UTF-8", "h", "Entrez votre choix :",
       R"S(

                                   Aide Orvan

Each page names its topic in its title.

 1) Print queues
 2) Driver options
 3) Installing the driver
 4) Disk space

 q) Quitter l'aide        t) Table des matières    r) Retour


Entrez votre choix :
)S"},
  });
}

}  // namespace
