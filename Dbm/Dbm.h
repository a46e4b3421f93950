// Keyed record database: untyped record files and typed record tables.
#ifndef OPZZ_DBM_H
#define OPZZ_DBM_H

#include <cstddef>
#include <cstdio>

// ==== Record database files ====
//
// A database named NAME is the file <pToolPath>/db/NAME.odb: a plain sequence of records,
// each a 16-bit host-order body length followed by the byte-chained body (16-bit key length
// with the NUL, the key, the data). Every call opens, reads and closes the file; every change
// writes a complete copy to NAME.odb_new beside it and renames it over the old file, so a
// reader always sees either the old or the new complete database. Writers hold an exclusive
// lock on the database directory from reading the file to the rename. Files are opened
// without blocking and must be regular files. A file that stops being readable before its
// end is damaged: reads give the records before the damage and say so on standard error,
// writes refuse to replace it; a file that is no record file at all is refused.

// Tool directory of the application; set by the application before the first database call.
extern char *pToolPath;

// Largest record body (key length field + key with NUL + data) of an untyped file.
constexpr int DBM_MAX_BODY = 65527;

// One selected record, as handed out by DbmGetDbLinkList and DbmTGetDbLinkList.
struct DbLink {
  DbLink *next;  // following link, null in the last
  char *key;     // pool buffer: the key with its NUL, followed at once by the data
  char *data;    // first data byte, inside the key buffer
  int len;       // data length in bytes
};

// Stores data under key, replacing every record with that key; the record moves to the end
// of the file. 1 when the new file was committed; 0 for a null argument, a data length of 0,
// a record too large for the format (key + data + 3 > DBM_MAX_BODY), a database file that is
// there but cannot be read, or a failed write (the old file then stays in place).
unsigned char DbmPutRecord(const char *pDb, const char *pKey, const void *pData, int len);
// Copies the data of key's record into pDest (which must hold DbmGetRecordSize bytes) and
// gives its length; 0 when absent, empty, or an argument is null.
int DbmGetRecord(const char *pDb, const char *pKey, void *pDest);
// Data length of key's record; 0 when absent.
int DbmGetRecordSize(const char *pDb, const char *pKey);
// Copies the data of the record at the process-wide enumeration position into pDest and
// advances the position; 0 at the end (the position then stays) or for a null argument.
int DbmGetNextRecord(const char *pDb, void *pDest);
// Rewrites the file without key's record. 1 when rewritten (also when no record matched);
// 0 when the database is absent, an argument is null, or the rewrite failed or was refused
// (a damaged or foreign file, the writer lock not had), each reported.
int DbmDeleteRecord(const char *pDb, const char *pKey);
// Rewrites the file without every record whose key begins with pPrefix. 1 when rewritten
// (also when nothing matched); 0 for an absent database, a null or empty prefix, or a
// rewrite that failed or was refused (reported).
int DbmDeleteRecords(const char *pDb, const char *pPrefix);
// Stores a copy of the source record's data under the target key; result of that store,
// 0 when the source is absent or empty.
int DbmCopyRecord(const char *pDb, const char *pSrcKey, const char *pDstKey);
// Pool string of prefix+key for every record in file order, then the suffix; null when the
// database is absent or holds no records. The caller releases it with PutMem.
char *DbmGetRecordList(const char *pDb, const char *pPrefix, const char *pSuffix);
// Links for the records whose key contains pPattern, in file order; null when none.
// Released with DbmFreeDbLinkList.
DbLink *DbmGetDbLinkList(const char *pDb, const char *pPattern);
// Releases a link list and its buffers; null is ignored.
void DbmFreeDbLinkList(DbLink *pFirst);
// Names of the databases in ./db (relative to the working directory): " a b" with a nonzero
// flag, "a,b" with 0; null when the directory cannot be read. Pool string.
char *DbmGetDbList(int listForm);
// Prints every record of the untyped file <pStem>.db as "L K ==>{key.data}" lines.
// Reading ends at damage, with a message on standard error.
void DumpDbm(const char *pStem);
// Both do nothing: a database comes into being with its first record.
void DbmCreate(void);
void DbmDelete(void);

// What a database file holds, as DbmExamineFile finds it.
enum {
  DBM_FILE_WHOLE = 0,       // every byte belongs to a record
  DBM_FILE_ABSENT = 1,      // no such file
  DBM_FILE_DAMAGED = 2,     // the records before offset are readable, nothing from there on
  DBM_FILE_FOREIGN = 3,     // not a database of the layer asked for
  DBM_FILE_UNREADABLE = 4,  // not a regular file, or it cannot be opened or read
};
struct DbmFileState {
  int status;        // DBM_FILE_...
  unsigned type;     // DBT_UNTYPED or DBT_TYPED as the file's first bytes say; DBT_NEW if empty
  long size;         // bytes in the file
  long offset;       // where reading stopped: size for a whole file
  long records;      // records readable before offset
  long headerCount;  // typed files: the count in the header; -1 otherwise
  char reason[128];  // DBM_FILE_FOREIGN and DBM_FILE_UNREADABLE: why, for a message
};
// Examines the file at pPath as a database of the untyped layer (typedLayer 0, for which a
// typed table is foreign) or of the typed tables (1, which read both formats). Opens it
// without blocking; gives pState->status.
int DbmExamineFile(const char *pPath, int typedLayer, DbmFileState *pState);
// Writes the readable records of the database file at pPath to the new file pOutPath
// (never replacing one), in the file's own format with a typed header that counts them.
// Gives the number of records written, or -1 after a message on standard error.
long DbmSalvageFile(const char *pPath, int typedLayer, const char *pOutPath);

// (end of Record database files)


// ==== Typed record tables ====
//
// A typed table keeps a whole record file in memory, reloads it when the file changes and
// writes the whole image back through the staging file ("archiving"). New files are written
// in the typed format: a 16-byte header "TODBAA<count>\0<filler>", then records with
// big-endian 16-bit record and key lengths and key and data chained separately. Untyped files
// are read and updated in their own format.

// Flags of DbTOpen.
constexpr unsigned DBT_NO_RELOAD = 2;   // never reload the file before an operation
constexpr unsigned DBT_NO_ARCHIVE = 4;  // do not archive after a change

// Table types.
constexpr unsigned DBT_NEW = 0;      // header only, or nothing loaded
constexpr unsigned DBT_UNTYPED = 1;  // untyped record file
constexpr unsigned DBT_TYPED = 2;    // typed file

// Largest key, its NUL included, that a typed table stores and finds.
constexpr int DBT_MAX_KEY = 4096;

// Table handle (pool memory, from DbTOpen).
struct DbTHandle {
  char *pName;              // name or path given to DbTOpen (pool copy)
  unsigned char swap;       // 1 when 16-bit fields must have their bytes exchanged
  unsigned flags;           // DBT_NO_RELOAD, DBT_NO_ARCHIVE
  unsigned char *pImage;    // the whole file, or null when nothing is loaded
  int length;               // valid bytes in the image
  unsigned fileTime;        // modification time (seconds) of the file when loaded
  int cursor;               // image offset of the next chained read or write
  int walkPos;              // image offset of the next record of the walk
  int count;                // number of records, as kept in a typed header
  unsigned char changed;    // 1 whenever the image was loaded or changed
  unsigned type;            // DBT_NEW, DBT_UNTYPED or DBT_TYPED
  // Identity of the loaded file beyond its time in seconds, so that a replacement within
  // the same second is noticed too.
  long fileNsec;
  unsigned long fileIno;
  long long fileSize;
  // 1 while the file is there but could not be read: the image is not its content, so
  // archiving does not write it over the file.
  unsigned char unreadFile;
  // 1 when the loaded file stopped being readable before its end, at offset damagedAt: the
  // image holds the records before it, and archiving does not replace such a file.
  unsigned char damaged;
  long damagedAt;
  // 1 when the loaded file is no record database: nothing was taken from it, and archiving
  // does not replace it.
  unsigned char foreign;
  // 1 while the image holds changes not yet archived (DBT_NO_ARCHIVE, or a failed archive).
  unsigned char pending;
  // Allocated bytes of the image (at least length), so that appending grows it in steps.
  long capacity;
  // Where each key's record starts in the image (private to the table code; rebuilt when
  // the image is replaced, kept in step by stores and deletes).
  void *pIndex;
};

// New handle for a database name (<pToolPath>/db/NAME.odb) or a path (beginning with "/" or
// "."; ".odb" is appended to a "/" path without any "."), loaded when the file exists; null
// for a null name or when no memory is left. Released with DbTClose.
DbTHandle *DbTOpen(const char *pName, int flags);
// Releases the image and the handle; does not archive. Null is ignored.
void DbTClose(DbTHandle *pH);
// Reloads the image when the file changed since it was loaded.
void DbTUpDate(DbTHandle *pH);
// Sets the table type and the byte order of its 16-bit fields.
void DbTSetDbType(DbTHandle *pH, unsigned type);
// Stores data under key, replacing a record with that key; archives unless DBT_NO_ARCHIVE.
// 1 when stored (and archived); 0 for a null argument, a data length of 0, a key longer than
// DBT_MAX_KEY, a record too large for the table's format, no memory, a table whose file is
// damaged or foreign, or a failed archive (the image then keeps the change). Without
// DBT_NO_ARCHIVE the whole change runs under the writer lock on the file's directory, on
// the file as it is then.
unsigned char DbmTPutRecord(DbTHandle *pH, const char *pKey, const void *pData, int len);
// As DbmTPutRecord without looking for an earlier record of the key: for building a table
// from records whose keys are known to be distinct. The image grows in steps, so appending
// n records costs time linear in n.
unsigned char DbmTAppendRecord(DbTHandle *pH, const char *pKey, const void *pData, int len);
// Removes key's record; 1 when one was removed (and archived, unless DBT_NO_ARCHIVE); 0 also
// when the table's file may not be changed (damaged or foreign, reported).
int DbmTDeleteRecord(DbTHandle *pH, const char *pKey);
// Removes every record whose key begins with pPrefix; 1 for a non-empty prefix, unless the
// table's file may not be changed (damaged or foreign, or the writer lock not had: 0).
int DbmTDeleteRecords(DbTHandle *pH, const char *pPrefix);
// Copies key's data into pDest (which must hold DbmTGetRecordSize bytes); data length, 0 when
// absent or an argument is null.
int DbmTGetRecord(DbTHandle *pH, const char *pKey, void *pDest);
// As DbmTGetRecord into *ppBuf of size bytes; when the data is longer, *ppBuf is replaced by
// a new zero-filled pool buffer of the data length (owned by the caller; the old buffer is
// left alone). No NUL is added.
int DbmTGetRecordV(DbTHandle *pH, const char *pKey, char **ppBuf, int size);
// Data length of key's record, 0 when absent.
int DbmTGetRecordSize(DbTHandle *pH, const char *pKey);
// Pool string of prefix+key for every record, then the suffix; null when there are none.
char *DbmTGetRecordList(DbTHandle *pH, const char *pPrefix, const char *pSuffix);
// As DbmTGetRecordList for the keys that begin with one of the comma-separated words.
// Uses the shared tokenizer: not to be called in the middle of another GetToken scan.
char *DbmTGetRecordListS(DbTHandle *pH, const char *pWords, const char *pPrefix,
                         const char *pSuffix);
// Links for the records whose key contains pPattern; null when none.
DbLink *DbmTGetDbLinkList(DbTHandle *pH, const char *pPattern);
// Calls fn(pCtx, key, data, data length) for every record in order, without allocating
// from the pool (the key and data are valid during the call only); stops when fn gives
// nonzero. Gives the number of records visited.
long DbmTForEachRecord(DbTHandle *pH, int (*fn)(void *pCtx, const char *pKey, const void *pData, int len),
                       void *pCtx);
// Stores a copy of the source record under the target key; the store's result, 0 when the
// source is absent or empty.
int DbmTCopyRecord(DbTHandle *pH, const char *pSrcKey, const char *pDstKey);
// Writes the image to the staging file and commits it over the table's file, under the
// writer lock; 1 on success. 0 when writing failed, when the table's file could not be read,
// was damaged or foreign when loaded, or when another writer replaced it since (its
// changes would be lost): each with "ERROR: Can't write to <path>: <reason>".
int DbmTArchiveDb(DbTHandle *pH);

// (end of Typed record tables)


#endif // OPZZ_DBM_H
