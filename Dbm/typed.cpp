// Typed record tables: a whole record file held in memory and archived after each change.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "utils/utils.h"

namespace {

constexpr int HEADER = 16;
constexpr int UNTYPED_MAX_BODY = DBM_MAX_BODY;
constexpr int TYPED_MAX_BODY = 65535;

// Unchained body of the current untyped record; kept for the life of the process.
unsigned char *pScratch = nullptr;

bool hostIsBigEndian() {
  const unsigned char bytes[4] = {1, 2, 3, 4};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v == 0x01020304u;
}

unsigned read16(const DbTHandle *pH, int off) {
  uint16_t v;
  std::memcpy(&v, pH->pImage + off, 2);
  if (pH->swap) v = uint16_t((v >> 8) | (v << 8));
  return v;
}

void write16(DbTHandle *pH, int off, unsigned value) {
  uint16_t v = uint16_t(value);
  if (pH->swap) v = uint16_t((v >> 8) | (v << 8));
  std::memcpy(pH->pImage + off, &v, 2);
}

int firstRecord(const DbTHandle *pH) { return pH->type == DBT_UNTYPED ? 0 : HEADER; }

void reloadStep(DbTHandle *pH) {
  if (!(pH->flags & DBT_NO_RELOAD)) DbTUpDate(pH);
}

// Key of the record the walk just gave: from the scratch buffer (untyped) or unchained
// from the image into keyBuf, leaving the cursor at the data (typed).
const char *walkKey(DbTHandle *pH, DbTRecord &view, unsigned char *pKeyBuf) {
  if (pH->type == DBT_UNTYPED) return reinterpret_cast<const char *>(view.pKey);
  DbmTGetData(pH, pKeyBuf, int(view.K));
  return reinterpret_cast<const char *>(pKeyBuf);
}

// Copies the data of the record the walk (or find) just gave into pDest.
void copyData(DbTHandle *pH, DbTRecord &view, void *pDest, int n) {
  if (n <= 0) return;
  if (pH->type == DBT_UNTYPED)
    std::memcpy(pDest, view.pKey + view.K, size_t(n));
  else
    DbmTGetData(pH, pDest, n);
}

int dataLen(const DbTRecord &view) { return int(view.L) - int(view.K) - 2; }

// Where the first record of each key is, for the image it was built from: lookups need no
// walk. Any image it was not kept in step with (a reload, another writer of the handle's
// fields) differs in address, length, count, type or byte order, and is indexed anew.
// An open-addressing table of slots, each the upper half of the key's hash and the record's
// offset + 1 (0 for a free slot, kGone for a removed entry); a slot's key is read from the
// image when its hash half matches.
constexpr std::uint64_t kGone = ~std::uint64_t{0};

struct KeyIndex {
  const unsigned char *image = nullptr;
  int length = -1, count = 0;
  unsigned type = 0;
  unsigned char swap = 0;
  bool duplicates = false;  // some key has more than one record
  std::vector<std::uint64_t> slots;  // a power of two of them
  std::size_t used = 0;              // slots not free (entries and removed ones)
  std::size_t live = 0;              // entries
  // Records deleted from the image whose bytes are still in it: offset and bytes. Closing
  // the image up moves all bytes behind a record, so it is put off until the image is read
  // in order or written, or the gaps hold half of it. They belong to the image of gapImage
  // and gapLength only, whether or not the index is current.
  std::vector<std::pair<int, int>> gaps;
  long gapBytes = 0;
  const unsigned char *gapImage = nullptr;
  int gapLength = -1;
  // All indexes are linked from a global: handles live in pool memory, which leak checkers
  // do not search for pointers.
  KeyIndex *next = nullptr, *prev = nullptr;
};

KeyIndex *allIndexes = nullptr;

std::uint64_t hashOf(const char *pKey, std::size_t n) { return std::hash<std::string_view>{}(std::string_view(pKey, n)); }
std::uint64_t slotOf(std::uint64_t hash, int offset) { return (hash & 0xffffffff00000000ull) | std::uint64_t(offset + 1); }
int slotOffset(std::uint64_t slot) { return int(slot & 0xffffffffu) - 1; }

// The key of the record at offset (without its NUL) as the index holds it; false when the
// bytes there hold no key the index holds. Leaves the walk and the cursor alone.
bool keyAt(const DbTHandle *pH, int offset, std::string_view *pKey) {
  static unsigned char body[DBM_RECBUF];
  if (offset < 0 || offset + 4 > pH->length) return false;
  unsigned L = read16(pH, offset);
  if (L < 2 || offset + 2 + int(L) > pH->length) return false;
  unsigned K;
  const unsigned char *pStart;
  if (pH->type == DBT_UNTYPED) {
    // The body is chained as a whole: its key comes back only with everything after it.
    std::memcpy(body, pH->pImage + offset + 2, L);
    DbmUnchain(body, int(L));
    uint16_t k16;
    std::memcpy(&k16, body, 2);
    K = k16;
    pStart = body + 2;
  } else {
    K = read16(pH, offset + 2);
    if (K == 0 || K > unsigned(DBT_MAX_KEY) || K + 2 > L) return false;
    std::memcpy(body, pH->pImage + offset + 4, K);
    DbmUnchain(body, int(K));
    pStart = body;
  }
  if (K == 0 || K > unsigned(DBT_MAX_KEY) || K + 2 > L || pStart[K - 1] != 0) return false;
  *pKey = std::string_view(reinterpret_cast<const char *>(pStart), K - 1);
  return true;
}

// Slot of key's entry, or -1.
long findSlot(const DbTHandle *pH, const KeyIndex *x, std::string_view key, std::uint64_t hash) {
  if (x->slots.empty()) return -1;
  const std::size_t mask = x->slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = x->slots[i];
    if (slot == 0) return -1;
    std::string_view stored;
    if (slot != kGone && (slot >> 32) == (hash >> 32) && keyAt(pH, slotOffset(slot), &stored) && stored == key)
      return long(i);
  }
}

void placeSlot(KeyIndex *x, std::uint64_t hash, std::uint64_t value) {
  const std::size_t mask = x->slots.size() - 1;
  std::size_t i = hash & mask;
  while (x->slots[i] != 0) i = (i + 1) & mask;
  x->slots[i] = value;
}

// A table of slots for entries with room to spare (at most two thirds full), the entries
// moved in.
void resizeSlots(DbTHandle *pH, KeyIndex *x, std::size_t entries) {
  std::size_t size = 64;
  while (size < entries + entries / 2 + 2) size *= 2;
  std::vector<std::uint64_t> old;
  old.swap(x->slots);
  x->slots.assign(size, 0);
  x->used = 0;
  for (std::uint64_t slot : old) {
    std::string_view key;
    if (slot == 0 || slot == kGone || !keyAt(pH, slotOffset(slot), &key)) continue;
    placeSlot(x, hashOf(key.data(), key.size()), slot);
    ++x->used;
  }
  x->live = x->used;
}

// Enters the record of key at offset unless the key has an entry already (the earlier
// record stays the one found; the table then holds duplicates).
void addEntry(DbTHandle *pH, KeyIndex *x, std::string_view key, int offset) {
  if (4 * (x->used + 1) > 3 * x->slots.size()) resizeSlots(pH, x, x->live + 1);
  const std::uint64_t hash = hashOf(key.data(), key.size());
  if (findSlot(pH, x, key, hash) >= 0) {
    x->duplicates = true;
    return;
  }
  const std::size_t mask = x->slots.size() - 1;
  std::size_t i = hash & mask;
  while (x->slots[i] != 0 && x->slots[i] != kGone) i = (i + 1) & mask;
  if (x->slots[i] == 0) ++x->used;
  x->slots[i] = slotOf(hash, offset);
  ++x->live;
}

void freeIndex(KeyIndex *x) {
  if (!x) return;
  if (x->prev) x->prev->next = x->next;
  else allIndexes = x->next;
  if (x->next) x->next->prev = x->prev;
  delete x;
}

KeyIndex *indexOf(DbTHandle *pH) { return static_cast<KeyIndex *>(pH->pIndex); }

bool indexCurrent(DbTHandle *pH) {
  const KeyIndex *x = indexOf(pH);
  return x && x->image == pH->pImage && x->length == pH->length && x->count == pH->count &&
         x->type == pH->type && x->swap == pH->swap;
}

void indexSeal(DbTHandle *pH) {
  KeyIndex *x = indexOf(pH);
  x->image = pH->pImage;
  x->length = pH->length;
  x->count = pH->count;
  x->type = pH->type;
  x->swap = pH->swap;
}

void dropIndex(DbTHandle *pH) {
  if (KeyIndex *x = indexOf(pH)) {
    x->image = nullptr, x->length = -1;
    std::fill(x->slots.begin(), x->slots.end(), 0);
    x->used = x->live = 0;
  }
}

void discardGaps(DbTHandle *pH) {
  if (KeyIndex *x = indexOf(pH)) x->gaps.clear(), x->gapBytes = 0;
}

// The index holding the gaps of the current image, null when it has none; gaps left from
// an image that was replaced are dropped.
KeyIndex *gapsOf(DbTHandle *pH) {
  KeyIndex *x = indexOf(pH);
  if (!x || x->gaps.empty()) return nullptr;
  if (x->gapImage == pH->pImage && x->gapLength == pH->length) return x;
  discardGaps(pH);
  return nullptr;
}

void gapsSeal(DbTHandle *pH) {
  if (KeyIndex *x = indexOf(pH)) x->gapImage = pH->pImage, x->gapLength = pH->length;
}

// Closes the image up over its gaps, in one pass in offset order; a current index stays
// current, each entry's offset less the gaps before it. The allocation is trimmed once it
// is more than twice what the image needs.
void closeGaps(DbTHandle *pH) {
  KeyIndex *x = gapsOf(pH);
  if (!x) return;
  const bool indexed = indexCurrent(pH);
  std::vector<std::pair<int, int>> &gaps = x->gaps;
  std::sort(gaps.begin(), gaps.end());
  unsigned char *img = pH->pImage;
  int wr = gaps.front().first, rd = wr;
  std::vector<int> starts, before;  // gap offsets, and the gap bytes before each
  for (const auto &[at, bytes] : gaps) {
    if (at > rd) std::memmove(img + wr, img + rd, size_t(at - rd));
    starts.push_back(at);
    before.push_back(rd - wr);
    wr += at - rd;
    rd = at + bytes;
  }
  std::memmove(img + wr, img + rd, size_t(pH->length - rd));
  pH->length = wr + (pH->length - rd);
  if (indexed) {
    for (std::uint64_t &slot : x->slots) {
      if (slot == 0 || slot == kGone) continue;
      const int offset = slotOffset(slot);
      const auto after = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
      if (after == 0) continue;
      const int shift = before[std::size_t(after - 1)] + gaps[std::size_t(after - 1)].second;
      slot = (slot & 0xffffffff00000000ull) | std::uint64_t(offset - shift + 1);
    }
  }
  discardGaps(pH);
  // Never down to nothing: a table without an image would be read from its file again.
  const long need = pH->length > 0 ? pH->length : 1;
  if (pH->capacity > 2 * need + 4096)
    if (auto *pSmaller = static_cast<unsigned char *>(AdjustMem(pH->pImage, size_t(need)))) {
      pH->pImage = pSmaller;
      pH->capacity = need;
    }
  if (indexed) indexSeal(pH);
}

// The index of the current image, walking it when it is not current; null without memory.
KeyIndex *currentIndex(DbTHandle *pH) {
  if (indexCurrent(pH)) return indexOf(pH);
  KeyIndex *x = indexOf(pH);
  if (!x) {
    x = new (std::nothrow) KeyIndex;
    if (!x) return nullptr;
    x->next = allIndexes;
    if (allIndexes) allIndexes->prev = x;
    allIndexes = x;
    pH->pIndex = x;
  }
  closeGaps(pH);
  x->slots.assign(64, 0);
  x->used = x->live = 0;
  x->duplicates = false;
  if (pH->count > 0) resizeSlots(pH, x, std::size_t(std::min(pH->count, 1 << 24)));
  unsigned char keyBuf[DBT_MAX_KEY];
  DbTRecord view;
  for (int i = 0; WalkDbTRecords(pH, &view, i); ++i) {
    const int start = pH->walkPos - int(view.L) - 2;
    if (view.K <= unsigned(DBT_MAX_KEY)) addEntry(pH, x, std::string_view(walkKey(pH, view, keyBuf), view.K - 1), start);
  }
  indexSeal(pH);
  return x;
}

bool isPathName(const char *pName) { return pName[0] == '/' || pName[0] == '.'; }

void recordIdentity(DbTHandle *pH, const struct stat &st) {
  pH->fileTime = unsigned(st.st_mtim.tv_sec);
  pH->fileNsec = st.st_mtim.tv_nsec;
  pH->fileIno = st.st_ino;
  pH->fileSize = st.st_size;
}

bool sameIdentity(const DbTHandle *pH, const struct stat &st) {
  return pH->fileTime == unsigned(st.st_mtim.tv_sec) && pH->fileNsec == st.st_mtim.tv_nsec &&
         pH->fileIno == st.st_ino && pH->fileSize == st.st_size;
}

char *poolCopy(const std::string &text) {
  auto *pOut = static_cast<char *>(GetMem(text.size() + 1));
  if (pOut) std::memcpy(pOut, text.data(), text.size());
  return pOut;
}

char *keyList(DbTHandle *pH, const char *pWords, const char *pPrefix, const char *pSuffix) {
  reloadStep(pH);
  if (!pH->pImage) return nullptr;
  std::unique_ptr<unsigned char[]> keyBuf(new unsigned char[TYPED_MAX_BODY]);
  std::string list;
  bool any = false;
  DbTRecord view;
  for (int i = 0; WalkDbTRecords(pH, &view, i); ++i) {
    const char *pKey = walkKey(pH, view, keyBuf.get());
    if (pWords && !TestKeyName(pKey, pWords)) continue;
    list += pPrefix;
    list += pKey;
    any = true;
  }
  if (!any) return nullptr;
  list += pSuffix;
  return poolCopy(list);
}

}  // namespace

std::string DbTFilePath(const char *pName) {
  if (pName[0] == '/') {
    std::string path = pName;
    if (!std::strchr(pName, '.')) path += ".odb";
    return path;
  }
  if (pName[0] == '.') return pName;
  return DbmFilePath(pName, "odb");
}

void DbTSetDbType(DbTHandle *pH, unsigned type) {
  if (!pH) return;
  pH->type = type;
  pH->swap = (type != DBT_UNTYPED && !hostIsBigEndian()) ? 1 : 0;
}

void UpdateHeader(DbTHandle *pH) {
  if (!pH || !pH->pImage || pH->length < HEADER) return;
  char digits[32];
  snprintf(digits, sizeof digits, "%li", long(pH->count));
  digits[9] = 0;
  int end = snprintf(reinterpret_cast<char *>(pH->pImage), HEADER, "TODBAA%s", digits) + 1;
  for (int i = end; i < HEADER; ++i) pH->pImage[i] = static_cast<unsigned char>(rand() & 0xff);
}

void DbTInstallImage(DbTHandle *pH, unsigned char *pBuf, long size) {
  dropIndex(pH);
  discardGaps(pH);
  pH->damaged = 0;
  pH->damagedAt = 0;
  pH->foreign = 0;
  pH->pending = 0;
  if (pBuf && size > 0) {
    DbmFileState state{};
    if (size >= 5 && std::memcmp(pBuf, "TODBA", 5) == 0) {
      DbmScanTyped(pBuf, size, &state);
      // A typed image always has its whole header, so that records start behind it.
      if (size < HEADER) {
        auto *pGrown = static_cast<unsigned char *>(AdjustMem(pBuf, HEADER + 1));
        if (!pGrown) {
          PutMem(pBuf);
          pBuf = nullptr;
        } else {
          pBuf = pGrown;
          std::memset(pBuf + size, 0, size_t(HEADER + 1 - size));
          size = HEADER;
          state.offset = HEADER;
        }
      }
      if (pBuf) {
        pH->pImage = pBuf;
        pH->capacity = size;
        pH->length = int(state.offset);  // the readable records only
        pH->count = std::atoi(reinterpret_cast<char *>(pBuf) + 6);
        pH->damaged = state.status == DBM_FILE_DAMAGED;
        pH->damagedAt = state.status == DBM_FILE_DAMAGED ? state.offset : 0;
        DbTSetDbType(pH, DBT_TYPED);
        return;
      }
    } else {
      DbmScanUntyped(pBuf, size, &state);
      pH->pImage = pBuf;
      pH->capacity = size;
      pH->length = int(state.offset);
      pH->damaged = state.status == DBM_FILE_DAMAGED;
      pH->damagedAt = state.status == DBM_FILE_DAMAGED ? state.offset : 0;
      pH->foreign = state.status == DBM_FILE_FOREIGN;
      DbTSetDbType(pH, DBT_UNTYPED);
      return;
    }
  }
  PutMem(pBuf);
  pH->pImage = nullptr;
  pH->length = pH->cursor = pH->walkPos = pH->count = 0;
  pH->changed = 0;
  pH->pImage = static_cast<unsigned char *>(GetMem(HEADER));
  pH->capacity = pH->pImage ? HEADER : 0;
  if (pH->pImage) pH->length = HEADER;
  DbTSetDbType(pH, DBT_NEW);
  UpdateHeader(pH);
}

DbTHandle *DbTOpen(const char *pName, int flags) {
  if (!pName) return nullptr;
  auto *pH = static_cast<DbTHandle *>(GetMem(sizeof(DbTHandle)));
  if (!pH) return nullptr;
  pH->pName = SaveStr_(pName);
  pH->changed = 0;
  pH->flags = unsigned(flags);
  DbTUpDate(pH);
  return pH;
}

void DbTClose(DbTHandle *pH) {
  if (!pH) return;
  freeIndex(indexOf(pH));
  PutMem(pH->pImage);
  PutMem(pH->pName);
  PutMem(pH);
}

namespace {

// True when the file at path (of status st) holds exactly the bytes of the image: an image
// taken whole from a file or written whole to it, with no change held since.
bool imageIsFile(DbTHandle *pH, const std::string &path, const struct stat &st) {
  if (pH->damaged || pH->foreign || pH->unreadFile || pH->pending || pH->type == DBT_NEW ||
      st.st_size != pH->length || gapsOf(pH))
    return false;
  int err = 0;
  int fd = DbmOpenFd(path, &err);
  if (fd < 0) return false;
  struct stat opened;
  bool same = fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
              opened.st_size == st.st_size;
  static unsigned char chunk[1 << 16];
  long at = 0;
  while (same) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && at == pH->length;
      break;
    }
    same = at + n <= pH->length && std::memcmp(chunk, pH->pImage + at, size_t(n)) == 0;
    at += n;
  }
  close(fd);
  return same;
}

// Loads the table's file into a new image when it changed since it was loaded, or always
// with force (under the writer lock, where only the file's content counts).
void reload(DbTHandle *pH, bool force) {
  if (!pH || !pH->pName) return;
  std::string path = DbTFilePath(pH->pName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Nothing to load without a file. One that is there but whose status cannot be had is
    // a file that cannot be read, when nothing was loaded: a change must not replace it.
    const int err = errno;
    if (!pH->pImage) {
      if (err != ENOENT && err != ENOTDIR && !pH->unreadFile) DbmReportUnopened(path, err);
      pH->unreadFile = err != ENOENT && err != ENOTDIR;
    }
    return;
  }
  // The loaded file unchanged: nothing to do, whether or not its directory lists it (which
  // costs reading the whole directory).
  if (!force && pH->pImage && sameIdentity(pH, st)) return;
  if (!DbmEntryExists(path)) return;
  // Forced, the file is read again even when it looks the same (an inode number may be
  // reused within a clock tick); an empty one has nothing the image could lack, and one
  // whose bytes are the image's would give this very image again.
  if (pH->pImage && sameIdentity(pH, st) && (!force || st.st_size == 0)) return;
  if (pH->pImage && sameIdentity(pH, st) && imageIsFile(pH, path, st)) {
    pH->changed = 1;
    return;
  }
  // A file read again as it was has been reported already.
  const bool toldBefore = pH->pImage && sameIdentity(pH, st) &&
                          (pH->damaged || pH->foreign || pH->unreadFile);
  PutMem(pH->pImage);
  pH->pImage = nullptr;
  dropIndex(pH);
  discardGaps(pH);
  pH->changed = 1;
  unsigned char *pBuf = nullptr;
  long size = 0;
  int err = 0;
  // A file that is there but gives nothing may be in the middle of being replaced: ten
  // attempts in all, a second apart. Something that is no regular file stays so.
  for (int attempt = 1;; ++attempt) {
    pBuf = DbmReadWhole(path, &size, &err);
    if (pBuf || err == 0 || err == DBM_NOT_REGULAR || err == EISDIR || attempt == 10) break;
    DbmRetryPause();
  }
  pH->unreadFile = !pBuf && err != 0;
  if (pH->unreadFile && !toldBefore) DbmReportUnopened(path, err);
  DbTInstallImage(pH, pBuf, pBuf ? size : 0);
  if (pH->unreadFile) pH->foreign = 0;
  if ((pH->damaged || pH->foreign) && !toldBefore) {
    DbmFileState state{};
    state.status = pH->foreign ? DBM_FILE_FOREIGN : DBM_FILE_DAMAGED;
    state.offset = pH->damagedAt;
    DbTRecord view;
    long n = 0;
    for (int i = 0; WalkDbTRecords(pH, &view, i); ++i) ++n;
    state.records = n;
    snprintf(state.reason, sizeof state.reason, "not a record database");
    DbmReportRead(path, state);
  }
  // Also an empty file is remembered, so that it is not read again until it changes (a
  // reload would drop changes held back by DBT_NO_ARCHIVE).
  recordIdentity(pH, st);
}

// Why the table's file must not be replaced, or "" when it may be.
std::string writeRefusal(const DbTHandle *pH) {
  if (pH->unreadFile) return "cannot read it, left as it is";
  if (pH->foreign) return "not a record database, left as it is";
  if (pH->damaged) return "damaged at offset " + std::to_string(pH->damagedAt) + ", left as it is";
  return "";
}

// Start of a change: without DBT_NO_ARCHIVE the change is made under the writer lock on the
// file as it is now (unless DBT_NO_RELOAD or changes held in the image say otherwise). False
// after a message when the change cannot be made.
bool beginChange(DbTHandle *pH, DbmWriteLock &lock) {
  std::string path = DbTFilePath(pH->pName);
  if (!(pH->flags & DBT_NO_ARCHIVE)) {
    // As archiving does: ./db first, with its mode, before the lock makes a directory.
    if (!isPathName(pH->pName)) DbmEnsureWorkDb();
    if (!lock.acquire(path, true)) return false;
    if (!(pH->flags & DBT_NO_RELOAD) && !pH->pending) reload(pH, true);
  }
  std::string refusal = writeRefusal(pH);
  if (!refusal.empty() && DbmEntryExists(path)) {
    DbmReportWrite(path, refusal);
    return false;
  }
  return true;
}

}  // namespace

void DbTUpDate(DbTHandle *pH) { reload(pH, false); }

void DbmTPutData(DbTHandle *pH, const void *pBytes, int n) {
  if (n <= 0) return;
  std::memcpy(pH->pImage + pH->cursor, pBytes, size_t(n));
  DbmChain(pH->pImage + pH->cursor, n);
  pH->cursor += n;
}

void DbmTGetData(DbTHandle *pH, void *pDest, int n) {
  if (n <= 0) return;
  std::memcpy(pDest, pH->pImage + pH->cursor, size_t(n));
  DbmUnchain(static_cast<unsigned char *>(pDest), n);
  pH->cursor += n;
}

DbTRecord *WalkDbTRecords(DbTHandle *pH, DbTRecord *pView, int index) {
  if (!pH || !pH->pImage || !pView) return nullptr;
  if (index == 0) {
    closeGaps(pH);  // a walk reads the image in order
    pH->walkPos = firstRecord(pH);
    if (pH->type == DBT_UNTYPED && !pScratch)
      pScratch = static_cast<unsigned char *>(GetMem(TYPED_MAX_BODY));
    if (pH->type == DBT_UNTYPED && !pScratch) return nullptr;
  }
  int pos = pH->walkPos;
  if (pos >= pH->length) return nullptr;
  // Whatever does not fit the image from here on is damage: the image ends at this record.
  auto cut = [&]() -> DbTRecord * {
    pH->length = pos;
    return nullptr;
  };
  if (pos + 2 > pH->length) return cut();
  unsigned L = read16(pH, pos);
  if (L < 2 || pos + 2 + int(L) > pH->length) return cut();
  pH->cursor = pos + 2;
  pView->L = L;
  if (pH->type == DBT_UNTYPED) {
    std::memcpy(pScratch, pH->pImage + pH->cursor, L);
    DbmUnchain(pScratch, int(L));
    uint16_t K;
    std::memcpy(&K, pScratch, 2);
    if (K == 0 || K + 2u > L || pScratch[2 + K - 1] != 0) return cut();
    pView->K = K;
    pView->pKey = pScratch + 2;
  } else {
    unsigned K = read16(pH, pH->cursor);
    // The last byte of a chained field is stored plain, so the key's NUL shows as is.
    if (K == 0 || K + 2 > L || pH->pImage[pH->cursor + 2 + K - 1] != 0) return cut();
    pH->cursor += 2;
    pView->K = K;
    pView->pKey = nullptr;
  }
  pH->walkPos = pos + int(L) + 2;
  return pView;
}

int FindTRecord(DbTHandle *pH, const char *pKey, DbTRecord *pView) {
  if (!pH || !pH->pImage || !pKey || !*pKey) return 0;
  size_t klen = std::strlen(pKey) + 1;
  if (klen > size_t(DBT_MAX_KEY)) return 0;
  unsigned char keyBuf[DBT_MAX_KEY];
  if (KeyIndex *x = currentIndex(pH)) {
    const long slot = findSlot(pH, x, std::string_view(pKey, klen - 1), hashOf(pKey, klen - 1));
    if (slot < 0) return 0;
    // The walk's own step at that offset leaves view and cursor as a full walk would.
    pH->walkPos = slotOffset(x->slots[std::size_t(slot)]);
    if (WalkDbTRecords(pH, pView, 1) && pView->K == klen &&
        std::memcmp(walkKey(pH, *pView, keyBuf), pKey, klen) == 0)
      return 1;
    dropIndex(pH);  // not in step after all: look the slow way
  }
  for (int i = 0; WalkDbTRecords(pH, pView, i); ++i) {
    if (pView->K != klen) continue;
    const char *pStored = walkKey(pH, *pView, keyBuf);
    if (std::memcmp(pStored, pKey, klen) == 0) return 1;
  }
  return 0;
}

int PurgeTRecord(DbTHandle *pH, const char *pKey, int prefixLen) {
  if (!pH || !pH->pImage || !pKey || !*pKey) return 0;
  reloadStep(pH);
  if (!pH->pImage) return 0;
  size_t klen = std::strlen(pKey) + 1;
  bool removed = false;
  // One exact key with a single record: the index knows where it is (or that it is not).
  bool byIndex = false;
  KeyIndex *x = prefixLen == 0 && klen <= size_t(DBT_MAX_KEY) ? currentIndex(pH) : nullptr;
  if (x && !x->duplicates) {
    DbTRecord found;
    if (!FindTRecord(pH, pKey, &found)) return 0;
    x = indexOf(pH);
    if (indexCurrent(pH) && !x->duplicates) {
      const long slot = findSlot(pH, x, std::string_view(pKey, klen - 1), hashOf(pKey, klen - 1));
      if (slot >= 0) {
        // The record's bytes stay until the image is closed up: a gap at its offset.
        const int at = slotOffset(x->slots[std::size_t(slot)]), recLen = int(found.L) + 2;
        gapsOf(pH);  // drops gaps of an earlier image
        x->gaps.emplace_back(at, recLen);
        x->gapBytes += recLen;
        gapsSeal(pH);
        if (pH->count != 0) --pH->count;
        x->slots[std::size_t(slot)] = kGone;
        --x->live;
        removed = byIndex = true;
      }
    }
  }
  std::unique_ptr<unsigned char[]> keyBuf(new unsigned char[TYPED_MAX_BODY]);
  int start = firstRecord(pH);
  DbTRecord view;
  for (int i = 0; !byIndex && WalkDbTRecords(pH, &view, i); ++i) {
    bool candidate = prefixLen == 0 ? view.K == klen : view.K >= unsigned(prefixLen);
    bool match = false;
    if (candidate) {
      const char *pStored = walkKey(pH, view, keyBuf.get());
      match = std::memcmp(pStored, pKey, prefixLen == 0 ? klen : size_t(prefixLen)) == 0;
    }
    if (!match) {
      start = pH->walkPos;
      continue;
    }
    int recLen = int(view.L) + 2;
    std::memmove(pH->pImage + start, pH->pImage + start + recLen,
                 size_t(pH->length - start - recLen));
    pH->length -= recLen;
    if (pH->count != 0) --pH->count;
    removed = true;
    pH->walkPos = start;  // the following record now starts here
  }
  if (!removed) return 0;
  if (byIndex) {
    indexSeal(pH);
    KeyIndex *gapped = indexOf(pH);
    if (gapped->gapBytes * 2 > pH->length) closeGaps(pH);
  } else {
    // Never down to nothing: a table without an image would be read from its file again.
    if (auto *pSmaller = static_cast<unsigned char *>(AdjustMem(pH->pImage, size_t(pH->length > 0 ? pH->length : 1)))) {
      pH->pImage = pSmaller;
      pH->capacity = pH->length > 0 ? pH->length : 1;
    }
    dropIndex(pH);
  }
  pH->changed = 1;
  pH->pending = 1;
  return 1;
}

int TestKeyName(const char *pKey, const char *pWords) {
  const char *pSaved = szTokenIn;
  bool accepted = false;
  for (char *pWord = GetToken(pWords, ","); pWord; pWord = GetToken(nullptr, ","))
    if (std::strncmp(pKey, pWord, std::strlen(pWord)) == 0) accepted = true;
  szTokenIn = pSaved;
  return accepted ? 1 : 0;
}

namespace {

// Appends one record at the end of the image, growing it in steps; 0 when it does not fit
// the table's format or no memory is left.
int appendRecord(DbTHandle *pH, const char *pKey, size_t K, const void *pData, int len) {
  int limit = pH->type == DBT_UNTYPED ? UNTYPED_MAX_BODY : TYPED_MAX_BODY;
  if (K + size_t(len) + 2 > size_t(limit)) return 0;
  unsigned L = unsigned(size_t(len) + K + 2);
  const bool indexed = indexCurrent(pH);
  const bool gapped = gapsOf(pH) != nullptr;
  if (pH->length == 0 && pH->type != DBT_UNTYPED) pH->length = HEADER;
  long need = long(pH->length) + long(L) + 2;
  if (!pH->pImage || pH->capacity < need) {
    long grown = need + need / 2;
    auto *pGrown = static_cast<unsigned char *>(AdjustMem(pH->pImage, size_t(grown)));
    if (!pGrown) return 0;
    pH->pImage = pGrown;
    pH->capacity = grown;
  }
  const int start = pH->length;
  pH->cursor = start;
  write16(pH, pH->cursor, L);
  pH->cursor += 2;
  if (pH->type == DBT_UNTYPED) {
    std::unique_ptr<unsigned char[]> body(new unsigned char[L]);
    uint16_t k16 = uint16_t(K);
    std::memcpy(body.get(), &k16, 2);
    std::memcpy(body.get() + 2, pKey, K);
    std::memcpy(body.get() + 2 + K, pData, size_t(len));
    DbmTPutData(pH, body.get(), int(L));
  } else {
    write16(pH, pH->cursor, unsigned(K));
    pH->cursor += 2;
    DbmTPutData(pH, pKey, int(K));
    DbmTPutData(pH, pData, len);
    ++pH->count;
  }
  pH->length += int(L) + 2;
  if (gapped) gapsSeal(pH);
  if (indexed) {
    addEntry(pH, indexOf(pH), std::string_view(pKey, K - 1), start);
    indexSeal(pH);
  }
  pH->changed = 1;
  pH->pending = 1;
  return 1;
}

unsigned char store(DbTHandle *pH, const char *pKey, const void *pData, int len, bool purge) {
  if (!pH || !pKey || !pData || len <= 0) return 0;
  size_t K = std::strlen(pKey) + 1;
  // An empty key could never be found or replaced, a longer one never be looked up.
  if (K < 2 || K > size_t(DBT_MAX_KEY)) return 0;
  if (K + size_t(len) + 2 > size_t(pH->type == DBT_UNTYPED ? UNTYPED_MAX_BODY : TYPED_MAX_BODY))
    return 0;
  DbmWriteLock lock;
  if (!beginChange(pH, lock)) return 0;
  if (pH->type == DBT_NEW) DbTSetDbType(pH, DBT_TYPED);
  if (purge) PurgeTRecord(pH, pKey, 0);
  if (!appendRecord(pH, pKey, K, pData, len)) return 0;
  if (!(pH->flags & DBT_NO_ARCHIVE)) return DbmTArchiveDb(pH) ? 1 : 0;
  return 1;
}

}  // namespace

unsigned char DbmTPutRecord(DbTHandle *pH, const char *pKey, const void *pData, int len) {
  return store(pH, pKey, pData, len, true);
}

unsigned char DbmTAppendRecord(DbTHandle *pH, const char *pKey, const void *pData, int len) {
  return store(pH, pKey, pData, len, false);
}

int DbmTDeleteRecord(DbTHandle *pH, const char *pKey) {
  if (!pH || !pKey || !*pKey) return 0;
  // A table that holds nothing looks again: its file may have come since.
  if (!pH->pImage) reloadStep(pH);
  if (!pH->pImage) return 0;
  DbmWriteLock lock;
  if (!beginChange(pH, lock)) return 0;
  int removed = PurgeTRecord(pH, pKey, 0);
  if (removed && !(pH->flags & DBT_NO_ARCHIVE)) return DbmTArchiveDb(pH);
  return removed;
}

int DbmTDeleteRecords(DbTHandle *pH, const char *pPrefix) {
  if (!pH || !pPrefix || !*pPrefix) return 0;
  if (!pH->pImage) reloadStep(pH);
  if (!pH->pImage) return pH->unreadFile ? 0 : 1;
  DbmWriteLock lock;
  if (!beginChange(pH, lock)) return 0;
  if (PurgeTRecord(pH, pPrefix, int(std::strlen(pPrefix))) && !(pH->flags & DBT_NO_ARCHIVE))
    return DbmTArchiveDb(pH);
  return 1;
}

int DbmTGetRecord(DbTHandle *pH, const char *pKey, void *pDest) {
  if (!pH || !pKey || !pDest) return 0;
  reloadStep(pH);
  DbTRecord view;
  if (!FindTRecord(pH, pKey, &view)) return 0;
  int n = dataLen(view);
  copyData(pH, view, pDest, n);
  return n;
}

int DbmTGetRecordV(DbTHandle *pH, const char *pKey, char **ppBuf, int size) {
  if (!pH || !pKey || !ppBuf) return 0;
  reloadStep(pH);
  DbTRecord view;
  if (!FindTRecord(pH, pKey, &view)) return 0;
  int n = dataLen(view);
  if (n <= 0) return 0;
  if (size < n || !*ppBuf) {
    auto *pNew = static_cast<char *>(GetMem(size_t(n)));
    if (!pNew) return 0;
    *ppBuf = pNew;
  }
  copyData(pH, view, *ppBuf, n);
  return n;
}

int DbmTGetRecordSize(DbTHandle *pH, const char *pKey) {
  if (!pH || !pKey) return 0;
  reloadStep(pH);
  DbTRecord view;
  return FindTRecord(pH, pKey, &view) ? dataLen(view) : 0;
}

char *DbmTGetRecordList(DbTHandle *pH, const char *pPrefix, const char *pSuffix) {
  if (!pH || !pPrefix || !pSuffix) return nullptr;
  return keyList(pH, nullptr, pPrefix, pSuffix);
}

char *DbmTGetRecordListS(DbTHandle *pH, const char *pWords, const char *pPrefix,
                         const char *pSuffix) {
  if (!pH || !pWords || !*pWords || !pPrefix || !pSuffix) return nullptr;
  return keyList(pH, pWords, pPrefix, pSuffix);
}

DbLink *DbmTGetDbLinkList(DbTHandle *pH, const char *pPattern) {
  if (!pH || !pPattern) return nullptr;
  reloadStep(pH);
  std::unique_ptr<unsigned char[]> keyBuf(new unsigned char[TYPED_MAX_BODY]);
  DbLink *pFirst = nullptr, **ppNext = &pFirst;
  DbTRecord view;
  for (int i = 0; WalkDbTRecords(pH, &view, i); ++i) {
    const char *pKey = walkKey(pH, view, keyBuf.get());
    if (!std::strstr(pKey, pPattern)) continue;
    auto *pLink = static_cast<DbLink *>(GetMem(sizeof(DbLink)));
    auto *pBuf = static_cast<char *>(GetMem(view.L));
    if (!pLink || !pBuf) {
      PutMem(pLink);
      PutMem(pBuf);
      continue;
    }
    std::memcpy(pBuf, pKey, view.K);
    copyData(pH, view, pBuf + view.K, dataLen(view));
    pLink->key = pBuf;
    pLink->data = pBuf + view.K;
    pLink->len = dataLen(view);
    *ppNext = pLink;
    ppNext = &pLink->next;
  }
  return pFirst;
}

long DbmTForEachRecord(DbTHandle *pH, int (*fn)(void *pCtx, const char *pKey, const void *pData, int len),
                       void *pCtx) {
  if (!pH || !fn) return 0;
  reloadStep(pH);
  std::unique_ptr<unsigned char[]> keyBuf(new unsigned char[TYPED_MAX_BODY]);
  std::unique_ptr<unsigned char[]> dataBuf(new unsigned char[TYPED_MAX_BODY]);
  long n = 0;
  DbTRecord view;
  for (int i = 0; WalkDbTRecords(pH, &view, i); ++i) {
    const char *pKey = walkKey(pH, view, keyBuf.get());
    int len = dataLen(view);
    copyData(pH, view, dataBuf.get(), len);
    ++n;
    if (fn(pCtx, pKey, dataBuf.get(), len)) break;
  }
  return n;
}

int DbmTCopyRecord(DbTHandle *pH, const char *pSrcKey, const char *pDstKey) {
  if (!pH || !pSrcKey || !pDstKey) return 0;
  reloadStep(pH);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[DBM_RECBUF]);
  int n = DbmTGetRecord(pH, pSrcKey, buf.get());
  return n > 0 ? DbmTPutRecord(pH, pDstKey, buf.get(), n) : 0;
}

int DbmTArchiveDb(DbTHandle *pH) {
  if (!pH || !pH->pName) return 0;
  closeGaps(pH);
  if (pH->type == DBT_TYPED) UpdateHeader(pH);
  // A table named by a path is written back where it was loaded from; a named one goes to
  // the tool directory's database directory.
  if (!isPathName(pH->pName)) DbmEnsureWorkDb();
  std::string target = DbTFilePath(pH->pName);
  DbmWriteLock lock;
  if (!lock.acquire(target, true)) return 0;
  struct stat now;
  bool present = DbmEntryExists(target) && stat(target.c_str(), &now) == 0;
  // The image of a file that could not be read whole holds not all of its records: writing
  // it back would lose the rest.
  std::string refusal = present ? writeRefusal(pH) : "";
  // Nor may a file that another writer put there since this image was loaded be replaced
  // by an image without its changes.
  if (refusal.empty() && present && !(pH->fileIno != 0 && sameIdentity(pH, now)))
    refusal = "changed by another writer since it was read, left as it is";
  if (!refusal.empty()) {
    DbmReportWrite(target, refusal);
    return 0;
  }
  FILE *pOut = DbmOpenStaging(target);
  if (!pOut) return 0;
  // The image goes out in one write, not through the stream's buffer.
  setvbuf(pOut, nullptr, _IONBF, 0);
  bool ok = pH->length <= 0 ||
            fwrite(pH->pImage, 1, size_t(pH->length), pOut) == size_t(pH->length);
  if (!ok) DbmReportWrite(target, std::strerror(errno));
  struct stat written;
  if (!DbmFinishStaging(pOut, target, ok, &written)) return 0;
  // The file now holds the image: remember it, so that the next operation does not read
  // back what was just written (a later replacement by others still shows).
  if (pH->pImage) recordIdentity(pH, written);
  pH->pending = 0;
  return 1;
}
