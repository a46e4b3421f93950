// State references, conditions, sub-menu choice and state rules of pick items.
#include "TextMenu/TextMenu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TextMenu/menu_int.h"
#include "utils/utils.h"

namespace {

constexpr int REFERENCE_MAX = 94;  // longest state reference

// Reading position of the condition being evaluated, shared by its nested steps.
const char *condCursor = nullptr;

bool isConditionOperator(char c) {
  return c == '&' || c == '|' || c == '!' || c == 'A' || c == '(' || c == ')';
}

bool evalOr(TextMenu *menu, int base);

// operand: "!" operand | "(" or-expression ")" | reference ["A"]
bool evalOperand(TextMenu *menu, int base) {
  if (*condCursor == '!') {
    ++condCursor;
    return !evalOperand(menu, base);
  }
  if (*condCursor == '(') {
    ++condCursor;
    bool v = evalOr(menu, base);
    if (*condCursor == ')') ++condCursor;
    return v;
  }
  std::string ref;
  while (*condCursor && !isConditionOperator(*condCursor)) {
    if (ref.size() < REFERENCE_MAX) ref += *condCursor;
    ++condCursor;
  }
  // An empty reference (e.g. a lone "A") names no item and never holds.
  int state = ref.empty() ? 0 : TestState(menu, ref.c_str(), base);
  if (*condCursor == 'A') {
    ++condCursor;
    return state == 2;
  }
  return state != 0;
}

// "&" binds tighter than "|"; both operands are always evaluated so that the reading
// goes on behind the second one.
bool evalAnd(TextMenu *menu, int base) {
  bool v = evalOperand(menu, base);
  while (*condCursor == '&') {
    ++condCursor;
    bool w = evalOperand(menu, base);
    v = v && w;
  }
  return v;
}

bool evalOr(TextMenu *menu, int base) {
  bool v = evalAnd(menu, base);
  while (*condCursor == '|') {
    ++condCursor;
    bool w = evalAnd(menu, base);
    v = v || w;
  }
  return v;
}

// Reads a value list: decimal numbers separated by any non-digits; "-" directly before
// the first number at the start makes it negative.
bool listHolds(const char *list, int value) {
  if (!list) return false;
  if (*list == '*') return true;
  const char *p = list;
  bool negative = false;
  if (*p == '-' && isAsciiDigit(p[1])) {
    negative = true;
    ++p;
  }
  while (*p) {
    if (!isAsciiDigit(*p)) {
      ++p;
      continue;
    }
    long n = 0;
    while (isAsciiDigit(*p)) {
      if (n < 100000000000L) n = n * 10 + (*p - '0');
      ++p;
    }
    if (negative) n = -n;
    negative = false;
    if (n == value) return true;
  }
  return false;
}

const char RULE_DELIMS[] = "{,.} ";

// "P" rules may lead from item to item. A table whose rules lead round in a circle would
// never end: an item whose rules are being applied further up the chain is not entered
// again, and chains stop 16 items deep.
constexpr int PROPAGATION_MAX = 16;
int propagationDepth = 0;
const TextMenuItem *propagationChain[PROPAGATION_MAX];  // the items applying "P" rules now

bool onPropagationChain(const TextMenuItem *target) {
  for (int k = 0; k < propagationDepth; ++k)
    if (propagationChain[k] == target) return true;
  return false;
}

TextMenuItem *targetItem(TextMenu *menu, const char *token) {
  if (!token) return nullptr;
  int n = std::atoi(token);
  if (n < 0 || n >= menuItemCount(menu)) return nullptr;
  return &menu->items[n];
}

bool holdsNumber(const TextMenuItem *item) {
  switch (item->type) {
    case ITEM_SUBMENU:
    case ITEM_NAME:
    case ITEM_TEXTENTRY:
    case ITEM_REAL:
      return false;
    default:
      return true;
  }
}

bool endsTargets() { return chTokenDel == '}' || chTokenDel == ' ' || chTokenDel == 0; }

}  // namespace

int TestState(TextMenu *menu, const char *reference, int base) {
  if (!menu || !reference) return 0;
  char ref[REFERENCE_MAX + 1];
  std::snprintf(ref, sizeof ref, "%s", reference);
  int item = 0, value = 0;
  if (std::sscanf(ref, "%d.%d", &item, &value) != 2) return 0;
  // "+n" and "-n" count from the base item; sscanf has read the sign already.
  if (ref[0] == '+' || ref[0] == '-') item += base;
  if (item < 0 || item >= menuItemCount(menu)) return 0;
  const TextMenuItem *it = &menu->items[item];
  if (it->value.i != value) return 0;
  return it->visibility == VIS_NORMAL ? 1 : 2;
}

int TestStateCondition(TextMenu *menu, const char *condition, int base) {
  if (condition) condCursor = condition;
  if (!condCursor) return 0;
  bool v = evalOr(menu, base);
  // Stray ")" and other leftovers end the evaluation.
  return v ? 1 : 0;
}

TextMenu *ValidateMenu(TextMenu *menu, int index) {
  if (!menu || index < 0 || index >= menuItemCount(menu)) return nullptr;
  TextMenuItem *item = &menu->items[index];
  if (item->visibility != VIS_NORMAL) return nullptr;
  if (!item->format) return item->value.menu;
  if (!item->value.menus) return nullptr;
  // Conditions separated by blanks; the first that holds picks the menu of its position.
  const char *p = item->format;
  for (int k = 0;; ++k) {
    while (*p == ' ') ++p;
    if (!*p) return nullptr;
    const char *end = std::strchr(p, ' ');
    std::string cond(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    if (TestStateCondition(menu, cond.c_str(), index)) return item->value.menus[k];
    if (!end) return nullptr;
    p = end;
  }
}

int TestFormatState(const char *list, int value) { return listHolds(list, value) ? 1 : 0; }

void ProcessStateFormat(TextMenu *menu, int index) {
  if (!menu || index < 0 || index >= menuItemCount(menu)) return;
  TextMenuItem *item = &menu->items[index];
  // Only pick items carry state rules; entry formats and conditions are other languages.
  if (item->type != ITEM_PICKONE && item->type != ITEM_PICKMANY) return;
  if (!item->format || item->visibility != VIS_NORMAL) return;

  for (char *head = GetToken(item->format, RULE_DELIMS); head;
       head = GetToken(nullptr, RULE_DELIMS)) {
    const char op = head[0];
    const bool holds = listHolds(head + 1, item->value.i);
    if (endsTargets()) continue;  // a head without targets
    for (char *tok = GetToken(nullptr, RULE_DELIMS); tok; tok = GetToken(nullptr, RULE_DELIMS)) {
      TextMenuItem *target = targetItem(menu, tok);
      int targetIndex = target ? static_cast<int>(target - menu->items) : -1;
      switch (op) {
        case 'N':
          if (target) target->visibility = holds ? VIS_INACTIVE : VIS_NORMAL;
          break;
        case 'H':
          if (target) target->visibility = holds ? VIS_HIDDEN : VIS_NORMAL;
          break;
        case 'P':
          if (target && holds && target != item && !onPropagationChain(target) &&
              propagationDepth < PROPAGATION_MAX) {
            propagationChain[propagationDepth++] = item;
            const char *savedIn = szTokenIn;
            char savedDel = chTokenDel;
            ProcessStateFormat(menu, targetIndex);
            if (target->callback) target->callback(menu, target);
            SetTokenBuf(savedIn);
            chTokenDel = savedDel;
            --propagationDepth;
          }
          break;
        case 'S': {
          // "item.value": the value is the next token.
          if (chTokenDel != '.') break;
          char *valueTok = GetToken(nullptr, RULE_DELIMS);
          // Only a number can be put aside and set: a text buffer, a real or a sub-menu
          // overwritten with an integer would be lost or point nowhere.
          if (target && valueTok && holdsNumber(target)) {
            if (holds) {
              // Applying the rule again keeps the value put aside first.
              if (target->savedValue < 0) target->savedValue = target->value.i;
              target->value = std::atoi(valueTok);
            } else if (target->savedValue >= 0) {
              target->value = target->savedValue;
              target->savedValue = -1;
            }
          }
          break;
        }
        default:
          break;
      }
      if (endsTargets()) break;
    }
  }
}
