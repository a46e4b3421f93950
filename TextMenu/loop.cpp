// The menu loop: reading answers, choosing items and running them.
#include "TextMenu/TextMenu.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

char *pOption = nullptr;

namespace {

constexpr int TEXT_VALUE_SIZE = 256;
const char SETTINGS_NAME_FORMAT[] = "/A(1,255)+-+_+/";

int titleWidth(const TextMenu *menu) {
  if (!menu->title) return 0;
  return textColumns(menu->title, std::strcspn(menu->title, "\n\r"));
}

// Opens a settings file for writing. The file is never written through a symbolic link,
// so a link planted in a shared directory cannot redirect it.
FILE *openSettingsOutput(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!fp) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "ERROR: can't open file, %s\n", path);
  }
  return fp;
}

bool storeSettings(TextMenu *menu, const char *path) {
  pOut = openSettingsOutput(path);
  if (!pOut) return false;
  StoreMenu(menu);
  std::fclose(pOut);
  pOut = nullptr;
  return true;
}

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
    k = ((item->value.i % count) + count) % count;
  }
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
        std::printf("%s: ", item->prompt ? item->prompt : "");
        std::fflush(stdout);
        answer = readAnswer();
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
    std::fputs(menuTextOr(25, 1034, "Enter the settings file name: ").c_str(), stdout);
    std::fflush(stdout);
    std::string path = readAnswer();
    if (ValidateEntry(path.c_str(), SETTINGS_NAME_FORMAT) == ENTRY_VALID)
      storeSettings(menu, path.c_str());
    return 0;
  }
  if ((first == 's' || first == 'S') && (menu->flags & MF_STOREEXIT)) {
    if (storeSettings(menu, ".settings")) std::exit(0);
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

  const int width = titleWidth(menu);
  bool changed = false;
  for (;;) {
    const int count = PrintMenu(menu, labelWidth, width);
    readAnswer();
    menuScrollReset();

    if (LineBuf[0] == '\0' && !(menu->flags & MF_STAYONRETURN)) {
      if (menu->savePrompt) {
        if (changed && askSave(menu)) {
          if (!TestNames(menu)) continue;
          if (menu->onLeave) menu->onLeave(menu);
          FreeMenu(menu);
          return 0;
        }
      } else if (menu->onLeave) {
        menu->onLeave(menu);
      }
      if (askLeave(menu)) {
        FreeMenu(menu);
        return 0;
      }
      if (menu->onEnter) menu->onEnter(menu);
      continue;
    }

    const int chosen = FindSelection(menu, count);
    if (!chosen) continue;
    const int index = chosen - 1;
    int type = menu->items[index].type;
    const int ok = ProcessSelection(menu, index, pOption);
    if (!(menu->flags & MF_TYPEBEFORE)) type = menu->items[index].type;

    if (flExitTextMenu || (ok && (type == ITEM_APPLY || type == ITEM_QUIT || type == ITEM_EXIT))) {
      if (!(menu->flags & MF_KEEPVALUES)) FreeMenu(menu);
      return 0;
    }
    if (ok && type == ITEM_ACTION && (menu->flags & MF_REINIT)) {
      labelWidth = InitMenu(menu);
      continue;
    }
    if (ok) changed = true;
  }
}
