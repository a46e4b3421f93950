// The screen image: a cell buffer of the terminal's size, printed in one pass.
#include "TextMenu/TextMenu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "TextMenu/menu_int.h"

namespace {

constexpr int WRITE_BUFFER = 512;
constexpr int ROW_MAX = 4095;

long cellCount(const ScreenImage *image) {
  return static_cast<long>(image->width) * image->height;
}

// In a locale of multibyte characters a cell holds one column: an ASCII byte, or a byte
// from 0x81 up that stands for a character of this table; 0x80 is the second column of a
// double-width character. In other locales a cell holds its byte.
constexpr unsigned char kSecondColumn = 0x80;
std::vector<std::string> wideCells;  // cell 0x81 + k: character k

bool multibyte() { return MB_CUR_MAX > 1; }

char cellFor(const std::string &character) {
  for (size_t k = 0; k < wideCells.size(); ++k)
    if (wideCells[k] == character) return static_cast<char>(0x81 + k);
  if (wideCells.size() >= 127) return '?';
  wideCells.push_back(character);
  return static_cast<char>(0x80 + wideCells.size());
}

// What a cell prints as.
std::string shownCell(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (!multibyte() || u < kSecondColumn) return std::string(1, c ? c : ' ');
  if (u == kSecondColumn) return "";
  const size_t k = u - 0x81u;
  return k < wideCells.size() ? wideCells[k] : "?";
}

}  // namespace

void SetPosition(ScreenImage *image, int column, int row) {
  if (!image) return;
  image->column = column;
  image->row = row;
}

void WriteString(ScreenImage *image, const char *format, ...) {
  if (!image || !image->cells || !format) return;
  char text[WRITE_BUFFER];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  int row = image->row;
  int column = image->column;
  if (row < 1 || row > image->height) row = 1;
  if (column < 1 || column > image->width) column = 0;
  // The text runs on into the following rows and is cut at the last cell, never within a
  // character.
  long cell = static_cast<long>(row - 1) * image->width + column;
  const long end = cellCount(image);
  if (!multibyte()) {
    for (const char *p = text; *p && cell < end; ++p) image->cells[cell++] = *p;
    return;
  }
  for (const char *p = text; *p && cell < end;) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      image->cells[cell++] = *p++;
      continue;
    }
    const std::string character = characterAt(p);
    p += character.size();
    const int w = textColumns(character.c_str());
    if (w == 0) continue;  // a combining mark has no cell of its own
    if (cell + w > end) break;
    image->cells[cell++] = character.size() == 1 && w == 1 ? '?' : cellFor(character);
    for (int k = 1; k < w; ++k) image->cells[cell++] = static_cast<char>(kSecondColumn);
  }
}

int FillArea(ScreenImage *image, int column, int row, int w, int h, int c) {
  if (!image || !image->cells) return h;
  const long end = cellCount(image);
  for (int r = 0; r < h; ++r) {
    long start = static_cast<long>(row + r) * image->width + column;
    for (int k = 0; k < w; ++k) {
      long cell = start + k;
      if (cell >= 0 && cell < end) image->cells[cell] = static_cast<char>(c);
    }
  }
  return h;
}

int Refresh(ScreenImage *image) {
  if (!image || !image->cells) return 0;
  if (!cursorTerminal()) {
    // Without cursor addressing the rows are lines, their trailing blanks left out; a
    // newline cell ends its row. The last row is where the answer is typed: it ends
    // without a line feed, its text with the blank that followed it.
    for (int r = 0; r < image->height; ++r) {
      std::string row(image->cells + static_cast<long>(r) * image->width,
                      static_cast<size_t>(image->width));
      row = row.substr(0, row.find('\n'));
      for (char &c : row)
        if (!c) c = ' ';
      const size_t end = row.find_last_not_of(' ') + 1;
      const bool last = r == image->height - 1;
      row.erase(last && end > 0 && end < row.size() ? end + 1 : end);
      std::string shown;
      for (char c : row) shown += shownCell(c);
      std::fputs(shown.c_str(), stdout);
      if (!last) std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
  }
  const long end = cellCount(image);
  long pos = 0;
  std::string row;
  for (int r = 0; r < image->height && pos < end; ++r) {
    row.clear();
    for (int k = 0; k < image->width && pos < end; ++k) {
      char c = image->cells[pos];
      if (c == '\n') {
        ++pos;
        break;
      }
      // The very last cell stays unprinted so that the terminal does not scroll.
      if (pos == end - 1) {
        ++pos;
        break;
      }
      if (row.size() < ROW_MAX) row += shownCell(c);
      ++pos;
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

void SetOvlInfo(ScreenImage *image, int column, int row, int width, int height) {
  if (!image) return;
  image->boxColumn = column;
  image->boxRow = row;
  image->boxWidth = width;
  image->boxHeight = height;
}

void Overlay(ScreenImage *image, const char *text, int wait) {
  if (!image) return;
  const int savedColumn = image->column;
  const int savedRow = image->row;
  const int inner = image->boxWidth > 0 ? image->boxWidth : 1;
  int row = image->boxRow;
  const std::string border(static_cast<size_t>(inner) + 4, '*');

  // Without cursor addressing each box line is a line of its own.
  const char *end = cursorTerminal() ? "" : "\n";
  MoveCursor(image, image->boxColumn, row++);
  std::printf("%s%s", border.c_str(), end);
  const char *p = text ? text : "";
  for (int line = 0; line < image->boxHeight + 3; ++line) {
    // A newline ends the box line; the text goes on in the next one. The box counts
    // display columns and cuts between characters.
    const size_t lineLength = std::strcspn(p, "\n");
    const std::string rowText(p, lineLength);
    const size_t take = bytesInColumns(rowText.c_str(), inner);
    const std::string body = fitColumns(rowText.substr(0, take), inner);
    p += take;
    if (*p == '\n' && take == lineLength) ++p;
    MoveCursor(image, image->boxColumn, row++);
    std::printf("* %s *%s", body.c_str(), end);
    if (!*p) break;
  }
  int pressRow = -1;
  if (wait) {
    std::string press = "* Press enter";
    press.resize(static_cast<size_t>(inner) + 3, ' ');
    press += '*';
    pressRow = row;
    MoveCursor(image, image->boxColumn, row++);
    std::printf("%s%s", press.c_str(), end);
  }
  MoveCursor(image, image->boxColumn, row);
  std::printf("%s%s", border.c_str(), end);
  if (wait) {
    MoveCursor(image, image->boxColumn + 15, pressRow);
    std::fflush(stdout);
    std::getchar();
  }
  // The write position counts rows from 1, the cursor from 0.
  MoveCursor(image, savedColumn, savedRow - 1);
  std::fflush(stdout);
}

void NumberScreen(ScreenImage *image) {
  if (!image || !image->cells) return;
  long cells = 24 * 80;
  if (cells > cellCount(image)) cells = cellCount(image);
  for (long k = 0; k < cells; ++k) image->cells[k] = static_cast<char>('0' + k % 10);
}
