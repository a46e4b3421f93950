// Counted and escape-aware searches, list sorting, byte copies, unit conversion, cleaning.
#include "utils/utils.h"

#include "MemMgr/MemMgr.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

int StrLen(const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

char *StrChr(const char *text, int ch) {
  if (!text) return nullptr;
  const char c = static_cast<char>(ch);
  for (const char *s = text; *s; ++s) {
    if (*s == '\\') {
      if (!s[1]) break;
      ++s;  // the escaped character is stepped over with its backslash
      continue;
    }
    if (*s == c) return const_cast<char *>(s);
  }
  return nullptr;
}

char *StrNChr(const char *text, int ch, int n) {
  if (!text || n < 1) return nullptr;
  const char c = static_cast<char>(ch);
  int count = 0;
  for (const char *s = text; *s; ++s)
    if (*s == c && ++count == n) return const_cast<char *>(s);
  return nullptr;
}

char *StrNStr(const char *text, const char *pattern, int n) {
  if (!text || !*text || !pattern || n < 1) return nullptr;
  const char *at = std::strstr(text, pattern);
  for (int count = 1; at && count < n; ++count) {
    if (!*at) return nullptr;  // an empty pattern does not step on past the end
    at = std::strstr(at + 1, pattern);
  }
  return const_cast<char *>(at);
}

char *StrCaseStr(const char *text, const char *pattern) {
  if (!text || !pattern || !*pattern) return nullptr;
  const std::size_t plen = std::strlen(pattern);
  for (const char *s = text; *s; ++s)
    if (strncasecmp(s, pattern, plen) == 0) return const_cast<char *>(s);
  return nullptr;
}

void SortTokens(char *list, char delim, int ignoreCase) {
  if (!list) return;
  const std::size_t total = std::strlen(list);
  char *copy = SaveStr_(list);
  // The sorted text is built apart: a last entry without a delimiter that moves forward
  // gets one, so the sorted text can be one longer than the caller's list.
  char *sorted = static_cast<char *>(GetMem(total + 2));
  if (!sorted) {
    PutMem(copy);
    return;
  }
  std::size_t lead = 0;
  while (list[lead] == delim) ++lead;
  char *out = sorted;
  char *rest = copy + lead;

  // Length of the entry at e, its delimiter included when it has one.
  auto entryLength = [delim](const char *e) -> std::size_t {
    const char *d = StrChr(e, delim);
    return d ? static_cast<std::size_t>(d - e) + 1 : std::strlen(e);
  };
  auto lower = [ignoreCase](const char *a, const char *b, std::size_t n) {
    return (ignoreCase ? strncasecmp(a, b, n) : std::strncmp(a, b, n)) < 0;
  };

  while (*rest) {
    char *best = rest;
    std::size_t bestLen = entryLength(rest);
    for (char *e = rest + bestLen; *e; e += entryLength(e)) {
      std::size_t len = entryLength(e);
      if (lower(e, best, len)) {
        best = e;
        bestLen = len;
      }
    }
    std::memcpy(out, best, bestLen);
    out += bestLen;
    *out = 0;
    std::memmove(best, best + bestLen, std::strlen(best + bestLen) + 1);
    if (out[-1] != delim && *rest) {
      *out++ = delim;
      *out = 0;
    }
  }
  // The gained delimiter stays when the list's memory holds it: a pool string always has
  // a spare byte past its NUL. Any other list keeps its length and the delimiter gained at
  // the end is dropped, so nothing is written past the caller's text.
  std::size_t len = static_cast<std::size_t>(out - sorted);
  if (lead + len > total && MemRoom(list) < total + 2) --len;
  std::memcpy(list + lead, sorted, len);
  list[lead + len] = 0;
  PutMem(sorted);
  PutMem(copy);
}

void SetVarContent(void *dst, const void *src, int len, int reverse) {
  if (!dst || !src || len <= 0) return;
  auto *d = static_cast<unsigned char *>(dst);
  const auto *s = static_cast<const unsigned char *>(src);
  if (!reverse) {
    std::memmove(d, s, static_cast<std::size_t>(len));
    return;
  }
  // Reversing in place (or over an overlapping range) swaps through a copy.
  if (d + len > s && s + len > d) {
    std::string tmp(reinterpret_cast<const char *>(s), static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) d[i] = static_cast<unsigned char>(tmp[len - 1 - i]);
    return;
  }
  for (int i = 0; i < len; ++i) d[i] = s[len - 1 - i];
}

float CvtFloatFormat(double value, int from, int to) {
  const long double cm = 2.54L, pt = 72.0L;
  long double v = value;
  if (from == 0 && to == 1) v = v * cm;
  else if (from == 1 && to == 0) v = v / cm;
  else if (from == 0 && to == 2) v = v * pt;
  else if (from == 2 && to == 0) v = v / pt;
  else if (from == 2 && to == 1) v = v / pt * cm;
  else if (from == 1 && to == 2) v = v / cm * pt;
  return static_cast<float>(v);
}

char *StripAllBackslashes(char *text) {
  if (!text) return nullptr;
  char *w = text;
  for (const char *r = text; *r; ++r)
    if (*r != '\\') *w++ = *r;
  *w = 0;
  return text;
}

char *StripNonPrint(char *text, int keepLineEnds) {
  if (!text) return nullptr;
  char *w = text;
  for (const char *r = text; *r; ++r) {
    unsigned char c = static_cast<unsigned char>(*r);
    if (std::isprint(c) || (keepLineEnds && (c == '\n' || c == '\r'))) *w++ = *r;
  }
  *w = 0;
  return text;
}

int FindTokenWithDelim(const char *list, const char *word, char delim) {
  if (!list || !word) return 0;
  std::string_view l(list);
  if (!l.empty() && l[0] == delim) l.remove_prefix(1);
  std::string_view w(word);
  int number = 1;
  for (;;) {
    std::size_t d = l.find(delim);
    std::string_view piece = l.substr(0, d);
    if (piece == w) return number;
    if (d == std::string_view::npos) return 0;
    l.remove_prefix(d + 1);
    ++number;
  }
}
