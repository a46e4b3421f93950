// Settings checks: a loaded value is taken only when its item's own checks let it pass.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TextMenu/TextMenu.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

// Decides whether a value loaded for a menu item may be taken and, if not, records why.
// SettingsValueFits judges one value by its item's type, while RefuseSettingsLine handles a line
// that is no settings line at all. Both return 0 on refusal and set the flag, line number and
// message together. Nothing here clears that record, and a later refusal overwrites it.
unsigned char flCheckSettings = 0;
unsigned char flSettingsRefused = 0;
int SettingsRefusedLine = 0;
char SettingsRefusal[1024];

namespace {

// Text formatted with a catalogue format.
template <typename... Args>
std::string formatted(const std::string &format, Args... args) {
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format.c_str(), args...);
#pragma GCC diagnostic pop
  return text;
}

// Number of options of a pick item ("_a,_b, c").
int optionsOf(const TextMenuItem *item) {
  if (!item->options || !*item->options) return 0;
  int n = 1;
  for (const char *p = item->options; *p; ++p) n += *p == ',';
  return n;
}

// The label without a key mark ("~a Apply" is "Apply").
std::string labelOf(const TextMenuItem *item) {
  const char *text = item->text ? item->text : "";
  // "~aApply" loses two bytes, "~a Apply" three; a lone "~" stays.
  if (text[0] == '~' && text[1]) text += text[2] == ' ' ? 3 : 2;
  return text;
}

// One line from a report that may span lines.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char &c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Trailing characters fail ("12x"), and the bounds hold the value to 32 bits even where long is
// wider. errno is cleared first because strtol sets it on overflow but never resets it.
bool isWholeNumber(const char *text) {
  if (!*text) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  return *end == '\0' && errno == 0 && v >= -2147483647L - 1 && v <= 2147483647L;
}

}  // namespace

int SettingsValueFits(const TextMenuItem *item, const char *value, int visibility, int line) {
  std::string why;
  char reason[1024] = "";
  switch (item->type) {
    case ITEM_PICKONE: {
      const int n = optionsOf(item);
      bool digits = *value != '\0';
      for (const char *p = value; *p; ++p) digits = digits && isAsciiDigit(*p);
      // With three options "2" passes and "3" is refused. An item without options has n = 0, so
      // every value is refused.
      if (!digits || std::atol(value) >= n)
        why = formatted(menuTextOr(25, 1054, "not one of its %d options (0 to %d)"), n, n - 1);
      break;
    }
    case ITEM_INTEGER:
      if (!isWholeNumber(value)) {
        why = menuTextOr(25, 1055, "not a whole number");
        break;
      }
      // A whole number must still pass the item's format, which may set a range.
      [[fallthrough]];
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
    case ITEM_REAL:
      // A text left empty where it is not shown was never asked for.
      if (*value == '\0' && visibility != VIS_NORMAL && item->type != ITEM_INTEGER) break;
      // A null format accepts any text, so an empty number has to be caught before the format
      // check.
      if (item->type == ITEM_REAL && *value == '\0') {
        why = menuTextOr(25, 1056, "not a number");
        break;
      }
      // A failed literal can leave no report: "N" against format "Y" does, and then the format
      // itself is quoted.
      if (ValidateEntryQuiet(value, item->format, reason, sizeof reason) != 0)
        why = reason[0] ? oneLine(reason) : formatted(menuTextOr(25, 1057, "not of the form %s"), item->format);
      break;
    default:
      break;
  }
  if (why.empty()) return 1;
  flSettingsRefused = 1;
  SettingsRefusedLine = line;
  std::snprintf(SettingsRefusal, sizeof SettingsRefusal,
                menuTextOr(25, 1053, "%s: value \"%s\" refused: %s").c_str(), labelOf(item).c_str(),
                ShowControls(value).c_str(), why.c_str());
  return 0;
}

int RefuseSettingsLine(int line) {
  // LineBuf must still hold the refused line when this is called.
  std::string text = LineBuf;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > 60) text = text.substr(0, 60) + "...";
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  flSettingsRefused = 1;
  SettingsRefusedLine = line;
  std::snprintf(SettingsRefusal, sizeof SettingsRefusal,
                menuTextOr(25, 1058, "\"%s\" is no settings line of this menu (\"INDEX[VALUE] TYPE VISIBILITY\")").c_str(),
                text.c_str());
  return 0;
}
