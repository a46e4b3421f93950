// The terminal help menu: the current page as a menu of the menu engine.
#include "HelpTty/HelpTty.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "HelpTty/help_int.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

TextMenuItem *HelpMenuItems;  // grown by TtyHelpBuildMenuItems, never shrunk
int HelpMenuItemCnt;          // its capacity in items

TextMenu HelpMenu = {nullptr, 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                     MF_STAYONRETURN | MF_REINIT | MF_TYPEBEFORE | MF_COMPACT};

TextMenuItem HelpCommonItems[6] = {
    {"", ITEM_COLUMNBAR, 0, nullptr, nullptr, nullptr, 1, 1},
    {"", ITEM_COLUMNBAR, 0, nullptr, nullptr, nullptr, 3, 3},
    {"~e Exit Help", ITEM_EXIT, 0, nullptr, nullptr, nullptr, {}, {}, {}, nullptr, 0, nullptr,
     0, 0, nullptr, 'e'},
    {"~c Contents", ITEM_ACTION, 0, nullptr, nullptr, nullptr, {}, {}, {}, TtyHelpContents, 0,
     nullptr, 0, 0, nullptr, 'c'},
    {"~b Back", ITEM_ACTION, 0, nullptr, nullptr, nullptr, {}, {}, {}, TtyHelpBack, 0, nullptr, 0,
     0, nullptr, 'b'},
    {},
};

TextMenuItem BlankTaskItem = {"", ITEM_LABEL, 0, nullptr, nullptr, nullptr, 3};

const char *pTtyHtmlTitle = "Help";  // the application may change all three
const char *pTtyHtmlName;
char *pTtyHtmlData;
DbTHandle *pPrtHelpDB;

namespace {

char contentsName[] = "contents";  // the name an unnamed page gets in the menu
char *ownedTitle;                  // the title this module made last
char *ownedLabels[3];              // catalogue labels of Exit, Contents and Back, last build
int builtLinks;                    // link items of the last build (their labels are ours)
char *ownedStatus;                 // the status line of the last build that had one

enum { kMaxLabel = 127 };

}  // namespace

char *TtyHelpBuildMenuItems(void) {
  HtmlPage *page = pCurrentPage;
  const int anchors = page ? page->anchors->count : 0;

  // The labels of the previous build go back to the pool: the engine keeps no
  // pointer to them once the menu is rebuilt.
  for (int i = 1; HelpMenuItems && i <= builtLinks && i < HelpMenuItemCnt; i++) {
    PutMem(HelpMenuItems[i].text);
    HelpMenuItems[i].text = nullptr;
  }
  builtLinks = 0;

  // Page text, links, the status line when there is one, the common items.
  const int needed = anchors + 7 + (HelpStatus.empty() ? 0 : 1);
  if (needed > HelpMenuItemCnt || !HelpMenuItems) {
    const int want = std::max(needed, HelpMenuItemCnt);
    auto *grown = static_cast<TextMenuItem *>(AdjustMem(HelpMenuItems, sizeof(TextMenuItem) * want));
    if (!grown) SysError("Unable to allocate memory");
    std::memset(static_cast<void *>(grown + HelpMenuItemCnt), 0,
                sizeof(TextMenuItem) * (want - HelpMenuItemCnt));
    HelpMenuItems = grown;
    HelpMenuItemCnt = want;
  }
  HelpMenu.items = HelpMenuItems;

  int n = 0;
  HelpMenuItems[n] = TextMenuItem{};
  HelpMenuItems[n].text = page && page->text ? page->text : "";
  HelpMenuItems[n].type = ITEM_TEXT;
  n++;

  if (page) {
    const char *text = page->text ? page->text : "";
    const long textLen = static_cast<long>(std::strlen(text));
    const char *charset = nl_langinfo(CODESET);
    const bool utf8 = charset && std::strcmp(charset, "UTF-8") == 0;
    ListLink *link = page->anchors->first;
    for (int j = 1; j <= anchors; j++, link = link ? link->next : nullptr) {
      auto **slot = link ? static_cast<HtmlAnchor **>(link->item) : nullptr;
      HtmlAnchor *a = slot ? *slot : nullptr;
      if (!a) break;
      if (!page->name) page->name = contentsName;  // a page with anchors answers to "contents"
      // Only links are offered: a named anchor is a place to go to, not a way out.
      if (a->kind != 2 || a->length == 0) continue;
      long from = std::clamp<long>(a->start + 1, 0, textLen);
      long count = std::clamp<long>(a->end - a->start - 2, 0, kMaxLabel);
      count = std::min(count, textLen - from);
      // A cut label ends on a whole character.
      if (utf8 && count < a->end - a->start - 2)
        while (count > 0 && (static_cast<unsigned char>(text[from + count]) & 0xc0) == 0x80)
          count--;
      // A link the layout wrapped over lines is labelled on one.
      std::string label;
      for (long k = 0; k < count; k++) {
        const char c = text[from + k];
        if (c != '\n') {
          label += c;
          continue;
        }
        while (k + 1 < count && text[from + k + 1] == ' ') k++;
        label += ' ';
      }
      TextMenuItem &item = HelpMenuItems[n];
      item = TextMenuItem{};
      item.text = SaveStr_(label.c_str());
      item.type = ITEM_ACTION;
      item.visibility = VIS_NORMAL;
      item.key = n;  // links are numbered 1, 2, 3, ... in order
      item.callback = TtyHelpGotoLink;
      item.data = a;
      n++;
    }
  }
  builtLinks = n - 1;
  if (!HelpStatus.empty()) {
    PutMem(ownedStatus);
    ownedStatus = SaveStr_(HelpStatus.c_str());
    HelpStatus.clear();
    HelpMenuItems[n] = TextMenuItem{};
    HelpMenuItems[n].text = ownedStatus;
    HelpMenuItems[n].type = ITEM_TEXT;
    n++;
  }

  for (int i = 0; i < 3; i++) {
    PutMem(ownedLabels[i]);
    char *label = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, 20, 150 + i);
    ownedLabels[i] = NlsLocalText(label);
    PutMem(label);
    TextMenuItem &common = HelpCommonItems[2 + i];
    common.text = ownedLabels[i];
    common.key = (ownedLabels[i] && ownedLabels[i][0]) ? ownedLabels[i][1] : 0;
  }
  for (const TextMenuItem &common : HelpCommonItems) HelpMenuItems[n++] = common;

  char title[8192];
  Nlssprintf(title, pDrvCoreDB, 30, 22, "Orvan");
  PutMem(ownedTitle);
  ownedTitle = SaveStr_(title);
  HelpMenu.title = ownedTitle;
  return ownedTitle;
}

intptr_t TtyHelpGotoLink(TextMenu *menu, TextMenuItem *item) {
  if (item) ProcessLink(static_cast<HtmlAnchor *>(item->data));
  return reinterpret_cast<intptr_t>(TtyHelpBuildMenuItems());
}

intptr_t TtyHelpContents(TextMenu *menu, TextMenuItem *item) {
  if (!HtmlSetHistory(0)) return 0;
  return reinterpret_cast<intptr_t>(TtyHelpBuildMenuItems());
}

intptr_t TtyHelpBack(TextMenu *menu, TextMenuItem *item) {
  if (!HtmlSetHistory(-1)) return 0;
  return reinterpret_cast<intptr_t>(TtyHelpBuildMenuItems());
}

void TtyHtmlHelp(const char *path, char *buffer, const char *title) {
  if (!path || !title) return;
  // On a terminal the pages are laid out to its width and shown in the pager; elsewhere
  // they are the menu's plain lines, laid out as ever.
  const int columns = isatty(STDIN_FILENO) ? TermScreenColumns() : 0;
  if (columns > 0 && HtmlLayoutWidth != columns - 1) HtmlRelayout(columns - 1);
  if (!HtmlHelp(path, buffer)) return;
  if (columns > 0) {
    TtyHelpBuildMenuItems();
    if (TtyHelpPager(HelpMenu.title)) return;
  }
  PutMem(ownedTitle);
  ownedTitle = SaveStr_(title);
  HelpMenu.title = ownedTitle;
  TtyHelpBuildMenuItems();
  RunMenu(&HelpMenu, nullptr, 1);
}

void TtyHelpKey(TextMenu *menu) {
  if (pTtyHtmlName) {
    TtyHtmlHelp(pTtyHtmlName, pTtyHtmlData, pTtyHtmlTitle);
    return;
  }
  // The engine's own answer: no help.
  auto *hook = pTextMenuHelp;
  pTextMenuHelp = nullptr;
  TextMenuHelp(menu);
  pTextMenuHelp = hook;
}

void TtyHelpInstallKey(void) { pTextMenuHelp = TtyHelpKey; }

char *CheckForRedirect(char *text) {
  static char key[64];
  char *found = FindRedirect(text);
  if (!found) return nullptr;
  std::memset(key, 0, sizeof key);
  std::strncpy(key, found, sizeof key - 1);
  // Fetched into a pool copy first, so that no entry writes past the catalogue's
  // text limit into the caller's buffer.
  char *entry = NlsFetchString(pPrtHelpDB, nullptr, NLS_FETCH_KEY, key);
  if (entry) {
    const size_t len = std::min<size_t>(std::strlen(entry), 2047);
    std::memmove(text, entry, len);
    text[len] = 0;
    if (entry != key) PutMem(entry);
  }
  return key;
}
