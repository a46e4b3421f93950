// Fuzzes the language table: normalising trans.conf texts and choosing a
// language from any table (a catalogue's record 999_1 need not be normal).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "NlsUtils/nls_int.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// A chosen language is one non-empty word.
void checkLanguage(const std::string &lang) {
  check(!lang.empty());
  check(lang.find_first_of(" \n") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // First line: the LANG value ("-" for unset); the rest: the table text.
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t nl = input.find('\n');
  std::string lang = input.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : input.substr(nl + 1);
  const char *langValue = lang == "-" ? nullptr : lang.c_str();

  std::string table = NlsNormaliseTable(text);
  // Normal form: words each followed by one blank, lines ended by " \n".
  check(table.find_first_of("\t\r") == std::string::npos);
  check(table.find("  ") == std::string::npos);
  check(table.empty() || table.back() == ' ' || table.back() == '\n');
  for (size_t i = table.find('\n'); i != std::string::npos; i = table.find('\n', i + 1))
    check(i > 0 && table[i - 1] == ' ');

  checkLanguage(NlsLanguageForLang(table.c_str(), langValue));
  std::string raw(text.c_str());  // as a record, up to its NUL
  checkLanguage(NlsLanguageForLang(raw.c_str(), langValue));
  return 0;
}
