// Fuzz target: entry formats, state conditions and state rules from arbitrary text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "TextMenu/TextMenu.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Failed checks post a message and wait for Return: give them nothing to wait for.
  if (!std::freopen("/dev/null", "r", stdin)) return 1;
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Input: format, NUL, entry, NUL, rules (the rest).
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t a = input.find('\0');
  std::string format = input.substr(0, a);
  std::string rest = a == std::string::npos ? "" : input.substr(a + 1);
  size_t b = rest.find('\0');
  std::string entry = rest.substr(0, b);
  std::string rules = b == std::string::npos ? "" : rest.substr(b + 1);

  ValidateEntry(entry.c_str(), format.c_str());
  getMinMax(format.c_str(), nullptr);

  char options[] = "_a, b,_c,_d";
  TextMenuItem items[6] = {
      {"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 1},
      {"One", ITEM_INTEGER},
      {"Two", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 0},
      {"Three", ITEM_INTEGER},
      {"Four", ITEM_NAME},
      {nullptr}};
  items[0].format = rules.c_str();
  items[2].format = rules.c_str();  // "P" rules reaching item 2 apply these again
  TextMenu menu{"M"};
  menu.items = items;
  static int depth = 0;
  if (depth == 0) {
    ++depth;
    InitMenu(&menu);
    ProcessStateFormat(&menu, 0);
    TestStateCondition(&menu, rules.c_str(), 2);
    TestFormatState(rules.c_str(), 3);
    FreeMenu(&menu);
    --depth;
  }
  return 0;
}
