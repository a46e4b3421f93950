// Untyped record database files: every call reads the file; every change rewrites it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "utils/utils.h"

namespace {

struct FileCloser {
  void operator()(FILE *pFile) const { fclose(pFile); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// One record buffer per call, in the file layout of a record.
struct RecordBuffer {
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[DBM_RECBUF]()};
  unsigned char *get() { return bytes.get(); }
};

bool keyMatches(unsigned char *pRec, const char *pKey) {
  size_t klen = std::strlen(pKey) + 1;
  return RecK(pRec) == klen && std::memcmp(RecKey(pRec), pKey, klen) == 0;
}

// Reads records until one matches pKey exactly; the buffer then holds it.
bool findRecord(const char *pDb, const char *pKey, RecordBuffer &rec) {
  File in(OpenDataBase(pDb, "odb", "rb", 0));
  if (!in) return false;
  while (GetData(in.get(), rec.get()))
    if (keyMatches(rec.get(), pKey)) return true;
  return false;
}

// Copies the database to a fresh staging file without the records matching pKey and commits
// the copy. Gives the copy's result; -1 when the database or the staging file cannot be opened.
int rewriteWithout(const char *pDb, const char *pKey, int prefixLen) {
  File in(OpenDataBase(pDb, "odb", "rb", 0));
  if (!in) return -1;
  FILE *pOut = OpenNewDataBase(pDb);
  if (!pOut) return -1;
  int ok = PurgeRecord(pDb, in.get(), pOut, pKey, prefixLen);
  in.reset();
  if (!DbmFinishStaging(pOut, DbmFilePath(pDb, "odb"), pDb, ok != 0)) return 0;
  return ok;
}

char *poolCopy(const std::string &text) {
  auto *pOut = static_cast<char *>(GetMem(text.size() + 1));
  if (pOut) std::memcpy(pOut, text.data(), text.size());
  return pOut;
}

}  // namespace

unsigned char DbmPutRecord(const char *pDb, const char *pKey, const void *pData, int len) {
  if (!pDb || !pKey || !pData || len <= 0) return 0;
  size_t K = std::strlen(pKey) + 1;
  // The 16-bit length fields cannot describe a larger body, and readers would not take it.
  if (K + size_t(len) + 2 > size_t(DBM_MAX_BODY)) return 0;

  DbmEnsureWorkDb();
  File in(OpenDataBase(pDb, "odb", "rb", 0));
  // A database that is there but cannot be read is not replaced by a file holding only the
  // new record.
  if (!in) {
    std::string path = DbmFilePath(pDb, "odb");
    if (DbmEntryExists(path)) {
      fprintf(stderr, "ERROR: can't open file, %s\n", path.c_str());
      return 0;
    }
  }
  FILE *pOut = OpenNewDataBase(pDb);
  if (!pOut) return 0;

  int ok = 1;
  if (in) ok = PurgeRecord(pDb, in.get(), pOut, pKey, 0);
  in.reset();
  if (ok) {
    RecordBuffer rec;
    uint16_t L = uint16_t(size_t(len) + K + 2), k16 = uint16_t(K);
    std::memcpy(rec.get(), &L, 2);
    std::memcpy(rec.get() + 2, &k16, 2);
    std::memcpy(rec.get() + 4, pKey, K);
    std::memcpy(rec.get() + 4 + K, pData, size_t(len));
    ok = PutData(pOut, rec.get());
    if (!ok) fprintf(stderr, "ERROR: Can't write to %s", pDb);
  }
  return DbmFinishStaging(pOut, DbmFilePath(pDb, "odb"), pDb, ok != 0) ? 1 : 0;
}

int DbmGetRecord(const char *pDb, const char *pKey, void *pDest) {
  if (!pDb || !pKey || !pDest) return 0;
  RecordBuffer rec;
  if (!findRecord(pDb, pKey, rec)) return 0;
  int n = RecDataLen(rec.get());
  if (n > 0) std::memcpy(pDest, RecData(rec.get()), size_t(n));
  return n;
}

int DbmGetRecordSize(const char *pDb, const char *pKey) {
  if (!pDb || !pKey) return 0;
  RecordBuffer rec;
  return findRecord(pDb, pKey, rec) ? RecDataLen(rec.get()) : 0;
}

int DbmGetNextRecord(const char *pDb, void *pDest) {
  // Records handed out so far, over all databases; never reset.
  static long recordCounter = 0;
  if (!pDb || !pDest) return 0;
  File in(OpenDataBase(pDb, "odb", "rb", 0));
  if (!in) return 0;
  RecordBuffer rec;
  for (long pos = 0;; ++pos) {
    if (!GetData(in.get(), rec.get())) return 0;
    if (pos == recordCounter) break;
  }
  int n = RecDataLen(rec.get());
  if (n > 0) std::memcpy(pDest, RecData(rec.get()), size_t(n));
  ++recordCounter;
  return n;
}

int DbmDeleteRecord(const char *pDb, const char *pKey) {
  if (!pDb || !pKey) return 0;
  int ok = rewriteWithout(pDb, pKey, 0);
  return ok > 0 ? 1 : 0;
}

int DbmDeleteRecords(const char *pDb, const char *pPrefix) {
  if (!pDb || !pPrefix || !*pPrefix) return 0;
  return rewriteWithout(pDb, pPrefix, int(std::strlen(pPrefix))) < 0 ? 0 : 1;
}

int DbmCopyRecord(const char *pDb, const char *pSrcKey, const char *pDstKey) {
  if (!pDb || !pSrcKey || !pDstKey) return 0;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[DBM_RECBUF]);
  int n = DbmGetRecord(pDb, pSrcKey, buf.get());
  return n > 0 ? DbmPutRecord(pDb, pDstKey, buf.get(), n) : 0;
}

char *DbmGetRecordList(const char *pDb, const char *pPrefix, const char *pSuffix) {
  if (!pDb) return nullptr;
  File in(OpenDataBase(pDb, "odb", "rb", 0));
  if (!in) return nullptr;
  RecordBuffer rec;
  std::string list;
  bool any = false;
  while (GetData(in.get(), rec.get())) {
    if (pPrefix) list += pPrefix;
    list += reinterpret_cast<const char *>(RecKey(rec.get()));
    any = true;
  }
  if (!any) return nullptr;
  if (pSuffix) list += pSuffix;
  return poolCopy(list);
}

DbLink *DbmGetDbLinkList(const char *pDb, const char *pPattern) {
  if (!pDb || !pPattern) return nullptr;
  File in(OpenDataBase(pDb, "odb", "rb", 0));
  if (!in) return nullptr;
  RecordBuffer rec;
  DbLink *pFirst = nullptr, **ppNext = &pFirst;
  while (GetData(in.get(), rec.get())) {
    auto *pKey = reinterpret_cast<const char *>(RecKey(rec.get()));
    if (!std::strstr(pKey, pPattern)) continue;
    unsigned L = RecL(rec.get()), K = RecK(rec.get());
    auto *pLink = static_cast<DbLink *>(GetMem(sizeof(DbLink)));
    auto *pBuf = static_cast<char *>(GetMem(L));
    if (!pLink || !pBuf) {
      PutMem(pLink);
      PutMem(pBuf);
      continue;
    }
    std::memcpy(pBuf, RecKey(rec.get()), L - 2);
    pLink->key = pBuf;
    pLink->data = pBuf + K;
    pLink->len = int(L) - int(K) - 2;
    *ppNext = pLink;
    ppNext = &pLink->next;
  }
  return pFirst;
}

void DbmFreeDbLinkList(DbLink *pFirst) {
  while (pFirst) {
    DbLink *pNext = pFirst->next;
    PutMem(pFirst->key);
    PutMem(pFirst);
    pFirst = pNext;
  }
}

char *DbmGetDbList(int listForm) {
  char *pList = DbmDirList("db");
  if (!pList) return nullptr;
  const char *pSaved = GetTokenBufInput();
  std::string names = listForm ? " " : "";
  bool first = true;
  for (char *pTok = GetToken(pList, " "); pTok; pTok = GetToken(nullptr, " ")) {
    char *pDot = std::strchr(pTok, '.');
    // Only NAME.odb: staging files and names with another dot are not databases.
    if (!pDot || pDot == pTok || std::strcmp(pDot, ".odb") != 0) continue;
    if (!first) names += listForm ? " " : ",";
    names.append(pTok, size_t(pDot - pTok));
    first = false;
  }
  SetTokenBuf(pSaved);
  // The result is never longer than the listing, whose buffer it reuses.
  std::memcpy(pList, names.c_str(), names.size() + 1);
  return pList;
}

void DumpDbm(const char *pStem) {
  if (!pStem) return;
  std::string path = std::string(pStem) + ".db";
  File in(DbmOpenRead(path, 1));
  if (!in) return;
  DbmDumpStream(in.get(), stdout);
}

void DbmCreate(void) {}
void DbmDelete(void) {}
