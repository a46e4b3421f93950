// Catalogue databases: opening, fetching texts by key, formatting with them.
#include "NlsUtils/NlsUtils.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"

namespace {

constexpr int kRecordSize = 2048;

// Receives a record's data during a fetch; one spare byte keeps a record
// that fills it terminated.
char recordBuffer[kRecordSize + 1];

// The shared failure text. It is not pool memory, so a caller releasing it
// with PutMem leaves it intact.
char failureText[] = "Error";

// Value buffer of NlsCalcStrVal.
char valueBuffer[17];

// Looks key up; gives a fresh pool string with the record's text, or null
// when the record is missing. Records longer than the record buffer come
// back whole in the pool buffer the lookup allocated.
char *lookUp(DbTHandle *pDb, const char *key) {
  if (pDb == nullptr)
    return nullptr;
  char *buf = recordBuffer;
  int len = DbmTGetRecordV(pDb, key, &buf, kRecordSize);
  if (len <= 0)
    return nullptr;
  if (buf != recordBuffer)
    return buf;  // zero-filled one byte past len, so terminated
  recordBuffer[len] = '\0';
  return SaveStr_(recordBuffer);
}

} // namespace

DbTHandle *NlsOpenDB(const char *pName, int flags) {
  if (pName == nullptr)
    return nullptr;
  const char *lang = GetDesiredNLSLang();
  const char *tool = pToolPath != nullptr ? pToolPath : ".";
  // A relative tool directory is given as "./dir" so that the table takes it
  // as a path, not as a database name under the tool directory.
  const char *lead = (tool[0] == '/' || tool[0] == '.') ? "" : "./";
  char *path = SaveStr("%s%s/db/%s/%s.odb", lead, tool, lang, pName);
  DbTHandle *h = DbTOpen(path, flags);
  PutMem(path);
  if (h != nullptr && h->type == DBT_NEW && std::strncmp(lang, "en_US", 5) == 0) {
    DbTClose(h);
    return nullptr;
  }
  return h;
}

char *NlsFetchString(DbTHandle *pDb, char *pOut, int mode, ...) {
  va_list ap;
  va_start(ap, mode);
  char *keyText = nullptr;  // the key to give back for a missing record
  const char *key = nullptr;
  bool byNumber = mode == NLS_FETCH_NUM || mode == NLS_FETCH_LONG;
  if (byNumber) {
    int group = va_arg(ap, int);
    int number = va_arg(ap, int);
    va_end(ap);
    if (pDb == nullptr && (group == 0 || number == 0))
      return failureText;
    keyText = SaveStr("%d_%d", group, number);
    key = keyText;
  } else if (mode == NLS_FETCH_KEY || mode == NLS_FETCH_KEY_2) {
    key = va_arg(ap, const char *);
    va_end(ap);
    if (pDb == nullptr || key == nullptr)
      return failureText;
    keyText = const_cast<char *>(key);
  } else {
    va_end(ap);
    return failureText;  // unknown mode: nothing is read past it
  }

  // The long fetch always hands out its own buffer.
  if (mode == NLS_FETCH_LONG)
    pOut = nullptr;
  char *text = lookUp(pDb, key);
  if (text == nullptr) {
    if (pOut != nullptr)
      std::strcpy(pOut, keyText);
    return keyText;
  }
  if (byNumber)
    PutMem(keyText);
  if (pOut == nullptr)
    return text;
  std::strcpy(pOut, text);
  PutMem(text);
  return pOut;
}

void Nlsfprintf(FILE *fp, DbTHandle *pDb, int group, int number, ...) {
  if (fp == nullptr)
    return;
  char *key = SaveStr("%d_%d", group, number);
  char *text = NlsFetchString(pDb, nullptr, NLS_FETCH_KEY, key);
  if (text == key || std::strcmp(text, key) == 0 || text == failureText) {
    std::fputs("Error", fp);
  } else {
    const std::string shown = NlsLocalString(text);
    va_list ap;
    va_start(ap, number);
    std::vfprintf(fp, shown.c_str(), ap);
    va_end(ap);
  }
  if (text != key)
    PutMem(text);
  PutMem(key);
}

void Nlssprintf(char *pBuf, DbTHandle *pDb, int group, int number, ...) {
  if (pBuf == nullptr)
    return;
  char *key = SaveStr("%d_%d", group, number);
  char *text = NlsFetchString(pDb, nullptr, NLS_FETCH_NUM, group, number);
  if (std::strcmp(text, key) == 0 || text == failureText) {
    std::strcpy(pBuf, "Error");
  } else {
    const std::string shown = NlsLocalString(text);
    va_list ap;
    va_start(ap, number);
    std::vsprintf(pBuf, shown.c_str(), ap);
    va_end(ap);
  }
  PutMem(text);
  PutMem(key);
}

char *NlsGuiStrCvt(const char *pSrc, int group, char *pOut, int size) {
  if (pOut == nullptr || size <= 0)
    return pOut;
  std::memset(pOut, 0, static_cast<size_t>(size));
  if (pSrc == nullptr)
    return pOut;
  size_t room = static_cast<size_t>(size) - 1;
  std::string out;
  int next = 1;
  for (const char *p = pSrc; *p != '\0' && out.size() < room; p++) {
    if (p[0] == '%' && p[1] == 's') {
      char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, next++);
      out += text;
      PutMem(text);
      p++;
    } else {
      out += *p;
    }
  }
  std::memcpy(pOut, out.data(), out.size() < room ? out.size() : room);
  return pOut;
}

char *NlsCalcStrVal(const char *pText) {
  std::uint32_t sum = 0, weighted = 0;
  if (pText != nullptr) {
    std::uint32_t i = 1;
    for (const char *p = pText; *p != '\0'; p++, i++) {
      auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
      sum += c;
      weighted += i * i * c;
    }
  }
  std::snprintf(valueBuffer, sizeof valueBuffer, "%08X%08X", static_cast<unsigned>(weighted),
                static_cast<unsigned>(sum));
  return valueBuffer;
}

namespace {

// Text 25_n of the core catalogue as a pool string, passed through a
// 128-byte buffer (cut to 127 characters).
char *menuText(int n) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, 25, n);
  char buf[128] = {};
  std::strncpy(buf, text, sizeof buf - 1);
  PutMem(text);
  return NlsLocalText(buf);
}

} // namespace

void NlsTtyMenuCvt(const char **ppField, int n) {
  if (ppField != nullptr)
    *ppField = menuText(n);
}
