// Fuzz target: keyword-list lookups, the entry lookup with a given delimiter, substring searches.
#include "utils/utils.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string lowered(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // word NUL list: both as C texts.
  std::string all(reinterpret_cast<const char *>(data), size);
  std::size_t cut = all.find('\0');
  std::string word = all.substr(0, cut);
  std::string list = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  list = list.c_str();

  int exact = FindToken(word.c_str(), list.c_str());
  int anyCase = FindTokenC(word.c_str(), list.c_str());
  int delims = 0;
  for (char c : list) delims += !list.empty() && c == list[0];
  check(exact >= 0 && exact <= delims && anyCase >= 0 && anyCase <= delims);
  // Ignoring case can only find the same entry or an earlier one.
  if (exact) check(anyCase && anyCase <= exact);
  // Without letters to differ in, both agree on words that are one entry (a word holding
  // the delimiter can match a run of entries, which the two find in different places).
  // Lowering must not change where the entries are, so the delimiter is no letter.
  if (!list.empty() && !std::isalpha(static_cast<unsigned char>(list[0]))) {
    std::string lw = lowered(word), ll = lowered(list);
    if (word.find(list[0]) == std::string::npos)
      check(FindToken(lw.c_str(), ll.c_str()) == FindTokenC(lw.c_str(), ll.c_str()));
    check(anyCase == FindTokenC(lw.c_str(), ll.c_str()));
  }

  if (!list.empty()) FindTokenWithDelim(list.c_str(), word.c_str(), list[0]);

  char *at = StrStr(list.c_str(), word.c_str());
  std::size_t pos = list.find(word);
  if (word.empty() || list.empty()) check(!at);
  else check(at ? static_cast<std::size_t>(at - list.c_str()) == pos : pos == std::string::npos);
  if (char *c = StrCaseStr(list.c_str(), word.c_str())) check(c >= list.c_str() && c < list.c_str() + list.size());
  StrNStr(list.c_str(), word.c_str(), static_cast<int>(size % 5));
  if (!word.empty()) {
    StrChr(list.c_str(), word[0]);
    StrNChr(list.c_str(), word[0], static_cast<int>(size % 4));
  }
  return 0;
}
