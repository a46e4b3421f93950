// Internals of the translation catalogue shared with its tests and fuzzers.
#ifndef OPZZ_NLS_INT_H
#define OPZZ_NLS_INT_H

#include <string>
#include <string_view>

// The language that a normalised language table gives for a LANG value
// (null: LANG unset); "en_US" when neither an alias nor Default decides.
std::string NlsLanguageForLang(const char *table, const char *lang);
// The normalised form of a trans.conf text (up to its end or first NUL).
std::string NlsNormaliseTable(std::string_view text);

// Catalogue sources built into the library (made from data/ at build time): the language
// table (the text of trans.conf) and the sources of the catalogue Messages, one a language,
// the list ended by a null language.
struct NlsBuiltInSource {
  const char *language;
  const char *text;
};
extern const char *const NlsBuiltInLanguageTable;
extern const NlsBuiltInSource NlsBuiltInSources[];

#endif // OPZZ_NLS_INT_H
