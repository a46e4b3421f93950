// File-system access of the record database, through the text-file and file-system verbs.
#include <cstdio>
#include <string>

#include "Dbm/dbm_int.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"

int DbmEntryExists(const std::string &path) { return FindFile(nullptr, path.c_str()); }

FILE *DbmOpenRead(const std::string &path, int report) {
  return OpenFile(nullptr, path.c_str(), "rb", report);
}

unsigned char *DbmReadWhole(const std::string &path, long *pSize) {
  auto *pBuf = reinterpret_cast<unsigned char *>(GetSavedFileContent(path.c_str(), nullptr));
  *pSize = SavedFileSize;
  return pBuf;
}

void DbmMakeDir(const std::string &dir, const char *pMode) {
  CreateFile(dir.c_str(), nullptr, pMode, nullptr, nullptr);
}

char *DbmDirList(const char *pDir) { return GetDirFileList(pDir); }
