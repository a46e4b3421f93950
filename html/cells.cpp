// Characters of the help pages: runs in UTF-8, control characters shown, and the page text
// in the locale's character set.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <climits>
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

namespace {

// The locale's character set when the page text is written in it character by character:
// "" for UTF-8 and for the C locale's ASCII (whose bytes go out as ever, ISO 8859-1 in effect).
std::string otherCharacterSet() {
  const char *set = nl_langinfo(CODESET);
  const std::string s = set ? set : "";
  if (s.empty() || s == "UTF-8" || s == "utf8" || s == "ANSI_X3.4-1968") return "";
  return s;
}

// c in the locale's character set; "" when the set has no such character.
std::string localBytes(char32_t c) {
  char out[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t n = std::wcrtomb(out, static_cast<wchar_t>(c), &state);
  return n == static_cast<size_t>(-1) ? "" : std::string(out, n);
}

// What iconv writes for c in the character set set (//TRANSLIT: "EUR" for the euro sign,
// "..." for an ellipsis, "?" where it knows nothing), read back as UTF-8.
std::string transliterated(char32_t c, const std::string &set) {
  static std::string forSet;
  static iconv_t cd = reinterpret_cast<iconv_t>(-1);
  if (set != forSet) {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    cd = iconv_open((set + "//TRANSLIT").c_str(), "UTF-8");
    forSet = set;
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  std::string utf8;
  htmlAppendUtf8(utf8, c);
  char buf[64];
  char *in = utf8.data(), *o = buf;
  size_t left = utf8.size(), room = sizeof buf;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &left, &o, &room) == static_cast<size_t>(-1) || o == buf) return "?";
  iconv(cd, nullptr, nullptr, &o, &room);
  // Back to characters: each one the locale reads in the bytes written.
  std::string out;
  std::mbstate_t state{};
  for (const char *p = buf; p < o;) {
    wchar_t w = 0;
    const size_t n = std::mbrtowc(&w, p, static_cast<size_t>(o - p), &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return "?";
    htmlAppendUtf8(out, static_cast<char32_t>(w));
    p += n;
  }
  return out;
}

}  // namespace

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
  // A character the locale's set lacks is laid out as the set can show it, so that the
  // layout counts the cells that are shown.
  if (c >= 0x80) {
    const std::string set = otherCharacterSet();
    if (!set.empty() && localBytes(c).empty()) {
      const std::string shown = transliterated(c, set);
      text += shown;
      int cells = 0;
      for (unsigned char b : shown) cells += (b & 0xc0) != 0x80;
      return cells;
    }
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
  const bool other = !utf8 && !otherCharacterSet().empty();
  std::string out;
  out.reserve(static_cast<size_t>(length));
  if (offsets) offsets->assign(static_cast<size_t>(length) + 1, 0);
  for (long i = 0; i < length; i++) {
    if (offsets) (*offsets)[i] = static_cast<long>(out.size());
    const char32_t c = cells[i];
    if (c == kHtmlWideTail) continue;
    if (utf8) {
      htmlAppendUtf8(out, c);
    } else if (other && c >= 0x80) {
      const std::string bytes = localBytes(c);
      out += bytes.empty() ? "?" : bytes;
    } else {
      out += c <= 0xff ? static_cast<char>(c) : '?';
    }
  }
  if (offsets) (*offsets)[length] = static_cast<long>(out.size());
  return out;
}
