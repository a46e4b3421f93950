// Characters of the help pages: runs in UTF-8, control characters shown, and the page text
// in the locale's character set.
#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "html/html_int.h"

void htmlAppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

int htmlAppendCell(std::string &text, char32_t c) {
  // Control characters are shown as less shows them, never sent to the terminal.
  if (c < 0x20 || c == 0x7f) {
    text += '^';
    text += c == 0x7f ? '?' : static_cast<char>(c + 0x40);
    return 2;
  }
  if (c >= 0x80 && c < 0xa0) {
    char code[16];
    const int n = std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
    text += code;
    return n;
  }
  htmlAppendUtf8(text, c);
  return 1;
}

char32_t htmlDecodeUtf8(const char *p, const char *end, int *len) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  const long avail = end - p;
  *len = 1;
  if (avail <= 0) return 0;
  if (u[0] < 0x80) return u[0];
  const int more = u[0] >= 0xc2 && u[0] <= 0xdf ? 1 : u[0] >= 0xe0 && u[0] <= 0xef ? 2
                   : u[0] >= 0xf0 && u[0] <= 0xf4 ? 3 : 0;
  if (!more || more >= avail) return 0xfffd;
  char32_t code = u[0] & (0x3f >> more);
  for (int k = 1; k <= more; k++) {
    if ((u[k] & 0xc0) != 0x80) return 0xfffd;
    code = (code << 6) | (u[k] & 0x3f);
  }
  *len = more + 1;
  return code;
}

bool htmlUtf8Locale() {
  const char *set = nl_langinfo(CODESET);
  return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

int htmlCharColumns(char32_t c, bool utf8) {
  if (!utf8 || c < 0x1100) return 1;
  const int w = wcwidth(static_cast<wchar_t>(c));
  return w == 2 ? 2 : 1;
}

int htmlTextColumns(const char *text, int length) {
  const bool utf8 = htmlUtf8Locale();
  int columns = 0;
  for (const char *p = text, *end = text + length; p < end;) {
    int len = 1;
    columns += htmlCharColumns(htmlDecodeUtf8(p, end, &len), utf8);
    p += len;
  }
  return columns;
}

std::string htmlOutputText(const char32_t *cells, long length, std::vector<long> *offsets) {
  const bool utf8 = htmlUtf8Locale();
  std::string out;
  out.reserve(static_cast<size_t>(length));
  if (offsets) offsets->assign(static_cast<size_t>(length) + 1, 0);
  for (long i = 0; i < length; i++) {
    if (offsets) (*offsets)[i] = static_cast<long>(out.size());
    const char32_t c = cells[i];
    if (c == kHtmlWideTail) continue;
    if (utf8)
      htmlAppendUtf8(out, c);
    else
      out += c <= 0xff ? static_cast<char>(c) : '?';
  }
  if (offsets) (*offsets)[length] = static_cast<long>(out.size());
  return out;
}
