// Helpers of the menu engine tests.
#include "menu_test_util.h"

#include <cstdarg>
#include <cstdio>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "support/support.h"
#include "utils/utils.h"

namespace opzz::test {

void UseCatalogue(const char *language) {
  pToolPath = SaveStr_(OPZZ_BINARY_DIR);
  my_name = SaveStr_("menutest");
  std::string path = std::string(OPZZ_BINARY_DIR) + "/db/" + language + "/CoreString.odb";
  pDrvCoreDB = DbTOpen(path.c_str(), 0);
}

std::string CatalogueText(int group, int number) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, number);
  std::string s = text ? text : "";
  PutMem(text);
  return s;
}

std::string FormatText(int group, int number, ...) {
  std::string format = CatalogueText(group, number);
  char buf[8192];
  va_list ap;
  va_start(ap, number);
  std::vsnprintf(buf, sizeof buf, format.c_str(), ap);
  va_end(ap);
  return buf;
}

}  // namespace opzz::test
