// JSON strings: any bytes as one JSON string literal.
#include <cstdio>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "utils/utils.h"

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when there is none.
std::size_t utf8Length(const unsigned char *p, std::size_t n) {
  unsigned char c = p[0];
  std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (c >= 0xf5 || len == 0 || len > n) return 0;
  for (std::size_t i = 1; i < len; i++)
    if ((p[i] & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (len == 3 && c == 0xe0 && p[1] < 0xa0) return 0;
  if (len == 3 && c == 0xed && p[1] >= 0xa0) return 0;
  if (len == 4 && c == 0xf0 && p[1] < 0x90) return 0;
  if (len == 4 && c == 0xf4 && p[1] >= 0x90) return 0;
  return len;
}

}  // namespace

char *JsonText(const char *text, std::size_t length) {
  std::string out = "\"";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
  if (text == nullptr) length = 0;
  for (std::size_t i = 0; i < length;) {
    unsigned char c = p[i];
    char code[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (std::size_t n = utf8Length(p + i, length - i)) {
      out.append(reinterpret_cast<const char *>(p + i), n);
      i += n;
      continue;
    } else {
      snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    }
    i++;
  }
  out += '"';
  return SaveStr_(out.c_str());
}

char *JsonString(const char *text) { return JsonText(text, text ? strlen(text) : 0); }
