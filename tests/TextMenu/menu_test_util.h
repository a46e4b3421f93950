// Helpers of the menu engine tests: the compiled catalogues of the build tree.
// (Engine code runs in a child of its own through RunInChild of the shared test support.)
#ifndef OPZZ_TESTS_TEXTMENU_UTIL_H
#define OPZZ_TESTS_TEXTMENU_UTIL_H

#include <string>

#include "support/support.h"

namespace opzz::test {

// Makes the build tree the tool directory and opens its core catalogue of that language
// as pDrvCoreDB; my_name becomes "menutest".
void UseCatalogue(const char *language = "en_US");
// Text group_number of the open core catalogue (the key text when it is missing).
std::string CatalogueText(int group, int number);
// printf of a catalogue text with the arguments, as a std::string.
std::string FormatText(int group, int number, ...);

}  // namespace opzz::test

#endif
