// The line menu: title, items with their values, column bars and the closing prompt.
#include "TextMenu/TextMenu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "SysCmd/SysCmd.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

namespace {

constexpr int SCREEN_COLUMNS = 80;

void printTitle(const TextMenu *menu, int width) {
  const char *title = menu->title ? menu->title : "";
  switch (menu->titleAlign) {
    case 0:
      std::printf("\f\n%s:\n\n", title);
      break;
    case 1:
      std::printf("\f\n%*s%s\n\n", width < SCREEN_COLUMNS ? (SCREEN_COLUMNS - width) / 2 : 0, "",
                  title);
      break;
    case 2:
      std::printf("\f\n%*s%s\n\n", width < SCREEN_COLUMNS ? SCREEN_COLUMNS - width : 0, "", title);
      break;
    default:
      break;
  }
}

void printValue(TextMenuItem *item) {
  switch (item->type) {
    case ITEM_PICKONE: {
      // The option shown becomes the item's optionText.
      const bool inList = item->value.i >= 0 && item->value.i < item->optionCount;
      item->optionText = inList ? GetTokenN(item->options, ",", item->value.i + 1) : nullptr;
      const char *option = optionAt(item, item->value.i);
      if (!inList || !option || *option == ' ') {
        std::printf(" [ ]");
        break;
      }
      const char *text = item->optionText;
      if (text && text[0] == '_') ++text;
      std::printf(" [%i. %s]", item->value.i + 1, text ? text : "");
      break;
    }
    case ITEM_PICKMANY: {
      Nlsfprintf(stdout, pDrvCoreDB, 25, 270);
      unsigned mask = static_cast<unsigned>(item->value.i);
      if (mask == 1) {
        Nlsfprintf(stdout, pDrvCoreDB, 25, 271);
      } else {
        const char *sep = "";
        for (int bit = 1; mask > 0; ++bit, mask >>= 1) {
          if (!(mask & 1)) continue;
          std::printf("%s%d", sep, bit);
          sep = ",";
        }
      }
      std::printf("]");
      break;
    }
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
      std::printf(" [%s]", item->value.text ? item->value.text : "");
      break;
    case ITEM_INTEGER:
      std::printf(" [%i]", item->value.i);
      break;
    case ITEM_REAL:
      std::printf(" [%.3f]", static_cast<double>(item->value.f));
      break;
    default:
      break;
  }
}

}  // namespace

TextMenuItem *PrintMenuBarItem(TextMenuItem *bar, int type, int *index, int *number) {
  int columns = bar->value.i > 0 ? bar->value.i : 3;
  int width = SCREEN_COLUMNS / columns;
  int used = 0;
  TextMenuItem *last = bar;
  for (TextMenuItem *item = bar + 1; item->text; ++item) {
    if (type == ITEM_ROWBAR && item->type != ITEM_TEXT) break;
    last = item;
    if (index) ++*index;
    if ((type == ITEM_ROWBAR && item->type == ITEM_TEXT) ||
        (type == ITEM_COLUMNBAR && item->type == ITEM_COLUMNBAR)) {
      // A new group with its own number of columns.
      std::printf("\n");
      columns = item->value.i > 0 ? item->value.i : 3;
      width = SCREEN_COLUMNS / columns;
      used = 0;
      continue;
    }
    const int len = textColumns(item->text);
    if (len + used > SCREEN_COLUMNS || (used > 0 && len > width - 5)) {
      std::printf("\n");
      used = 0;
    }
    if (item->visibility == VIS_HIDDEN) continue;

    char cell[512];
    if (isKeyItem(item)) {
      int pad = width - len - 3;
      std::snprintf(cell, sizeof cell, " %c) %s%*s ", item->key, itemLabel(item), pad > 0 ? pad : 0,
                    "");
    } else {
      int pad = width - len - 5;
      std::snprintf(cell, sizeof cell, "%2i) %s%*s ", item->key, item->text, pad > 0 ? pad : 0, "");
      if (number) *number = item->key;
    }
    // Every cell is one column short of its share but for a closing blank; it is cut and
    // padded in display columns, never within a character.
    const int cellWidth = width > 1 ? width - 1 : 1;
    const std::string shown = fitColumns(cell, cellWidth - 1) + " ";
    std::fputs(shown.c_str(), stdout);

    if (len > width - columns) {
      std::printf("\n");
      used = 0;
    } else {
      used += width;
    }
  }
  return last;
}

// Rows the title block takes on the screen: the two lines before it, its lines (wrapped
// at the terminal's width) and the blank line after it.
int titleRows(const TextMenu *menu, int width) {
  const int columns = terminalColumns();
  const char *title = menu->title ? menu->title : "";
  const int indent = menu->titleAlign == 1   ? (width < SCREEN_COLUMNS ? (SCREEN_COLUMNS - width) / 2 : 0)
                     : menu->titleAlign == 2 ? (width < SCREEN_COLUMNS ? SCREEN_COLUMNS - width : 0)
                                             : 0;
  int rows = 3;
  for (const char *line = title;;) {
    const char *end = std::strchr(line, '\n');
    const int w = textColumns(line, end ? static_cast<size_t>(end - line) : std::string::npos) +
                  (line == title ? indent + (menu->titleAlign == 0 ? 1 : 0) : 0);
    rows += w > 0 && columns > 0 ? (w - 1) / columns + 1 : 1;
    if (!end) break;
    line = end + 1;
  }
  return rows;
}

int PrintMenu(TextMenu *menu, int labelWidth, int titleWidth) {
  menuScrollReset();
  // The engine clears the terminal itself: the clear command's output would go where the
  // command runner sends it, not to the screen.
  if (cursorTerminal()) std::fputs("\033[H\033[2J", stdout);
  printTitle(menu, titleWidth);
  // A menu taller than the terminal scrolls its items, not its title.
  std::fflush(stdout);
  menuScrollBelow(titleRows(menu, titleWidth) + 1);

  int i = 0;
  int number = 0;
  for (; menu->items && menu->items[i].text; ++i) {
    TextMenuItem *item = &menu->items[i];
    bool printed = true;
    if (item->type >= ITEM_APPLY && !isKeyItem(item)) number = item->key;
    if (item->type == ITEM_SUBMENU) {
      TextMenu *sub = ValidateMenu(menu, i);
      if (sub)
        std::printf("%2i) %s ", item->key, sub->title ? sub->title : "");
      else
        printed = false;
    } else if (item->type == ITEM_COLUMNBAR || item->type == ITEM_ROWBAR) {
      PrintMenuBarItem(item, item->type, &i, &number);
    } else if (item->type == ITEM_TEXT) {
      std::printf("%s ", item->text);
    } else if (item->visibility == VIS_INACTIVE) {
      std::printf("%*s  %s ", 2, " ", item->text);
    } else if (item->visibility == VIS_HIDDEN) {
      printed = false;
    } else if (isKeyItem(item)) {
      std::printf(" %c) %s ", item->key, itemLabel(item));
    } else if (item->type == ITEM_LABEL) {
      // A label has no number of its own: it shows the current one.
      std::printf("%2i) %s ", number, item->text);
    } else {
      std::printf("%2i) %s ", item->key, item->text);
    }

    if (item->type >= ITEM_PICKONE && item->visibility != VIS_HIDDEN) {
      for (int k = item->textLength; k < labelWidth; ++k) std::putchar('.');
      printValue(item);
    }
    if (printed) std::printf("\n%s", (menu->flags & MF_COMPACT) ? "" : "\n");
  }

  char *prompt = menuText(25, 510);
  char *store = menuText(25, 230);
  char *help = menuText(25, 231);
  char *leave = menuText(25, 232);
  std::printf(prompt, (menu->flags & (MF_STOREASK | MF_STOREEXIT)) ? store : "",
              (menu->flags & MF_HELP) ? help : "", (menu->flags & MF_STAYONRETURN) ? "" : leave);
  std::fflush(stdout);
  PutMem(prompt);
  PutMem(store);
  PutMem(help);
  PutMem(leave);
  return i;
}
