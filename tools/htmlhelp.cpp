// htmlhelp: browses a help file in the terminal help menu, or prints its laid-out pages.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Dbm/Dbm.h"
#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "html/html.h"
#include "utils/utils.h"

namespace {

// Text 20_n of the core catalogue in the terminal's set; the English text where it has none.
// Kept for the run.
const char *T(int n, const char *english) {
  static std::map<int, std::string> kept;
  if (auto it = kept.find(n); it != kept.end()) return it->second.c_str();
  char *found = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, 20, n);
  const std::string key = "20_" + std::to_string(n);
  std::string text = NlsLocalString(found && key != found && *found ? found : english);
  PutMem(found);
  return kept.emplace(n, text).first->second.c_str();
}

void usage() {
  std::fputs(T(170, "usage: htmlhelp [--dump [--width N]] FILE[#target]\n"
              "  FILE[#target]  browse the help file in the terminal help menu, starting at\n"
              "                 the page or named anchor target\n"
              "  --dump         print every laid-out page of FILE as plain text, each after a\n"
              "                 line \"==== page N: NAME\", followed by its links\n"
              "  --width N      lay the pages out in lines of at most N columns, words\n"
              "                 wrapped (default: 132-column rows, text not wrapped); the\n"
              "                 menu lays them out to the terminal's width\n"
              "  -h, --help     show this text\n"
              "Exit status: 0 done; 1 the help file cannot be read or holds no page, or the\n"
              "input ended in the menu; 2 usage error.\n"), stdout);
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
      why = T(180, "not a regular file");
    if (why)
      std::fprintf(stderr, T(178, "htmlhelp: cannot read help file %s: %s\n"), path.c_str(), why);
    else
      std::fprintf(stderr, T(179, "htmlhelp: %s holds no help page (a page begins with <html>)\n"), path.c_str());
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
      // A link wrapped over lines is named on one.
      std::string shown;
      for (const char *c = page->text + (*a)->start; c < page->text + (*a)->end; c++) {
        if (*c == '\n') {
          while (c + 1 < page->text + (*a)->end && c[1] == ' ') c++;
          shown += ' ';
        } else {
          shown += *c;
        }
      }
      std::printf("---- link %s -> %s\n", shown.c_str(), (*a)->target ? (*a)->target : "");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set
  my_name = SaveStr_(StripPath(argv[0]));
  // The texts, the menus' too, come from the catalogues beside the program.
  pToolPath = GetToolPath(argv[0]);
  GetDesiredNLSLang();
  if (!pDrvCoreDB) pDrvCoreDB = NlsOpenDB("CoreString", 0);
  pUsageHint = T(177, "Try '%s --help' for more information.");
  bool toDump = false;
  int width = 0;
  const char *reference = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    }
    if (std::strcmp(argv[i], "--dump") == 0) {
      toDump = true;
    } else if (std::strcmp(argv[i], "--width") == 0) {
      if (i + 1 >= argc) return UsageError("%s", T(174, "option '--width' needs a number of columns"));
      char *end = nullptr;
      const long w = std::strtol(argv[++i], &end, 10);
      if (!*argv[i] || *end || w < 20 || w > 1000)
        return UsageError(T(175, "--width takes a number of columns from 20 to 1000, not '%s'"), argv[i]);
      width = static_cast<int>(w);
    } else if (argv[i][0] == '-') {
      return UsageError(T(171, "unknown option '%s'"), argv[i]);
    } else if (reference) {
      return UsageError(T(172, "extra operand '%s'"), argv[i]);
    } else {
      reference = argv[i];
    }
  }
  if (!reference) return UsageError("%s", T(173, "no help file given"));
  if (width && !toDump) return UsageError("%s", T(176, "--width goes with --dump"));
  HtmlLayoutWidth = width;
  if (toDump) return dump(reference);

  TtyHtmlHelp(reference, nullptr, pTtyHtmlTitle);
  return FileIndex > 0 ? 0 : 1;
}
