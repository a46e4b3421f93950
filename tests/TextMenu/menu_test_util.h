// Helpers of the menu engine tests: the compiled catalogues of the build tree.
// (Engine code runs in a child of its own through RunInChild of the shared test support.)
#ifndef OPZZ_TESTS_TEXTMENU_UTIL_H
#define OPZZ_TESTS_TEXTMENU_UTIL_H

#include <string>

#include "support/support.h"

namespace opzz::test {

// Makes the build tree the tool directory and opens its core catalogue of that language
// as pDrvCoreDB; my_name becomes "menutest". The expected texts below follow that language.
void UseCatalogue(const char *language = "en_US");
// The text group_number the core catalogue of the language in use must hold, from a table
// written out in the tests (a key missing from it fails the test).
std::string CatalogueText(int group, int number);
// printf of that expected text with the arguments, as a std::string.
std::string FormatText(int group, int number, ...);

}  // namespace opzz::test

#endif
