// File-system access of the record database: presence, opening, whole-file reads, directories.
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"

int DbmEntryExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? 1 : 0;
}

FILE *DbmOpenRead(const std::string &path, int report) {
  FILE *pFile = fopen(path.c_str(), "rb");
  if (!pFile && report) fprintf(stderr, "ERROR: can't open file, %s\n", path.c_str());
  return pFile;
}

unsigned char *DbmReadWhole(const std::string &path, long *pSize) {
  *pSize = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return nullptr;
  *pSize = long(st.st_size);
  auto *pBuf = static_cast<unsigned char *>(GetMem(size_t(st.st_size) + 1));
  if (!pBuf) return nullptr;
  FILE *pFile = fopen(path.c_str(), "rb");
  if (!pFile) {
    PutMem(pBuf);
    return nullptr;
  }
  size_t got = fread(pBuf, 1, size_t(st.st_size), pFile);
  fclose(pFile);
  pBuf[got] = 0;
  return pBuf;
}

void DbmMakeDir(const std::string &dir, const char *pMode) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      part = dir.substr(0, i);
      mkdir(part.c_str(), 0777);
    }
  }
  if (pMode) chmod(dir.c_str(), mode_t(std::strtol(pMode, nullptr, 8)));
}

char *DbmDirList(const char *pDir) {
  DIR *pD = opendir(pDir);
  if (!pD) return nullptr;
  std::string list;
  while (struct dirent *pE = readdir(pD)) {
    list += ' ';
    list += pE->d_name;
  }
  closedir(pD);
  list += ' ';
  auto *pOut = static_cast<char *>(GetMem(list.size() + 1));
  if (pOut) std::memcpy(pOut, list.data(), list.size());
  return pOut;
}
