// The pick screen and the pick dialog of pick-one and pick-many items.
#include "TextMenu/TextMenu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

// Shows the options of a pick-one or pick-many item in numbered columns, page by page, and applies
// what the user chooses. ProcessStateValue runs the dialog: it has PrintPickOneManyScreen draw a
// page, reads an answer, then redraws, turns the page or ends. Drawing from option 0 measures the
// terminal and the column widths; later pages reuse both, so a dialog has to begin there. Choices
// take effect at once, so saving just leaves, while cancelling puts the starting value back.
char *OPATTYMENU_SAVE = nullptr;
char *OPATTYMENU_CANCEL = nullptr;
char *OPATTYMENU_CURSEL = nullptr;
char *OPATTYMENU_CURSELTRUNC = nullptr;
char *OPATTYMENU_OPTION = nullptr;

namespace {

constexpr int WIDTH_TABLE = 512;  // columns of the pick screen
constexpr size_t SELECTION_MAX = 63;
constexpr int FRAME_ROWS = 6;     // rows that are not options: title, keys, selection, prompt
// Column widths include the mark, which is not printed, so a text that starts 8 places in still
// ends within its width plus these 7.
constexpr int GUTTER = 7;         // room beside an option column: marker and number

// State of the pick screen, kept from one page to the next of the same dialog.
ScreenImage *pickImage = nullptr;
int nextFirstColumn = 0;
char selection[SELECTION_MAX + 1];
std::string refusal;  // why the last answer chose no option; shown once on the selection row
int widths[WIDTH_TABLE];

// The first text doubles as the sign that all five are loaded, so later calls return at once.
void fetchPickTexts() {
  if (OPATTYMENU_SAVE) return;
  OPATTYMENU_SAVE = menuText(25, 201);
  OPATTYMENU_CANCEL = menuText(25, 202);
  OPATTYMENU_CURSEL = menuText(25, 203);
  OPATTYMENU_CURSELTRUNC = menuText(25, 204);
  OPATTYMENU_OPTION = menuText(25, 205);
}

// Never below 1, because callers divide by it: a screen of 24 rows gives 18 options a column.
int optionRows(const ScreenImage *image) {
  int rows = image->height - FRAME_ROWS;
  return rows > 0 ? rows : 1;
}

// The text of an option without its mark.
std::string optionText(const char *option) {
  int len = optionLength(option);
  return len > 0 ? std::string(option + 1, static_cast<size_t>(len - 1)) : std::string();
}

void appendSelection(const std::string &text, bool replace) {
  std::string s = replace ? std::string() : std::string(selection);
  s += text;
  if (!replace) s += ' ';
  // The limit leaves one byte of the buffer for the closing zero, which the copy below includes.
  if (s.size() > SELECTION_MAX) s.resize(bytesOfWholeCharacters(s.c_str(), SELECTION_MAX));
  std::memcpy(selection, s.c_str(), s.size() + 1);
}

bool optionEnabled(const TextMenuItem *item, int k) {
  const char *mark = optionAt(item, k);
  return mark && *mark != ' ';
}

// The old value is put aside first, and the state rules run before the callback, so the callback
// sees their effects on other items.
void applyChange(TextMenu *menu, int index, int newValue) {
  TextMenuItem *item = &menu->items[index];
  item->previousValue = item->value;
  item->value = newValue;
  ProcessStateFormat(menu, index);
  if (item->callback) item->callback(menu, item);
}

}  // namespace

// Entries are only ever raised, so the caller clears the table first; it needs WIDTH_TABLE
// entries. With 18 rows, option 20 has k = 19 and counts towards column 1.
int GetColumnWidths(ScreenImage *image, TextMenuItem *item, int *table) {
  if (!image || !item || !table) return 0;
  const int rows = optionRows(image);
  int widest = 0;
  for (int k = 0;; ++k) {
    const char *option = optionAt(item, k);
    if (!option) break;
    const int column = k / rows;
    if (column >= WIDTH_TABLE) break;
    const int len = textColumns(option, static_cast<size_t>(optionLength(option)));
    if (len > table[column]) table[column] = len;
    if (table[column] > widest) widest = table[column];
  }
  return widest;
}

void WriteScreenFrame(ScreenImage *image, TextMenuItem *item, const char *current) {
  if (!image) return;
  fetchPickTexts();
  SetPosition(image, (image->width - item->textLength) / 2, 1);
  WriteString(image, "%s", item->text ? item->text : "");
  SetPosition(image, 0, image->height - 2);
  WriteString(image, "%s", OPATTYMENU_SAVE);
  SetPosition(image, image->width / 2, image->height - 2);
  WriteString(image, "%s", OPATTYMENU_CANCEL);
  SetPosition(image, 0, image->height - 1);
  if (!refusal.empty()) {
    WriteString(image, "%s", refusal.c_str());
    refusal.clear();
    SetPosition(image, 0, image->height);
    WriteString(image, "%s", OPATTYMENU_OPTION);
    return;
  }
  const int room = image->width - textColumns(OPATTYMENU_CURSEL) + 2;
  const char *sel = current ? current : "";
  if (textColumns(sel) > room) {
    std::string cut(sel, bytesInColumns(sel, room > 3 ? room - 3 : 0));
    WriteString(image, OPATTYMENU_CURSELTRUNC, cut.c_str());
  } else {
    WriteString(image, OPATTYMENU_CURSEL, sel);
  }
  SetPosition(image, 0, image->height);
  WriteString(image, "%s", OPATTYMENU_OPTION);
}

int PrintPickOneManyScreen(TextMenuItem *item, unsigned *disabled, int start) {
  if (!item || !disabled) return -1;
  // Page 0 starts the layout afresh. Later pages must keep the same row count and widths, or their
  // first option would no longer open a column.
  if (start == 0 || !pickImage) {
    pickImage = GetTermInfo(pickImage);
    if (!pickImage || !pickImage->cells) return -1;
    nextFirstColumn = 0;
    fetchPickTexts();
    *disabled = 0;
    std::memset(widths, 0, sizeof widths);
    const int widest = GetColumnWidths(pickImage, item, widths);
    const int minKeys = textColumns(OPATTYMENU_SAVE) + textColumns(OPATTYMENU_CANCEL);
    const int minColumn = widest / 2 + 20;
    // Half the widest option plus 20 must fit: a widest option of 40 needs 40 columns. The 7 in
    // the message is the smallest height that leaves one row for options.
    if (pickImage->height <= FRAME_ROWS || pickImage->width < minKeys ||
        pickImage->width < minColumn) {
      Nlsfprintf(stdout, pDrvCoreDB, 25, 206);
      Nlsfprintf(stdout, pDrvCoreDB, 25, 207, pickImage->width, pickImage->height);
      Nlsfprintf(stdout, pDrvCoreDB, 25, 208, minKeys > minColumn ? minKeys : minColumn, 7);
      std::fflush(stdout);
      std::getchar();
      return -1;
    }
  }
  ScreenImage *image = pickImage;
  const int rows = optionRows(image);
  if (!optionAt(item, start)) return -1;

  ClearScreen(image);
  SetPosition(image, 0, 0);

  // A page holds whole columns, so its first column follows from its first option.
  const int first = start / rows;
  // On 80 columns, option columns of 20 each take 27 with the gutter: two use 54, and a third
  // would reach 81, so it waits for the next page.
  int used = 0, column = first;
  while (column < WIDTH_TABLE && used < image->width && widths[column] != 0) {
    if (used + widths[column] + GUTTER > image->width) {
      // A first column too wide for the screen is still taken when half of it fits. It gets the
      // page to itself and its long texts are cut below.
      if (column == first && used + widths[column] / 2 + GUTTER <= image->width) {
        used = image->width;
        ++column;
      }
      break;
    }
    used += widths[column] + GUTTER;
    ++column;
  }
  // At least one column counts as taken, which also keeps the division for the spare room valid.
  const int taken = column - first > 0 ? column - first : 1;
  nextFirstColumn = first + taken;

  // This can exceed what is left: with 20 options and 18 in one column, the page from 18 expects
  // 18, finds 2 and returns 0, which sends the caller back to the first page.
  int shown = rows * taken < item->optionCount ? rows * taken : item->optionCount - start;
  // In the example of 80 columns with 54 used, each of the two columns gets 13 more, so the second
  // starts at 27 + 13 = 40.
  const int spare = (image->width - used) / taken;
  selection[0] = '\0';
  int offset = 0, row = 3, col = 0;
  for (int k = 0; k < shown; ++k) {
    if (k > 0 && k % rows == 0) {
      row = 3;
      offset += widths[first + col] + GUTTER;
      ++col;
    }
    const char *option = optionAt(item, start + k);
    if (!option) {
      shown = 0;  // the list ended early
      break;
    }
    const int n = start + k;
    const bool enabled = *option != ' ';
    // The mask has 32 bits; options beyond them are checked by their mark when chosen.
    if (!enabled && n < 32) *disabled |= 1u << n;
    const std::string text = optionText(option);
    const bool current = item->type == ITEM_PICKONE
                             ? n == item->value.i
                             : (n < 32 && (static_cast<unsigned>(item->value.i) >> n) & 1u);
    const int x = offset + col * spare;
    if (current) {
      appendSelection(text, item->type == ITEM_PICKONE);
      SetPosition(image, x, row);
      WriteString(image, " ->");
    }
    if (enabled) {
      SetPosition(image, x + 4, row);
      WriteString(image, "%2d) ", n + 1);
    }
    SetPosition(image, x + 8, row);
    const int room = image->width - offset - GUTTER;
    // Other columns were taken only if they fit whole, so just the first can need cutting.
    if (col == 0 && textColumns(text.c_str()) > room) {
      std::string cut = text.substr(0, bytesInColumns(text.c_str(), room > 3 ? room - 3 : 0));
      WriteString(image, "%s...", cut.c_str());
    } else {
      WriteString(image, "%s", text.c_str());
    }
    ++row;
  }

  WriteScreenFrame(image, item, selection);
  Refresh(image);
  MoveCursor(image, textColumns(OPATTYMENU_OPTION), image->height - 1);
  std::fflush(stdout);
  return shown;
}

void ProcessStateValue(TextMenu *menu, int index, const char *answer) {
  if (!menu || index < 0 || index >= menuItemCount(menu)) return;
  TextMenuItem *item = &menu->items[index];
  if (item->type != ITEM_PICKONE && item->type != ITEM_PICKMANY) return;
  const int remembered = item->value.i;
  int working = item->value.i;
  unsigned disabled = 0;
  int start = 0;
  bool firstAnswer = true;

  for (;;) {
    const int shown = PrintPickOneManyScreen(item, &disabled, start);
    if (shown < 0) return;
    const int next = shown > 0 ? start + shown : 0;
    const int following = next < item->optionCount ? next : 0;

    std::string line;
    bool escaped = false;  // Escape on a terminal: as the cancel key
    if (firstAnswer && answer && *answer)
      line = answer;
    else
      line = readAnswerAfter(nullptr, textColumns(OPATTYMENU_OPTION), &escaped);
    firstAnswer = false;

    if (escaped) {
      applyChange(menu, index, remembered);
      return;
    }
    if (line.empty()) {
      start = following;
      continue;
    }
    if (line[0] == OPATTYMENU_SAVE[0]) return;
    if (line[0] == OPATTYMENU_CANCEL[0]) {
      applyChange(menu, index, remembered);
      return;
    }
    if (!isAsciiAlnum(line[0])) {
      start = following;
      continue;
    }
    const std::string word = line.substr(0, line.find_first_of(", \t"));
    bool valid = false;
    char *save = nullptr;
    for (char *word = strtok_r(line.data(), ", \t", &save); word;
         word = strtok_r(nullptr, ", \t", &save)) {
      if (!isAsciiAlnum(word[0])) continue;
      const int n = std::atoi(word);
      if (n < 1 || n > item->optionCount) continue;
      if (item->type == ITEM_PICKMANY && n > 32) continue;  // beyond the bit mask
      if ((n <= 32 && (disabled >> (n - 1)) & 1u) || !optionEnabled(item, n - 1)) continue;
      if (item->type == ITEM_PICKONE)
        working = n - 1;
      else
        working ^= static_cast<int>(1u << (n - 1));
      valid = true;
    }
    if (valid) {
      applyChange(menu, index, working);
      continue;  // the same page again
    }
    char text[256];
    std::snprintf(text, sizeof text, menuTextOr(25, 1052, "There is no option %s.").c_str(),
                  ShowControls(word).c_str());
    refusal = text;
    start = following;
  }
}
