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
using opzz::test::HaveTmux;
using opzz::test::Tmux;

// One run of queuemenu and the screen it must end on. CheckScreens starts a fresh terminal for
// each case, so nothing typed in one case reaches the next and the order of the table does not
// matter.
struct ScreenCase {
  int width, height;
  // This goes into LANG as it stands. CheckScreens also compares it with exactly "en_US" to pick
  // the prompt it waits for before typing; any other value is taken as French, so "C.UTF-8" with
  // keys would wait for "quitter :" in vain.
  const char *language;  // LANG: the catalogue's language
  const char *keys;      // typed before the screen is taken ("" for none)
  const char *ready;     // text that shows once the screen is drawn
  // The raw strings start right after the parenthesis, so a string that begins with a line break
  // expects an empty first row, while one that begins with text expects that text on the first
  // row. Blank rows count: the 60x15 screens spell out 15 rows.
  std::string screen;
};

// Runs the cases one after another: start the program, type the keys if there are some, wait for
// the ready text, then compare the whole screen. ASSERT leaves this function, so a case that fails
// to start or to show its text ends the table there, while a screen that merely differs is
// reported and the next case still runs.
void CheckScreens(const std::vector<ScreenCase> &cases) {
  for (const ScreenCase &c : cases) {
    // Failures from all cases point at the same statements below, so the trace tells them apart,
    // for example 60x15 fr_FR.UTF-8 keys "14". LC_ALL is emptied in the command because a value
    // there would override both LANG and LC_CTYPE.
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.language +
                 " keys \"" + c.keys + "\"");
    // The characters are UTF-8 whatever the language (C.UTF-8 is there on every system).
    Tmux tmux(c.width, c.height,
              "export LANG=" + std::string(c.language) + " LC_ALL=; LC_CTYPE=C.UTF-8 " +
                  BuiltProgram("queuemenu"));
    ASSERT_TRUE(tmux.started());
    // The keys wait until the menu's prompt is up, so that they answer the menu and not a program
    // still starting. The text awaited is only the prompt's end, because the prompt wraps at
    // different words: at 80 columns "exit:" stands alone on the last row.
    if (*c.keys) {
      ASSERT_TRUE(tmux.WaitFor(std::string(c.language) == "en_US" ? "exit:" : "quitter :"));
      tmux.Type(c.keys);
    }
    ASSERT_TRUE(tmux.WaitFor(c.ready)) << tmux.Screen();
    EXPECT_EQ(tmux.Screen(), c.screen);
  }
}

TEST(MenuScreens, MainMenu) {
  // The check comes before a Tmux object is made; GTEST_SKIP returns from the test, so a machine
  // without tmux reports a skip and not a failure.
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // The "more below" count is in rows, blank ones included. At 80 columns the list has 19 rows: 16
  // fit and 3 are left, two blank rows and the one with Apply. At 60 columns it counts 20, so 7
  // shown leave 13; in French the hint wraps to a second row, so 6 shown leave 14. The main title
  // keeps one indent at all three widths. Numbers 5 and 6 are absent because Host and Port show
  // only for the network connection, and the banner text has no number while the banner is off.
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
   v 3 more below

Enter your choice or s for store settings in a file or h for help or <Return> to
exit:
)S"},
      {60, 15, "en_US", "", "exit:",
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
   v 13 more below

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





Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour l'aide ou <Entrée>
pour quitter :
)S"},
      {80, 24, "fr_FR.UTF-8", "", "quitter :",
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
   v 3 de plus en dessous

Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour
l'aide ou <Entrée> pour quitter :
)S"},
      {60, 15, "fr_FR.UTF-8", "", "quitter :",
       R"S(
                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le
règlent)

Réglages généraux
 1) Nom de la file ................... []
 2) Description ...................... []
 3) Connexion ........................ [1. Port local]
 4) Périphérique ..................... [/dev/lp0]
 7) Port local
   v 14 de plus en dessous

Entrez votre choix ou s pour enregistrer les réglages dans
un fichier ou h pour l'aide ou <Entrée> pour quitter :
)S"},
  });
}

// Typing 14 at the main menu opens a screen of its own for the trays, which replaces the menu
// instead of scrolling below it. The title is therefore on the first row and nothing of the menu
// may remain.
TEST(MenuScreens, PickScreenOfTheTrays) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // Unlike the main menu, this screen follows the terminal's width: the 11 letters of "Paper
  // trays" start after (60 - 11) / 2 = 24 blanks at 60 columns and after 34 at 80, and Cancel
  // starts at half the width, 30 or 40. The last three rows stay at the bottom, so only the blank
  // rows between vary with the height. The French letters for save and cancel differ too, e and r
  // for s and c.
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





















e) Enregistrer                                    r) Renoncer
Sélection : Bac 1
Options :
)S"},
      {80, 24, "fr_FR.UTF-8", "14", "Options :",
       R"S(                                 Bacs à papier

 ->  1) Bac 1
     2) Bac 2
     3) Alimentation manuelle
     4) Chargeur d'enveloppes















e) Enregistrer                          r) Renoncer
Sélection : Bac 1
Options :
)S"},
      {60, 15, "fr_FR.UTF-8", "14", "Options :",
       R"S(                       Bacs à papier

 ->  1) Bac 1
     2) Bac 2
     3) Alimentation manuelle
     4) Chargeur d'enveloppes






e) Enregistrer                r) Renoncer
Sélection : Bac 1
Options :
)S"},
  });
}

// "h" shows the help on a cleared screen, its title kept above the page.
TEST(MenuScreens, HelpFromTheMenuKey) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // The page gets the height less three rows: the title above and two rows below. At 24 rows that
  // is 21, enough for all 18 lines with three blank rows left over. At 15 rows it is 12, and the
  // page has 19 lines there because the welcome sentence wraps at 60 columns, hence 1–12 of 19.
  CheckScreens({
      {80, 24, "en_US", "h", "lines 1",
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
      {60, 15, "fr_FR.UTF-8", "h", "lignes 1",
       R"S(                         Aide Orvan
          Aide du pilote d'imprimante Orvan opzz


Sommaire

Bienvenue dans l'aide du pilote d'imprimante Orvan opzz ©
Orvan. Choisissez un sujet :
   1. <Files d'impression>
   2. <Options du pilote>
   3. <Installer le pilote>
   4. <Espace disque>

 q) Quitter l'aide   t) Table des matières   r) Retour
Entrez votre choix :                     lignes 1–12 sur 19
)S"},
  });
}

using Step = opzz::test::TmuxStep;

// One dialogue with queuemenu. Each step holds the keys to send and the text to wait for after
// them; a first step with no keys just waits for the prompt, so the next step's keys meet a menu
// that is ready.
struct MenuCase {
  const char *what;
  int width, height;
  const char *locale;  // C.UTF-8 gives the English catalogue
  std::vector<Step> steps;
  // Written in UTF-8 also for the ISO 8859-1 cases, so the screen it is compared with has to come
  // back as UTF-8 whatever the program itself wrote.
  std::string screen;  // after the last step
};

// Differs from CheckScreens in that a case may take several steps and sets the whole locale,
// character set included. There is no ASSERT here, so one failing case does not keep the later
// ones from running.
void CheckMenu(const std::vector<MenuCase> &cases) {
  for (const MenuCase &c : cases) {
    // The size and the locale belong in the trace because descriptions repeat: "the last item is
    // reachable" is run at 60x15 and again at 80x24.
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " in " + c.locale);
    EXPECT_EQ(opzz::test::TmuxScreenAfter(c.width, c.height, BuiltProgram("queuemenu"), c.locale, c.steps),
              c.screen);
  }
}

// A menu taller than the screen scrolls under its title, every item reachable; the arrow
// keys move a highlight that Enter picks; Escape goes back; a refused answer says why.
TEST(MenuScreens, ScrollingHighlightAndRefusals) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // The highlight stops only at rows that can be chosen, passing over the banner text and the
  // queue status. The first Down marks item 1, so twelve reach 1, 2, 3, 4, 7, 8, 9, 10, 11, 13, 14
  // and then 15, which is the last item in view on the expected screen.
  const std::vector<std::string> down12(12, "Down");
  // More presses than the list has stops, so the surplus shows that the highlight holds at the
  // end; if it went round to the top, the first items would be in view again.
  const std::vector<std::string> down20(20, "Down");
  // Waiting for "Exit" works because the prompt has only a small "exit:" and the Apply row is out
  // of view at first. A refusal takes the blank row above the prompt, so the list does not move. A
  // question is printed below the prompt and pushes the list up under the fixed title: Escape
  // costs two rows, General settings and item 1, and the French question, which wraps, costs
  // three. That case first sets the description with "2 a", since the warning about changes needs
  // a changed setting.
  CheckMenu({
      {"Down scrolls the items under the title", 60, 15, "C.UTF-8", {{{}, "exit:"}, {down12, "more above"}},
       R"S(
                              Print queue settings
(a number chooses an item; a number and a value sets it)

   ^ 9 more above
11) Banner page ............... [1. Off]
    Banner text ............... []
13) Paper trays ............... [1]
14) Choose the paper trays
Queue status: stopped
15) Print a test page
   v 5 more below

Enter your choice or s for store settings in a file or h for
help or <Return> to exit:
)S"},
      {"the last item is reachable", 60, 15, "C.UTF-8", {{{}, "exit:"}, {down20, "Exit"}},
       R"S(
                              Print queue settings
(a number chooses an item; a number and a value sets it)

   ^ 13 more above
Queue status: stopped
15) Print a test page
16) Set the access pass phrase


 a) Apply                 q) Quit                  x) Exit


Enter your choice or s for store settings in a file or h for
help or <Return> to exit:
)S"},
      {"the last item is reachable", 80, 24, "C.UTF-8", {{{}, "exit:"}, {down20, "Exit"}},
       R"S(
                              Print queue settings
(a number chooses an item; a number and a value sets it)

   ^ 3 more above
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
      {"PgDn and PgUp", 60, 15, "C.UTF-8",
       {{{}, "exit:"}, {{"Down", "PageDown"}, "more above"}, {{"PageUp"}, "Queue name"}},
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
   v 13 more below

Enter your choice or s for store settings in a file or h for
help or <Return> to exit:
)S"},
      {"Enter picks the highlighted item", 60, 15, "C.UTF-8",
       {{{}, "exit:"}, {{"Down", "Down", "Down", "Enter"}, "Network (LPD)"}},
       R"S(
                              Print queue settings
(a number chooses an item; a number and a value sets it)

General settings
 1) Queue name ................ []
 2) Description ............... []
 3) Connection ................ [2. Network (LPD)]
 5) Host ...................... []
 6) Port ...................... [515]
 7) Network
   v 14 more below

Enter your choice or s for store settings in a file or h for
help or <Return> to exit:
)S"},
      {"a number no item has", 60, 15, "C.UTF-8", {{{}, "exit:"}, {{"9", "9", "Enter"}, "Nothing can"}},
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
   v 13 more below
Nothing can be chosen with "99".
Enter your choice or s for store settings in a file or h for
help or <Return> to exit:
)S"},
      {"a letter no item has", 80, 24, "fr_FR.UTF-8", {{{}, "quitter :"}, {{"z", "Enter"}, "Rien ne"}},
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
   v 3 de plus en dessous
Rien ne se choisit par « z ».
Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour
l'aide ou <Entrée> pour quitter :
)S"},
      {"Escape goes back", 60, 15, "C.UTF-8", {{{}, "exit:"}, {{"Escape"}, "[y/n]"}},
       R"S(
                              Print queue settings
(a number chooses an item; a number and a value sets it)

 2) Description ............... []
 3) Connection ................ [1. Local port]
 4) Device .................... [/dev/lp0]
 7) Local port
 8) Paper width (inches) ...... [8.500]
   v 13 more below

Enter your choice or s for store settings in a file or h for
help or <Return> to exit:

Do you want to exit queuemenu? [y/n]
)S"},
      {"a question wider than the screen breaks at a blank", 60, 15, "fr_FR.ISO-8859-1",
       {{{}, "quitter :"}, {{"2", "Space", "a", "Enter"}, "[a]"}, {{"q", "Enter"}, "[o/n]"}},
       R"S(
                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le
règlent)

 3) Connexion ........................ [1. Port local]
 4) Périphérique ..................... [/dev/lp0]
 7) Port local
   v 14 de plus en dessous

Entrez votre choix ou s pour enregistrer les réglages dans
un fichier ou h pour l'aide ou <Entrée> pour quitter : q

Les réglages ont été modifiés. Quitter et abandonner les
changements? [o/n]
)S"},
      {"in French, ISO 8859-1", 60, 15, "fr_FR.ISO-8859-1", {{{}, "quitter :"}, {down12, "au-dessus"}},
       R"S(
                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le
règlent)

   ^ 10 de plus au-dessus
    Texte de la page de garde ........ []
13) Bacs à papier .................... [1]
14) Choisir les bacs à papier
État de la file : arrêtée
15) Imprimer une page de test
   v 5 de plus en dessous

Entrez votre choix ou s pour enregistrer les réglages dans
un fichier ou h pour l'aide ou <Entrée> pour quitter :
)S"},
  });
}

// The help ships in French, chosen by LANG as the menus are, and shows in ISO 8859-1 too.
TEST(MenuScreens, FrenchHelpInIso8859_1) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // "Placez-vous" is awaited because it stands on the linked page and not on the contents page.
  // The range reads 1-12 with a plain hyphen, since ISO 8859-1 has no en dash, unlike the UTF-8
  // screens. In the second case q leaves the help without Enter; "quitter :" then proves the menu
  // is back, because the help's own footer writes Quitter with a capital and no colon after it.
  CheckMenu({
      {"a link of the French help", 60, 15, "fr_FR.ISO-8859-1",
       {{{}, "quitter :"}, {{"h", "Enter"}, "lignes 1"}, {{"3", "Enter"}, "Placez-vous"}},
       R"S(                         Aide Orvan
                    Installer le pilote

Lancez le programme d'installation en tant que root depuis
le support :
   1. Placez-vous dans le répertoire du support.
   2. Lancez setup, en nommant un répertoire cible si vous
      le souhaitez.
   3. Répondez aux questions.


Espace disque
Le programme d'installation compare les tailles
 q) Quitter l'aide   t) Table des matières   r) Retour
Entrez votre choix :                     lignes 1-12 sur 24
)S"},
      {"back in the menu", 80, 24, "fr_FR.ISO-8859-1",
       {{{}, "quitter :"}, {{"h", "Enter"}, "lignes 1"}, {{"q"}, "quitter :"}},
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
   v 3 de plus en dessous

Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour
l'aide ou <Entrée> pour quitter :
)S"},
  });
}

// Entries are edited on their line: the cursor keys move, Backspace and Delete remove, and
// no key puts an escape sequence into the value.
TEST(MenuScreens, LineEditingInEntries) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // The fourth step, with | for the cursor: abcd| goes to ab|cd, BSpace gives a|cd, X gives aX|cd,
  // Home and < give <|aXcd, End and > give <aXcd>|, two Lefts give <aXc|d>, and DC (Delete) leaves
  // <aXc>. Up and PageDown in the last step must change nothing before Enter stores the value.
  // "-l" makes tmux send the next word as plain text and not as a key name.
  const std::vector<Step> edit = {
      {{}, "exit:"},
      {{"2", "Enter"}, "Description:"},
      {{"-l", "abcd"}, "Description: abcd"},
      {{"Left", "Left", "BSpace", "X", "Home", "<", "End", ">", "Left", "Left", "DC"}, "Description: <aXc>"},
      {{"Up", "PageDown", "Enter"}, "[<aXc>]"},
  };
  // The French case checks that one key moves or removes one whole letter: from été, Left puts the
  // cursor before the last é and BSpace takes the t, leaving éé. The other rows must look as they
  // did before the edit.
  CheckMenu({
      {"an entry edited", 60, 15, "C.UTF-8", edit,
       R"S(
                              Print queue settings
(a number chooses an item; a number and a value sets it)

General settings
 1) Queue name ................ []
 2) Description ............... [<aXc>]
 3) Connection ................ [1. Local port]
 4) Device .................... [/dev/lp0]
 7) Local port
 8) Paper width (inches) ...... [8.500]
   v 13 more below

Enter your choice or s for store settings in a file or h for
help or <Return> to exit:
)S"},
      {"an entry edited, in French ISO 8859-1", 80, 24, "fr_FR.ISO-8859-1",
       {{{}, "quitter :"}, {{"2", "Enter"}, "Description:"}, {{"-l", "\u00e9t\u00e9"}, "Description: \u00e9t\u00e9"},
        {{"Left", "BSpace", "Enter"}, "[\u00e9\u00e9]"}},
       R"S(
                        Réglages de la file d'impression
(un numéro choisit un élément ; un numéro et une valeur le règlent)

Réglages généraux
 1) Nom de la file ................... []
 2) Description ...................... [éé]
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
   v 3 de plus en dessous

Entrez votre choix ou s pour enregistrer les réglages dans un fichier ou h pour
l'aide ou <Entrée> pour quitter :
)S"},
  });
}

// A resize draws the menu again at once at the new size, its first item still in view.
TEST(MenuScreens, ResizeRedrawsAtOnce) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // Started at 80x24, where the list leaves 3 rows below; at 60x15 it leaves 13. The marker's
  // number thus tells which size the menu was drawn for.
  Tmux tmux(80, 24, BuiltProgram("queuemenu"));
  std::string last;
  ASSERT_TRUE(tmux.WaitFor("v 3 more below", &last)) << last;
  tmux.Resize(60, 15);
  // No key is sent after the resize, so the new count can only appear if the program redraws by
  // itself.
  ASSERT_TRUE(tmux.WaitFor("v 13 more below", &last)) << last;
  // The heading directly above item 1 shows that the list still starts at its top and was not
  // scrolled by the change of size.
  EXPECT_NE(tmux.Screen().find("General settings\n 1) Queue name"), std::string::npos) << tmux.Screen();
}

// On TERM=dumb and with standard output a pipe the menus stay plain lines, also on a real
// terminal: no screen, no highlight; the arrow keys are the terminal's own.
TEST(MenuScreens, PlainLinesOnDumbTerminalsAndPipes) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // Two ways to lose the full screen: a terminal type without cursor control, and output that goes
  // to a pipe although the terminal itself is capable. Both must give the same plain output.
  for (const std::string &command : {"TERM=dumb " + BuiltProgram("queuemenu"),
                                     BuiltProgram("queuemenu") + " | cat"}) {
    SCOPED_TRACE(command);
    Tmux tmux(60, 15, command);
    std::string last;
    ASSERT_TRUE(tmux.WaitFor("exit:", &last)) << last;
    tmux.Type("99");
    ASSERT_TRUE(tmux.WaitFor("Nothing can", &last)) << last;
    const std::string screen = tmux.Screen();
    // The screen has only 15 rows and the menu is longer, but plain output is never cut to fit:
    // the terminal scrolls, so no marker for hidden rows may show.
    EXPECT_EQ(screen.find("more below"), std::string::npos) << screen;
    // The menu printed again below the refusal, line after line.
    EXPECT_NE(screen.find("Nothing can be chosen with \"99\".\n"), std::string::npos) << screen;
    // This row is among the 13 hidden ones when the menu is drawn as a 60x15 screen, so finding it
    // shows that the list was printed to its end.
    EXPECT_NE(screen.find(" a) Apply                 q) Quit"), std::string::npos) << screen;
  }
}

// Ctrl-C in a menu, at its prompt or in an entry, gives the terminal back: its modes, the
// cursor, the whole screen scrolling.
TEST(MenuScreens, CtrlCGivesTheTerminalBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  // Run by the shell once the menu has ended. The status is saved first because each later command
  // replaces $?. The 40 numbers are more than the 15 rows, so they scroll the whole screen. stty's
  // output is split into single words, of which only echo and icanon are kept; a mode left off
  // would show as -echo or -icanon. The final sleep keeps the terminal open while the test reads
  // it.
  const std::string after =
      "s=$?; seq 1 40; stty -a | tr ' ;' '\\n\\n' | grep -x -E -- '-?(echo|icanon)' | tr '\\n' ' ';"
      " echo \"status $s\"; exec sleep 60";
  // Each way leaves the program waiting for input in a different state, and each must clean up by
  // itself. The last one gives the queue name a value with a blank in it, which is refused and
  // then waits for Return.
  const struct {
    const char *what;
    std::vector<std::string> keys;
    const char *ready;  // shown before Ctrl-C
  } ways[] = {
      {"at the menu's prompt", {}, "exit:"},
      {"in an entry", {"2", "Enter", "a"}, "Description: a"},
      {"at a question below the title", {"Escape"}, "[y/n]"},
      {"waiting for Return after a refusal", {"1", "Enter", "a", "Space", "b", "Enter"}, "Press <Return>"},
  };
  for (const auto &w : ways) {
    SCOPED_TRACE(w.what);
    // The trap lets the shell outlive Ctrl-C and go on to the commands in after. It has to be a
    // command that does nothing, not an empty string: an ignored signal would be inherited by
    // queuemenu, while a trapped one is set back to its default in the child.
    Tmux tmux(60, 15, "trap : INT; " + BuiltProgram("queuemenu") + "; " + after);
    ASSERT_TRUE(tmux.WaitFor("exit:"));
    if (!w.keys.empty()) tmux.Keys(w.keys);
    std::string last;
    ASSERT_TRUE(tmux.WaitFor(w.ready, &last)) << last;
    tmux.Keys({"C-c"});
    // The blank after "status" matters: the menu's own "Queue status: stopped" has a colon there
    // and cannot end the wait early.
    ASSERT_TRUE(tmux.WaitFor("status ", &last)) << last;
    const std::string screen = tmux.Screen();
    // 130 is 128 + 2, the shell's status for a program ended by SIGINT. The two modes without a
    // leading minus show that line input and echo are on again.
    EXPECT_NE(screen.find("icanon echo status 130"), std::string::npos) << screen;
    // With 15 rows, the numbers 28 to 40 take 13, the status line one, and the cursor the last.
    // Had scrolling stayed limited to the part below the title, the old title would still be on
    // top. rfind with position 0 tests only the start of the screen.
    EXPECT_EQ(screen.rfind("28\n29\n", 0), 0u) << screen;
    // tmux reports 1 here when the cursor is visible.
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  }
}

// Ctrl-Z under a shell with job control stops the menu or the help with the terminal given
// back (its modes, the cursor, the whole screen scrolling); fg draws the screen again and the
// keys work as before.
TEST(MenuScreens, CtrlZStopsAndFgDrawsAgain) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  const struct {
    const char *what;
    std::string command;
    const char *ready;      // shown before Ctrl-Z
    const char *firstRow;   // the top row of the screen drawn again after fg
    std::string key;        // sent after fg
    const char *answer;     // shown once that key is handled
  } programs[] = {
      {"a menu", BuiltProgram("queuemenu"), "v 13 more below", "Print queue settings", "PageDown", "more above"},
      {"the help", BuiltProgram("htmlhelp") + " " + BuiltProgram("help/index.html"), "lines 1\u201312 of 19",
       "Orvan Help", "Down", "lines 2\u201313 of 19"},
  };
  for (const auto &p : programs) {
    SCOPED_TRACE(p.what);
    // An interactive bash has job control, which Ctrl-Z and fg need. Leaving out the startup files
    // keeps the prompt at the given PS1, which the first wait relies on.
    Tmux tmux(60, 15, "PS1='shell> ' exec bash --norc --noprofile -i");
    std::string last;
    ASSERT_TRUE(tmux.WaitFor("shell>", &last)) << last;
    tmux.Type(p.command);
    ASSERT_TRUE(tmux.WaitFor(p.ready, &last)) << last;
    tmux.Keys({"C-z"});
    ASSERT_TRUE(tmux.WaitFor("Stopped", &last)) << last;
    // The typed command appears on the screen too, but there "echo modes" follows a semicolon.
    // Only the real output reads "icanon echo modes", so the wait cannot be met by the echo of the
    // command.
    tmux.Type("seq 1 20; stty -a | tr ' ;' '\\n\\n' | grep -x -E -- '-?(echo|icanon)' | tr '\\n' ' '; echo modes");
    ASSERT_TRUE(tmux.WaitFor("icanon echo modes", &last)) << last;
    // The whole screen scrolled under the shell's lines; the cursor shows.
    EXPECT_NE(tmux.Screen().find("\n10\n11\n"), std::string::npos) << tmux.Screen();
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    tmux.Type("fg");
    // The word is in both the typed command and its output, so it goes away only when the program
    // has drawn over the shell's lines. Sending the key earlier could reach the terminal before
    // the program has it back.
    ASSERT_TRUE(tmux.WaitGone("modes")) << tmux.Screen();
    tmux.Keys({p.key});
    ASSERT_TRUE(tmux.WaitFor(p.answer, &last)) << last;
    const std::string screen = tmux.Screen();
    // The title must be the first thing on the screen apart from blanks and line breaks; the menu
    // has an empty row above its title and both titles are indented. Shell output left above it
    // would make the two positions differ.
    EXPECT_EQ(screen.find(p.firstRow), screen.find_first_not_of(" \n")) << screen;
    EXPECT_EQ(screen.find("Stopped"), std::string::npos) << screen;
  }
}

}  // namespace
