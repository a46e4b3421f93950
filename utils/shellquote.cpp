// Shell quoting: any text as one single-quoted word of the shell.
#include <string>

#include "MemMgr/MemMgr.h"
#include "utils/utils.h"

char *ShellQuote(const char *pText) {
  std::string quoted = "'";
  for (const char *p = pText ? pText : ""; *p; ++p) {
    if (*p == '\'')
      quoted += "'\\''";  // close the quote, an escaped quote, open again
    else
      quoted += *p;
  }
  quoted += '\'';
  return SaveStr_(quoted.c_str());
}
