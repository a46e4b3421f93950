// Console line input and the shared tokenizer with backslash escapes.
#include "utils/utils.h"

#include <cstring>
#include <string>

// Shared tokenizer state, written only by the functions of this file.
char GetTokenBuf[TOKEN_MAX + 1];   // token of the last GetToken call
const char *szTokenIn = nullptr;   // unread rest of the text after the last token
char chTokenDel = 0;               // last delimiter met by the last call
static const char *szIn = nullptr; // where the next shared scan starts

namespace {

bool isLineMode(const char *text) { return text == TOKEN_LINE_MODE; }

char translateEscape(char c) {
  switch (c) {
  case 'n': return '\n';
  case 'r': return '\r';
  case 't': return '\t';
  default: return c;
  }
}

bool isDelim(char c, const char *delims) { return c != 0 && delims && std::strchr(delims, c); }

enum class ScanEnd { Token, Empty, LineEnd };

// One token scan from *pos into out (capacity cap including the NUL). Characters past
// cap - 1 are consumed but dropped, so an over-long token is cut and the scan still ends
// at its delimiter. Advances *pos past what was consumed.
ScanEnd scanToken(const char **pos, const char *delims, bool lineMode, char *out, std::size_t cap) {
  const char *s = *pos;
  std::size_t len = 0;
  bool collected = false;
  auto put = [&](char c) {
    collected = true;
    if (len + 1 < cap) out[len++] = c;
  };
  ScanEnd end = ScanEnd::Token;
  while (s && *s) {
    char c = *s;
    if (c == '\\') {
      if (s[1] == 0) {  // a backslash that ends the text ends the token
        ++s;
        break;
      }
      put(translateEscape(s[1]));
      s += 2;
      continue;
    }
    if (isDelim(c, delims)) {
      chTokenDel = c;
      ++s;
      if (!collected) continue;  // leading delimiter
      if (lineMode && c == '\n') end = ScanEnd::LineEnd;
      break;
    }
    put(c);
    ++s;
  }
  out[len] = 0;
  *pos = s;
  if (end == ScanEnd::LineEnd) return end;
  return len ? ScanEnd::Token : ScanEnd::Empty;
}

}  // namespace

char *Gets(char *buf, int size) {
  if (!buf || size <= 0) return nullptr;
  buf[0] = 0;
  int n = 0;
  bool readAny = false;
  while (n < size - 1) {
    int c = std::getc(stdin);
    if (c == EOF) break;
    readAny = true;
    if (c == '\n') break;
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = 0;
  // With room for nothing but the NUL no read is made, so input has not ended.
  return readAny || size == 1 ? buf : nullptr;
}

void SetTokenBuf(const char *text) {
  szIn = text;
  szTokenIn = text;
}

const char *GetTokenBufInput(void) { return szIn; }

char *GetToken(const char *text, const char *delims) {
  chTokenDel = 0;
  bool lineMode = isLineMode(text);
  if (text && !lineMode) szIn = text;
  ScanEnd end = scanToken(&szIn, delims, lineMode, GetTokenBuf, sizeof GetTokenBuf);
  // A line-mode token ended by a newline is not handed out; szTokenIn keeps the old rest.
  if (end == ScanEnd::LineEnd) return nullptr;
  szTokenIn = szIn;
  return end == ScanEnd::Token ? GetTokenBuf : nullptr;
}

char *GetTokenD(const char *text, const char *delims, const char **cursor, char *out) {
  chTokenDel = 0;
  if (!cursor || !out) return nullptr;
  bool lineMode = isLineMode(text);
  const char *pos = (text && !lineMode) ? text : *cursor;
  // The caller's buffer holds a token of the shared tokenizer's length.
  ScanEnd end = scanToken(&pos, delims, lineMode, out, TOKEN_MAX + 1);
  *cursor = pos;
  return end == ScanEnd::Token ? out : nullptr;
}

char *GetTokenParse(char *text, const char *delims) {
  chTokenDel = 0;
  bool lineMode = isLineMode(text);
  if (text && !lineMode) szIn = text;
  // szIn only ever points into a text given to GetTokenParse or the other scans; this one
  // writes into it, which its caller allowed by passing a modifiable text.
  char *s = const_cast<char *>(szIn);
  char *start = s;
  bool collected = false;
  bool lineEnd = false;
  while (s && *s) {
    char c = *s;
    if (c == '\\') {
      collected = true;
      s += s[1] ? 2 : 1;
      continue;
    }
    if (isDelim(c, delims)) {
      chTokenDel = c;
      *s++ = 0;
      if (!collected) {
        start = s;
        continue;
      }
      if (lineMode && c == '\n') lineEnd = true;
      break;
    }
    collected = true;
    ++s;
  }
  szIn = s;
  if (lineEnd) return nullptr;
  szTokenIn = szIn;
  return (start && *start) ? start : nullptr;
}

int ParseStr(char *text, const char *delims, char **slots, int max) {
  for (int i = 0; i < max; ++i) slots[i] = nullptr;
  if (!text || max <= 0) return 0;
  int count = 0;
  char *s = text;
  while (count < max) {
    while (isDelim(*s, delims)) ++s;
    if (!*s) break;
    slots[count++] = s;
    while (*s && !isDelim(*s, delims)) ++s;
    if (!*s) break;
    *s++ = 0;
  }
  return count;
}

char *GetTokenN(const char *text, const char *delims, int n) {
  char *tok = GetToken(text, delims);
  for (int i = 1; i < n && tok; ++i) tok = GetToken(nullptr, delims);
  return tok;
}

int GetTokenCount(const char *text, const char *delims) {
  const char *savedIn = szIn;
  const char *savedTokenIn = szTokenIn;
  std::string savedBuf(GetTokenBuf);
  int count = 0;
  for (char *tok = GetToken(text, delims); tok; tok = GetToken(nullptr, delims)) ++count;
  szIn = savedIn;
  szTokenIn = savedTokenIn;
  std::memcpy(GetTokenBuf, savedBuf.c_str(), savedBuf.size() + 1);
  return count;
}

char *SkipSpace(const char *text) {
  if (!text) return nullptr;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f')
    ++text;
  return const_cast<char *>(text);
}
