// htmlhelp: browses a help file in the terminal help menu, or prints its laid-out pages.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "Dbm/Dbm.h"
#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "html/html.h"
#include "utils/utils.h"

namespace {

void usage() {
  std::printf("usage: htmlhelp [--dump] FILE[#target]\n"
              "  FILE[#target]  browse the help file in the terminal help menu, starting at\n"
              "                 the page or named anchor target\n"
              "  --dump         print every laid-out page of FILE as plain text, each after a\n"
              "                 line \"==== page N: NAME\", followed by its links\n"
              "  -h, --help     show this text\n"
              "Exit status: 0 done; 1 the help file cannot be read or holds no page, or the\n"
              "input ended in the menu; 2 usage error.\n");
}

// Prints every page of the file, with the links each page offers.
int dump(const char *reference) {
  std::string ref(reference);
  HtmlFile *file = ParseHtmlFile(ref.data(), nullptr);
  if (!file) {
    // Tell why: the parser only says that it found no page.
    std::string path = ref.substr(0, ref.find('#'));
    struct stat st;
    const char *why = nullptr;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
      why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
    if (why)
      std::fprintf(stderr, "htmlhelp: cannot read help file %s: %s\n", path.c_str(), why);
    else
      std::fprintf(stderr, "htmlhelp: %s holds no help page (a page begins with <html>)\n", path.c_str());
    return 1;
  }
  // The links are followed directly: a lookup by position would walk the list from its
  // start for every page.
  int i = 1;
  for (ListLink *l = file->pages->first; l; l = l->next, i++) {
    auto *page = static_cast<HtmlPage *>(l->item);
    std::printf("==== page %d: %s\n%s", i, page->name ? page->name : "(unnamed)",
                page->text ? page->text : "");
    for (ListLink *m = page->anchors->first; m; m = m->next) {
      auto **a = static_cast<HtmlAnchor **>(m->item);
      if ((*a)->kind != 2) continue;
      std::string shown(page->text + (*a)->start, (*a)->end - (*a)->start);
      std::printf("---- link %s -> %s\n", shown.c_str(), (*a)->target ? (*a)->target : "");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set
  my_name = SaveStr_(StripPath(argv[0]));
  bool toDump = false;
  const char *reference = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    }
    if (std::strcmp(argv[i], "--dump") == 0) {
      toDump = true;
    } else if (argv[i][0] == '-') {
      return UsageError("unknown option '%s'", argv[i]);
    } else if (reference) {
      return UsageError("extra operand '%s'", argv[i]);
    } else {
      reference = argv[i];
    }
  }
  if (!reference) return UsageError("no help file given");
  if (toDump) return dump(reference);

  // The menu texts come from the catalogues beside the program.
  pToolPath = GetToolPath(argv[0]);
  GetDesiredNLSLang();
  if (!pDrvCoreDB) pDrvCoreDB = NlsOpenDB("CoreString", 0);
  TtyHtmlHelp(reference, nullptr, pTtyHtmlTitle);
  return FileIndex > 0 ? 0 : 1;
}
