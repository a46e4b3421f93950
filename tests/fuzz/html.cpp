// Fuzz target: any bytes as a help file through the parser, the layout and target jumps.
#include <cstdint>
#include <cstring>
#include <string>

#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html.h"

namespace {

// Gives back everything one parsed file holds, so that a long run does not grow.
void releaseFile(HtmlFile *file, size_t size) {
  for (int i = 1; auto *page = static_cast<HtmlPage *>(ListFindItemN(file->pages, i)); i++) {
    for (int j = 1; auto *e = static_cast<HtmlElement *>(ListFindItemN(page->body, j)); j++) {
      if (!e->tag) {
        // A run that did not fit back into the content is a pool copy.
        auto *run = static_cast<char *>(e->data);
        if (run < file->content || run > file->content + size) PutMem(run);
        continue;
      }
      // The layout's own "fitab" tag lives outside the content; one from the input is text.
      bool sized = (e->tag < file->content || e->tag > file->content + size) &&
                   std::strcmp(e->tag, "fitab") == 0;
      if (sized) {
        auto *t = static_cast<TextTable *>(e->data);
        PutMem(t->rowHeights);
        PutMem(t->colWidths);
        PutMem(t);
      } else if ((e->tag[0] == 'a' || e->tag[0] == 'A') && e->tag[1] == 0) {
        PutMem(e->data);
      }
    }
    for (int j = 1; auto *e = static_cast<HtmlElement *>(ListFindItemN(page->head, j)); j++)
      if (e->tag && (e->tag[0] == 'a' || e->tag[0] == 'A') && e->tag[1] == 0) PutMem(e->data);
    ListDel(page->head);
    ListDel(page->body);
    ListDel(page->anchors);
    PutMem(page->text);
  }
  ListDel(file->pages);
  PutMem(file->name);
  PutMem(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FileIndex = 0;
  CurrentFile = 0;
  pCurrentPage = nullptr;
  HistoryI = 0;
  char *content = static_cast<char *>(GetMem(size + 1));
  if (!content) return 0;
  std::memcpy(content, data, size);
  std::string name = "fuzz.html";
  HtmlFile *file = ParseHtmlFile(name.data(), content);
  if (file) {
    // Jump to every named anchor and page name, and follow every in-file link.
    for (int i = 1; auto *page = static_cast<HtmlPage *>(ListFindItemN(file->pages, i)); i++) {
      if (page->name) GoToTarget(page->name);
      for (int j = 1; auto **a = static_cast<HtmlAnchor **>(ListFindItemN(page->anchors, j)); j++) {
        if (!*a || !(*a)->target) continue;
        if ((*a)->kind == 1) GoToTarget((*a)->target);
        if ((*a)->kind == 2 && (*a)->target[0] == '#') ProcessLink(*a);
      }
    }
    while (HtmlSetHistory(-1)) {
    }
    // Again wrapped at a width the input chooses.
    HtmlRelayout(size > 0 ? 20 + data[0] % 80 : 20);
    // Every page as a help menu: labels are cut out of the page text by anchor offsets.
    for (int i = 1; auto *page = static_cast<HtmlPage *>(ListFindItemN(file->pages, i)); i++) {
      pCurrentPage = page;
      TtyHelpBuildMenuItems();
    }
    HtmlLayoutWidth = 0;
    releaseFile(file, size);
  }
  PutMem(content);
  return 0;
}
