// Helpers of the menu engine tests.
#include "menu_test_util.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "support/support.h"
#include "utils/utils.h"

namespace opzz::test {

namespace {

// Has to name the language of the catalogue that is open, as CatalogueText picks the expected
// texts by it. Only UseCatalogue changes it.
std::string currentLanguage = "en_US";

}  // namespace

void UseCatalogue(const char *language) {
  pToolPath = SaveStr_(OPZZ_BINARY_DIR);
  my_name = SaveStr_("menutest");
  std::string path = std::string(OPZZ_BINARY_DIR) + "/db/" + language + "/CoreString.odb";
  pDrvCoreDB = DbTOpen(path.c_str(), 0);
  currentLanguage = language;
}

// Never asks the open catalogue, only the table below. A test that expects a further text needs an
// entry for its exact language, group and number.
std::string CatalogueText(int group, int number) {
  // The texts the shipped catalogues must hold, written out here: a test that expects them
  // fails when the catalogue, its compiler or the fetch gets one wrong.
  static const std::map<std::tuple<std::string, int, int>, std::string> texts = {
      {{"en_US", 25, 1000}, "Press <Return> to continue"},
      {{"en_US", 25, 1001}, "\nPress <Return> to continue "},
      {{"en_US", 25, 1002}, "\n'%c' is not a valid name character. \nOnly alphanumeric character, '-', and '_' are valid: \n"},
      {{"en_US", 25, 1003}, "This number must be between %i to %i."},
      {{"en_US", 25, 1004}, "This number must be between %x to %x."},
      {{"en_US", 25, 1006}, "Invalid character '%c'\nThis text may contain \"0123456789.\""},
      {{"en_US", 25, 1007}, "Invalid character '%c'\nThis text may contain \"abc..zABC..Z012..9%s\""},
      {{"en_US", 25, 1008}, "Invalid character '%c'\nThis text may contain \"abc..zABC..Z%s\""},
      {{"en_US", 25, 1009}, "Invalid entry \"%s\""},
      {{"en_US", 25, 1010}, "Invalid character %c\n%c was expected after \"%s\""},
      {{"en_US", 25, 1011}, "\nAll names must be set before applying setup.\nPress <Return> to continue"},
      {{"en_US", 25, 1016}, "reading from standard input"},
      {{"en_US", 25, 1017}, "\nDo you want to return to %s menu"},
      {{"en_US", 25, 1018}, "\nDo you want to exit %s"},
      {{"en_US", 25, 1020}, "Only one '.' may be entered."},
      {{"en_US", 25, 1024}, "This number must be between %Lg to %Lg."},
      {{"en_US", 25, 201}, "s) Save"},
      {{"en_US", 25, 202}, "c) Cancel"},
      {{"en_US", 25, 203}, "Selection: %s"},
      {{"en_US", 25, 205}, "Options: "},
      {{"en_US", 25, 207}, "It has %i columns and %i rows; "},
      {{"en_US", 25, 208}, "at least %i columns and %i rows are needed.\nPress <Return> to continue "},
      {{"en_US", 25, 230}, " or s for store settings in a file"},
      {{"en_US", 25, 231}, " or h for help"},
      {{"en_US", 25, 232}, " or <Return> to exit"},
      {{"en_US", 25, 270}, " ["},
      {{"en_US", 25, 271}, "1"},
      {{"en_US", 25, 510}, "\nEnter your choice%s%s%s: "},
      {{"en_US", 30, 42}, "This text length must be from %i to %i characters long."},
      {{"en_US", 30, 44}, "This text length must be exactly %i characters long."},
      {{"en_US", 25, 1045}, "Nothing can be chosen with \"%s\"."},
      {{"en_US", 25, 1046}, "Please answer %s or %s.\n"},
      {{"en_US", 25, 1048}, "The changes made here are not applied yet. Apply them"},
      {{"en_US", 25, 1049}, "The changes made are dropped.\n"},
      {{"en_US", 25, 1050}, "Settings stored in %s."},
      {{"en_US", 25, 1051}, "A file name is at most %d bytes long, each of its parts at most %d."},
      {{"fr_FR", 25, 1003}, "Ce nombre doit être compris entre %i et %i."},
  };
  // There is no fallback to English: with "fr_FR" set, a text listed only for "en_US" counts as
  // missing.
  auto found = texts.find({currentLanguage, group, number});
  if (found == texts.end()) {
    // ADD_FAILURE marks the test as failed but lets it run on, so the caller still gets a string,
    // an empty one.
    ADD_FAILURE() << "no expected text " << group << "_" << number << " for " << currentLanguage;
    return "";
  }
  return found->second;
}

// The arguments must match the conversions of the text in number and type, as the compiler cannot
// check them against a looked-up format. With 25, 1003, 1 and 100 the result is "This number must
// be between 1 to 100."
std::string FormatText(int group, int number, ...) {
  std::string format = CatalogueText(group, number);
  // A longer result would be cut at 8191 characters, far more than the texts of the table need
  // with the short arguments the tests pass.
  char buf[8192];
  va_list ap;
  va_start(ap, number);
  std::vsnprintf(buf, sizeof buf, format.c_str(), ap);
  va_end(ap);
  return buf;
}

}  // namespace opzz::test
