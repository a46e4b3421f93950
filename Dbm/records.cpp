// Untyped record database files: every call reads the file; every change rewrites it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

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

// Reads the records of one database file in order and, where reading stops before the end,
// says why on standard error (once): damage at an offset, or a file that is no record file.
class Reader {
 public:
  explicit Reader(const char *pDb) : path_(DbmFilePath(pDb, "odb")) {
    in_.reset(OpenDataBase(pDb, "odb", "rb", 0));
    if (!in_) return;
    // A typed table begins with its magic: the untyped layer must not take it for records.
    unsigned char head[5];
    if (fread(head, 1, 5, in_.get()) == 5 && std::memcmp(head, "TODBA", 5) == 0) {
      state_.status = DBM_FILE_FOREIGN;
      snprintf(state_.reason, sizeof state_.reason, "a typed table, not an untyped record file");
      DbmReportRead(path_, state_);
    }
    rewind(in_.get());
  }
  bool open() const { return in_ != nullptr; }
  bool refused() const { return state_.status == DBM_FILE_FOREIGN; }
  // The next record into rec; false at the end, at damage and on a read error.
  bool next(RecordBuffer &rec) {
    if (!in_ || ended_) return false;
    long at = ftell(in_.get());
    int got = DbmReadRecord(in_.get(), rec.get());
    if (got == DBM_READ_RECORD) {
      ++records_;
      return true;
    }
    ended_ = true;
    if (got == DBM_READ_DAMAGED) {
      fseek(in_.get(), 0, SEEK_END);
      state_.size = ftell(in_.get());
      state_.offset = at;
      state_.records = records_;
      state_.status = at == 0 ? DBM_FILE_FOREIGN : DBM_FILE_DAMAGED;
      snprintf(state_.reason, sizeof state_.reason, "not a record database");
      DbmReportRead(path_, state_);
    } else if (got == DBM_READ_ERROR) {
      readError_ = true;
      fprintf(stderr, "ERROR: can't read %s: %s\n", path_.c_str(), std::strerror(errno));
    }
    return false;
  }
  // After the last next(): whether every byte was read as records.
  bool whole() const { return ended_ && !readError_ && state_.status == DBM_FILE_WHOLE; }
  const DbmFileState &state() const { return state_; }
  const std::string &path() const { return path_; }
  FILE *file() { return in_.get(); }

 private:
  std::string path_;
  File in_;
  DbmFileState state_{};
  long records_ = 0;
  bool ended_ = false, readError_ = false;
};

// The records of database files read whole, by file: the first record of each key, as the
// reader gives it (L, then the unchained body). Valid while the file keeps its identity and
// its change time; a file with anything but records in it is never kept here, so reading it
// reports what it reported before.
struct CachedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  std::unordered_map<std::string, std::vector<unsigned char>> records;
};

std::map<std::string, CachedFile> &cachedFiles() {
  static auto *files = new std::map<std::string, CachedFile>;  // used up to the very end
  return *files;
}

bool sameFile(const CachedFile &c, const struct stat &st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Reads the file at path whole and keeps its records, when it holds records only and did
// not change while it was read.
void cacheFile(const std::string &path) {
  cachedFiles().erase(path);
  struct stat before, after;
  if (stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return;
  long size = 0;
  int err = 0;
  unsigned char *pBytes = DbmReadWhole(path, &size, &err);
  if (!pBytes) return;
  DbmFileState state{};
  state.status = DBM_FILE_FOREIGN;  // a typed table is no file of records for this layer
  if (size < 5 || std::memcmp(pBytes, "TODBA", 5) != 0) DbmScanUntyped(pBytes, size, &state);
  CachedFile c;
  if (state.status == DBM_FILE_WHOLE && state.offset == size && stat(path.c_str(), &after) == 0 &&
      (c.dev = before.st_dev, c.ino = before.st_ino, c.size = before.st_size, c.mtime = before.st_mtim,
       c.ctime = before.st_ctim, sameFile(c, after))) {
    for (long pos = 0; pos < size;) {
      uint16_t L;
      std::memcpy(&L, pBytes + pos, 2);
      std::vector<unsigned char> rec(pBytes + pos, pBytes + pos + 2 + L);
      DbmUnchain(rec.data() + 2, int(L));
      std::string key(reinterpret_cast<char *>(RecKey(rec.data())), RecK(rec.data()) - 1);
      c.records.emplace(std::move(key), std::move(rec));
      pos += 2 + L;
    }
    cachedFiles()[path] = std::move(c);
  }
  PutMem(pBytes);
}

// The record of pKey from a file read before and unchanged since: 1 with *ppRec set, 0
// when the file has no such record, -1 when the file must be read.
int cachedRecord(const std::string &path, const char *pKey, const std::vector<unsigned char> **ppRec,
                 bool *pPresent) {
  struct stat st;
  *pPresent = stat(path.c_str(), &st) == 0;
  auto cached = cachedFiles().find(path);
  if (!*pPresent || cached == cachedFiles().end() || !sameFile(cached->second, st)) return -1;
  auto it = cached->second.records.find(pKey);
  if (it == cached->second.records.end()) return 0;
  *ppRec = &it->second;
  return 1;
}

// Reads records until one matches pKey exactly; the buffer then holds it. A file read
// before and unchanged since is not read again.
bool findRecord(const char *pDb, const char *pKey, RecordBuffer &rec) {
  const std::string path = DbmFilePath(pDb, "odb");
  const std::vector<unsigned char> *pCached = nullptr;
  bool present = false;
  switch (cachedRecord(path, pKey, &pCached, &present)) {
    case 1: std::memcpy(rec.get(), pCached->data(), pCached->size()); return true;
    case 0: return false;
    default: break;
  }
  bool found = false, opened = false;
  {
    Reader in(pDb);
    opened = in.open() && !in.refused();
    if (in.refused()) return false;
    while (!found && in.next(rec)) found = keyMatches(rec.get(), pKey);
  }
  if (opened && present) cacheFile(path);
  return found;
}

// Why a change must leave the file as it is, for the write refusal.
std::string refusalReason(const Reader &in) {
  const DbmFileState &st = in.state();
  if (st.status == DBM_FILE_DAMAGED)
    return "damaged at offset " + std::to_string(st.offset) + ", left as it is";
  if (st.status == DBM_FILE_FOREIGN) return std::string(st.reason) + ", left as it is";
  return "cannot read it whole, left as it is";
}

// Under the writer lock: copies the database to a fresh staging file without the records
// matching pKey (exactly with prefixLen 0, else on prefixLen bytes), then adds pAdd (a record
// in its file layout) when given, and commits the copy. 1 when committed; 0 when nothing
// was changed (reported); -1 when the database is absent and nothing is to be added.
int rewrite(const char *pDb, const char *pKey, int prefixLen, RecordBuffer *pAdd) {
  std::string path = DbmFilePath(pDb, "odb");
  if (!pAdd && !DbmEntryExists(path)) return -1;
  DbmWriteLock lock;
  if (!lock.acquire(path, pAdd != nullptr)) return 0;
  Reader in(pDb);
  if (!in.open()) {
    if (DbmEntryExists(path)) {
      // There but unreadable: a copy holding only the new record would replace it.
      int err = 0;
      FILE *pProbe = DbmOpenRead(path, 1, &err);
      if (pProbe) fclose(pProbe);
      DbmReportWrite(path, "cannot read it, left as it is");
      return 0;
    }
    if (!pAdd) return -1;
  }
  if (in.refused()) {
    DbmReportWrite(path, refusalReason(in));
    return 0;
  }
  FILE *pOut = OpenNewDataBase(pDb);
  if (!pOut) return 0;
  bool ok = true;
  if (in.open()) {
    RecordBuffer rec;
    while (ok && in.next(rec)) {
      if (prefixLen == 0 ? keyMatches(rec.get(), pKey)
                         : RecK(rec.get()) > unsigned(prefixLen) &&
                               std::memcmp(RecKey(rec.get()), pKey, size_t(prefixLen)) == 0)
        continue;
      if (!PutData(pOut, rec.get())) {
        DbmReportWrite(path, std::strerror(errno));
        ok = false;
      }
    }
    if (ok && !in.whole()) {
      DbmReportWrite(path, refusalReason(in));
      ok = false;
    }
  }
  if (ok && pAdd && !PutData(pOut, pAdd->get())) {
    DbmReportWrite(path, std::strerror(errno));
    ok = false;
  }
  return DbmFinishStaging(pOut, path, ok) ? 1 : 0;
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
  RecordBuffer rec;
  uint16_t L = uint16_t(size_t(len) + K + 2), k16 = uint16_t(K);
  std::memcpy(rec.get(), &L, 2);
  std::memcpy(rec.get() + 2, &k16, 2);
  std::memcpy(rec.get() + 4, pKey, K);
  std::memcpy(rec.get() + 4 + K, pData, size_t(len));
  return rewrite(pDb, pKey, 0, &rec) == 1 ? 1 : 0;
}

int DbmGetRecord(const char *pDb, const char *pKey, void *pDest) {
  if (!pDb || !pKey || !pDest) return 0;
  {
    const std::vector<unsigned char> *pCached = nullptr;
    bool present = false;
    switch (cachedRecord(DbmFilePath(pDb, "odb"), pKey, &pCached, &present)) {
      case 1: {
        unsigned char *pRec = const_cast<unsigned char *>(pCached->data());
        int n = RecDataLen(pRec);
        if (n > 0) std::memcpy(pDest, RecData(pRec), size_t(n));
        return n;
      }
      case 0: return 0;
      default: break;
    }
  }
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
  Reader in(pDb);
  if (!in.open() || in.refused()) return 0;
  RecordBuffer rec;
  for (long pos = 0;; ++pos) {
    if (!in.next(rec)) return 0;
    if (pos == recordCounter) break;
  }
  int n = RecDataLen(rec.get());
  if (n > 0) std::memcpy(pDest, RecData(rec.get()), size_t(n));
  ++recordCounter;
  return n;
}

int DbmDeleteRecord(const char *pDb, const char *pKey) {
  if (!pDb || !pKey) return 0;
  return rewrite(pDb, pKey, 0, nullptr) == 1 ? 1 : 0;
}

int DbmDeleteRecords(const char *pDb, const char *pPrefix) {
  if (!pDb || !pPrefix || !*pPrefix) return 0;
  // 1 also when no record matched; 0 when the database is absent or could not be changed.
  return rewrite(pDb, pPrefix, int(std::strlen(pPrefix)), nullptr) == 1 ? 1 : 0;
}

int DbmCopyRecord(const char *pDb, const char *pSrcKey, const char *pDstKey) {
  if (!pDb || !pSrcKey || !pDstKey) return 0;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[DBM_RECBUF]);
  int n = DbmGetRecord(pDb, pSrcKey, buf.get());
  return n > 0 ? DbmPutRecord(pDb, pDstKey, buf.get(), n) : 0;
}

char *DbmGetRecordList(const char *pDb, const char *pPrefix, const char *pSuffix) {
  if (!pDb) return nullptr;
  Reader in(pDb);
  if (!in.open() || in.refused()) return nullptr;
  RecordBuffer rec;
  std::string list;
  bool any = false;
  while (in.next(rec)) {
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
  Reader in(pDb);
  if (!in.open() || in.refused()) return nullptr;
  RecordBuffer rec;
  DbLink *pFirst = nullptr, **ppNext = &pFirst;
  while (in.next(rec)) {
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
  if (DbmDumpStream(in.get(), stdout) == DBM_READ_DAMAGED)
    fprintf(stderr, "ERROR: %s is damaged: the records after the last one shown cannot be read\n",
            path.c_str());
}

void DbmCreate(void) {}
void DbmDelete(void) {}
