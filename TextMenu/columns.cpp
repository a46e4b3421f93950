// Display columns of text in the locale's character set (LC_CTYPE).
#include <cwchar>
#include <cwctype>
#include <string>

#include "TextMenu/menu_int.h"

namespace {

// The character at s (at most n bytes): its length in bytes and its columns. A byte that
// begins no character of the locale counts as one column, so text of another character
// set still lines up byte for byte.
void nextCharacter(const char *s, size_t n, size_t *bytes, int *columns) {
  std::mbstate_t state{};
  wchar_t c = 0;
  const size_t got = std::mbrtowc(&c, s, n, &state);
  if (got == 0 || got == static_cast<size_t>(-1) || got == static_cast<size_t>(-2)) {
    *bytes = 1;
    *columns = 1;
    return;
  }
  const int w = wcwidth(c);
  *bytes = got;
  *columns = w < 0 ? 0 : w;
}

}  // namespace

int textColumns(const char *s, size_t n) {
  if (!s) return 0;
  if (n == std::string::npos) n = std::strlen(s);
  int columns = 0;
  for (size_t i = 0; i < n && s[i];) {
    size_t bytes;
    int w;
    nextCharacter(s + i, n - i, &bytes, &w);
    columns += w;
    i += bytes;
  }
  return columns;
}

size_t bytesInColumns(const char *s, int columns) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  size_t i = 0;
  int used = 0;
  while (i < n) {
    size_t bytes;
    int w;
    nextCharacter(s + i, n - i, &bytes, &w);
    if (used + w > columns) break;
    used += w;
    i += bytes;
  }
  return i;
}

size_t bytesOfWholeCharacters(const char *s, size_t limit) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  size_t i = 0;
  while (i < n) {
    size_t bytes;
    int w;
    nextCharacter(s + i, n - i, &bytes, &w);
    if (i + bytes > limit) break;
    i += bytes;
  }
  return i;
}

std::string fitColumns(const std::string &s, int columns) {
  if (columns <= 0) return "";
  const size_t keep = bytesInColumns(s.c_str(), columns);
  std::string out = s.substr(0, keep);
  const int used = textColumns(out.c_str());
  if (used < columns) out.append(static_cast<size_t>(columns - used), ' ');
  return out;
}

int characterCount(const char *s) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  int count = 0;
  for (size_t i = 0; i < n; ++count) {
    size_t bytes;
    int w;
    nextCharacter(s + i, n - i, &bytes, &w);
    i += bytes;
  }
  return count;
}

bool localeCharacterIs(const char *s, size_t *bytes, int (*test)(wint_t)) {
  const size_t n = s ? std::strlen(s) : 0;
  std::mbstate_t state{};
  wchar_t c = 0;
  const size_t got = n ? std::mbrtowc(&c, s, n, &state) : 0;
  // ASCII keeps the POSIX classes; a character beyond it is judged by the locale, also one
  // of a single byte (ISO 8859-1).
  if (got == 0 || got == static_cast<size_t>(-1) || got == static_cast<size_t>(-2) ||
      (got == 1 && static_cast<unsigned char>(*s) < 0x80))
    return false;
  *bytes = got;
  return test(static_cast<wint_t>(c)) != 0;
}

std::string characterAt(const char *s) {
  if (!s || !*s) return "";
  size_t bytes;
  int w;
  nextCharacter(s, std::strlen(s), &bytes, &w);
  return std::string(s, bytes);
}

size_t rowBreak(const std::string &line, int columns, size_t *skip) {
  *skip = 0;
  size_t take = line.empty() ? 0 : bytesInColumns(line.c_str(), columns);
  if (take == 0 && !line.empty()) take = characterAt(line.c_str()).size();
  if (take < line.size()) {
    const size_t blank = line[take] == ' ' ? take : line.rfind(' ', take - 1);
    const size_t words = line.find_first_not_of(' ');
    if (blank != std::string::npos && words < blank) {
      take = blank;
      *skip = 1;
    }
  }
  return take;
}

std::string wrapAtBlanks(const std::string &text, int columns) {
  std::string out;
  size_t p = 0;
  while (p <= text.size()) {
    size_t end = text.find('\n', p);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(p, end - p);
    while (textColumns(line.c_str()) > columns) {
      size_t skip;
      const size_t take = rowBreak(line, columns, &skip);
      out += line.substr(0, take) + "\n";
      line.erase(0, take + skip);
    }
    out += line;
    if (end < text.size()) out += '\n';
    p = end + 1;
  }
  return out;
}
