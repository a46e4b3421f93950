// Record chaining, record I/O and the staging file shared by both database layers.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"

char *pToolPath = nullptr;

void DbmChain(unsigned char *pBytes, int n) {
  // Each byte takes in its plain successor; the last byte stays as it is.
  for (int i = 0; i + 1 < n; ++i) pBytes[i] ^= pBytes[i + 1];
}

void DbmUnchain(unsigned char *pBytes, int n) {
  // Backwards, so that the successor is already restored when a byte needs it.
  for (int i = n - 2; i >= 0; --i) pBytes[i] ^= pBytes[i + 1];
}

int PutData(FILE *pFile, unsigned char *pRec) {
  unsigned L = RecL(pRec);
  DbmChain(pRec + 2, int(L));
  return fwrite(pRec, 1, L + 2, pFile) == L + 2 ? 1 : 0;
}

int GetData(FILE *pFile, unsigned char *pRec) {
  uint16_t L;
  if (fread(&L, 1, 2, pFile) != 2 || L == 0) return 0;
  if (L > DBM_MAX_BODY) L = DBM_MAX_BODY;
  std::memcpy(pRec, &L, 2);
  if (fread(pRec + 2, 1, L, pFile) != L) return 0;
  DbmUnchain(pRec + 2, L);
  // A body too short for its own key field, or a key that overruns the body or lacks its
  // NUL, can only come from a damaged file; nothing after it can be trusted either.
  if (L < 2) return 0;
  unsigned K = RecK(pRec);
  if (K == 0 || K + 2 > L || pRec[4 + K - 1] != 0) return 0;
  return 1;
}

std::string DbmFilePath(const char *pDb, const char *pExt) {
  std::string path = pToolPath ? pToolPath : ".";
  path += "/db/";
  path += pDb;
  path += '.';
  path += pExt;
  return path;
}

FILE *OpenDataBase(const char *pDb, const char *pExt, const char *pMode, int report) {
  std::string path = DbmFilePath(pDb, pExt);
  if (!DbmEntryExists(path)) return nullptr;
  // The file is there: another process may be in the middle of replacing it, so keep trying.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (FILE *pFile = DbmOpenRead(path, report)) return pFile;
    sleep(1);
  }
  return nullptr;
}

FILE *DbmOpenStaging(const std::string &target) {
  std::string staging = target + "_new";
  size_t slash = staging.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : staging.substr(0, slash);
  if (!DbmEntryExists(dir)) DbmMakeDir(dir, nullptr);
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A staging file left behind is replaced by a fresh one, and a link planted under the
    // staging name is never followed: the file is always created here, by us.
    unlink(staging.c_str());  // when it cannot go, the exclusive create below fails
    int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);
      if (FILE *pFile = fdopen(fd, "wb")) return pFile;
      close(fd);
    }
    fprintf(stderr, "ERROR: can't open file, %s\n", staging.c_str());
    sleep(1);
  }
  return nullptr;
}

FILE *OpenNewDataBase(const char *pDb) { return DbmOpenStaging(DbmFilePath(pDb, "odb")); }

int DbmFinishStaging(FILE *pOut, const std::string &target, const char *pName, bool writesOk,
                     struct stat *pCommitted) {
  std::string staging = target + "_new";
  bool flushed = fflush(pOut) == 0 && !ferror(pOut);
  struct stat own {};
  bool haveOwn = fstat(fileno(pOut), &own) == 0;
  bool closed = fclose(pOut) == 0;
  if (writesOk && !(flushed && closed)) {
    fprintf(stderr, "ERROR: Can't write to %s", pName);
    return 0;
  }
  if (!writesOk) return 0;
  // Commit only the file we wrote: another writer may have replaced the staging file since.
  struct stat now {};
  if (!haveOwn || lstat(staging.c_str(), &now) != 0 || now.st_ino != own.st_ino ||
      now.st_dev != own.st_dev)
    return 0;
  if (rename(staging.c_str(), target.c_str()) != 0) return 0;
  if (pCommitted) *pCommitted = own;
  return 1;
}

int RenameDataBase(const char *pDb, const char *pFrom, const char *pTo) {
  std::string from = DbmFilePath(pDb, pFrom);
  if (!DbmEntryExists(from)) return 0;
  return rename(from.c_str(), DbmFilePath(pDb, pTo).c_str()) == 0 ? 1 : 0;
}

static bool recordMatches(unsigned char *pRec, const char *pKey, int prefixLen) {
  unsigned K = RecK(pRec);
  if (prefixLen == 0) {
    size_t klen = std::strlen(pKey) + 1;
    return K == klen && std::memcmp(RecKey(pRec), pKey, klen) == 0;
  }
  // A stored key shorter than the prefix never matches: its NUL differs.
  return K > unsigned(prefixLen) && std::memcmp(RecKey(pRec), pKey, size_t(prefixLen)) == 0;
}

int PurgeRecord(const char *pDb, FILE *pIn, FILE *pOut, const char *pKey, int prefixLen) {
  std::string buf(DBM_RECBUF, '\0');
  auto *pRec = reinterpret_cast<unsigned char *>(buf.data());
  while (GetData(pIn, pRec)) {
    if (recordMatches(pRec, pKey, prefixLen)) continue;
    if (!PutData(pOut, pRec)) {
      fprintf(stderr, "ERROR: Can't write to %s", pDb);
      return 0;
    }
  }
  // A read error is not the end of the database: committing now would drop its tail.
  return ferror(pIn) ? 0 : 1;
}

void DbmEnsureWorkDb() {
  if (!DbmEntryExists("db")) DbmMakeDir("./db", "777");
}

void DbmDumpRecord(FILE *pOut, unsigned L, unsigned K, const unsigned char *pBytes) {
  fprintf(pOut, "%i %i ==>{", int(L), int(K));
  for (unsigned i = 0; i + 2 < L; ++i)
    fputc(std::isprint(pBytes[i]) ? pBytes[i] : '.', pOut);
  fputs("}\n", pOut);
}

void DbmDumpStream(FILE *pIn, FILE *pOut) {
  std::string buf(DBM_RECBUF, '\0');
  auto *pRec = reinterpret_cast<unsigned char *>(buf.data());
  while (GetData(pIn, pRec)) DbmDumpRecord(pOut, RecL(pRec), RecK(pRec), RecKey(pRec));
}
