// Help navigation: targets, links, history and the start of the help.
#include "HelpTty/HelpTty.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "HelpTty/help_int.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

int TargetPos;                                 // written by navigation
unsigned char flBuildingFile;                  // busy flag of HtmlHelp and ProcessLink
HtmlHistoryEntry History[HTML_HISTORY_SIZE];   // written by SetHistory
int HistoryI;                                  // written by SetHistory and HtmlSetHistory
std::string HelpStatus;                        // set by ProcessLink, shown by the help menu

std::string HelpText(int group, int number, const char *english) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, number);
  const std::string key = std::to_string(group) + "_" + std::to_string(number);
  const std::string out = NlsLocalString(text && key != text && *text ? text : english);
  PutMem(text);
  return out;
}

namespace {

// Prints a help message: catalogue text 20_number, a format of one text.
void sayHelp(int number, const char *english, const char *what) {
  const std::string format = HelpText(20, number, english);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::printf(format.c_str(), ShowControls(what ? what : "").c_str());
#pragma GCC diagnostic pop
}

HtmlPage *firstPage(HtmlFile *file) {
  return file ? static_cast<HtmlPage *>(ListFindItemN(file->pages, 1)) : nullptr;
}

// The last non-empty component of a path.
std::string baseName(const char *path) {
  std::string p(path ? path : "");
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return (slash == std::string::npos || p.size() == 1) ? p : p.substr(slash + 1);
}

// A relative link names a file beside the file that holds it, as in any HTML viewer;
// absolute paths and "file://" or "http://" references stay as written.
std::string besideCurrent(const HtmlFile *current, const char *target) {
  if (!current || target[0] == '/' || strncasecmp(target, "file://", 7) == 0 ||
      strncasecmp(target, "http://", 7) == 0)
    return target;
  const char *slash = std::strrchr(current->name, '/');
  if (!slash) return target;
  return std::string(current->name, slash + 1 - current->name) + target;
}

// GoToTarget that tells whether the target was found; remember false makes the jump
// without a history entry.
bool goToTarget(const char *target, bool remember = true);

// Loads a file (ParseHtmlFile) and goes to the target its "#fragment" names; *found tells
// whether that target exists. remember as for goToTarget.
HtmlFile *loadFile(char *reference, char *buffer, bool *found, bool remember = true) {
  HtmlFile *file = ParseHtmlFile(reference, buffer);
  if (!file) return nullptr;
  const char *hash = std::strchr(reference, '#');
  const bool ok = hash && hash[1] ? goToTarget(hash + 1, remember) : true;
  if (found) *found = ok;
  return file;
}

bool goToTarget(const char *target, bool remember) {
  if (!target) return false;
  if (*target == '#') target++;
  if (CurrentFile < 0 || CurrentFile >= FileIndex || !aFile[CurrentFile]) return false;
  for (ListLink *l = aFile[CurrentFile]->pages->first; l; l = l->next) {
    auto *page = static_cast<HtmlPage *>(l->item);
    if (page->name && std::strcmp(page->name, target) == 0) {
      if (remember) SetHistory();
      TargetPos = 0;
      pCurrentPage = page;
      return true;
    }
    for (ListLink *m = page->anchors->first; m; m = m->next) {
      HtmlAnchor *a = *static_cast<HtmlAnchor **>(m->item);
      if (a && a->kind == 1 && a->target && std::strcmp(a->target, target) == 0) {
        if (remember) SetHistory();
        pCurrentPage = page;
        TargetPos = a->start;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void SetHistory(void) {
  if (HistoryI < 0) HistoryI = 0;
  if (HistoryI >= HTML_HISTORY_SIZE) return;
  History[HistoryI++] = {CurrentFile, pCurrentPage, TargetPos};
}

void GoToTarget(const char *target) { goToTarget(target); }

void ProcessLink(HtmlAnchor *anchor) {
  if (!anchor || !anchor->target) return;
  flBuildingFile = 1;
  const char *target = anchor->target;
  const char *hash = std::strrchr(target, '#');
  HtmlFile *current =
      (CurrentFile >= 0 && CurrentFile < FileIndex) ? aFile[CurrentFile] : nullptr;
  bool found = true;
  if (target[0] == '#') {
    found = goToTarget(target);
  } else if (hash && current &&
             baseName(current->name).starts_with(std::string(target, hash - target))) {
    found = goToTarget(hash + 1);
  } else {
    // Another file: the place left is remembered, so that Back returns across files; a
    // target in the new file is part of the same step.
    std::string reference = besideCurrent(current, target);
    const int entries = HistoryI;
    SetHistory();
    if (HtmlFile *kept = FindHtmlFile(reference.c_str())) {
      pCurrentPage = firstPage(kept);
      TargetPos = 0;
      if (const char *at = std::strchr(reference.c_str(), '#'); at && at[1])
        found = goToTarget(at + 1, false);
    } else if (loadFile(reference.data(), nullptr, &found, false)) {
      if (!std::strchr(reference.c_str(), '#')) TargetPos = 0;
    } else {
      HistoryI = entries;
      sayHelp(162, "Error in reading file %s\n", target);
      found = false;
    }
  }
  // The reader is told on the help's status line; the page stays where it was.
  if (!found) {
    char text[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, HelpText(20, 163, "No such page: %s").c_str(), ShowControls(target).c_str());
#pragma GCC diagnostic pop
    HelpStatus = text;
  }
  flBuildingFile = 0;
}

void HtmlProcessLink(int pos) {
  if (flBuildingFile || FileIndex == 0 || !pCurrentPage) return;
  for (ListLink *l = pCurrentPage->anchors->first; l; l = l->next) {
    HtmlAnchor *a = *static_cast<HtmlAnchor **>(l->item);
    if (a && a->kind == 2 && a->start <= pos && pos < a->end) {
      TargetPos = pos;
      ProcessLink(a);
      return;
    }
  }
}

int HtmlSetHistory(int how) {
  if (HistoryI <= 0) return 0;
  if (how == 0) {
    HistoryI = 0;
    if (FileIndex > 0) {
      CurrentFile = 0;
      pCurrentPage = firstPage(aFile[0]);
    }
  } else if (how == -1) {
    const HtmlHistoryEntry &back = History[--HistoryI];
    CurrentFile = back.file;
    pCurrentPage = back.page;
  }
  return 1;
}

int HtmlHelp(const char *path, char *buffer) {
  if (!path) return 0;
  HistoryI = 0;
  flBuildingFile = 1;
  std::string reference(path);
  if (loadFile(reference.data(), buffer, nullptr)) {
    flBuildingFile = 0;
    return 1;
  }
  if (!buffer)
    sayHelp(160, "Error in reading HTML file %s\n", path);
  else
    sayHelp(161, "Error reading HTML buffer\n", "");
  return 0;
}

char *FindRedirect(char *text) {
  if (!text) return nullptr;
  char *mark = std::strstr(text, "$$");
  if (!mark) return nullptr;
  char *dot = std::strchr(mark + 2, '.');
  if (!dot || strncasecmp(dot, ".redirect", 9) != 0) return nullptr;
  *dot = 0;
  return mark + 2;
}
