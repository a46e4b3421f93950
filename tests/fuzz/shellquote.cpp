// Fuzz target: a shell-quoted text reads back, by the shell's quoting rules, as the text.
#include "MemMgr/MemMgr.h"
#include "utils/utils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads one word made of '...' pieces and backslash-escaped characters, as sh does; the whole
// word must be used up.
bool unquote(const std::string &word, std::string &out) {
  out.clear();
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      std::size_t end = word.find('\'', i + 1);
      if (end == std::string::npos) return false;
      out.append(word, i + 1, end - i - 1);
      i = end + 1;
    } else if (word[i] == '\\' && i + 1 < word.size()) {
      out += word[i + 1];
      i += 2;
    } else {
      return false;  // anything bare could be taken by the shell as syntax
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // up to the first NUL, as a C text
  char *quoted = ShellQuote(text.c_str());
  check(quoted != nullptr);
  std::string back;
  check(unquote(quoted, back));
  check(back == text);
  PutMem(quoted);
  return 0;
}
