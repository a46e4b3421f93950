// Menu and item records: initialisation, release, name test and pick options.
#include "TextMenu/TextMenu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

// Keeps the menu's item records consistent from setup to release. InitMenu measures labels, sets
// values from defaults, allocates text buffers and assigns keys; the loop and the printer then
// rely on those fields, and FreeMenu gives the buffers back. An item array ends at the first item
// without text. For pick items the index, the option text and the marks inside the option list
// belong together, so changes to the marks go through the state functions at the end.
unsigned char flExitTextMenu = 0;

namespace {

constexpr int TEXT_VALUE_SIZE = 256;  // buffer of a name or text entry

void setOptionText(TextMenuItem *item) {
  // The option numbered value + 1; outside the list there is none.
  int v = item->value.i;
  if (!item->options || v < 0 || v >= item->optionCount) {
    item->optionText = nullptr;
    return;
  }
  item->optionText = GetTokenN(item->options, ",", v + 1);
}

}  // namespace

int menuItemCount(const TextMenu *menu) {
  int n = 0;
  if (menu && menu->items)
    while (menu->items[n].text) ++n;
  return n;
}

// The result points into the item's own list, which lets callers overwrite the mark. A run of
// commas is one separator: in "_a,,_b" option 1 is "_b".
char *optionAt(const TextMenuItem *item, int n) {
  if (!item || !item->options || n < 0) return nullptr;
  char *p = item->options;
  for (int k = 0;; ++k) {
    while (*p == ',') ++p;
    if (!*p) return nullptr;
    if (k == n) return p;
    while (*p && *p != ',') {
      // An escaped comma does not end the option. The test of p[1] keeps a backslash at the very
      // end from stepping over the terminator.
      if (*p == '\\' && p[1]) ++p;
      ++p;
    }
  }
}

int optionLength(const char *p) {
  const char *s = p;
  while (*p && *p != ',') {
    if (*p == '\\' && p[1]) ++p;
    ++p;
  }
  return static_cast<int>(p - s);
}

const char *itemLabel(const TextMenuItem *item) {
  if (!isKeyItem(item)) return item->text;
  // "~e Exit": the label starts at the fourth character; shorter texts have none.
  return std::strlen(item->text) >= 3 ? item->text + 3 : "";
}

char *menuText(int group, int number) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, number);
  char *shown = NlsLocalText(text);
  PutMem(text);
  return shown;
}

std::string menuTextOr(int group, int number, const char *fallback) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, number);
  const std::string key = std::to_string(group) + "_" + std::to_string(number);
  std::string out = NlsLocalString(text && key != text && *text ? text : fallback);
  PutMem(text);
  return out;
}

namespace {

[[noreturn]] void endOfInput() {
  char *text = menuText(25, 1016);
  if (std::ferror(stdin)) SysError("%s", text);
  // No answer will come: the program ends, saying why.
  const std::string why = menuTextOr(25, 1033, "end of input");
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s: %s : %s\n", my_name ? my_name : "menu", text, why.c_str());
  std::exit(1);
}

}  // namespace

std::string textOrError(int group, int number) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, number);
  const std::string key = std::to_string(group) + "_" + std::to_string(number);
  std::string out = text && key != text ? NlsLocalString(text) : "Error";
  PutMem(text);
  return out;
}

char *readAnswer() {
  if (Gets(LineBuf, LINE_BUF_SIZE)) return LineBuf;
  endOfInput();
}

char *readAnswerAfter(const char *prompt, int column, bool *escaped) {
  if (escaped) *escaped = false;
  // On a screen the terminal would cut words at its edge; the prompt is broken at blanks.
  std::string wrapped;
  if (prompt && isatty(STDIN_FILENO) && cursorTerminal() && terminalColumns() > 0) {
    wrapped = wrapAtBlanks(prompt, terminalColumns());
    prompt = wrapped.c_str();
  }
  if (prompt) std::fputs(prompt, stdout);
  std::fflush(stdout);
  if (!isatty(STDIN_FILENO) || !TermRawBegin()) return readAnswer();
  if (column < 0) {
    // The answer follows the prompt's last line on its row.
    const char *last = prompt ? std::strrchr(prompt, '\n') : nullptr;
    const char *line = last ? last + 1 : (prompt ? prompt : "");
    const int columns = terminalColumns();
    column = columns > 0 ? textColumns(line) % columns : 0;
  }
  LineEditor editor(column);
  for (;;) {
    const int code = editor.edit(0);
    if (code == TK_ENTER) break;
    if (code == TK_EOF) {
      TermRawEnd();
      endOfInput();
    }
    if (code == TK_ESCAPE) {  // gives the question up: an empty answer
      editor.setText("");
      if (escaped) *escaped = true;
      break;
    }
  }
  TermRawEnd();
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::snprintf(LineBuf, LINE_BUF_SIZE, "%s", editor.text().c_str());
  return LineBuf;
}

int InitMenu(TextMenu *menu) {
  int longest = 0, number = 0;
  if (!menu || !menu->items) return 0;
  for (int i = 0; menu->items[i].text; ++i) {
    TextMenuItem *item = &menu->items[i];
    item->textLength = textColumns(item->text);  // display columns: values line up
    if (item->textLength > longest) longest = item->textLength;

    switch (item->type) {
      case ITEM_PICKONE:
      case ITEM_PICKMANY:
        // The count must be set before UpdateStateSelection, which uses it as the bound of the
        // list.
        item->optionCount = item->options ? GetTokenCount(item->options, ",") : 0;
        if (item->type == ITEM_PICKONE) {
          item->value = item->defaultValue;
        } else if (item->value.i == 0) {
          // A pick-many item starts at 1 when its value is 0; any other value survives a repeated
          // InitMenu, unlike a pick-one item's.
          item->defaultValue = 1;
          item->value = 1;
        }
        item->previousValue = item->defaultValue;
        UpdateStateSelection(item);
        ProcessStateFormat(menu, i);
        break;
      case ITEM_NAME:
      case ITEM_TEXTENTRY:
        // An existing buffer is reused, so initialising twice does not allocate twice, but its
        // text is replaced by the default.
        if (!item->value.text) item->value.text = static_cast<char *>(GetMem(TEXT_VALUE_SIZE));
        if (item->value.text) {
          const char *from = item->defaultValue.ctext ? item->defaultValue.ctext : "";
          std::strncpy(item->value.text, from, TEXT_VALUE_SIZE - 1);
          item->value.text[TEXT_VALUE_SIZE - 1] = '\0';
        }
        break;
      case ITEM_INTEGER:
      case ITEM_REAL:
        item->value = item->defaultValue;
        break;
      default:
        break;
    }

    // Lettered items use up no number: "~a Apply", "Quit", "Exit" get the keys a, 1 and 2.
    if (item->type < ITEM_APPLY)
      item->key = 0;
    else if (isKeyItem(item))
      item->key = static_cast<unsigned char>(item->text[1]);
    else
      item->key = ++number;
  }
  return longest;
}

// Releases only the text buffers, not the items. The pointers are cleared so that a later InitMenu
// allocates new ones.
void FreeMenu(TextMenu *menu) {
  if (!menu || !menu->items) return;
  for (TextMenuItem *item = menu->items; item->text; ++item) {
    if (item->type == ITEM_NAME || item->type == ITEM_TEXTENTRY) {
      PutMem(item->value.text);
      item->value.text = nullptr;
    }
  }
}

int TestNames(TextMenu *menu) {
  if (!menu || !menu->items) return 1;
  for (TextMenuItem *item = menu->items; item->text; ++item) {
    if (item->visibility == VIS_HIDDEN) break;
    if (item->type == ITEM_NAME && (!item->value.text || !item->value.text[0])) {
      Nlsfprintf(stdout, pDrvCoreDB, 25, 1011);
      std::fflush(stdout);
      // Waits for a line so the message can be read before the menu is printed again; this
      // overwrites the answer in LineBuf.
      Gets(LineBuf, LINE_BUF_SIZE);
      return 0;
    }
  }
  return 1;
}

TextMenuItem *FindTextMenuItem(TextMenu *menu, int type) {
  if (!menu || !menu->items) return nullptr;
  for (TextMenuItem *item = menu->items; item->text; ++item)
    if (item->type == type) return item;
  return nullptr;
}

// With "_a, b,_c" and value 1 the blank mark moves the value to 2 and previousValue becomes 1. If
// all options are disabled, the bounded loop brings the value back to where it began.
void UpdateStateSelection(TextMenuItem *item) {
  if (!item) return;
  setOptionText(item);
  if (item->type != ITEM_PICKONE || item->optionCount <= 0) return;
  // Step off disabled options, at most once round the list.
  for (int n = 0; n < item->optionCount; ++n) {
    const char *mark = optionAt(item, item->value.i);
    if (!mark || *mark != ' ') break;
    item->previousValue = item->value;
    item->value = (item->value.i + 1) % item->optionCount;
    setOptionText(item);
  }
}

// Writes into the option list, which must therefore be modifiable memory. Hiding the current
// option of a pick-one item moves its value to the next enabled one.
void HideStateSelection(TextMenuItem *item, int n) {
  char *mark = optionAt(item, n);
  if (!mark) return;
  *mark = ' ';
  UpdateStateSelection(item);
}

// Enabling an option leaves the current choice alone, so nothing is recomputed.
void ShowStateSelection(TextMenuItem *item, int n) {
  char *mark = optionAt(item, n);
  if (mark) *mark = '_';
}
