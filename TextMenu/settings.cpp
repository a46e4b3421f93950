// Settings files: storing a menu's values and loading them back.
#include "TextMenu/TextMenu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

// Writes a menu's values to a text file and reads them back, with items known by their position in
// the menu. A value line is "index[value] type visibility"; a sub-menu is a block from "index{" to
// "}", handled by recursion with positions counted anew. StoreMenu puts a menu's values before its
// blocks, because LoadMenu picks each sub-menu by conditions on values that must already be set.
// All levels of a load share LineBuf and the line count.
unsigned char flLoadedSettings = 0;

namespace {

constexpr int TEXT_VALUE_SIZE = 256;

// What an item's value holds; a loaded type may only replace a type of the same kind.
enum class ValueKind { Number, Mask, Text, Real, Menu };

// Masks are kept apart from numbers because the same integer reads differently: 5 is options 1 and
// 3 as a mask, but the sixth option as a pick-one value.
ValueKind kindOf(int type) {
  switch (type) {
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
      return ValueKind::Text;
    case ITEM_REAL:
      return ValueKind::Real;
    case ITEM_SUBMENU:
      return ValueKind::Menu;
    case ITEM_PICKMANY:
      return ValueKind::Mask;
    default:
      return ValueKind::Number;
  }
}

// Lines read by the current load, for the settings checks; and how deep it is in blocks.
int linesRead = 0;
// Zero marks the outermost LoadMenu call, the one that resets the line count and the refusal flag.
int loadDepth = 0;

int nextLine() {
  if (!GetFileLine()) return 0;
  ++linesRead;
  return 1;
}

// Skips the lines of a block whose menu cannot be told, up to and including its "}".
void skipBlock() {
  // The opening line has been read already, so the count starts at 1; the end of the file also
  // ends the skipping.
  int depth = 1;
  while (depth > 0 && nextLine()) {
    if (LineBuf[0] == '}') {
      --depth;
      continue;
    }
    const char *p = LineBuf;
    while (isAsciiDigit(*p)) ++p;
    // Digits directly followed by "{" open a nested block, whose "}" must not end the outer one.
    if (p > LineBuf && *p == '{') ++depth;
  }
}

// Called at the closing "}", when all values of the block are in place.
void runApplyCallback(TextMenu *menu) {
  TextMenuItem *apply = FindTextMenuItem(menu, ITEM_APPLY);
  if (apply && apply->callback) apply->callback(menu, apply);
}

}  // namespace

void StoreMenu(TextMenu *menu) {
  if (!pOut || !menu || !menu->items) return;
  const int count = menuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const TextMenuItem *item = &menu->items[i];
    switch (item->type) {
      case ITEM_PICKONE:
      case ITEM_PICKMANY:  // the bit mask of the chosen options
      case ITEM_INTEGER:
        std::fprintf(pOut, "%i[%i] %i %i\n", i, item->value.i, item->type, item->visibility);
        break;
      case ITEM_NAME:
      case ITEM_TEXTENTRY:
        std::fprintf(pOut, "%i[%s] %i %i\n", i, item->value.text ? item->value.text : "",
                     item->type, item->visibility);
        break;
      case ITEM_REAL:
        // Three decimals are kept: 1.23456 comes back as 1.235.
        std::fprintf(pOut, "%i[%.3f] %i %i\n", i, static_cast<double>(item->value.f),
                     item->type, item->visibility);
        break;
      default:
        break;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (menu->items[i].type != ITEM_SUBMENU) continue;
    // Only the sub-menu that the current values select is stored; an item that selects none gets
    // no block.
    TextMenu *sub = ValidateMenu(menu, i);
    if (!sub) continue;
    std::fprintf(pOut, "%i{\n", i);
    StoreMenu(sub);
    std::fprintf(pOut, "}\n");
  }
}

void LoadMenu(TextMenu *menu) {
  flLoadedSettings = 1;
  if (!menu) return;
  if (loadDepth == 0) {
    linesRead = 0;
    flSettingsRefused = 0;
  }
  // The destructor lowers the depth on every way out, including the early returns after a refused
  // line.
  struct Depth {
    Depth() { ++loadDepth; }
    ~Depth() { --loadDepth; }
  } depth;
  const int count = menuItemCount(menu);
  // Running out of lines ends the load without the apply callback, unlike a "}".
  while (nextLine()) {
    if (LineBuf[0] == '}') {
      runApplyCallback(menu);
      return;
    }
    char *p = LineBuf;
    if (!isAsciiDigit(*p)) {
      if (flCheckSettings && LineBuf[0] && LineBuf[0] != '\n' && !RefuseSettingsLine(linesRead)) return;
      continue;
    }
    // Moves p behind the number: for "12[3] 5 1" the index is 12 and p stands at "[".
    long index = std::strtol(p, &p, 10);
    const bool known = index >= 0 && index < count;

    if (*p == '{') {
      TextMenu *sub = known ? ValidateMenu(menu, static_cast<int>(index)) : nullptr;
      if (sub)
        LoadMenu(sub);
      else
        skipBlock();
      // A refusal inside the block ends this level too, and so the whole load.
      if (flSettingsRefused) return;
      continue;
    }

    char *open = std::strchr(p, '[');
    char *close = open ? std::strchr(open + 1, ']') : nullptr;
    if (!known || !open || !close || !close[1]) {
      // With checking off, malformed lines are passed over; with it on, RefuseSettingsLine decides
      // whether to go on.
      if (flCheckSettings && !RefuseSettingsLine(linesRead)) return;
      continue;
    }
    std::string text(open + 1, close);
    int type = 0, visibility = 0;
    if (std::sscanf(close + 1, "%i %i", &type, &visibility) != 2) {
      if (flCheckSettings && !RefuseSettingsLine(linesRead)) return;
      continue;
    }

    TextMenuItem *item = &menu->items[index];
    // Comes before the first assignment, so a refused line leaves the item as it was.
    if (flCheckSettings && !SettingsValueFits(item, text.c_str(), visibility, linesRead)) return;
    // Visibility comes from the file; state rules are not run during a load.
    item->visibility = visibility;
    switch (item->type) {
      case ITEM_PICKONE:
      case ITEM_INTEGER:
        item->value = std::atoi(text.c_str());
        break;
      case ITEM_PICKMANY: {
        // Only options the item has can be chosen.
        unsigned mask = static_cast<unsigned>(std::strtoll(text.c_str(), nullptr, 10));
        // With 3 options the limit is 7, so a stored 13 becomes 5. From 32 options on every bit is
        // allowed, and the shift would be undefined.
        if (item->optionCount < 32) mask &= (1u << item->optionCount) - 1;
        item->value = static_cast<int>(mask);
        break;
      }
      case ITEM_NAME:
      case ITEM_TEXTENTRY:
        // The copy fills all 256 bytes, padding with zeros, so a buffer the item already has must
        // be that large even for short texts.
        if (!item->value.text) item->value.text = static_cast<char *>(GetMem(TEXT_VALUE_SIZE));
        if (item->value.text) {
          std::strncpy(item->value.text, text.c_str(), TEXT_VALUE_SIZE - 1);
          item->value.text[TEXT_VALUE_SIZE - 1] = '\0';
        }
        break;
      case ITEM_REAL:
        item->value = static_cast<float>(std::atof(text.c_str()));
        break;
      default:
        // Other types hold no stored value and keep their type; only their visibility is taken.
        continue;
    }
    // A stored type replaces the item's own only where the value keeps its meaning.
    if (type > 0 && type <= ITEM_REAL && kindOf(type) == kindOf(item->type)) item->type = type;
  }
}
