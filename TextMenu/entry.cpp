// Entry formats: checking typed values before they are taken.
#include "TextMenu/TextMenu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

char NlsBuf[65536];
char *pErrIntRange = nullptr;
char *pErrFloatRange = nullptr;
char *pErrLongRange = nullptr;

namespace {

constexpr size_t ACCEPTED_MAX = 511;  // longest accepted part shown in a report
constexpr size_t EXTRA_MAX = 79;      // longest list of extra characters

// While set, ValidateEntry writes its report here instead of posting it.
std::string *quietReport = nullptr;

// Posts an entry report, or keeps it for ValidateEntryQuiet.
__attribute__((format(printf, 1, 2))) void report(const char *message, ...) {
  va_list ap;
  va_start(ap, message);
  if (quietReport) {
    char text[1024];
    std::vsnprintf(text, sizeof text, message, ap);
    *quietReport = text;
  } else {
    char *line = nullptr;
    if (vasprintf(&line, message, ap) >= 0) {
      PostMsg("%s", line);
      std::free(line);
    }
  }
  va_end(ap);
}

void fetchRangeTexts() {
  if (!pErrIntRange) pErrIntRange = menuText(25, 1003);
  if (!pErrFloatRange) pErrFloatRange = menuText(25, 1004);
  if (!pErrLongRange) pErrLongRange = menuText(25, 1024);
}

// Posts catalogue text group_number as a format with the arguments, then releases it.
template <typename... Args>
void postText(int group, int number, Args... args) {
  char *text = menuText(group, number);
  if constexpr (sizeof...(Args) == 0)
    report("%s", text);
  else
    report(text, args...);
  PutMem(text);
}

// Posts text 25_number about the refused character at bad (its "%c" shows the whole
// character, also one of several bytes) with the extra characters.
void postCharacter(int number, const char *bad, const char *extra) {
  const std::string character = characterAt(bad);
  if (character.size() < 2) {
    postText(25, number, *bad, extra);
    return;
  }
  std::string format = menuTextOr(25, number, "Invalid character '%c'");
  if (const size_t at = format.find("%c"); at != std::string::npos) format[at + 1] = 's';
  PostMsg(format.c_str(), character.c_str(), extra);
}

// Posts the length message for the bounds: text 30_44 when they are equal, else 30_42.
void postLength(int lo, int hi) {
  if (lo == hi)
    Nlssprintf(LineBuf, pDrvCoreDB, 30, 44, lo);
  else
    Nlssprintf(LineBuf, pDrvCoreDB, 30, 42, lo, hi);
  report("%s", LineBuf);
}

const char *skipDigits(const char *p) {
  while (isAsciiDigit(*p)) ++p;
  return p;
}

const char *skipOne(const char *p) { return *p ? p + 1 : p; }

void addExtra(std::string &list, char c) {
  if (list.size() < EXTRA_MAX) list += c;
}

bool inList(const std::string &list, char c) { return c && list.find(c) != std::string::npos; }

// The position of the next "|" or "&" from p, or the end of the text.
const char *nextJoin(const char *p) {
  while (*p && *p != '|' && *p != '&') ++p;
  return p;
}

const char *afterParen(const char *p) {
  const char *q = std::strchr(p, ')');
  return q ? q + 1 : p + std::strlen(p);
}

}  // namespace

int ValidateEntry(const char *entry, const char *format) {
  if (!format) return ENTRY_VALID;
  fetchRangeTexts();
  if (!entry) entry = "";
  const int entryLen = characterCount(entry);  // lengths count characters
  const char *f = format;
  const char *v = entry;
  std::string accepted;

  auto accept = [&](const char *from, const char *to) {
    for (; from < to && accepted.size() < ACCEPTED_MAX; ++from) accepted += *from;
  };
  // A failure of a character, length or literal check gives way to a later alternative.
  auto tryAlternative = [&](const char *from) {
    const char *bar = std::strchr(from, '|');
    if (!bar) return false;
    f = bar + 1;
    v = entry;
    accepted.clear();
    return true;
  };

  while (*f) {
    const char c = *f;
    if (c == ' ' || c == '\t' || c == '\n') {
      ++f;
      continue;
    }
    if (c == '|') return ENTRY_VALID;
    if (c == '&') {
      v = entry;
      ++f;
      continue;
    }

    // Forbidden word: "!(word)", or "t" not followed by "(" with the word two further on.
    if ((c == '!' && f[1] == '(') || (c == 't' && f[1] != '(')) {
      const char *start = f[1] ? f + 2 : f + 1;
      std::string word;
      if (*start && *start != ')') {
        std::string out(std::strlen(start) + TOKEN_MAX + 1, '\0');
        const char *cursor = start;
        if (GetTokenD(start, ")", &cursor, out.data())) word = out.c_str();
      }
      if (word == entry) {
        postText(25, 1009, entry);
        return ENTRY_FORBIDDEN;
      }
      return ENTRY_VALID;
    }

    const bool isCheck = f[1] == '(' && std::strchr("dxfDAapLt", c);
    if (!isCheck) {
      // A literal character.
      if (*v && *v == c) {
        accept(v, v + 1);
        ++v;
        ++f;
        continue;
      }
      if (tryAlternative(f + 1)) continue;
      if (!accepted.empty()) postText(25, 1010, *v, c, accepted.c_str());
      return ENTRY_CHARACTER;
    }

    // Bounds "(lo,hi)" and extra-character pairs "+c" / "-c".
    const char *p = f + 2;
    int lo = 0, hi = 0;
    float flo = 0, fhi = 0;
    long double dlo = 0, dhi = 0;
    std::string permitted, excluded;
    const char *elemEnd;
    if (c == 'f') {
      std::sscanf(p, "%f,%f)", &flo, &fhi);
      elemEnd = afterParen(p);
    } else if (c == 'D') {
      std::sscanf(p, "%Lg,%Lg ", &dlo, &dhi);
      elemEnd = afterParen(p);
    } else {
      lo = std::atoi(p);
      p = skipOne(skipDigits(p));
      hi = std::atoi(p);
      p = skipOne(skipDigits(p));
      while (*p == '+' || *p == '-') {
        if (!p[1]) {
          ++p;
          break;
        }
        addExtra(*p == '+' ? permitted : excluded, p[1]);
        p += 2;
      }
      elemEnd = p;
    }

    switch (c) {
      case 'd': {
        for (const char *q = entry; *q; ++q) {
          if (!isAsciiDigit(*q) || inList(excluded, *q)) {
            report(menuTextOr(25, 1036, "Invalid digit:  %c\n").c_str(), *q);
            return ENTRY_CHARACTER;
          }
        }
        const char *end = skipDigits(v);
        long long n = 0;
        for (const char *q = v; q < end; ++q)
          if (n < 100000000000LL) n = n * 10 + (*q - '0');
        const bool got = end > v;
        accept(v, end);
        v = skipOne(end);
        if (hi != 0 && (!got || n < lo || n > hi)) {
          report(pErrIntRange, lo, hi);
          return ENTRY_RANGE;
        }
        break;
      }
      case 'x': {
        // The number is read as "%x" reads it (blanks, a sign and "0x" included); the
        // value cursor moves past the hexadecimal digits only.
        char *numberEnd = nullptr;
        const long long n = std::strtoll(v, &numberEnd, 16);
        const bool got = numberEnd > v;
        const char *end = v;
        while (isAsciiXdigit(*end)) ++end;
        accept(v, end);
        v = skipOne(end);
        if (hi != 0 && (!got || n < lo || n > hi)) {
          report(pErrFloatRange, lo, hi);
          return ENTRY_RANGE;
        }
        break;
      }
      case 'f':
      case 'D': {
        // "f" checks from the value cursor, "D" the whole entry; both allow one ".".
        int dots = 0;
        for (const char *q = c == 'f' ? v : entry; *q; ++q) {
          if (*q == '.') {
            ++dots;
          } else if (!isAsciiDigit(*q)) {
            if (c == 'f')
              postText(25, 1006, *q);
            else
              report(menuTextOr(25, 1006, "Invalid character '%c'\nThis text may contain "
                                          "\"0123456789.\"").c_str(),
                     *q);
            return ENTRY_CHARACTER;
          }
        }
        if (dots > 1) {
          postText(25, 1020);
          return ENTRY_RANGE;
        }
        const char *end = v;
        while (isAsciiDigit(*end) || *end == '.') ++end;
        const bool got = end > v && !(end == v + 1 && *v == '.');
        const std::string number(v, end);
        const long double n = got ? std::strtold(number.c_str(), nullptr) : 0;
        // "f" reads the entry as a float like its bounds, so a bound typed as the entry
        // ("0.1" for f(0.1,...)) compares equal.
        const float nf = got ? std::strtof(number.c_str(), nullptr) : 0;
        accept(v, end);
        v = skipOne(end);
        if (c == 'f' && fhi != 0 && (!got || nf < flo || nf > fhi)) {
          report(menuTextOr(25, 1037, "This number must be between %f to %f.").c_str(),
                 static_cast<double>(flo),
                  static_cast<double>(fhi));
          return ENTRY_RANGE;
        }
        if (c == 'D' && dhi != 0 && (!got || n < dlo || n > dhi)) {
          report(pErrLongRange, dlo, dhi);
          return ENTRY_RANGE;
        }
        if (c == 'D' && dhi == 0) {
          f = elemEnd;  // no range: go on with the next element
          continue;
        }
        break;
      }
      case 'A':
      case 'a':
      case 'p': {
        // Letters are the locale's letters, printable characters its printable ones.
        const char *bad = v;
        while (*bad) {
          size_t bytes = 0;
          if (localeCharacterIs(bad, &bytes, c == 'A'   ? iswalnum
                                             : c == 'a' ? iswalpha
                                                        : iswprint)) {
            bad += bytes;
            continue;
          }
          if (inList(permitted, *bad) || (c == 'A'   ? isAsciiAlnum(*bad)
                                          : c == 'a' ? isAsciiAlpha(*bad)
                                                     : isAsciiPrint(*bad))) {
            ++bad;
            continue;
          }
          break;
        }
        if (*bad) {
          if (tryAlternative(elemEnd)) continue;
          postCharacter(c == 'a' ? 1008 : 1007, bad, permitted.c_str());
          return ENTRY_CHARACTER;
        }
        accept(v, v + std::strlen(v));
        v += std::strlen(v);
        [[fallthrough]];  // the characters are good: the length decides, as for 'L' and 't'
      }
      case 'L':
      case 't':
        if (hi != 0 && (entryLen < lo || entryLen > hi)) {
          if (tryAlternative(elemEnd)) continue;
          postLength(lo, hi);
          return ENTRY_LENGTH;
        }
        f = elemEnd;
        continue;
    }

    // After a number check: "|" or the end accepts, "&" goes on with the next element.
    f = nextJoin(elemEnd);
    if (*f != '&') return ENTRY_VALID;
  }
  return ENTRY_VALID;
}

int getMinMax(const char *range, int *low) {
  if (!range) {
    if (low) *low = 0;
    return 0;
  }
  const char *p = range;
  if (*p && !isAsciiDigit(*p)) ++p;
  int lo = std::atoi(p);
  p = skipOne(skipDigits(p));
  if (low) *low = lo;
  return std::atoi(p);
}

char *ValidateEntryLen(const char *text, const char *range) {
  int len = text ? static_cast<int>(std::strlen(text)) : 0;
  int lo = 4, hi = 4;
  if (range) hi = getMinMax(range, &lo);
  if (len >= lo && len <= hi) return nullptr;
  if (lo == hi)
    Nlssprintf(NlsBuf, pDrvCoreDB, 30, 44, lo);
  else
    Nlssprintf(NlsBuf, pDrvCoreDB, 30, 42, lo, hi);
  return NlsBuf;
}

int ValidateEntryDigit(const char *text) {
  if (!text) return 0;
  for (; *text; ++text)
    if (!isAsciiDigit(*text)) return static_cast<unsigned char>(*text);
  return 0;
}

int ValidateEntryQuiet(const char *entry, const char *format, char *reason, int size) {
  std::string text;
  quietReport = &text;
  const int code = ValidateEntry(entry, format);
  quietReport = nullptr;
  if (reason && size > 0) std::snprintf(reason, size_t(size), "%s", text.c_str());
  return code;
}

int ValidateEntryTty(const char *text, const char *range) {
  if (const char *msg = ValidateEntryLen(text, range)) {
    PostMsg("%s", msg);
    return ENTRY_LENGTH;
  }
  if (int c = ValidateEntryDigit(text)) {
    PostMsg(menuTextOr(25, 1036, "Invalid digit:  %c\n").c_str(), c);
    return ENTRY_CHARACTER;
  }
  return ENTRY_VALID;
}
