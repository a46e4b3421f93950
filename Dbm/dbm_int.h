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
// Reads the next record into pRec (DBM_RECBUF bytes) and unchains it. 0 at the end of the
// file, on a short read, for a length field of 0, and for a damaged record (a key length of
// 0, one that leaves no room in the body, or a key without its NUL): reading stops there.
int GetData(FILE *pFile, unsigned char *pRec);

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
// its first prefixLen bytes) to pOut. 1 at the end of the input, 0 when a write (or the read)
// failed, after printing "ERROR: Can't write to <db>".
int PurgeRecord(const char *pDb, FILE *pIn, FILE *pOut, const char *pKey, int prefixLen);

// Staging by path, shared by both layers: the staging file of a database file is the path
// with "_new" appended, in the same directory.
FILE *DbmOpenStaging(const std::string &target);
// Finishes the staging file (flush, close) and, when every write succeeded, renames it over
// the target. Prints "ERROR: Can't write to <name>" when a buffered write fails at the end.
// writesOk tells whether the caller's own writes succeeded (the message is then already out).
// pCommitted, when given, receives the status of the committed file.
int DbmFinishStaging(FILE *pOut, const std::string &target, const char *pName, bool writesOk,
                     struct stat *pCommitted = nullptr);
// Creates ./db with mode 777 when the working directory has no entry "db".
void DbmEnsureWorkDb();
// Prints one record as "L K ==>{key and data}" with non-printable bytes as ".".
void DbmDumpRecord(FILE *pOut, unsigned L, unsigned K, const unsigned char *pBytes);
// Prints every record of an open untyped file the way DumpDbm does.
void DbmDumpStream(FILE *pIn, FILE *pOut);

// File-system access of the database layer.
int DbmEntryExists(const std::string &path);  // entry present in its directory
FILE *DbmOpenRead(const std::string &path, int report);
unsigned char *DbmReadWhole(const std::string &path, long *pSize);  // pool buffer or null
void DbmMakeDir(const std::string &dir, const char *pMode);        // mkdir -p, then mode
char *DbmDirList(const char *pDir);                                 // directory word list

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
