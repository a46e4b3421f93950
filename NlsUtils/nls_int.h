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

#endif // OPZZ_NLS_INT_H
