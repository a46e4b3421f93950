// Menu item texts from the core catalogue: labels, option lists and prompts.
#include "TextMenu/TextMenu.h"

#include <cstring>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"

namespace {

// Text 25_n of the core catalogue as a pool string, cut to 127 characters.
char *itemText(int n) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, 25, n);
  char buf[128] = {};
  if (text) std::strncpy(buf, text, sizeof buf - 1);
  PutMem(text);
  return NlsLocalText(buf);
}

}  // namespace

void NlsTtyMenuItemCvt(TextMenuItem *pItems, int first, int count) {
  for (int i = 0; pItems != nullptr && i < count; i++) pItems[i].text = itemText(first + i);
}

void NlsTtyMenuItemStateCvt(TextMenuItem *pItems, int first, int count) {
  for (int i = 0; pItems != nullptr && i < count; i++) pItems[i].options = itemText(first + i);
}

void NlsTtyMenuItemPromptCvt(TextMenuItem *pItems, int first, int count) {
  for (int i = 0; pItems != nullptr && i < count; i++) pItems[i].prompt = itemText(first + i);
}
