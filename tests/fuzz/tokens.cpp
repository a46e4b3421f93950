// Fuzz target: the shared tokenizer, its reentrant and in-place forms, and word splitting.
#include "utils/utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kDelims[] = {" ", ",", " \t\n", ",;", "\\", "\n", ""};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const char *delims = kDelims[data[0] % (sizeof kDelims / sizeof *kDelims)];
  const bool lineMode = data[0] & 0x80;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.c_str();  // up to the first NUL, as a C text

  // The shared scan: every token fits, and the count agrees with the scan.
  std::vector<std::string> shared;
  for (char *t = GetToken(text.c_str(), delims); t; t = GetToken(lineMode ? TOKEN_LINE_MODE : nullptr, delims)) {
    check(t == GetTokenBuf && std::strlen(t) <= TOKEN_MAX && *t);
    shared.emplace_back(t);
  }
  if (!lineMode) check(GetTokenCount(text.c_str(), delims) == static_cast<int>(shared.size()));

  // The reentrant form gives the same tokens.
  std::vector<std::string> reentrant;
  char out[TOKEN_MAX + 1];
  const char *cursor = nullptr;
  for (char *t = GetTokenD(text.c_str(), delims, &cursor, out); t;
       t = GetTokenD(lineMode ? TOKEN_LINE_MODE : nullptr, delims, &cursor, out))
    reentrant.emplace_back(t);
  check(reentrant == shared);

  // In place, over an exact-size copy: tokens are pieces of the text without delimiters.
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back(0);
  for (char *t = GetTokenParse(copy.data(), delims); t;
       t = GetTokenParse(lineMode ? TOKEN_LINE_MODE : nullptr, delims)) {
    check(t >= copy.data() && t < copy.data() + copy.size() && *t);
  }

  std::vector<char> words(text.begin(), text.end());
  words.push_back(0);
  char *slots[8];
  int n = ParseStr(words.data(), delims, slots, 8);
  check(n >= 0 && n <= 8);
  for (int i = 0; i < 8; ++i) check(i < n ? slots[i] && *slots[i] : !slots[i]);

  GetTokenN(text.c_str(), delims, static_cast<int>(size % 7));
  SkipSpace(text.c_str());
  return 0;
}
