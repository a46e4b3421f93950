// Choice of the catalogue language from LANG and the language table.
#include "NlsUtils/NlsUtils.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "utils/utils.h"
#include "NlsUtils/nls_int.h"

DbTHandle *pDrvCoreDB = nullptr;  // core catalogue; the application's, or English from here
char *pNLSLang = nullptr;         // language of the run, set by the first GetDesiredNLSLang

namespace {

char *languageTable = nullptr;  // normalised table, loaded by the first language choice
bool tableLoaded = false;

constexpr const char *kEnglish = "en_US";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The language named on the "Default <language>" line, or empty.
std::string defaultLanguage(const char *table) {
  const char *p = std::strstr(table, "Default");
  if (p == nullptr)
    return {};
  p += std::strlen("Default");
  if (*p == '\n')
    return {};
  p = std::strchr(p, ' ');
  if (p == nullptr)
    return {};
  while (*p == ' ' || *p == '\t')
    p++;
  if (*p == '\n' || *p == '\r' || *p == '\0')
    return {};
  const char *end = p;
  while (*end != '\0' && !isBlank(*end))
    end++;
  return std::string(p, end);
}

// The language of the line that owns the first match of search, "en_US" when
// the match comes before every "=", empty when there is no match.
std::string languageOf(const char *table, const char *search) {
  const char *hit = std::strstr(table, search);
  if (hit == nullptr)
    return {};
  const char *eq = hit;
  while (eq > table && *eq != '=')
    eq--;
  if (*eq != '=')
    return kEnglish;
  const char *line = eq;
  while (line > table && line[-1] != '\n')
    line--;
  while (*line == ' ' || *line == '=')
    line++;
  // The token stays within its line, also in a table that is not normalised.
  const char *end = line;
  while (*end != '\0' && *end != ' ' && *end != '=' && *end != '\n')
    end++;
  if (end == line)
    return kEnglish;
  return std::string(line, end);
}

void loadTable() {
  if (tableLoaded)
    return;
  tableLoaded = true;
  languageTable = ParseTransFile("trans.conf");
  if (languageTable != nullptr)
    return;
  // Without trans.conf the English core catalogue carries the table.
  if (pDrvCoreDB == nullptr)
    pDrvCoreDB = DbTOpen("en_US/CoreString", 0);
  if (pDrvCoreDB == nullptr)
    return;
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, 999, 1);
  if (std::strcmp(text, "Error") == 0)
    return;
  languageTable = text;
}

} // namespace

std::string NlsLanguageForLang(const char *table, const char *lang) {
  std::string search = " ";
  search += lang != nullptr ? lang : "___LANG_NOT_SET___";
  search += ' ';
  // fr_FR.UTF-8 is searched as " fr_FR", which also matches longer aliases.
  if (size_t dot = search.find('.'); dot != std::string::npos)
    search.resize(dot);
  std::string chosen;
  if (table != nullptr) {
    chosen = languageOf(table, search.c_str());
    if (chosen.empty())
      chosen = defaultLanguage(table);
  }
  return chosen.empty() ? kEnglish : chosen;
}

std::string NlsNormaliseTable(std::string_view text) {
  std::string out;
  bool afterDefault = false;
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    char c = text[i];
    if (isBlank(c)) {
      i++;
    } else if (c == '#') {
      // A comment runs to the next carriage return or newline.
      while (i < text.size() && text[i] != '\0' && text[i] != '\r' && text[i] != '\n')
        i++;
    } else if (c == '=') {
      out += "= ";
      i++;
    } else {
      size_t end = i;
      while (end < text.size() && text[end] != '\0' && !isBlank(text[end]))
        end++;
      std::string_view word = text.substr(i, end - i);
      out.append(word);
      bool newline = end < text.size() && text[end] == '\n';
      // Only a newline right after a word ends a line; the word after
      // "Default" always does.
      out += (newline || afterDefault) ? " \n" : " ";
      afterDefault = word == "Default";
      i = end < text.size() && text[end] != '\0' ? end + 1 : end;
    }
  }
  return out;
}

char *GetDesiredNLSLang(void) {
  if (pNLSLang != nullptr)
    return pNLSLang;
  loadTable();
  pNLSLang = SaveStr_(NlsLanguageForLang(languageTable, std::getenv("LANG")).c_str());
  return pNLSLang;
}

char *ParseTransFile(const char *pName) {
  if (pName == nullptr)
    return nullptr;
  char *content = GetSavedFileContent(pToolPath != nullptr ? pToolPath : ".", pName);
  if (content == nullptr)
    return nullptr;
  std::string table = NlsNormaliseTable(content);
  PutMem(content);
  return SaveStr_(table.c_str());
}
