// Keyword-list lookups and the substring search they rely on.
#include "utils/utils.h"

#include <cstring>
#include <string_view>
#include <strings.h>

// Both lookups work on the whole word, whatever its length: no pattern is built in a
// fixed buffer, so a long word is never cut into a shorter one that might match.

int FindToken(const char *word, const char *list) {
  if (!word || !list || !list[0]) return 0;
  const char delim = list[0];
  std::string_view l(list);
  std::string_view w(word);

  std::size_t match = std::string_view::npos;
  // Look for delimiter + word + delimiter without building it.
  for (std::size_t at = l.find(delim); at != std::string_view::npos; at = l.find(delim, at + 1)) {
    if (l.size() - at >= w.size() + 2 && l.compare(at + 1, w.size(), w) == 0 &&
        l[at + 1 + w.size()] == delim) {
      match = at;
      break;
    }
  }
  if (match == std::string_view::npos) {
    // The last entry may end the list without a delimiter.
    std::size_t last = l.rfind(delim);
    if (l.substr(last + 1) == w) match = last;
  }
  if (match == std::string_view::npos) return 0;
  int count = 0;
  for (std::size_t i = 0; i <= match; ++i)
    if (l[i] == delim) ++count;
  return count;
}

int FindTokenC(const char *word, const char *list) {
  if (!word || !list || !list[0]) return 0;
  const char delim = list[0];
  const std::size_t wlen = std::strlen(word);
  int count = 0;
  for (const char *at = list; *at; ++at) {
    if (*at != delim) continue;
    ++count;
    if (strncasecmp(at + 1, word, wlen) == 0 && (at[wlen + 1] == delim || at[wlen + 1] == 0))
      return count;
  }
  return 0;
}

char *StrStr(const char *text, const char *pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  return const_cast<char *>(std::strstr(text, pattern));
}
