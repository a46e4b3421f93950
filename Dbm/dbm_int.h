// Record database internals shared by the untyped files and the typed tables.
#ifndef OPZZ_DBM_INT_H
#define OPZZ_DBM_INT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "Dbm/Dbm.h"

// Size of the record buffer that holds one untyped record in its file layout.
constexpr int DBM_RECBUF = 65536;

// Byte chaining of a record body (or of a typed key or data field), in place.
void DbmChain(unsigned char *pBytes, int n);
void DbmUnchain(unsigned char *pBytes, int n);

// Fields of a record held in its file layout in a record buffer (host byte order).
inline unsigned RecL(const unsigned char *pRec) {
  uint16_t v;
  __builtin_memcpy(&v, pRec, 2);
  return v;
}
inline unsigned RecK(const unsigned char *pRec) {
  uint16_t v;
  __builtin_memcpy(&v, pRec + 2, 2);
  return v;
}
inline unsigned char *RecKey(unsigned char *pRec) { return pRec + 4; }
inline unsigned char *RecData(unsigned char *pRec) { return pRec + 4 + RecK(pRec); }
inline int RecDataLen(const unsigned char *pRec) { return int(RecL(pRec)) - int(RecK(pRec)) - 2; }

// Chains the body of the record in pRec in place and writes it with its length field;
// 1 when the write succeeded.
int PutData(FILE *pFile, unsigned char *pRec);
// Outcomes of reading one record of an untyped file.
enum { DBM_READ_DAMAGED = -1, DBM_READ_END = 0, DBM_READ_RECORD = 1, DBM_READ_ERROR = 2 };
// Reads the next record into pRec (DBM_RECBUF bytes) and unchains it. DBM_READ_END at the
// end of the file; DBM_READ_DAMAGED when the bytes from here on are no whole record (a cut
// length field or body, a length field of 0 or above DBM_MAX_BODY, a key length of 0 or one
// that leaves no room in the body, a key without its NUL); DBM_READ_ERROR on a read error.
int DbmReadRecord(FILE *pFile, unsigned char *pRec);
// As DbmReadRecord, 1 for a record and 0 for anything else: reading stops there.
int GetData(FILE *pFile, unsigned char *pRec);

// Seconds between the ten tries of opening, staging and locking (1; tests shorten it).
extern double DbmRetrySeconds;
// Waits DbmRetrySeconds before the next try.
void DbmRetryPause();

// Path of a database file: <pToolPath>/db/<db>.<ext>.
std::string DbmFilePath(const char *pDb, const char *pExt);
// Opens <pToolPath>/db/<db>.<ext>; null at once when the file is absent, otherwise up to ten
// tries a second apart. report: 0 silent, 1 message on standard error.
FILE *OpenDataBase(const char *pDb, const char *pExt, const char *pMode, int report);
// Opens a fresh, empty staging file <db>.odb_new for writing, creating its directory when
// absent; null after ten failed tries (each reported on standard error).
FILE *OpenNewDataBase(const char *pDb);
// Moves <db>.<from> over <db>.<to>; 1 when done, 0 when the source is absent or the move failed.
int RenameDataBase(const char *pDb, const char *pFrom, const char *pTo);
// Copies every record of pIn that does not match pKey (exactly with prefixLen 0, else on
// its first prefixLen bytes) to pOut. 1 at the end of the input; 0 when a write failed
// (after printing "ERROR: Can't write to <pDb>: <reason>"; callers give the file's path),
// the read failed, or the input is damaged.
int PurgeRecord(const char *pDb, FILE *pIn, FILE *pOut, const char *pKey, int prefixLen);

// Staging by path, shared by both layers: the staging file of a database file is the path
// with "_new" appended, in the same directory. Used under the writer lock.
FILE *DbmOpenStaging(const std::string &target);
// Finishes the staging file (flush, close) and, when every write succeeded, renames it over
// the target; otherwise the staging file is removed. Prints "ERROR: Can't write to <target>"
// when a buffered write fails at the end. writesOk tells whether the caller's own writes
// succeeded (the message is then already out). pCommitted, when given, receives the status
// of the committed file.
int DbmFinishStaging(FILE *pOut, const std::string &target, bool writesOk,
                     struct stat *pCommitted = nullptr);
// Prints "ERROR: Can't write to <target>: <reason>" on a line.
void DbmReportWrite(const std::string &target, const std::string &reason);
// Creates ./db (0777 less the file-creation mask) when the working directory has no entry "db".
void DbmEnsureWorkDb();
// Prints one record as "L K ==>{key and data}" with non-printable bytes as ".".
void DbmDumpRecord(FILE *pOut, unsigned L, unsigned K, const unsigned char *pBytes);
// Prints every record of an open untyped file the way DumpDbm does; gives how reading
// ended (DBM_READ_END, DBM_READ_DAMAGED or DBM_READ_ERROR).
int DbmDumpStream(FILE *pIn, FILE *pOut);

// File-system access of the database layer.
int DbmEntryExists(const std::string &path);  // entry present in its directory
// Error code beside the errno values: the path is there but not a regular file.
constexpr int DBM_NOT_REGULAR = -1;
// Opens a regular file for reading without ever blocking; -1 with *pErr set otherwise.
int DbmOpenFd(const std::string &path, int *pErr);
std::string DbmErrorText(int err);
// "ERROR: can't open file, <path>", or "ERROR: <path> is not a regular file".
void DbmReportUnopened(const std::string &path, int err);
// Stream on a regular file (DbmOpenFd); report 1 prints why it cannot be had.
FILE *DbmOpenRead(const std::string &path, int report, int *pErr = nullptr);
// The whole file in a pool buffer (NUL after its end), null when empty or unreadable
// (*pErr says why: 0 for an empty file).
unsigned char *DbmReadWhole(const std::string &path, long *pSize, int *pErr);
void DbmMakeDir(const std::string &dir, const char *pMode);        // mkdir -p, then mode
char *DbmDirList(const char *pDir);                                 // directory word list
std::string DbmDirOf(const std::string &path);                      // directory part

// Exclusive lock of the writers of the database files in one directory (flock on the
// directory), held from reading the current file to the rename of the staged one. Readers
// take none: they see the old or the new file whole. Nested scopes of one process share it.
class DbmWriteLock {
 public:
  DbmWriteLock() = default;
  DbmWriteLock(const DbmWriteLock &) = delete;
  DbmWriteLock &operator=(const DbmWriteLock &) = delete;
  ~DbmWriteLock() { release(); }
  // Takes the lock of target's directory (created first with createDir), waiting ten tries
  // of a second each; false after printing "ERROR: Can't write to <target>: ...".
  bool acquire(const std::string &target, bool createDir);
  void release();

 private:
  std::string dir_;
};

// What a look at a whole untyped file found (see DbmExamineFile for the fields' meaning).
void DbmScanUntyped(const unsigned char *pBytes, long size, DbmFileState *pState);
void DbmScanTyped(const unsigned char *pBytes, long size, DbmFileState *pState);
// Prints why a read stopped early: damage at an offset, or a file of another kind.
void DbmReportRead(const std::string &path, const DbmFileState &state);

// ---- typed tables ----

// One record as the walk gives it.
struct DbTRecord {
  unsigned L;                  // record length after the length field
  unsigned K;                  // key length with its NUL
  unsigned char *pKey;         // untyped tables: the unchained key, then the data
};

// Path of the file a table name or path stands for.
std::string DbTFilePath(const char *pName);
// Takes over a loaded file image (pool buffer of size bytes; null or size 0 for none).
void DbTInstallImage(DbTHandle *pH, unsigned char *pBuf, long size);
void UpdateHeader(DbTHandle *pH);
void DbmTPutData(DbTHandle *pH, const void *pBytes, int n);
void DbmTGetData(DbTHandle *pH, void *pDest, int n);
DbTRecord *WalkDbTRecords(DbTHandle *pH, DbTRecord *pView, int index);
int FindTRecord(DbTHandle *pH, const char *pKey, DbTRecord *pView);
int PurgeTRecord(DbTHandle *pH, const char *pKey, int prefixLen);
int TestKeyName(const char *pKey, const char *pWords);

#endif // OPZZ_DBM_INT_H
