// Record chaining, record I/O and the staging file shared by both database layers.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"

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

namespace {

// A whole record body of an untyped file, unchained: room for its key length field, a key
// length of at least 1 that leaves the key inside the body, and the key's NUL.
bool untypedBodyValid(const unsigned char *pBody, unsigned L) {
  if (L < 2) return false;
  uint16_t K;
  std::memcpy(&K, pBody, 2);
  return K != 0 && K + 2u <= L && pBody[2 + K - 1] == 0;
}

}  // namespace

int DbmReadRecord(FILE *pFile, unsigned char *pRec) {
  size_t got = fread(pRec, 1, 2, pFile);
  if (got == 0) return ferror(pFile) ? DBM_READ_ERROR : DBM_READ_END;
  if (got != 2) return ferror(pFile) ? DBM_READ_ERROR : DBM_READ_DAMAGED;
  unsigned L = RecL(pRec);
  // Writers never store an empty body or one above DBM_MAX_BODY: such a field is damage.
  if (L == 0 || L > unsigned(DBM_MAX_BODY)) return DBM_READ_DAMAGED;
  if (fread(pRec + 2, 1, L, pFile) != L) return ferror(pFile) ? DBM_READ_ERROR : DBM_READ_DAMAGED;
  DbmUnchain(pRec + 2, int(L));
  return untypedBodyValid(pRec + 2, L) ? DBM_READ_RECORD : DBM_READ_DAMAGED;
}

int GetData(FILE *pFile, unsigned char *pRec) {
  return DbmReadRecord(pFile, pRec) == DBM_READ_RECORD ? 1 : 0;
}

void DbmScanUntyped(const unsigned char *pBytes, long size, DbmFileState *pState) {
  std::unique_ptr<unsigned char[]> body(new unsigned char[DBM_RECBUF]);
  long pos = 0, records = 0;
  while (pos < size) {
    if (pos + 2 > size) break;
    uint16_t L;
    std::memcpy(&L, pBytes + pos, 2);
    if (L == 0 || L > DBM_MAX_BODY || pos + 2 + L > size) break;
    std::memcpy(body.get(), pBytes + pos + 2, L);
    DbmUnchain(body.get(), L);
    if (!untypedBodyValid(body.get(), L)) break;
    pos += 2 + L;
    ++records;
  }
  pState->type = size > 0 ? DBT_UNTYPED : DBT_NEW;
  pState->size = size;
  pState->offset = pos;
  pState->records = records;
  pState->headerCount = -1;
  pState->status = pos == size ? DBM_FILE_WHOLE : DBM_FILE_DAMAGED;
  // Nothing readable from the first byte on: no record file at all.
  if (pos == 0 && size > 0) {
    pState->status = DBM_FILE_FOREIGN;
    snprintf(pState->reason, sizeof pState->reason, "not a record database");
  }
}

void DbmScanTyped(const unsigned char *pBytes, long size, DbmFileState *pState) {
  constexpr long HEADER = 16;
  pState->type = DBT_TYPED;
  pState->size = size;
  pState->headerCount = -1;
  pState->records = 0;
  if (size < HEADER) {
    pState->offset = 0;
    pState->status = DBM_FILE_DAMAGED;
    return;
  }
  char count[11] = {};
  std::memcpy(count, pBytes + 6, 10);
  pState->headerCount = std::atol(count);
  long pos = HEADER, records = 0;
  auto be16 = [&](long off) { return unsigned(pBytes[off] << 8 | pBytes[off + 1]); };
  while (pos < size) {
    if (pos + 4 > size) break;
    unsigned L = be16(pos), K = be16(pos + 2);
    // The last byte of a chained field is stored plain, so the key's NUL shows as it is.
    if (L < 2 || pos + 2 + long(L) > size || K == 0 || K + 2 > L || pBytes[pos + 4 + K - 1] != 0)
      break;
    pos += 2 + long(L);
    ++records;
  }
  pState->offset = pos;
  pState->records = records;
  pState->status = pos == size ? DBM_FILE_WHOLE : DBM_FILE_DAMAGED;
}

void DbmReportRead(const std::string &path, const DbmFileState &state) {
  if (state.status == DBM_FILE_DAMAGED)
    fprintf(stderr, "ERROR: %s is damaged at offset %ld: only the %ld records before it were read\n",
            path.c_str(), state.offset, state.records);
  else if (state.status == DBM_FILE_FOREIGN)
    fprintf(stderr, "ERROR: %s: %s\n", path.c_str(), state.reason);
}

int DbmExamineFile(const char *pPath, int typedLayer, DbmFileState *pState) {
  if (!pPath || !pState) return DBM_FILE_UNREADABLE;
  *pState = DbmFileState{};
  pState->headerCount = -1;
  long size = 0;
  int err = 0;
  unsigned char *pBytes = DbmReadWhole(pPath, &size, &err);
  if (!pBytes && err != 0) {
    pState->status = err == ENOENT ? DBM_FILE_ABSENT : DBM_FILE_UNREADABLE;
    snprintf(pState->reason, sizeof pState->reason, "%s", DbmErrorText(err).c_str());
    return pState->status;
  }
  bool typedFile = size >= 5 && std::memcmp(pBytes, "TODBA", 5) == 0;
  if (typedFile && !typedLayer) {
    pState->status = DBM_FILE_FOREIGN;
    pState->type = DBT_TYPED;
    pState->size = size;
    snprintf(pState->reason, sizeof pState->reason, "a typed table, not an untyped record file");
  } else if (typedFile) {
    DbmScanTyped(pBytes, size, pState);
  } else {
    DbmScanUntyped(pBytes, size, pState);
  }
  PutMem(pBytes);
  return pState->status;
}

long DbmSalvageFile(const char *pPath, int typedLayer, const char *pOutPath) {
  if (!pPath || !pOutPath) return -1;
  long size = 0;
  int err = 0;
  unsigned char *pBytes = DbmReadWhole(pPath, &size, &err);
  if (!pBytes && err != 0) {
    fprintf(stderr, "ERROR: can't open file, %s: %s\n", pPath, DbmErrorText(err).c_str());
    return -1;
  }
  DbmFileState state{};
  bool typedFile = size >= 5 && std::memcmp(pBytes, "TODBA", 5) == 0;
  if (typedFile && !typedLayer) {
    fprintf(stderr, "ERROR: %s: a typed table, not an untyped record file\n", pPath);
    PutMem(pBytes);
    return -1;
  }
  if (typedFile)
    DbmScanTyped(pBytes, size, &state);
  else
    DbmScanUntyped(pBytes, size, &state);
  if (state.status == DBM_FILE_FOREIGN) {
    DbmReportRead(pPath, state);
    PutMem(pBytes);
    return -1;
  }
  std::string out;
  if (typedFile) {
    // A header of its own counting what is kept, then the readable records as they are.
    std::string digits = std::to_string(state.records).substr(0, 9);
    out = "TODBAA" + digits;
    out.resize(16, '\0');
    if (state.offset > 16) out.append(reinterpret_cast<char *>(pBytes) + 16, size_t(state.offset - 16));
  } else if (state.offset > 0) {
    out.assign(reinterpret_cast<char *>(pBytes), size_t(state.offset));
  }
  PutMem(pBytes);
  int fd = open(pOutPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    fprintf(stderr, "ERROR: can't open file, %s: %s\n", pOutPath, std::strerror(errno));
    return -1;
  }
  bool ok = true;
  for (size_t done = 0; ok && done < out.size();) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "ERROR: Can't write to %s: %s\n", pOutPath, std::strerror(errno));
    unlink(pOutPath);
    return -1;
  }
  return state.records;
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
  (void)pMode;  // databases are only ever opened here for reading
  std::string path = DbmFilePath(pDb, pExt);
  if (!DbmEntryExists(path)) return nullptr;
  // The file is there: another process may be in the middle of replacing it, so keep trying;
  // something that is no regular file stays what it is.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int err = 0;
    if (FILE *pFile = DbmOpenRead(path, 0, &err)) return pFile;
    // Refused whatever the report mode: it is there, but no file a database can be.
    if (err == DBM_NOT_REGULAR) {
      DbmReportUnopened(path, err);
      return nullptr;
    }
    if (report) DbmReportUnopened(path, err);
    DbmRetryPause();
  }
  return nullptr;
}

namespace {

// The copy that replaces a database keeps the file's permission bits and, when root writes
// it, its owner and group. A new database has what the file-creation mask leaves of 0666:
// a forced 0666 would let any local user rewrite what root stores, catalogue formats
// included.
void keepAttributes(int fd, const std::string &target) {
  struct stat old;
  if (lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  // (A file system without owners keeps root's: the mode still follows.)
  if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) {
  }
  fchmod(fd, old.st_mode & 0777);
}

}  // namespace

FILE *DbmOpenStaging(const std::string &target) {
  std::string staging = target + "_new";
  std::string dir = DbmDirOf(staging);
  if (!DbmEntryExists(dir)) DbmMakeDir(dir, nullptr);
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A staging file left behind is replaced by a fresh one, and a link planted under the
    // staging name is never followed: the file is always created here, by us.
    unlink(staging.c_str());  // when it cannot go, the exclusive create below fails
    int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      keepAttributes(fd, target);
      if (FILE *pFile = fdopen(fd, "wb")) return pFile;
      close(fd);
      unlink(staging.c_str());
    }
    fprintf(stderr, "ERROR: can't open file, %s\n", staging.c_str());
    DbmRetryPause();
  }
  return nullptr;
}

FILE *OpenNewDataBase(const char *pDb) { return DbmOpenStaging(DbmFilePath(pDb, "odb")); }

void DbmReportWrite(const std::string &target, const std::string &reason) {
  fprintf(stderr, "ERROR: Can't write to %s: %s\n", target.c_str(), reason.c_str());
}

int DbmFinishStaging(FILE *pOut, const std::string &target, bool writesOk,
                     struct stat *pCommitted) {
  std::string staging = target + "_new";
  bool flushed = fflush(pOut) == 0 && !ferror(pOut);
  int writeErr = flushed ? 0 : errno;
  struct stat own {};
  bool haveOwn = fstat(fileno(pOut), &own) == 0;
  int checkErr = haveOwn ? 0 : errno;
  bool closed = fclose(pOut) == 0;
  if (flushed && !closed) writeErr = errno;
  // Only the file we wrote is committed or removed: the name is checked to still be it.
  struct stat now {};
  bool named = haveOwn && lstat(staging.c_str(), &now) == 0;
  if (haveOwn && !named) checkErr = errno;
  bool stillOurs = named && now.st_ino == own.st_ino && now.st_dev == own.st_dev;
  if (writesOk && !(flushed && closed)) {
    DbmReportWrite(target, std::strerror(writeErr ? writeErr : EIO));
    writesOk = false;
  }
  if (writesOk && !stillOurs) {
    // Not committed; what the staging name now holds is not ours to remove.
    if (named)
      DbmReportWrite(target, staging + " was replaced by another file, left as it is");
    else if (checkErr == ENOENT)
      DbmReportWrite(target, staging + " is gone");
    else
      DbmReportWrite(target, "cannot check " + staging + ": " + std::strerror(checkErr) + ", left as it is");
    return 0;
  }
  if (!writesOk || !stillOurs) {
    // A partial copy would only take up room until the next change.
    if (stillOurs) unlink(staging.c_str());
    return 0;
  }
  if (rename(staging.c_str(), target.c_str()) != 0) {
    DbmReportWrite(target, std::strerror(errno));
    unlink(staging.c_str());
    return 0;
  }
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
  int got;
  while ((got = DbmReadRecord(pIn, pRec)) == DBM_READ_RECORD) {
    if (recordMatches(pRec, pKey, prefixLen)) continue;
    if (!PutData(pOut, pRec)) {
      DbmReportWrite(pDb, std::strerror(errno));
      return 0;
    }
  }
  // Damage or a read error is not the end of the database: committing now would drop its tail.
  return got == DBM_READ_END ? 1 : 0;
}

void DbmEnsureWorkDb() {
  if (!DbmEntryExists("db")) DbmMakeDir("./db", nullptr);
}

void DbmDumpRecord(FILE *pOut, unsigned L, unsigned K, const unsigned char *pBytes) {
  fprintf(pOut, "%i %i ==>{", int(L), int(K));
  for (unsigned i = 0; i + 2 < L; ++i)
    fputc(std::isprint(pBytes[i]) ? pBytes[i] : '.', pOut);
  fputs("}\n", pOut);
}

int DbmDumpStream(FILE *pIn, FILE *pOut) {
  std::string buf(DBM_RECBUF, '\0');
  auto *pRec = reinterpret_cast<unsigned char *>(buf.data());
  int got;
  while ((got = DbmReadRecord(pIn, pRec)) == DBM_READ_RECORD)
    DbmDumpRecord(pOut, RecL(pRec), RecK(pRec), RecKey(pRec));
  return got;
}
