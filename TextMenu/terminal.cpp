// Terminal primitives: the real size of the terminal and ANSI cursor addressing.
#include "TextMenu/TextMenu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "TextMenu/menu_int.h"

namespace {

constexpr int DEFAULT_COLUMNS = 80;
constexpr int DEFAULT_ROWS = 24;

// The window size of the first terminal found on standard output, input or /dev/tty;
// else COLUMNS and LINES; else 80 x 24.
void terminalSize(int *columns, int *rows) {
  winsize ws{};
  const int fds[] = {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO};
  for (int fd : fds) {
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      *columns = ws.ws_col;
      *rows = ws.ws_row;
      return;
    }
  }
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    bool ok = ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
    close(tty);
    if (ok) {
      *columns = ws.ws_col;
      *rows = ws.ws_row;
      return;
    }
  }
  const char *c = std::getenv("COLUMNS");
  const char *l = std::getenv("LINES");
  *columns = c && std::atoi(c) > 0 ? std::atoi(c) : DEFAULT_COLUMNS;
  *rows = l && std::atoi(l) > 0 ? std::atoi(l) : DEFAULT_ROWS;
}

}  // namespace

ScreenImage *GetTermInfo(ScreenImage *image) {
  int columns, rows;
  terminalSize(&columns, &rows);
  if (!image) image = static_cast<ScreenImage *>(GetMem(sizeof(ScreenImage)));
  if (!image) return nullptr;
  if (!image->cells || image->width != columns || image->height != rows) {
    PutMem(image->cells);
    image->cells = static_cast<char *>(GetMem(static_cast<size_t>(columns) * rows));
  }
  image->width = columns;
  image->height = rows;
  image->column = 0;
  image->row = 1;
  if (image->cells) std::memset(image->cells, ' ', static_cast<size_t>(columns) * rows);
  return image;
}

bool cursorTerminal() {
  const char *term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

namespace {

bool scrollRegionSet = false;

void resetAtExit() { menuScrollReset(); }

}  // namespace

int terminalRows() {
  int columns, rows;
  terminalSize(&columns, &rows);
  return rows;
}

int terminalColumns() {
  int columns, rows;
  terminalSize(&columns, &rows);
  return columns;
}

void menuScrollBelow(int top) {
  if (!cursorTerminal()) return;
  const int rows = terminalRows();
  if (top < 2 || top > rows - 2) return;  // no room to scroll in
  static bool registered = false;
  if (!registered) registered = std::atexit(resetAtExit) == 0;
  // Setting the region homes the cursor: it goes back to the region's first row.
  std::printf("\033[%d;%dr\033[%d;1H", top, rows, top);
  scrollRegionSet = true;
}

void menuScrollReset() {
  if (!scrollRegionSet) return;
  scrollRegionSet = false;
  // The cursor stays where it was.
  std::fputs("\0337\033[r\0338", stdout);
  std::fflush(stdout);
}

void MoveCursor(ScreenImage *image, int column, int row) {
  (void)image;
  if (!cursorTerminal()) return;
  std::printf("\033[%d;%dH", (row > 0 ? row : 0) + 1, (column > 0 ? column : 0) + 1);
}

void ClearScreen(ScreenImage *image) {
  menuScrollReset();
  if (image && image->cells)
    std::memset(image->cells, ' ', static_cast<size_t>(image->width) * image->height);
  // Home the cursor and clear, so that the image is printed from the top left.
  // Without one the image starts on a line of its own.
  std::fputs(cursorTerminal() ? "\033[H\033[2J" : "\n", stdout);
}

int TermScreenColumns(void) { return cursorTerminal() ? terminalColumns() : 0; }
int TermScreenRows(void) { return cursorTerminal() ? terminalRows() : 0; }
int TermTextColumns(const char *text, size_t bytes) { return text ? textColumns(text, bytes) : 0; }
size_t TermBytesInColumns(const char *text, int columns) {
  return text ? bytesInColumns(text, columns) : 0;
}
