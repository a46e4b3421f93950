// queuemenu: the settings menu of one print queue, an example application of the menu engine.
//
//   queuemenu [-n] [SETTINGS-FILE]
//
// Shows the menu on the terminal; with a settings file the menu starts from the values
// stored there ("s" in the menu stores them). With -n the file is only loaded and the
// settings applied, without showing the menu.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "HelpTty/HelpTty.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/TextMenu.h"
#include "utils/utils.h"

namespace {

// Option lists are written in place when options are enabled or disabled: writable arrays.
char connectionOptions[] = "_Local port,_Network (LPD),_Network (socket),_File";
char bannerOptions[] = "_Off,_On";
char trayOptions[] = "_Tray 1,_Tray 2,_Manual feed,_Envelope feeder";
char paperOptions[] =
    "_Letter,_Legal,_Executive,_A3,_A4,_A5,_B4,_B5,_Envelope DL,_Envelope C5,_Tabloid,_Custom";
char baudOptions[] = "_9600,_19200,_38400,_57600,_115200";
char flowOptions[] = "_None,_XON/XOFF,_RTS/CTS";
char protocolOptions[] = "_IPv4,_IPv6";

bool passPhraseSet = false;

// The queue menu's own catalogue (QueueMenu, group 40) in the chosen language.
DbTHandle *pQueueDB = nullptr;

// Text 40_n of the catalogue; the built-in English text when there is no catalogue or no
// such record. Kept for the run.
const char *Q(int n, const char *english) {
  static std::map<int, std::string> kept;
  if (auto it = kept.find(n); it != kept.end()) return it->second.c_str();
  std::string text = english;
  if (pQueueDB) {
    char *found = NlsFetchString(pQueueDB, nullptr, NLS_FETCH_NUM, 40, n);
    if (found && std::string("40_") + std::to_string(n) != found) text = NlsLocalString(found);
    PutMem(found);
  }
  return kept.emplace(n, text).first->second.c_str();
}

// A writable copy of text 40_n (option lists are marked in place).
char *QW(int n, const char *english) { return SaveStr_(Q(n, english)); }

// Item indexes of the main menu, used by the rules and callbacks below.
enum {
  M_INTRO, M_NAME, M_DESCRIPTION, M_CONNECTION, M_DEVICE, M_HOST, M_PORT, M_PORTMENU,
  M_WIDTH, M_PAPER, M_CHOOSEPAPER, M_BANNER, M_BANNERTEXT, M_TRAYS, M_CHOOSETRAYS,
  M_STATUS, M_TESTPAGE, M_PASSPHRASE, M_ROWBAR, M_ROWBREAK, M_KEYBAR, M_APPLY, M_QUIT, M_EXIT,
};

intptr_t applySubMenu(TextMenu *menu, TextMenuItem *item);
intptr_t applyQueue(TextMenu *menu, TextMenuItem *item);
intptr_t quitQueue(TextMenu *menu, TextMenuItem *item);
intptr_t exitQueue(TextMenu *menu, TextMenuItem *item);
intptr_t choosePaper(TextMenu *menu, TextMenuItem *item);
intptr_t chooseTrays(TextMenu *menu, TextMenuItem *item);
intptr_t testPage(TextMenu *menu, TextMenuItem *item);
intptr_t askPassPhrase(TextMenu *menu, TextMenuItem *item);
void showSummary(TextMenu *menu);

extern TextMenu MainMenu;

// Sub-menu for a queue on a local port or a file.
TextMenuItem LocalItems[] = {
    // Values equal to the defaults: a sub-menu not yet shown stores these.
    {"Baud rate", ITEM_PICKONE, VIS_NORMAL, nullptr, baudOptions, nullptr, 0, 0},
    {"Flow control", ITEM_PICKONE, VIS_NORMAL, nullptr, flowOptions, nullptr, 1, 1},
    {"~a Apply", ITEM_APPLY, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, applySubMenu},
    {nullptr},
};
TextMenu LocalMenu = {"Local port", 0, nullptr, nullptr, 0, &MainMenu, nullptr, LocalItems,
                      MF_COMPACT | MF_HELP};

// Sub-menu for a queue on the network.
TextMenuItem NetworkItems[] = {
    {"Time-out (seconds)", ITEM_INTEGER, VIS_NORMAL, "Time-out in seconds (1 to 600)", nullptr,
     nullptr, 30, 30, 0, nullptr, 0, "d(1,600)"},
    {"Protocol", ITEM_PICKONE, VIS_NORMAL, nullptr, protocolOptions, nullptr, 0, 0},
    {"~a Apply", ITEM_APPLY, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, applySubMenu},
    {nullptr},
};
TextMenu NetworkMenu = {"Network", 0, nullptr, nullptr, 0, &MainMenu, nullptr, NetworkItems,
                        MF_COMPACT | MF_HELP};

// The sub-menu of "Port settings" follows the connection: local port or file, or network.
TextMenu *PortMenus[] = {&LocalMenu, &NetworkMenu};

TextMenuItem MainItems[] = {
    {"General settings", ITEM_TEXT},
    {"Queue name", ITEM_NAME, VIS_NORMAL, "Queue name (letters, digits, - and _)", nullptr, nullptr,
     "", 0, 0, nullptr, 0, "A(1,14)+-+_"},
    {"Description", ITEM_TEXTENTRY, VIS_NORMAL, "Description", nullptr, nullptr, "", 0, 0,
     nullptr, 0, "p(0,60)"},
    // Connection rules: the device is hidden for network queues, host and port for the
    // others; an LPD queue always uses port 515 (the port chosen for a socket comes back).
    {"Connection", ITEM_PICKONE, VIS_NORMAL, nullptr, connectionOptions, nullptr, 0, 0, 0, nullptr,
     0, "H1|2{4} H0|3{5,6} S1{6.515}"},
    {"Device", ITEM_TEXTENTRY, VIS_NORMAL, "Device or file (an absolute path)", nullptr, nullptr,
     "/dev/lp0", 0, 0, nullptr, 0, "/A(1,120)+-+_+/+."},
    {"Host", ITEM_TEXTENTRY, VIS_NORMAL, "Printer host name", nullptr, nullptr, "", 0, 0, nullptr,
     0, "A(1,63)+-+."},
    {"Port", ITEM_INTEGER, VIS_NORMAL, "Port number (1 to 65535)", nullptr, nullptr, 9100, 0, 0,
     nullptr, 0, "d(1,65535)"},
    {"Port settings", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, PortMenus, PortMenus, 0,
     nullptr, 0, "3.0|3.3 3.1|3.2"},
    {"Paper width (inches)", ITEM_REAL, VIS_NORMAL, "Paper width in inches (1 to 20)", nullptr,
     nullptr, 8.5, 0, 0, nullptr, 0, "f(1,20)"},
    {"Paper size", ITEM_PICKONE, VIS_NORMAL, nullptr, paperOptions, nullptr, 0},
    {"Choose the paper size", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
     choosePaper},
    // Without a banner page its text does not matter: shown, but not choosable.
    {"Banner page", ITEM_PICKONE, VIS_NORMAL, nullptr, bannerOptions, nullptr, 0, 0, 0, nullptr, 0,
     "N0{12}"},
    {"Banner text", ITEM_TEXTENTRY, VIS_NORMAL, "Banner text", nullptr, nullptr, "", 0, 0, nullptr,
     0, "p(1,40)"},
    {"Paper trays", ITEM_PICKMANY, VIS_NORMAL, nullptr, trayOptions, nullptr, 1},
    {"Choose the paper trays", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
     chooseTrays},
    // A line of its own: a label would repeat the number of the item before it.
    {"Queue status: stopped", ITEM_TEXT},
    {"Print a test page", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, testPage},
    {"Set the access pass phrase", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
     askPassPhrase},
    {"", ITEM_ROWBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 1, 1},
    {"", ITEM_TEXT, VIS_NORMAL, nullptr, nullptr, nullptr, 3, 3},
    {"", ITEM_COLUMNBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 3, 3},
    {"~a Apply", ITEM_APPLY, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, applyQueue},
    {"~q Quit", ITEM_QUIT, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, quitQueue},
    {"~x Exit", ITEM_EXIT, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, exitQueue},
    {nullptr},
};

TextMenu MainMenu = {"Print queue settings\n(a number chooses an item; a number and a value sets it)", 1, "Apply the changed settings", showSummary, 0,
                     nullptr, nullptr, MainItems, MF_COMPACT | MF_HELP | MF_STOREASK};

// The values of a run become the defaults of the next run of the same menu.
void keepValues(TextMenu *menu) {
  for (TextMenuItem *item = menu->items; item->text; ++item) {
    switch (item->type) {
      case ITEM_PICKONE:
      case ITEM_INTEGER:
      case ITEM_REAL:
        item->defaultValue = item->value;
        break;
      case ITEM_NAME:
      case ITEM_TEXTENTRY:
        if (item->value.text) item->defaultValue = SaveStr_(item->value.text);
        break;
      default:
        break;
    }
  }
}

intptr_t applySubMenu(TextMenu *menu, TextMenuItem *) {
  keepValues(menu);
  return 0;
}

// The text of option n (from 0) without its mark; a copy, since the tokenizer's buffer is
// overwritten by the next call.
std::string optionName(TextMenuItem *item, int n) {
  const char *text = GetTokenN(item->options, ",", n + 1);
  if (!text) return "";
  return text[0] == '_' || text[0] == ' ' ? text + 1 : text;
}

void showSummary(TextMenu *menu) {
  TextMenuItem *it = menu->items;
  const int connection = it[M_CONNECTION].value.i;
  std::printf(Q(100, "\nQueue %s (%s)\n"), it[M_NAME].value.text, it[M_DESCRIPTION].value.text);
  std::printf(Q(101, "  connection: %s"), optionName(&it[M_CONNECTION], connection).c_str());
  if (connection == 1 || connection == 2)
    std::printf(Q(102, " to %s port %i\n"), it[M_HOST].value.text, it[M_PORT].value.i);
  else
    std::printf(Q(103, " on %s\n"), it[M_DEVICE].value.text);
  if (connection == 1 || connection == 2)
    std::printf(Q(104, "  network: time-out %i s, %s\n"), NetworkItems[0].defaultValue.i,
                optionName(&NetworkItems[1], NetworkItems[1].defaultValue.i).c_str());
  else
    std::printf(Q(105, "  port: %s baud, flow control %s\n"),
                optionName(&LocalItems[0], LocalItems[0].defaultValue.i).c_str(),
                optionName(&LocalItems[1], LocalItems[1].defaultValue.i).c_str());
  std::printf(Q(106, "  paper: %s, %.3f inches wide\n"),
              optionName(&it[M_PAPER], it[M_PAPER].value.i).c_str(),
              static_cast<double>(it[M_WIDTH].value.f));
  std::string trays;
  for (int k = 0; k < it[M_TRAYS].optionCount; ++k)
    if ((static_cast<unsigned>(it[M_TRAYS].value.i) >> k) & 1u)
      trays += (trays.empty() ? "" : ", ") + optionName(&it[M_TRAYS], k);
  std::printf(Q(107, "  trays: %s"), trays.empty() ? Q(108, "none") : trays.c_str());
  std::printf(Q(109, "\n  banner: %s"), optionName(&it[M_BANNER], it[M_BANNER].value.i).c_str());
  if (it[M_BANNER].value.i == 1) std::printf(Q(110, " \"%s\""), it[M_BANNERTEXT].value.text);
  std::printf(Q(111, "\n  pass phrase: %s\n"), passPhraseSet ? Q(112, "set") : Q(113, "not set"));
  std::fflush(stdout);
}

intptr_t applyQueue(TextMenu *menu, TextMenuItem *) {
  showSummary(menu);
  std::fputs(Q(114, "Settings applied.\n"), stdout);
  keepValues(menu);
  return 0;
}

// Quit leaves without applying: a change made is named and dropped only when the reader
// says so.
intptr_t quitQueue(TextMenu *menu, TextMenuItem *) {
  if (!MenuChanged(menu)) {
    std::fputs(Q(115, "\nNothing was changed.\n"), stdout);
    return 0;
  }
  if (!PromptYN("%s", Q(123, "\nThe settings were changed. Quit and drop the changes"))) return 1;
  std::fputs(Q(124, "\nThe changes were dropped.\n"), stdout);
  return 0;
}

intptr_t exitQueue(TextMenu *, TextMenuItem *) {
  return PromptYN("%s", Q(116, "Leave without applying the settings")) ? 0 : 1;
}

intptr_t choosePaper(TextMenu *menu, TextMenuItem *) {
  ProcessStateValue(menu, M_PAPER, pOption);
  return 0;
}

intptr_t chooseTrays(TextMenu *menu, TextMenuItem *) {
  ProcessStateValue(menu, M_TRAYS, pOption);
  return 0;
}

intptr_t testPage(TextMenu *menu, TextMenuItem *) {
  const char *name = menu->items[M_NAME].value.text;
  if (!name || !*name) {
    PostMsg("%s", Q(117, "\nSet the queue name first."));
    return 1;
  }
  if (PromptYN(Q(118, "Send a test page to %s"), name))
    PostMsg(Q(119, "\nA test page was queued on %s."), name);
  return 0;
}

intptr_t askPassPhrase(TextMenu *, TextMenuItem *) {
  char *phrase = GetPassPhrase(Q(120, "Pass phrase: "));
  passPhraseSet = phrase && *phrase;
  if (phrase) {
    std::memset(phrase, 0, std::strlen(phrase));
    PutMem(phrase);
  }
  PostMsg("%s", passPhraseSet ? Q(121, "\nThe pass phrase was set.")
                               : Q(122, "\nNo pass phrase was set."));
  return 0;
}

// Every text of the menus from the catalogue: labels, prompts, option lists and titles.
void translateTexts() {
  pQueueDB = NlsOpenDB("QueueMenu", 0);
  if (!pQueueDB) return;
  MainItems[M_CONNECTION].options = QW(1, connectionOptions);
  MainItems[M_BANNER].options = QW(2, bannerOptions);
  MainItems[M_TRAYS].options = QW(3, trayOptions);
  MainItems[M_PAPER].options = QW(4, paperOptions);
  LocalItems[0].options = QW(5, baudOptions);
  LocalItems[1].options = QW(6, flowOptions);
  NetworkItems[1].options = QW(7, protocolOptions);
  LocalMenu.title = Q(10, LocalMenu.title);
  for (int i = 0; i < 3; ++i) LocalItems[i].text = Q(11 + i, LocalItems[i].text);
  NetworkMenu.title = Q(20, NetworkMenu.title);
  NetworkItems[0].prompt = Q(24, NetworkItems[0].prompt);
  for (int i = 0; i < 3; ++i) NetworkItems[i].text = Q(21 + i, NetworkItems[i].text);
  for (int i = 0; MainItems[i].text; ++i) {
    if (!*MainItems[i].text) continue;  // bars and row breaks show no text
    MainItems[i].text = Q(30 + i, MainItems[i].text);
    if (MainItems[i].prompt) MainItems[i].prompt = Q(60 + i, MainItems[i].prompt);
  }
  MainMenu.title = Q(90, MainMenu.title);
  MainMenu.savePrompt = Q(91, MainMenu.savePrompt);
}

// Opens the settings file without waiting (a FIFO or a device named by mistake would
// block the load): it must be a regular file. Gives 0 with the name the menu engine loads it
// from (the open file itself, so that it cannot be swapped meanwhile), else the exit status.
// A missing file is left to the engine in the menu, and is an error with -n.
int openSettings(const char *path, int interactive, std::string &loadFrom) {
  loadFrom = path;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (interactive && errno == ENOENT) return 0;
    std::fprintf(stderr, Q(135, "%s: cannot read settings file %s: %s\n"), my_name, path, std::strerror(errno));
    return 1;
  }
  int fd = S_ISREG(st.st_mode) ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0 && S_ISREG(st.st_mode)) {
    std::fprintf(stderr, Q(135, "%s: cannot read settings file %s: %s\n"), my_name, path, std::strerror(errno));
    return 1;
  }
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, Q(136, "%s: cannot read settings file %s: not a regular file\n"), my_name, path);
    return 1;
  }
  // Kept open for the run; the engine reads it again through its descriptor.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (access(self.c_str(), R_OK) == 0) loadFrom = self;
  return 0;
}

// The help in the catalogue's language (help/<language>/index.html) where it ships, else
// the English one (help/index.html).
char *helpFile() {
  char *translated = SaveStr("%s/help/%s/index.html", pToolPath, pNLSLang ? pNLSLang : "en_US");
  if (access(translated, R_OK) == 0) return translated;
  PutMem(translated);
  return SaveStr("%s/help/index.html", pToolPath);
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set
  my_name = SaveStr_(StripPath(argv[0]));
  pToolPath = GetToolPath(argv[0]);
  GetDesiredNLSLang();
  if (!pDrvCoreDB) pDrvCoreDB = NlsOpenDB("CoreString", 0);
  pTtyHtmlName = helpFile();  // the "h" key's help
  TtyHelpInstallKey();
  translateTexts();

  int interactive = 1;
  const char *settings = nullptr;
  const char *usage = Q(130,
      "usage: %s [-n] [settings-file]\n"
      "Shows the settings menu of a print queue, starting from the values stored in\n"
      "settings-file when one is given (\"s\" in the menu stores them; \"h\" shows the help).\n"
      "  -n          apply the settings of settings-file without showing the menu; every\n"
      "              value must pass its item's own checks, else nothing is applied\n"
      "  -h, --help  show this text\n"
      "The settings file must be a regular file. A missing one is an error with -n; the\n"
      "menu warns about it and ends without showing itself.\n"
      "Exit status: 0 done; 1 the settings file is not a regular file or cannot be read,\n"
      "or (with -n) is missing or refused; 2 usage error.\n");
  pUsageHint = Q(134, "Try '%s --help' for more information.");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) {
      interactive = 0;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf(usage, my_name);
      return 0;
    } else if (argv[i][0] == '-') {
      return UsageError(Q(131, "unknown option '%s'"), argv[i]);
    } else if (settings) {
      return UsageError(Q(132, "extra operand '%s'"), argv[i]);
    } else {
      settings = argv[i];
    }
  }
  if (!interactive && !settings) {
    // Without the menu there is nothing to apply but a settings file.
    return UsageError("%s", Q(133, "-n needs a settings file"));
  }
  std::string loadFrom;
  if (settings) {
    int status = openSettings(settings, interactive, loadFrom);
    if (status) return status;
  }
  // Without the menu the values are applied at once: each must pass its item's checks.
  flCheckSettings = interactive ? 0 : 1;
  RunMenu(&MainMenu, settings ? loadFrom.c_str() : nullptr, interactive);
  if (flSettingsRefused) {
    std::fprintf(stderr, Q(137, "%s: %s:%d: %s; nothing was applied\n"), my_name, settings,
                 SettingsRefusedLine, SettingsRefusal);
    return 1;
  }
  return 0;
}
