// Where the installer's questions are shown.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// The terminal of the process, opened once for writing; null when it has none.
FILE *terminal(void) {
  static bool tried = false;
  static FILE *tty = nullptr;
  if (tried) return tty;
  tried = true;
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  tty = fdopen(fd, "w");
  if (tty == nullptr) close(fd);
  return tty;
}

}  // namespace

FILE *QuestionOutput(int answerGiven) {
  // An answer from the command line is shown after the question as if typed: both are a
  // record of the run, not something a person must see to answer. Under --quiet standard
  // output leads nowhere on purpose.
  if (answerGiven || flSetupQuiet || isatty(STDOUT_FILENO)) return stdout;
  fflush(stdout);
  FILE *tty = terminal();
  return tty != nullptr ? tty : stderr;
}

void QuestionStarts(FILE *to) {
  // The question's own first line end closes the dots' line when both share standard output.
  if (to == stdout) flDotsOpen = 0;
}

void AnswerRead(FILE *to) {
  // A terminal echoes the answer with its line end; one read from a pipe or a file leaves
  // the prompt's line open.
  if (!isatty(STDIN_FILENO)) fputs("\n", to);
  fflush(to);
}
