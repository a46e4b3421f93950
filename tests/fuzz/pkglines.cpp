// Fuzz target: package-list lines taken apart, and sed values split into words.
#include "utils/utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Uses abort instead of assert, so a broken rule still stops the run when NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

// A backslash separates words only when a newline follows at once; a lone one, or one at the end
// of the text, belongs to a word.
bool isSeparator(const std::string &line, std::size_t k) {
  char c = line[k];
  return c == ' ' || c == '\r' || c == '\n' ||
         (c == '\\' && k + 1 < line.size() && line[k + 1] == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // The parser sees a C text, so whatever follows the first NUL must go, or text.size() would not
  // match its positions.
  text = text.c_str();
  if (text.size() >= LINE_BUF_SIZE) text.resize(LINE_BUF_SIZE - 1);

  // One object serves all runs, so the parser must overwrite what an earlier line left in it.
  static auto line = std::make_unique<PkgLine>();
  PkgListParse(text.c_str(), line.get());
  // Words are in order, inside the line, free of separators and separated by them.
  int end = 0;
  for (int i = 0; i < line->count; ++i) {
    const PkgWord &w = line->word[i];
    check(w.length > 0 && w.start >= end && w.start + w.length <= static_cast<int>(text.size()));
    for (int k = w.start; k < w.start + w.length; ++k) check(!isSeparator(text, k));
    for (int k = end; k < w.start; ++k) check(isSeparator(text, k) || (k > 0 && text[k] == '\n'));
    end = w.start + w.length;
  }
  // The parts point at words of the line, in the order of the line's form.
  check(line->conditions >= 0 && 3 * line->conditions <= line->count + 2);
  if (line->directive >= 0) {
    // With 2 conditions in words 0 to 5, the directive is word 6.
    check(line->directive == 3 * line->conditions && line->directive < line->count);
    check(line->argument == -1 || line->argument == line->directive + 1);
    check(line->argument < line->count);
    check(line->destination == -1 || (line->kind == PKG_DIRTO && line->destination == line->directive + 2));
  }
  check(line->attributes <= line->count);

  int length = 0;
  int from = PkgListLeadingSed(line.get(), line->attributes, &length);
  // A negative result means there is no leading sed value, and length is then not used.
  if (from >= 0) {
    check(from + length <= static_cast<int>(text.size()));
    std::vector<char> out(2 * static_cast<std::size_t>(length) + 2);
    int n = PkgListShellWords(text.c_str() + from, length, out.data(), static_cast<int>(out.size()));
    check(n >= -1);
  }
  std::vector<char> out(2 * text.size() + 2);
  int n = PkgListShellWords(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
  check(n >= -1);
  return 0;
}
