// The line menu: title, items with their values, column bars and the closing prompt.
#include "TextMenu/TextMenu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "SysCmd/SysCmd.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

std::string *pMenuSink = nullptr;
std::vector<MenuSpot> *pMenuSpots = nullptr;
size_t MenuTitleEnd = 0, MenuItemsEnd = 0;

namespace {

constexpr int SCREEN_COLUMNS = 80;

// The line menu's output: standard output, or the sink while one is set.
__attribute__((format(printf, 1, 2))) void emit(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  if (pMenuSink) {
    char *text = nullptr;
    if (vasprintf(&text, format, ap) >= 0) {
      *pMenuSink += text;
      std::free(text);
    }
  } else {
    std::vprintf(format, ap);
  }
  va_end(ap);
}

// Notes where a choosable item's label begins in the sink; the label ends at end().
size_t spotStart() { return pMenuSink ? pMenuSink->size() : 0; }
void spotEnd(int item, size_t start) {
  if (!pMenuSink || !pMenuSpots) return;
  size_t end = pMenuSink->size();
  while (end > start && (*pMenuSink)[end - 1] == ' ') --end;  // the blanks after it are not its
  pMenuSpots->push_back({item, start, end - start});
}

void printTitle(const TextMenu *menu, int width) {
  const char *title = menu->title ? menu->title : "";
  switch (menu->titleAlign) {
    case 0:
      emit("\f\n%s:\n\n", title);
      break;
    case 1:
      emit("\f\n%*s%s\n\n", width < SCREEN_COLUMNS ? (SCREEN_COLUMNS - width) / 2 : 0, "", title);
      break;
    case 2:
      emit("\f\n%*s%s\n\n", width < SCREEN_COLUMNS ? SCREEN_COLUMNS - width : 0, "", title);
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
        emit(" [ ]");
        break;
      }
      const char *text = item->optionText;
      if (text && text[0] == '_') ++text;
      emit(" [%i. %s]", item->value.i + 1, text ? text : "");
      break;
    }
    case ITEM_PICKMANY: {
      emit("%s", textOrError(25, 270).c_str());
      unsigned mask = static_cast<unsigned>(item->value.i);
      if (mask == 1) {
        emit("%s", textOrError(25, 271).c_str());
      } else {
        const char *sep = "";
        for (int bit = 1; mask > 0; ++bit, mask >>= 1) {
          if (!(mask & 1)) continue;
          emit("%s%d", sep, bit);
          sep = ",";
        }
      }
      emit("]");
      break;
    }
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
      emit(" [%s]", item->value.text ? item->value.text : "");
      break;
    case ITEM_INTEGER:
      emit(" [%i]", item->value.i);
      break;
    case ITEM_REAL:
      emit(" [%.3f]", static_cast<double>(item->value.f));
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
      emit("\n");
      columns = item->value.i > 0 ? item->value.i : 3;
      width = SCREEN_COLUMNS / columns;
      used = 0;
      continue;
    }
    const int len = textColumns(item->text);
    if (len + used > SCREEN_COLUMNS || (used > 0 && len > width - 5)) {
      emit("\n");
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
    const size_t start = spotStart();
    emit("%s", shown.c_str());
    if (item->visibility == VIS_NORMAL && item->type >= ITEM_APPLY) spotEnd(index ? *index : -1, start);

    if (len > width - columns) {
      emit("\n");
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
  if (!pMenuSink) {
    menuScrollReset();
    // The engine clears the terminal itself: the clear command's output would go where the
    // command runner sends it, not to the screen.
    if (cursorTerminal()) std::fputs("\033[H\033[2J", stdout);
  }
  printTitle(menu, titleWidth);
  if (pMenuSink) {
    MenuTitleEnd = pMenuSink->size();
  } else {
    // A menu taller than the terminal scrolls its items, not its title.
    std::fflush(stdout);
    menuScrollBelow(titleRows(menu, titleWidth) + 1);
  }

  int i = 0;
  int number = 0;
  for (; menu->items && menu->items[i].text; ++i) {
    TextMenuItem *item = &menu->items[i];
    bool printed = true;
    const size_t start = spotStart();
    bool choosable = false;
    if (item->type >= ITEM_APPLY && !isKeyItem(item)) number = item->key;
    if (item->type == ITEM_SUBMENU) {
      TextMenu *sub = ValidateMenu(menu, i);
      if (sub)
        emit("%2i) %s ", item->key, sub->title ? sub->title : "");
      else
        printed = false;
      choosable = sub != nullptr;
    } else if (item->type == ITEM_COLUMNBAR || item->type == ITEM_ROWBAR) {
      PrintMenuBarItem(item, item->type, &i, &number);
    } else if (item->type == ITEM_TEXT) {
      emit("%s ", item->text);
    } else if (item->visibility == VIS_INACTIVE) {
      emit("%*s  %s ", 2, " ", item->text);
    } else if (item->visibility == VIS_HIDDEN) {
      printed = false;
    } else if (isKeyItem(item)) {
      emit(" %c) %s ", item->key, itemLabel(item));
      choosable = item->type >= ITEM_APPLY;
    } else if (item->type == ITEM_LABEL) {
      // A label has no number of its own: it shows the current one.
      emit("%2i) %s ", number, item->text);
    } else {
      emit("%2i) %s ", item->key, item->text);
      choosable = item->type >= ITEM_APPLY;
    }

    if (item->type >= ITEM_PICKONE && item->visibility != VIS_HIDDEN) {
      for (int k = item->textLength; k < labelWidth; ++k) emit(".");
      printValue(item);
    }
    if (choosable && item->visibility == VIS_NORMAL) spotEnd(i, start);
    if (printed) emit("\n%s", (menu->flags & MF_COMPACT) ? "" : "\n");
  }
  if (pMenuSink) MenuItemsEnd = pMenuSink->size();

  // A line menu says just above its prompt why the last answer was refused.
  if (!pMenuSink && !MenuMessage.empty()) {
    emit("\n%s", MenuMessage.c_str());
    MenuMessage.clear();
  }
  char *prompt = menuText(25, 510);
  char *store = menuText(25, 230);
  char *help = menuText(25, 231);
  char *leave = menuText(25, 232);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  emit(prompt, (menu->flags & (MF_STOREASK | MF_STOREEXIT)) ? store : "",
       (menu->flags & MF_HELP) ? help : "", (menu->flags & MF_STAYONRETURN) ? "" : leave);
#pragma GCC diagnostic pop
  if (!pMenuSink) std::fflush(stdout);
  PutMem(prompt);
  PutMem(store);
  PutMem(help);
  PutMem(leave);
  return i;
}
