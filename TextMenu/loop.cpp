// The menu loop: reading answers, choosing items and running them.
#include "TextMenu/TextMenu.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

// Drives a menu from printing it to leaving it. RunMenu initialises the items, optionally loads
// settings over the defaults, then loops: print, read an answer into LineBuf, let FindSelection
// turn it into an item, and let ProcessSelection run that item. FindSelection also leaves pOption
// pointing at the argument inside LineBuf, so it holds only until the next answer is read.
// Submenus run through the same loop recursively, and flExitTextMenu ends each level as control
// returns to it.
char *pOption = nullptr;

namespace {

constexpr int TEXT_VALUE_SIZE = 256;
constexpr size_t kPathMax = 4095;  // bytes of a file name the system takes (PATH_MAX less its NUL)
constexpr size_t kNameMax = 255;   // bytes of one part of it (NAME_MAX)

int titleWidth(const TextMenu *menu) {
  if (!menu->title) return 0;
  // Only the first line of the title is measured; a title without a line break is measured whole.
  return textColumns(menu->title, std::strcspn(menu->title, "\n\r"));
}

// Opens a settings file for writing. The file is never written through a symbolic link,
// so a link planted in a shared directory cannot redirect it.
FILE *openSettingsOutput(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!fp) {
    const int err = errno;
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "ERROR: can't open file, %s\n", ShowControls(path).c_str());
    errno = err;
  }
  return fp;
}

// The reason a store failed stays on the screen until the reader has seen it.
void reportStoreError(int err) { PostMsg("%s", std::strerror(err)); }

bool storeSettings(TextMenu *menu, const char *path) {
  pOut = openSettingsOutput(path);
  if (!pOut) {
    reportStoreError(errno);
    return false;
  }
  StoreMenu(menu);
  const bool written = std::ferror(pOut) == 0;
  const int err = errno;
  const bool closed = std::fclose(pOut) == 0;
  pOut = nullptr;
  if (!written || !closed) {
    std::fprintf(stderr, "ERROR: can't write file, %s\n", ShowControls(path).c_str());
    reportStoreError(written ? errno : err);
    return false;
  }
  return true;
}

// A save is confirmed with the file's name.
std::string storedText(const std::string &path) {
  char text[8192];
  std::snprintf(text, sizeof text, menuTextOr(25, 1050, "Settings stored in %s.").c_str(),
                ShowControls(path).c_str());
  return text;
}

void settingsStored(const std::string &path) { menuRefuse(storedText(path)); }

// A name the file system takes: not too long as a whole or in any part. Empty: nothing.
bool settingsNameFits(const std::string &path) {
  if (path.empty()) return false;
  size_t longest = 0;
  for (size_t from = 0; from <= path.size();) {
    const size_t slash = std::min(path.find('/', from), path.size());
    longest = std::max(longest, slash - from);
    from = slash + 1;
  }
  if (path.size() <= kPathMax && longest <= kNameMax) return true;
  char text[256];
  std::snprintf(text, sizeof text,
                menuTextOr(25, 1051, "A file name is at most %d bytes long, each of its parts at most %d.").c_str(),
                static_cast<int>(kPathMax), static_cast<int>(kNameMax));
  PostMsg("%s", text);
  return false;
}

// A submenu asks about returning and names its parent's title; the top menu asks with the
// program's name instead.
bool askLeave(TextMenu *menu) {
  if (menu->parent) {
    char *q = menuText(25, 1017);
    int yes = PromptYN(q, menu->parent->title ? menu->parent->title : "");
    PutMem(q);
    return yes;
  }
  char *q = menuText(25, 1018);
  int yes = PromptYN(q, my_name ? my_name : "");
  PutMem(q);
  if (yes) {
    std::printf("\n");
    std::fflush(stdout);
  }
  return yes;
}

// The menus running now, innermost first, with the values each had when it started.
struct RunState {
  explicit RunState(TextMenu *m);
  ~RunState();
  bool changed() const;
  TextMenu *menu;
  std::vector<std::string> since;
  bool subApplied = false;
  RunState *outer;
};
RunState *runningMenus = nullptr;
// Set when the last menu run ended by applying its changes.
bool lastRunApplied = false;

std::vector<std::string> valuesOf(const TextMenu *menu);

RunState::RunState(TextMenu *m) : menu(m), since(valuesOf(m)), outer(runningMenus) { runningMenus = this; }
RunState::~RunState() { runningMenus = outer; }
bool RunState::changed() const { return subApplied || valuesOf(menu) != since; }

// Asks whether to keep the changes of a menu that applies them with its apply item.
bool askKeep(const TextMenu *menu) {
  return PromptYN("%s", menuTextOr(25, 1048, "The changes made here are not applied yet. Apply them").c_str()) != 0;
}

// The save question is the menu table's own format (a "%%" in it prints "%").
bool askSave(const TextMenu *menu) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return PromptYN(menu->savePrompt) != 0;
#pragma GCC diagnostic pop
}

// Steps a pick-one item to option n (from 1) when it is enabled, else to the next
// enabled option after the current one. 1 when an option was taken.
int pickOption(TextMenu *menu, int index, const char *argument) {
  TextMenuItem *item = &menu->items[index];
  const int count = item->optionCount;
  if (count <= 0) return 0;
  const int n = argument ? std::atoi(argument) : 0;
  int k;
  bool fromArgument = n >= 1 && n <= count;
  if (fromArgument) {
    k = n - 1;
  } else {
    // The double modulo brings a negative or too large value into the list: with three options, -1
    // becomes 2 and 4 becomes 1.
    k = ((item->value.i % count) + count) % count;
  }
  // Without an argument the first round only steps on, so the current option is tried last: from 1
  // of three the order is 2, 0, 1. With an argument the named option is tried first, and when it
  // is disabled the search goes on from there. The extra round lets the current option be taken
  // again when it is the only enabled one.
  for (int tries = 0; tries <= count; ++tries) {
    if (!(tries == 0 && !fromArgument)) {
      const char *mark = optionAt(item, k);
      if (mark && *mark != ' ') {
        item->previousValue = item->value;
        item->value = k;
        item->optionText = GetTokenN(item->options, ",", k + 1);
        ProcessStateFormat(menu, index);
        return 1;
      }
    }
    k = (k + 1) % count;
  }
  return 0;
}

// An answer that chose nothing (no item has its number or key, or that item cannot be
// chosen now) is told so in one line; "h" and "s" where the menu has them did their work.
void refuseAnswer(const TextMenu *menu, const std::string &answer) {
  const char first = answer.empty() ? '\0' : answer[0];
  if ((first == 'h' || first == 'H') && (menu->flags & MF_HELP)) return;
  if ((first == 's' || first == 'S') && (menu->flags & (MF_STOREASK | MF_STOREEXIT))) return;
  const std::string word = answer.substr(0, answer.find_first_of(" \t"));
  char text[512];
  std::snprintf(text, sizeof text, menuTextOr(25, 1045, "Nothing can be chosen with \"%s\".").c_str(),
                ShowControls(word).c_str());
  menuRefuse(text);
}

}  // namespace

namespace {

// What an item's value is now, as text (for telling whether a menu was changed).
std::string valueText(const TextMenuItem &item) {
  switch (item.type) {
    case ITEM_PICKONE:
    case ITEM_PICKMANY:
    case ITEM_INTEGER:
      return std::to_string(item.value.i);
    case ITEM_REAL:
      return std::to_string(item.value.f);
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
      return item.value.text ? item.value.text : "";
    default:
      return "";
  }
}

std::vector<std::string> valuesOf(const TextMenu *menu) {
  std::vector<std::string> values;
  for (int i = 0; menu->items && menu->items[i].text; ++i) values.push_back(valueText(menu->items[i]));
  return values;
}

// Leaving: with changes not applied the reader is told and asked whether to keep them (the
// menu's save question, or its apply item); a no drops them, said so. Then the usual
// question whether to leave. Gives true when the menu is left.
bool leaveMenu(TextMenu *menu, RunState &run, int *leaving) {
  const bool changed = run.changed();
  TextMenuItem *apply = FindTextMenuItem(menu, ITEM_APPLY);
  if (menu->savePrompt || (changed && apply)) {
    const bool keep = changed && (menu->savePrompt ? askSave(menu) : askKeep(menu));
    if (keep) {
      if (!TestNames(menu)) return false;
      if (menu->savePrompt) {
        if (menu->onLeave) menu->onLeave(menu);
      } else if (!ProcessSelection(menu, static_cast<int>(apply - menu->items), "")) {
        return false;  // the apply did not succeed: the changes stay in the menu
      }
      lastRunApplied = true;
      FreeMenu(menu);
      *leaving = 1;
      return true;
    }
    if (changed) std::fputs(menuTextOr(25, 1049, "The changes made are dropped.\n").c_str(), stdout);
    if (!menu->savePrompt && menu->onLeave) menu->onLeave(menu);
  } else if (menu->onLeave) {
    menu->onLeave(menu);
  }
  if (askLeave(menu)) {
    FreeMenu(menu);
    *leaving = 1;
    return true;
  }
  if (menu->onEnter) menu->onEnter(menu);
  return false;
}

int runInteractive(TextMenu *menu, int labelWidth) {
  const int width = titleWidth(menu);
  RunState run(menu);
  // The whole screen scrolls again once the menu is left.
  struct ScrollBack {
    ~ScrollBack() { menuScrollReset(); }
  } scrollBack;
  MenuView view;
  for (;;) {
    int count;
    if (menuOnScreen()) {
      count = MenuScreenRead(menu, labelWidth, width, &view);
    } else {
      count = PrintMenu(menu, labelWidth, width);
      readAnswer();
      menuScrollReset();
    }
    if (LineBuf[0] == '\0' && !(menu->flags & MF_STAYONRETURN)) {
      int left = 0;
      if (leaveMenu(menu, run, &left) || left) return 0;
      continue;
    }
    const std::string answer = LineBuf;  // FindSelection may read further lines ("s")
    const int chosen = FindSelection(menu, count);
    if (!chosen) {
      refuseAnswer(menu, answer);
      continue;
    }
    const int index = chosen - 1;
    int type = menu->items[index].type;
    lastRunApplied = false;
    const int ok = ProcessSelection(menu, index, pOption);
    if (!(menu->flags & MF_TYPEBEFORE)) type = menu->items[index].type;
    // A sub-menu whose changes were applied changed this menu too.
    if (type == ITEM_SUBMENU && lastRunApplied) run.subApplied = true;
    if (flExitTextMenu || (ok && (type == ITEM_APPLY || type == ITEM_QUIT || type == ITEM_EXIT))) {
      lastRunApplied = ok && type == ITEM_APPLY;
      if (!(menu->flags & MF_KEEPVALUES)) FreeMenu(menu);
      return 0;
    }
    if (ok && type == ITEM_ACTION && (menu->flags & MF_REINIT)) {
      labelWidth = InitMenu(menu);
      run.since = valuesOf(menu);
    }
  }
}

}  // namespace

int ProcessSelection(TextMenu *menu, int index, const char *argument) {
  if (!menu || index < 0 || index >= menuItemCount(menu)) return 0;
  TextMenuItem *item = &menu->items[index];
  int result = 0;
  switch (item->type) {
    case ITEM_APPLY:
      if (!TestNames(menu)) return 0;
      [[fallthrough]];
    case ITEM_QUIT:
    case ITEM_EXIT:
    case ITEM_ACTION:
      if (!item->callback) return 1;
      return item->callback(menu, item) == 0 ? 1 : 0;
    case ITEM_SUBMENU: {
      TextMenu *sub = ValidateMenu(menu, index);
      if (sub) RunMenu(sub, nullptr, 1);
      if (menu->onEnter) menu->onEnter(menu);
      return 0;
    }
    case ITEM_PICKONE:
      result = pickOption(menu, index, argument);
      break;
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
    case ITEM_INTEGER:
    case ITEM_REAL: {
      std::string answer;
      if (argument && *argument) {
        answer = argument;
      } else {
        answer = readAnswerAfter((std::string(item->prompt ? item->prompt : "") + ": ").c_str());
        if (answer.empty()) return 0;
      }
      if (ValidateEntry(answer.c_str(), item->format) != ENTRY_VALID) return 0;
      if (item->type == ITEM_INTEGER) {
        item->value = std::atoi(answer.c_str());
      } else if (item->type == ITEM_REAL) {
        item->value = static_cast<float>(std::atof(answer.c_str()));
      } else {
        if (!item->value.text) item->value.text = static_cast<char *>(GetMem(TEXT_VALUE_SIZE));
        if (!item->value.text) return 0;
        std::strncpy(item->value.text, answer.c_str(), TEXT_VALUE_SIZE - 1);
        item->value.text[TEXT_VALUE_SIZE - 1] = '\0';
      }
      result = 1;
      break;
    }
    default:
      return 0;
  }
  if (result == 1 && item->callback) item->callback(menu, item);
  return result;
}

int FindSelection(TextMenu *menu, int count) {
  // The argument: the rest of the answer after its first word and the blanks behind it.
  char *p = LineBuf;
  while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  pOption = p;

  const char first = LineBuf[0];
  if (isAsciiDigit(first)) {
    const int n = std::atoi(LineBuf);
    for (int i = 0; i < count; ++i) {
      const TextMenuItem *item = &menu->items[i];
      if (!isKeyItem(item) && item->visibility == VIS_NORMAL && item->key == n && n > 0)
        return i + 1;
    }
    return 0;
  }
  if ((first == 'h' || first == 'H') && (menu->flags & MF_HELP)) {
    TextMenuHelp(menu);
    return 0;
  }
  if ((first == 's' || first == 'S') && (menu->flags & MF_STOREASK)) {
    std::string path = readAnswerAfter(menuTextOr(25, 1034, "Enter the settings file name: ").c_str());
    if (settingsNameFits(path) && storeSettings(menu, path.c_str())) settingsStored(path);
    return 0;
  }
  if ((first == 's' || first == 'S') && (menu->flags & MF_STOREEXIT)) {
    if (storeSettings(menu, ".settings")) {
      menuScrollReset();
      std::printf("%s\n", storedText(".settings").c_str());
      std::exit(0);
    }
    return 0;
  }
  const int key = std::tolower(static_cast<unsigned char>(first));
  for (int i = 0; i < count; ++i) {
    const TextMenuItem *item = &menu->items[i];
    if (isKeyItem(item) && item->visibility == VIS_NORMAL && key != 0 && item->key == key)
      return i + 1;
  }
  return 0;
}

int RunMenu(TextMenu *menu, const char *path, int interactive) {
  if (!menu) return 0;
  if (menu->onEnter) menu->onEnter(menu);
  if (flExitTextMenu) return 0;
  int labelWidth = InitMenu(menu);

  if (path) {
    if (!OpenInputFile(path, kReportWarn)) {
      TextMenuItem *quit = FindTextMenuItem(menu, ITEM_QUIT);
      if (quit && quit->callback) quit->callback(menu, quit);
      return 0;
    }
    LoadMenu(menu);
    if (pIn) CloseInputFile();
    // A refused settings file is not applied: the application tells why.
    if (flSettingsRefused) return 0;
  }

  if (!interactive) {
    if (menu->onLeave) menu->onLeave(menu);
    return 0;
  }

  return runInteractive(menu, labelWidth);
}

int MenuChanged(const TextMenu *menu) {
  for (const RunState *run = runningMenus; run; run = run->outer)
    if (run->menu == menu) return run->changed() ? 1 : 0;
  return 0;
}
