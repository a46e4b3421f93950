// Where the installer's questions are shown.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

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
  // Standard output goes to a file or a pipe: the question goes where a person sees it.
  // Without any terminal nobody does, and it stays in the output as it always was.
  fflush(stdout);
  if (FILE *tty = terminal()) return tty;
  return isatty(STDERR_FILENO) ? stderr : stdout;
}

void QuestionStarts(FILE *to) {
  // The question's own first line end closes the dots' line when both share standard output.
  if (to == stdout) flDotsOpen = 0;
}

namespace {

FILE *openPrompt = nullptr;  // where a prompt's line is still open after a piped answer

}  // namespace

void AnswerRead(FILE *to) {
  // A terminal echoes the answer with its line end; one read from a pipe or a file leaves
  // the prompt's line open. On the terminal the question went to, that line is ended here;
  // in standard output, a record of the run, it stays open as it always did, until the
  // question has more to say.
  openPrompt = nullptr;
  if (!isatty(STDIN_FILENO)) {
    if (to != stdout)
      fputs("\n", to);
    else
      openPrompt = to;
  }
  fflush(to);
}

void EndOpenPrompt(FILE *to) {
  if (openPrompt != to || to == nullptr) return;
  fputs("\n", to);
  openPrompt = nullptr;
}

void AnswerRefused(FILE *to, const char *reason) {
  EndOpenPrompt(to);
  fputs(reason, to);
  fflush(to);
}

namespace {

// Columns of the terminal "to" writes to; 0 when it is not a terminal.
int terminalColumns(FILE *to) {
  winsize ws{};
  if (!isatty(fileno(to)) || ioctl(fileno(to), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col > 0 ? ws.ws_col : 80;
}

// Display columns of UTF-8 text (one a character; continuation bytes take none).
std::size_t columnsOf(const std::string &text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

// Text cut to at most columns display columns, never inside a character.
std::string cutTo(const std::string &text, std::size_t columns) {
  std::size_t n = 0, end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) continue;
    if (n == columns) break;
    ++n;
  }
  return text.substr(0, end);
}

}  // namespace

void StatusLineStart(StatusLine *line, FILE *to) {
  line->to = to;
  line->columns = terminalColumns(to);
  line->shown = 0;
}

void StatusLineShow(StatusLine *line, const char *text) {
  if (line->columns == 0) {
    fprintf(line->to, "%s\n", text);
    fflush(line->to);
    return;
  }
  // One column stays free: a line that fills the last one would wrap on some terminals.
  std::string shown = cutTo(text, static_cast<std::size_t>(line->columns - 1));
  std::size_t width = columnsOf(shown);
  std::string out = "\r" + shown;
  if (width < line->shown) out += std::string(line->shown - width, ' ') + "\r" + shown;
  fputs(out.c_str(), line->to);
  fflush(line->to);
  line->shown = width;
}

void StatusLineEnd(StatusLine *line) {
  if (line->columns != 0 && line->shown != 0) {
    fputc('\n', line->to);
    fflush(line->to);
  }
  line->shown = 0;
}
