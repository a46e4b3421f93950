// Untyped record database files: every call reads the file; every change rewrites it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>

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

// A database file read whole and kept as it is on disk (bodies chained), valid while the file
// keeps its identity, size and times: its bytes, with the spans later changes took out, and
// where each key's record lies. Only a file of whole records with every key once is kept, so
// that reading it from here gives what reading the file gives, and a change made from here
// writes what the change made from the file writes.
struct Image {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  std::vector<unsigned char> bytes;
  std::vector<std::pair<size_t, size_t>> dropped;                   // spans no longer in the file, in order
  std::unordered_map<std::string, std::pair<size_t, size_t>> where;  // key -> (offset, length with L)
  size_t droppedBytes = 0;
};

std::map<std::string, Image> &images() {
  static auto *all = new std::map<std::string, Image>;  // used up to the very end
  return *all;
}

bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool current(const Image &c, const struct stat &st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && sameTime(c.mtime, st.st_mtim) &&
         sameTime(c.ctime, st.st_ctim);
}

void takeIdentity(Image *c, const struct stat &st) {
  c->dev = st.st_dev, c->ino = st.st_ino, c->size = st.st_size, c->mtime = st.st_mtim, c->ctime = st.st_ctim;
}

// Indexes image bytes that hold whole records only; false when a key comes twice.
bool indexRecords(Image *c) {
  std::vector<unsigned char> body(DBM_RECBUF);
  c->where.clear();
  for (size_t pos = 0; pos < c->bytes.size();) {
    uint16_t L;
    std::memcpy(&L, c->bytes.data() + pos, 2);
    std::memcpy(body.data(), c->bytes.data() + pos + 2, L);
    DbmUnchain(body.data(), int(L));
    uint16_t K;
    std::memcpy(&K, body.data(), 2);
    std::string key(reinterpret_cast<char *>(body.data()) + 2, size_t(K) - 1);
    if (!c->where.emplace(std::move(key), std::make_pair(pos, size_t(L) + 2)).second) return false;
    pos += 2 + L;
  }
  return true;
}

// Reads the file at path whole and keeps it, when it holds records only, every key once, and
// did not change while it was read. The kept image, or null.
Image *loadImage(const std::string &path) {
  images().erase(path);
  struct stat before, after;
  if (stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return nullptr;
  long size = 0;
  int err = 0;
  unsigned char *pBytes = DbmReadWhole(path, &size, &err);
  if (!pBytes && err != 0) return nullptr;
  DbmFileState state{};
  state.status = size == 0 ? DBM_FILE_WHOLE : DBM_FILE_FOREIGN;  // a typed table is no file of records here
  if (size >= 5 && std::memcmp(pBytes, "TODBA", 5) != 0) DbmScanUntyped(pBytes, size, &state);
  if (size > 0 && size < 5) DbmScanUntyped(pBytes, size, &state);
  Image c;
  if (pBytes) c.bytes.assign(pBytes, pBytes + size);
  PutMem(pBytes);
  if (state.status != DBM_FILE_WHOLE || (size > 0 && state.offset != size) || stat(path.c_str(), &after) != 0)
    return nullptr;
  takeIdentity(&c, before);
  if (!current(c, after) || !indexRecords(&c)) return nullptr;
  return &(images()[path] = std::move(c));
}

// The kept image of path when it is current, else null. *pPresent: the file is there (when
// it cannot be looked at for another reason than its absence, it counts as there).
Image *currentImage(const std::string &path, bool *pPresent) {
  struct stat st;
  *pPresent = stat(path.c_str(), &st) == 0 || errno != ENOENT;
  auto it = images().find(path);
  if (!*pPresent || it == images().end() || !current(it->second, st)) return nullptr;
  return &it->second;
}

// The record of pKey from an image into rec, unchained; false when the image has none.
bool imageRecord(const Image &c, const char *pKey, RecordBuffer &rec) {
  auto it = c.where.find(pKey);
  if (it == c.where.end()) return false;
  std::memcpy(rec.get(), c.bytes.data() + it->second.first, it->second.second);
  DbmUnchain(rec.get() + 2, int(it->second.second) - 2);
  return true;
}

// Reads records until one matches pKey exactly; the buffer then holds it. A file read
// before and unchanged since is not read again.
bool findRecord(const char *pDb, const char *pKey, RecordBuffer &rec) {
  const std::string path = DbmFilePath(pDb, "odb");
  bool present = false;
  if (const Image *c = currentImage(path, &present)) return imageRecord(*c, pKey, rec);
  bool found = false, opened = false;
  {
    Reader in(pDb);
    opened = in.open() && !in.refused();
    if (in.refused()) return false;
    while (!found && in.next(rec)) found = keyMatches(rec.get(), pKey);
  }
  if (opened && present) loadImage(path);
  return found;
}

// The live spans of an image's bytes, without the span skip (offset, length; length 0: none).
std::vector<iovec> liveSpans(Image &c, std::pair<size_t, size_t> skip) {
  std::vector<std::pair<size_t, size_t>> gone = c.dropped;
  if (skip.second > 0) gone.insert(std::upper_bound(gone.begin(), gone.end(), skip), skip);
  std::vector<iovec> spans;
  size_t at = 0;
  for (const auto &[from, length] : gone) {
    if (from > at) spans.push_back({c.bytes.data() + at, from - at});
    at = from + length;
  }
  if (c.bytes.size() > at) spans.push_back({c.bytes.data() + at, c.bytes.size() - at});
  return spans;
}

// Writes spans to the open staging file; false on a failed write (errno set).
bool writeSpans(FILE *pOut, std::vector<iovec> spans) {
  const int fd = fileno(pOut);
  for (size_t i = 0; i < spans.size();) {
    int count = int(std::min<size_t>(spans.size() - i, IOV_MAX));
    ssize_t n = writev(fd, spans.data() + i, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (size_t left = size_t(n); left > 0 && i < spans.size();) {
      size_t take = std::min(left, spans[i].iov_len);
      spans[i].iov_base = static_cast<char *>(spans[i].iov_base) + take;
      spans[i].iov_len -= take;
      left -= take;
      if (spans[i].iov_len == 0) ++i;
    }
  }
  return true;
}

// The image as the committed file now is: the old record's span dropped, the new record (in
// its file layout, chained) added at the end. When too much of it is dropped spans, it is
// made whole again.
void imageCommitted(Image &c, const std::string &key, std::pair<size_t, size_t> old, const unsigned char *pAdd,
                    size_t addLength, const struct stat &st) {
  if (old.second > 0) {
    c.dropped.insert(std::upper_bound(c.dropped.begin(), c.dropped.end(), old), old);
    c.droppedBytes += old.second;
    c.where.erase(key);
  }
  if (pAdd) {
    c.where[key] = {c.bytes.size(), addLength};
    c.bytes.insert(c.bytes.end(), pAdd, pAdd + addLength);
  }
  takeIdentity(&c, st);
  if (c.dropped.size() < 32 && c.droppedBytes * 2 < c.bytes.size()) return;
  std::vector<unsigned char> whole;
  whole.reserve(c.bytes.size() - c.droppedBytes);
  for (const iovec &span : liveSpans(c, {0, 0}))
    whole.insert(whole.end(), static_cast<unsigned char *>(span.iov_base), static_cast<unsigned char *>(span.iov_base) + span.iov_len);
  c.bytes.swap(whole);
  // Every record moves down by the dropped bytes before it.
  std::vector<size_t> before(c.dropped.size() + 1, 0);
  for (size_t i = 0; i < c.dropped.size(); ++i) before[i + 1] = before[i] + c.dropped[i].second;
  for (auto &entry : c.where) {
    auto at = std::upper_bound(c.dropped.begin(), c.dropped.end(), std::make_pair(entry.second.first, SIZE_MAX));
    entry.second.first -= before[size_t(at - c.dropped.begin())];
  }
  c.dropped.clear();
  c.droppedBytes = 0;
}

// Under the writer lock: the change of rewrite() for one exact key (pAdd: the record to add,
// chained in place here; null to delete), made from the kept image of a current file without
// reading the file. 1 committed, 0 nothing changed (reported), -2 when there is no current
// image to make it from (rewrite reads the file then).
int rewriteFromImage(const std::string &path, const char *pKey, RecordBuffer *pAdd) {
  bool present = false;
  Image *c = currentImage(path, &present);
  if (!present && pAdd) {
    Image fresh;
    c = &(images()[path] = std::move(fresh));
  } else if (c == nullptr && present) {
    c = loadImage(path);
  }
  if (c == nullptr) return -2;
  auto found = c->where.find(pKey);
  std::pair<size_t, size_t> old = found == c->where.end() ? std::make_pair(size_t(0), size_t(0)) : found->second;
  FILE *pOut = DbmOpenStaging(path);
  if (!pOut) return 0;
  std::vector<iovec> spans = liveSpans(*c, old);
  size_t addLength = 0;
  if (pAdd) {
    addLength = RecL(pAdd->get()) + 2;
    DbmChain(pAdd->get() + 2, int(addLength) - 2);
    spans.push_back({pAdd->get(), addLength});
  }
  bool ok = writeSpans(pOut, spans);
  if (!ok) DbmReportWrite(path, std::strerror(errno));
  if (!DbmFinishStaging(pOut, path, ok)) {
    images().erase(path);
    return 0;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    images().erase(path);
    return 1;
  }
  imageCommitted(*c, pKey, old, pAdd ? pAdd->get() : nullptr, addLength, st);
  return 1;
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
  if (prefixLen == 0) {
    int fromImage = rewriteFromImage(path, pKey, pAdd);
    if (fromImage != -2) return fromImage;
  }
  images().erase(path);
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
