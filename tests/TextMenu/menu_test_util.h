// Helpers of the menu engine tests: running engine code in a child with its own standard
// streams, and the compiled catalogues of the build tree.
#ifndef OPZZ_TESTS_TEXTMENU_UTIL_H
#define OPZZ_TESTS_TEXTMENU_UTIL_H

#include <functional>
#include <string>

namespace opzz::test {

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs body in a forked child whose standard input is the text given and whose standard
// output and error are captured; the child exits with body's result (or is killed after
// timeoutSeconds).
ChildResult RunInChild(const std::string &input, const std::function<int()> &body,
                       int timeoutSeconds = 30);

// Makes the build tree the tool directory and opens its core catalogue of that language
// as pDrvCoreDB; my_name becomes "menutest".
void UseCatalogue(const char *language = "en_US");
// Text group_number of the open core catalogue (the key text when it is missing).
std::string CatalogueText(int group, int number);
// printf of a catalogue text with the arguments, as a std::string.
std::string FormatText(int group, int number, ...);

}  // namespace opzz::test

#endif
