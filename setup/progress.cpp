// The progress line of the long steps (copying the medium, joining and unpacking the archive).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "setup/setup.h"
#include "utils/utils.h"

namespace {

struct Progress {
  bool active = false;
  const char *what = nullptr;  // the step's format: "<what>: %s"
  long long total = 0;         // bytes of the whole step; 0 when not known
  long long done = 0;
  std::string shown;           // the text last shown
  StatusLine line{};
};

Progress progress;

}  // namespace

int ProgressWanted(void) {
  // A dumb terminal keeps the plain lines of dots, as a pipe does.
  const char *term = getenv("TERM");
  return !flSetupQuiet && !flDryRun && isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' &&
         strcmp(term, "dumb") != 0;
}

void ProgressBegin(const char *what, long long total) {
  if (!ProgressWanted()) return;
  fflush(stdout);
  EndProgressLine();
  progress.active = true;
  progress.what = what;
  progress.total = total > 0 ? total : 0;
  progress.done = 0;
  progress.shown.clear();
  flProgressLine = 1;
  StatusLineStart(&progress.line, stdout);
  ProgressAdvance(0);
}

void ProgressAdvance(long long bytes) { ProgressAt(progress.done + bytes); }

void ProgressAt(long long done) {
  if (!progress.active) return;
  progress.done = done;
  std::string text = ProgressText(progress.what, progress.done, progress.total);
  // A report that ended the line meanwhile (EndProgressLine) has it shown again below.
  if (text == progress.shown && (flDotsOpen || progress.line.columns == 0)) return;
  progress.shown = text;
  StatusLineShow(&progress.line, text.c_str());
  // The line stays open until the step ends: a report meanwhile starts on a line of its own.
  if (progress.line.columns != 0) flDotsOpen = 1;
}

void ProgressEnd(void) {
  if (!progress.active) return;
  ProgressAt(progress.total > 0 ? progress.total : progress.done);
  StatusLineEnd(&progress.line);
  flDotsOpen = 0;
  progress.active = false;
  flProgressLine = 0;
}
