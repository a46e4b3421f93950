// Block memory pool: zero-device blocks carved into 32-byte nodes, and saved strings.
#include "MemMgr/MemMgr.h"
#include "MemMgr/MemMgr_check.h"

#include "utils/utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

MemBlock *pMemB = nullptr;  // head of the block list; blocks are appended at the tail
int MemId = -1;             // descriptor of /dev/zero, opened on first use

namespace {

// Largest request whose rounded length still fits a block's signed 32-bit size.
constexpr std::size_t kMaxRequest = 0x7fff0000u;

std::size_t roundedLength(std::size_t n) { return (n + 1 + MEM_NODE_SIZE - 1) / MEM_NODE_SIZE * MEM_NODE_SIZE; }

std::size_t pageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t mappedLength(std::size_t len) { return (len / pageSize() + 1) * pageSize(); }

bool isDedicated(const MemBlock *b) { return b->size > MEM_BLOCK_SIZE; }

// Index of the first occurrence of m blanks in the MAT (the start of the first run of at
// least m free nodes), or -1. Same answer as a substring search for m blanks, but linear:
// a general search re-compares the blanks of every candidate start.
int firstFreeRun(const char *mat, int m) {
  const char *end = mat + MEM_BLOCK_NODES;
  for (const char *s = mat; s < end;) {
    s = static_cast<const char *>(std::memchr(s, ' ', static_cast<std::size_t>(end - s)));
    if (!s || end - s < m) return -1;
    // A used node within the next m cuts this run short; the search goes on after it.
    const char *u;
    if (m <= 16) {
      u = nullptr;
      for (int k = 1; k < m && !u; ++k)
        if (s[k] == 'U') u = s + k;
    } else {
      u = static_cast<const char *>(std::memchr(s, 'U', static_cast<std::size_t>(m)));
    }
    if (!u) return static_cast<int>(s - mat);
    s = u + 1;
  }
  return -1;
}

// Two words read as one 128-bit value, shifted right by fewer than 64 bits.
struct Pair {
  std::uint64_t lo, hi;
  Pair shr(int n) const { return {(lo >> n) | (hi << (64 - n)), hi >> n}; }
  Pair operator&(Pair o) const { return {lo & o.lo, hi & o.hi}; }
};

constexpr int kWords = MEM_BLOCK_NODES / 64;

// Requests of up to this many nodes (every request of up to 127 bytes) take the short path:
// run-start masks, straight-line code, and no branch on the length, which follows no pattern.
constexpr int kShort = 4;

// Bit j of the result: nodes j .. j + m - 1 (m = 1..4) of word k and the next one are free.
// A run starting in word k ends in word k or k + 1; the sentinel word after the last is 0.
inline std::uint64_t runsOf(std::uint64_t lo, std::uint64_t hi, int m) {
  // Node j + d free for d = 1 .. m - 1; row m masks out the shifts by m and more.
  static constexpr std::uint64_t past[kShort + 1][kShort - 1] = {
      {}, {~0ull, ~0ull, ~0ull}, {0, ~0ull, ~0ull}, {0, 0, ~0ull}, {0, 0, 0}};
  const std::uint64_t *p = past[m];
  return lo & (lo >> 1 | hi << 63 | p[0]) & (lo >> 2 | hi << 62 | p[1]) & (lo >> 3 | hi << 61 | p[2]);
}
inline std::uint64_t runsIn(const std::uint64_t *w, int k, int m) { return runsOf(w[k], w[k + 1], m); }

// The run-start masks: bit k of runStarts[L - 1] (L = 1..4) is set whenever a run of L free
// nodes starts in word k. A set bit may be stale: a release sets the bits of the words where
// its new runs may start; an allocation clears those its word no longer has for single
// nodes and pairs; a search that meets a stale bit clears it and those of longer runs.

// Row L: all ones for the run lengths up to L.
alignas(16) constexpr std::uint32_t runLengthsUpTo[kShort + 1][kShort] = {
    {0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}, {~0u, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, ~0u}};

// After a release of nodes [i, i + m) (their bits already set): every new run holds a
// released node. With both neighbours used, the runs are those within the released nodes;
// otherwise they may be up to 4 long and start up to 3 nodes before node i.
inline void releasedRuns(MemBlock *b, int i, int m) {
  const std::uint64_t *w = b->freeBits;
  // (As integers: whether a neighbour is free follows no pattern, so no branch on it.)
  const int before = i > 0 ? static_cast<int>(w[(i - 1) >> 6] >> ((i - 1) & 63) & 1) : 0;
  const int after = static_cast<int>(w[(i + m) >> 6] >> ((i + m) & 63) & 1);
  const int own = std::min(m, kShort), longest = own + ((kShort - own) & -(before | after));
  const int first = std::max(0, i - 3 * before) >> 6, last = (i + m - 1) >> 6;
  const auto words = static_cast<std::uint32_t>((std::uint64_t{2} << last) - (std::uint64_t{1} << first));
  for (int len = 0; len < kShort; ++len) b->runStarts[len] |= words & runLengthsUpTo[longest][len];
}

// After an allocation that took nodes from word k: the bits of word k for single nodes
// (none left) and pairs (none left, and then no longer runs either).
inline void takenRuns(MemBlock *b, int k, std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t r2 = lo & (lo >> 1 | hi << 63);
  const std::uint32_t noSingle = std::uint32_t{lo == 0} << k;
  const std::uint32_t noPair = std::uint32_t{r2 == 0} << k | noSingle;
  const std::uint32_t gone[kShort] = {noSingle, noPair, noPair, noPair};
  for (int len = 0; len < kShort; ++len) b->runStarts[len] &= ~gone[len];
}

// First word whose bit is set in runStarts[m - 1], 32 for none.
inline int firstRunWord(const MemBlock *b, int m) { return __builtin_ctzll(b->runStarts[m - 1] | std::uint64_t{1} << 32); }

// findShort after a stale bit in word k: clears it, since no run of m (and so none longer)
// starts there, and goes on with the next word.
[[gnu::noinline]] int findShortPastStale(MemBlock *b, int m, int k) {
  for (;;) {
    for (int len = m; len <= kShort; ++len) b->runStarts[len - 1] &= ~(std::uint32_t{1} << k);
    k = firstRunWord(b, m);
    if (k == kWords) return -1;
    if (const std::uint64_t r = runsIn(b->freeBits, k, m)) return k * 64 + __builtin_ctzll(r);
  }
}

// Lowest start of m (1..4) free nodes in b, or -1 when there is none.
inline int findShort(MemBlock *b, int m) {
  const int k = firstRunWord(b, m);
  if (k == kWords) return -1;
  if (const std::uint64_t r = runsIn(b->freeBits, k, m)) return k * 64 + __builtin_ctzll(r);
  return findShortPastStale(b, m, k);
}

// Zeroes m nodes at p; up to 4 nodes by four stores placed as in fillShort.
inline void zeroNodes(char *p, int m) {
  if (m <= kShort) {
    std::memset(p, 0, MEM_NODE_SIZE);
    std::memset(p + (m - 1) * MEM_NODE_SIZE, 0, MEM_NODE_SIZE);
    std::memset(p + (m >> 1) * MEM_NODE_SIZE, 0, MEM_NODE_SIZE);
    std::memset(p + ((m - 1) >> 1) * MEM_NODE_SIZE, 0, MEM_NODE_SIZE);
  } else {
    std::memset(p, 0, static_cast<std::size_t>(m) * MEM_NODE_SIZE);
  }
}

// MAT characters [i, i + m) (m = 1..4) set to c by four stores at 0, m - 1, m / 2 and
// (m - 1) / 2, which cover the range whatever m is.
inline void fillShort(char *s, int m, char c) {
  s[0] = c;
  s[m - 1] = c;
  s[m >> 1] = c;
  s[(m - 1) >> 1] = c;
}

void *claimNodes(MemBlock *b, int i, int m, bool zero);

// takeShort after a stale bit in word k.
[[gnu::noinline]] void *takeShortPastStale(MemBlock *b, int m, int k, bool zero) {
  const int at = findShortPastStale(b, m, k);
  return at < 0 ? nullptr : claimNodes(b, at, m, zero);
}

// The allocation of m = 1..4 nodes by first fit in shared block b, or null when b has no
// such run. The words the search read are updated in registers and stored once.
inline void *takeShort(MemBlock *b, int m, bool zero) {
  std::uint64_t *w = b->freeBits;
  int k = firstRunWord(b, m);
  if (k == kWords) return nullptr;
  std::uint64_t lo = w[k], hi = w[k + 1];
  const std::uint64_t r = runsOf(lo, hi, m);
  if (!r) return takeShortPastStale(b, m, k, zero);
  const int bit = __builtin_ctzll(r), i = k * 64 + bit;
  const std::uint64_t bits = (std::uint64_t{1} << m) - 1, over = bits >> (63 - bit) >> 1;
  lo &= ~(bits << bit);
  w[k] = lo;
  if (over) hi &= ~over, w[k + 1] = hi;
  takenRuns(b, k, lo, hi);
  fillShort(b->MAT + i, m, 'U');
  char *p = b->data + MEM_NODE_SIZE * i;
  b->entries[i].nodes = static_cast<std::uint16_t>(m);
  b->entries[i].address = p;
  if (zero) zeroNodes(p, m);
  b->FreeNodeCount -= m;
  return p;
}

// The blocks in list order, and each one's runBound beside it: first fit skips the blocks
// that cannot hold a request without touching their headers. Made on first use and never
// destroyed: the pool is used up to the process's very end.
std::vector<MemBlock *> *order = nullptr;
// The bounds as the leaves of a max tree: node 1 is the root, node j has children 2j and
// 2j + 1, and leaf k (block k in list order) is node boundCap + k. Leaves past the last
// block hold 0. It finds the first block whose bound admits a request in O(log blocks),
// however many full blocks come before it.
std::vector<std::int32_t> *boundTree = nullptr;
std::size_t boundCap = 0;  // leaves: a power of two, at least the block count
// The same as plain arrays for the short paths, brought up to date with every change.
MemBlock *const *orderAt = nullptr;
std::int32_t *boundAt = nullptr;  // the leaves
std::int32_t *boundNode = nullptr;  // the whole tree
std::size_t blockCount = 0;

// The tree made again from the blocks' own bounds, for a list that grew past boundCap or
// lost a block.
void rebuildBounds() {
  std::size_t cap = 1;
  while (cap < order->size()) cap *= 2;
  boundCap = cap;
  boundTree->assign(2 * cap, 0);
  std::int32_t *t = boundTree->data();
  for (std::size_t k = 0; k < order->size(); ++k) t[cap + k] = (*order)[k]->runBound;
  for (std::size_t j = cap - 1; j >= 1; --j) t[j] = std::max(t[2 * j], t[2 * j + 1]);
}

void syncOrder() {
  orderAt = order->data();
  boundNode = boundTree->data();
  boundAt = boundNode + boundCap;
  blockCount = order->size();
}

// The first block at list position from or later whose bound is at least m, or -1.
int firstWithRoom(std::size_t from, int m) {
  if (from >= blockCount) return -1;
  std::size_t j = boundCap + from;
  // Up and to the right until a subtree holds such a block, then down to its first one.
  while (boundNode[j] < m) {
    while (j & 1) j >>= 1;
    if (!j) return -1;
    ++j;
  }
  while (j < boundCap) {
    j *= 2;
    if (boundNode[j] < m) ++j;
  }
  return static_cast<int>(j - boundCap);
}

// The blocks ordered by data address, for FindBlock.
std::vector<MemBlock *> *byAddress = nullptr;
// FindBlock's recent answers by the address's 64 KiB unit (a hint: checked on use).
constexpr int kRecent = 64;
MemBlock *recent[kRecent];
inline MemBlock *&recentFor(const char *c) { return recent[reinterpret_cast<std::uintptr_t>(c) >> 16 & (kRecent - 1)]; }

inline void setRunBound(MemBlock *b, std::int32_t bound) {
  b->runBound = bound;
  std::size_t j = boundCap + static_cast<std::size_t>(b->listPos);
  boundNode[j] = bound;
  // The maxima above it, as far as they change.
  for (j >>= 1; j; j >>= 1) {
    const std::int32_t top = std::max(boundNode[2 * j], boundNode[2 * j + 1]);
    if (boundNode[j] == top) break;
    boundNode[j] = top;
  }
}

inline std::uint64_t bitMask(int bit, int n) {
  return (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << bit;
}

// Sets (free) or clears (used) the bits of nodes [i, i + m).
inline void setFreeBits(MemBlock *b, int i, int m, bool free) {
  std::uint64_t *w = b->freeBits + (i >> 6);
  if (m <= kShort) {
    // The part past word i / 64 goes to the next one. (Written only when there is one: two
    // words stored together would be read back by the next search as single words, which
    // costs a stall for every word.)
    const std::uint64_t bits = (std::uint64_t{1} << m) - 1;
    const int bit = i & 63;
    const std::uint64_t lo = bits << bit, hi = bits >> (63 - bit) >> 1;
    if (free) w[0] |= lo;
    else w[0] &= ~lo;
    if (hi) {
      if (free) w[1] |= hi;
      else w[1] &= ~hi;
    }
    return;
  }
  for (int j = i, left = m; left > 0;) {
    const int bit = j & 63, n = std::min(left, 64 - bit);
    const std::uint64_t mask = bitMask(bit, n);
    if (free) b->freeBits[j >> 6] |= mask;
    else b->freeBits[j >> 6] &= ~mask;
    j += n, left -= n;
  }
}

// MAT characters [i, i + m) set to c.
inline void fillMat(MemBlock *b, int i, int m, char c) {
  if (m <= kShort) fillShort(b->MAT + i, m, c);
  else std::memset(b->MAT + i, c, static_cast<std::size_t>(m));
}

inline void markUsed(MemBlock *b, int i, int m) {
  fillMat(b, i, m, 'U');
  setFreeBits(b, i, m, false);
  // The word of node i is where a first fit takes its nodes from: clearing its bits at once
  // spares later searches a visit.
  takenRuns(b, i >> 6, b->freeBits[i >> 6], b->freeBits[(i >> 6) + 1]);
}

inline void markFree(MemBlock *b, int i, int m) {
  fillMat(b, i, m, ' ');
  setFreeBits(b, i, m, true);
  releasedRuns(b, i, m);
  if (b->runBound != MEM_BLOCK_NODES) setRunBound(b, MEM_BLOCK_NODES);
  b->lowFreed = std::min(b->lowFreed, i);
}

// Brings runHint up to date with the releases since the last time: a run of L that is new
// holds a released node j, so it starts at j - L + 1 or later.
void foldReleases(MemBlock *b) {
  for (int len = 5; len <= 8; ++len) {
    const int w = std::max(0, b->lowFreed - len + 1) / 64;
    if (w < b->runHint[len]) b->runHint[len] = static_cast<std::uint8_t>(w);
  }
  b->lowFreed = MEM_BLOCK_NODES;
}

// Lowest start of m (1..64) free nodes in the bitmap, or -1. A run starting in word k ends
// in word k or k + 1, so each word is tested together with the next one.
int firstFreeBits(const std::uint64_t *w, int m, int from) {
  for (int k = from; k < kWords; ++k) {
    if (!w[k]) continue;
    if (m == 1) return k * 64 + __builtin_ctzll(w[k]);
    // Bit i of r: the len nodes from i are free; doubled up to m.
    Pair r{w[k], w[k + 1]};
    int len = 1;
    while (2 * len <= m) r = r & r.shr(len), len *= 2;
    if (len < m) r = r & r.shr(m - len);
    if (r.lo) return k * 64 + __builtin_ctzll(r.lo);
  }
  return -1;
}

// First fit within b: the lowest index of m free nodes, or -1.
inline int findRun(MemBlock *b, int m) {
  if (m > b->runBound) return -1;
  if (m <= kShort) {
    const int at = findShort(b, m);
    if (at < 0) setRunBound(b, m - 1);
    return at;
  }
  if (m > b->FreeNodeCount) {
    setRunBound(b, b->FreeNodeCount);
    return -1;
  }
  foldReleases(b);
  const int hint = std::min(m, 8);
  int at = m <= 64 ? firstFreeBits(b->freeBits, m, b->runHint[hint]) : firstFreeRun(b->MAT, m);
  if (at < 0) setRunBound(b, m - 1);
  if (m <= 8) b->runHint[m] = static_cast<std::uint8_t>(at < 0 ? kWords : at / 64);
  return at;
}

bool dataBefore(const MemBlock *a, const MemBlock *b) { return a->data < b->data; }

// Memory from MapBlock comes from the zero device unless it could not be opened; the block
// records which, so FreeBlock gives each piece back to where it came from.
bool lastMapFromHeap = false;

void releaseMapping(void *p, std::size_t len, bool fromHeap) {
  if (!p) return;
  if (fromHeap) std::free(p);
  else munmap(p, mappedLength(len));
}

// Blocks given back are kept off the block list for the next block of the same data size,
// instead of their mappings being returned and made again: at most kKeptBlocks of them,
// kKeptBytes in all (data and headers). Nothing is placed in a kept block and no pointer into one
// is the pool's, so the list, the placement and the dump are those of fresh blocks. dirty:
// how many bytes from the data's start may be non-zero (a dedicated block's last length).
constexpr int kKeptBlocks = 64;
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
struct Kept {
  MemBlock *block;
  std::int32_t dirty;
};
Kept kept[kKeptBlocks];
int keptCount = 0;
std::size_t keptBytes = 0;
std::int32_t reusedDirty = 0;  // dirty bytes of the block GetNewBlock last took from kept

// A kept block of data size len, taken out of the kept ones; null when none.
MemBlock *takeKept(std::int32_t len) {
  for (int i = 0; i < keptCount; ++i) {
    if (kept[i].block->size != len) continue;
    MemBlock *b = kept[i].block;
    reusedDirty = kept[i].dirty;
    keptBytes -= static_cast<std::size_t>(len) + sizeof(MemBlock);
    kept[i] = kept[--keptCount];
    return b;
  }
  return nullptr;
}

// Saved strings never come back null: the run ends here (status 1).
[[noreturn]] void outOfMemory() {
  if (!errno) errno = ENOMEM;
  SysError("Unable to allocate memory");
}

// Entry i of b made to describe an allocation of m nodes, or emptied for m = 0.
inline void setEntry(MemBlock *b, int i, int m) {
  b->entries[i].nodes = static_cast<std::uint16_t>(m);
  b->entries[i].address = m ? b->data + MEM_NODE_SIZE * i : nullptr;
}

// Marks nodes [i, i + m) of b used as one allocation and zeroes them (unless the caller
// overwrites them at once).
inline void *claimNodes(MemBlock *b, int i, int m, bool zero) {
  markUsed(b, i, m);
  char *p = b->data + MEM_NODE_SIZE * i;
  setEntry(b, i, m);
  if (zero) zeroNodes(p, m);
  b->FreeNodeCount -= m;
  return p;
}

// Node index of p in a shared block, or -1 when p lies at the data area's end.
int nodeIndex(const MemBlock *b, const void *p) {
  const auto off = static_cast<std::size_t>(static_cast<const char *>(p) - b->data);  // p is in b
  const int i = static_cast<int>(off / MEM_NODE_SIZE);
  return i < MEM_BLOCK_NODES ? i : -1;
}

// Node index of the allocation that starts at p in a shared block, or -1 when p starts none.
int startIndex(const MemBlock *b, const void *p) {
  int i = nodeIndex(b, p);
  return i >= 0 && b->entries[i].nodes && b->entries[i].address == p ? i : -1;
}

// A request no block can hold is reported like any memory that cannot be had.
void *requestTooLarge() {
  std::fprintf(stderr, "ERROR: %s\n", "Unable to allocate memory");
  return nullptr;
}

// An allocation resized in place keeps its first n bytes; the rest of what it keeps is
// cleared, so byte n is 0 and a text cut to n stays terminated inside the allocation.
void clearTail(char *p, std::size_t n, std::size_t kept) {
  if (n < kept) std::memset(p + n, 0, kept - n);
}

}  // namespace

void *MapBlock(std::size_t len) {
  std::size_t bytes = mappedLength(len);
  if (MemId < 0) MemId = open("/dev/zero", O_RDWR | O_CLOEXEC);
  if (MemId < 0) {
    lastMapFromHeap = true;
    return std::calloc(1, bytes);
  }
  lastMapFromHeap = false;
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, MemId, 0);
  return p == MAP_FAILED ? nullptr : p;
}

MemBlock *GetNewBlock(std::int32_t len) {
  if (len < MEM_BLOCK_SIZE) len = MEM_BLOCK_SIZE;
  reusedDirty = 0;
  MemBlock *b = takeKept(len);
  bool headerFromHeap = b ? b->headerFromHeap : false;
  bool dataFromHeap = b ? b->dataFromHeap : false;
  char *data = b ? b->data : nullptr;
  if (!b) {
    b = static_cast<MemBlock *>(MapBlock(sizeof(MemBlock)));
    headerFromHeap = lastMapFromHeap;
    data = b ? static_cast<char *>(MapBlock(static_cast<std::size_t>(len))) : nullptr;
    dataFromHeap = lastMapFromHeap;
  }
  if (!b || !data) {
    releaseMapping(b, sizeof(MemBlock), headerFromHeap);
    std::fprintf(stderr, "ERROR: %s\n", "Unable to allocate memory");
    return nullptr;
  }
  std::memset(b, 0, sizeof *b);
  std::memset(b->MAT, ' ', MEM_BLOCK_NODES);
  b->MAT[MEM_BLOCK_NODES] = 0;
  std::memset(b->freeBits, 0xff, sizeof b->freeBits);
  b->freeBits[kWords] = 0;
  std::memset(b->runStarts, 0xff, sizeof b->runStarts);
  b->runBound = MEM_BLOCK_NODES;
  b->lowFreed = MEM_BLOCK_NODES;
  b->headerFromHeap = headerFromHeap;
  b->dataFromHeap = dataFromHeap;
  b->size = len;
  b->data = data;
  b->FreeNodeCount = MEM_BLOCK_NODES;
  PushBlock(b);
  return b;
}

void PushBlock(MemBlock *b) {
  b->next = nullptr;
  b->prev = nullptr;
  if (!order) {
    order = new std::vector<MemBlock *>;
    boundTree = new std::vector<std::int32_t>;
    byAddress = new std::vector<MemBlock *>;
  }
  byAddress->insert(std::upper_bound(byAddress->begin(), byAddress->end(), b, dataBefore), b);
  b->listPos = static_cast<std::int32_t>(order->size());
  order->push_back(b);
  if (order->size() > boundCap) {
    rebuildBounds();
    syncOrder();
  } else {
    syncOrder();
    setRunBound(b, b->runBound);
  }
  if (!pMemB) {
    pMemB = b;
    return;
  }
  MemBlock *last = (*order)[order->size() - 2];
  last->next = b;
  b->prev = last;
}

void PopBlock(MemBlock *b) {
  for (MemBlock *&r : recent)
    if (r == b) r = nullptr;
  if (order) {
    auto at = std::lower_bound(byAddress->begin(), byAddress->end(), b, dataBefore);
    if (at != byAddress->end() && *at == b) byAddress->erase(at);
    const auto pos = static_cast<std::size_t>(b->listPos);
    if (pos < order->size() && (*order)[pos] == b) {
      order->erase(order->begin() + static_cast<long>(pos));
      for (std::size_t k = pos; k < order->size(); ++k) (*order)[k]->listPos = static_cast<std::int32_t>(k);
      rebuildBounds();
      syncOrder();
    }
  }
  if (b->prev) b->prev->next = b->next;
  else pMemB = b->next;
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
}

MemBlock *FindBlock(const void *p) {
  if (!p || !order) return nullptr;
  const char *c = static_cast<const char *>(p);
  // Strictly inside a block found recently (its start and end excluded: either may also
  // bound another block's area).
  if (MemBlock *x = recentFor(c); x && c > x->data && c < x->data + x->size) return x;
  // The block with the greatest data address not above p is the only candidate, except
  // that p at its start may also be the end of the block just below it: then the one
  // earlier in the list wins.
  const std::vector<MemBlock *> &index = *byAddress;
  auto at = std::upper_bound(index.begin(), index.end(), c,
                             [](const char *a, const MemBlock *b) { return a < b->data; });
  if (at == index.begin()) return nullptr;
  MemBlock *x = *--at;
  if (c > x->data + x->size) return nullptr;
  if (c == x->data && at != index.begin()) {
    MemBlock *below = *(at - 1);
    if (below->data + below->size == c)
      for (MemBlock *b = pMemB; b; b = b->next)
        if (b == x || b == below) return b;
  }
  if (c > x->data && c < x->data + x->size) recentFor(c) = x;
  return x;
}

void FreeBlock(MemBlock *b) {
  PopBlock(b);
  const std::size_t size = static_cast<std::size_t>(b->size) + sizeof(MemBlock);
  if (keptCount < kKeptBlocks && keptBytes + size <= kKeptBytes) {
    kept[keptCount++] = {b, isDedicated(b) ? b->used : b->size};
    keptBytes += size;
    return;
  }
  releaseMapping(b->data, static_cast<std::size_t>(b->size), b->dataFromHeap);
  releaseMapping(b, sizeof(MemBlock), b->headerFromHeap);
}

void MemReleaseKept(void) {
  while (keptCount > 0) {
    MemBlock *b = kept[--keptCount].block;
    releaseMapping(b->data, static_cast<std::size_t>(b->size), b->dataFromHeap);
    releaseMapping(b, sizeof(MemBlock), b->headerFromHeap);
  }
  keptBytes = 0;
}

std::size_t MemRoom(const void *p) {
  MemBlock *b = FindBlock(p);
  if (!b) return 0;
  const char *c = static_cast<const char *>(p);
  if (isDedicated(b)) {
    const char *end = b->data + b->used;
    return c < end ? static_cast<std::size_t>(end - c) : 0;
  }
  // Walk back from p's node to the start of the run of used nodes that holds it.
  for (int j = nodeIndex(b, p); j >= 0 && b->MAT[j] == 'U'; --j) {
    const MatEntry &e = b->entries[j];
    if (!e.nodes) continue;
    const char *end = e.address + e.nodes * MEM_NODE_SIZE;
    return c < end ? static_cast<std::size_t>(end - c) : 0;
  }
  return 0;
}

int TestMAT(const char *s, char ch, int len) {
  for (int i = 0; i < len; ++i)
    if (s[i] != ch) return 0;
  return 1;
}

namespace {

// GetMem; with zero false a shared-block allocation keeps its old bytes (for scratch space
// that is written before it is read).
[[gnu::noinline]] void *getMemSlow(std::size_t n, bool zero) {
  if (n == 0) return nullptr;
  if (n > kMaxRequest) return requestTooLarge();
  const std::size_t r = roundedLength(n);
  if (r > static_cast<std::size_t>(MEM_BLOCK_SIZE)) {
    std::size_t k = (r + MEM_BLOCK_SIZE - 1) / MEM_BLOCK_SIZE;
    MemBlock *b = GetNewBlock(static_cast<std::int32_t>(k * MEM_BLOCK_SIZE));
    if (!b) return nullptr;
    // A fresh mapping of the zero device (or calloc'd heap) is zero already; not touching
    // it spares faulting in pages the caller may never use. A kept one is zero past what
    // its last allocation held (growth and shrinking keep that so).
    if (reusedDirty > 0) std::memset(b->data, 0, static_cast<std::size_t>(reusedDirty));
    std::memset(b->MAT, 'U', MEM_BLOCK_NODES);
    std::memset(b->freeBits, 0, sizeof b->freeBits);
    std::memset(b->runStarts, 0, sizeof b->runStarts);
    setRunBound(b, 0);
    b->FreeNodeCount = 0;
    b->used = static_cast<std::int32_t>(r);
    return b->data;
  }
  const int m = static_cast<int>(r / MEM_NODE_SIZE);
  // The blocks whose bounds admit m, in list order; a failed search lowers the bound below m.
  for (int k = firstWithRoom(0, m);; k = firstWithRoom(static_cast<std::size_t>(k) + 1, m)) {
    // Past the tail a fresh block is appended, and the walk goes on with it.
    if (k < 0) {
      if (!GetNewBlock(static_cast<std::int32_t>(r))) return nullptr;
      k = static_cast<int>(blockCount) - 1;
    }
    MemBlock *b = orderAt[k];
    int at = findRun(b, m);
    if (at >= 0) return claimNodes(b, at, m, zero);
  }
}

// The walk of getMem for m = 1..4 nodes past the first block.
[[gnu::noinline]] void *getShortPastFirst(std::size_t n, int m, bool zero) {
  for (int k = firstWithRoom(1, m); k >= 0; k = firstWithRoom(static_cast<std::size_t>(k) + 1, m)) {
    MemBlock *b = orderAt[k];
    if (void *p = takeShort(b, m, zero)) return p;
    setRunBound(b, m - 1);
  }
  return getMemSlow(n, zero);
}

// The same for requests of 1 to 127 bytes, without a call while the first block holds
// them. The walk is the one getMemSlow makes, which goes on from where this one stopped
// (the blocks passed are skipped by their bounds).
inline void *getMem(std::size_t n, bool zero) {
  if (n - 1 < kShort * MEM_NODE_SIZE - 1 && blockCount) {
    const int m = static_cast<int>((n + MEM_NODE_SIZE) / MEM_NODE_SIZE);
    if (m <= boundAt[0]) {
      MemBlock *b = orderAt[0];
      if (void *p = takeShort(b, m, zero)) return p;
      setRunBound(b, m - 1);
    }
    return getShortPastFirst(n, m, zero);
  }
  return getMemSlow(n, zero);
}

// Releases the allocation of m nodes that starts at node i of shared block b.
inline void release(MemBlock *b, int i, int m) {
  b->FreeNodeCount += m;
  markFree(b, i, m);
  setEntry(b, i, 0);
}

// The same for an allocation of m = 1..4 nodes, from the words in registers.
inline void releaseShort(MemBlock *b, int i, int m) {
  std::uint64_t *w = b->freeBits;
  const int k = i >> 6, bit = i & 63, end = bit + m;
  const std::uint64_t bits = (std::uint64_t{1} << m) - 1, over = bits >> (63 - bit) >> 1;
  const std::uint64_t lo = w[k] | bits << bit;
  w[k] = lo;
  if (over) w[k + 1] |= over;
  // The neighbours, node i - 1 and node i + m (as integers: they follow no pattern).
  const int before = static_cast<int>((bit ? lo >> (bit - 1) : k ? w[k - 1] >> 63 : 0) & 1);
  const int after = static_cast<int>((end < 64 ? lo >> end : w[k + 1] >> (end - 64)) & 1);
  const int longest = m + ((kShort - m) & -(before | after));
  const int first = std::max(0, i - 3 * before) >> 6, last = (i + m - 1) >> 6;
  const auto words = static_cast<std::uint32_t>((std::uint64_t{2} << last) - (std::uint64_t{1} << first));
  for (int len = 0; len < kShort; ++len) b->runStarts[len] |= words & runLengthsUpTo[longest][len];
  fillShort(b->MAT + i, m, ' ');
  if (b->runBound != MEM_BLOCK_NODES) setRunBound(b, MEM_BLOCK_NODES);
  b->lowFreed = std::min(b->lowFreed, i);
  b->entries[i].nodes = 0;
  b->entries[i].address = nullptr;
  b->FreeNodeCount += m;
}

// PutMem for an allocation that starts strictly inside the first 64 KiB of the area of a
// shared block found recently, which needs no search: false when p is not one.
inline bool releaseRecent(const char *c) {
  MemBlock *b = recentFor(c);
  if (!b) return false;
  // (Strictly inside: one unsigned comparison.)
  const std::uintptr_t off = reinterpret_cast<std::uintptr_t>(c) - reinterpret_cast<std::uintptr_t>(b->data);
  if (off - 1 >= MEM_BLOCK_SIZE - 1 || isDedicated(b)) return false;
  const int i = static_cast<int>(off / MEM_NODE_SIZE);
  // (p is not null and an empty entry's address is, so a match is an allocation's start.)
  const MatEntry &e = b->entries[i];
  if (e.address != c) return false;
  const int m = e.nodes;
  if (m <= kShort) releaseShort(b, i, m);
  else release(b, i, m);
  if (b->FreeNodeCount == MEM_BLOCK_NODES) FreeBlock(b);
  return true;
}

}  // namespace

void *GetMem(std::size_t n) { return getMem(n, true); }

void PutMem(const void *p) {
  if (releaseRecent(static_cast<const char *>(p))) return;
  MemBlock *b = FindBlock(p);
  if (!b) return;
  if (isDedicated(b)) {
    FreeBlock(b);
    return;
  }
  int i = nodeIndex(b, p);
  if (i < 0) return;
  MatEntry &e = b->entries[i];
  // Only the allocation's own start releases it: an address a few bytes into its first
  // node is as foreign as one in a later node.
  if (e.nodes && e.address == p) release(b, i, e.nodes);
  // An empty shared block goes back to the system at once.
  if (b->FreeNodeCount == MEM_BLOCK_NODES) FreeBlock(b);
}

void *AdjustMem(void *p, std::size_t n) {
  if (n == 0) {
    if (p) PutMem(p);
    return nullptr;
  }
  MemBlock *b = FindBlock(p);
  // An address that does not start an allocation of a shared block is treated like one
  // from elsewhere: a fresh allocation, and the memory around it stays as it is.
  if (!b || (!isDedicated(b) && startIndex(b, p) < 0)) return GetMem(n);
  if (n > kMaxRequest) return requestTooLarge();
  const std::size_t r = roundedLength(n);
  char *cp = static_cast<char *>(p);

  if (r > static_cast<std::size_t>(MEM_BLOCK_SIZE) || isDedicated(b)) {
    const std::size_t size = static_cast<std::size_t>(b->size);
    if (r > size) {
      std::size_t keep = 0;
      if (isDedicated(b) && cp == b->data) keep = size;
      else if (!isDedicated(b)) keep = b->entries[startIndex(b, p)].nodes * std::size_t{MEM_NODE_SIZE};
      void *q = GetMem(r);
      if (!q) return nullptr;  // p stays as it was
      std::memcpy(q, p, keep);
      PutMem(p);
      return q;
    }
    // Still fits the block. A resize to exactly the block's size records its new length
    // too, so a later shrink clears from the right place.
    {
      const std::size_t used = static_cast<std::size_t>(b->used);
      if (r < used) std::memset(b->data + r, 0, used - r);
      else std::memset(b->data + used, 0, r - used);
      b->used = static_cast<std::int32_t>(r);
    }
    if (cp == b->data) clearTail(cp, n, r);
    return p;
  }

  const int i = startIndex(b, p);
  if (i < 0) return GetMem(n);
  const int a = b->entries[i].nodes;
  const int m = static_cast<int>(r / MEM_NODE_SIZE);
  if (m == a) {
    clearTail(cp, n, r);
    return p;
  }
  if (m < a) {
    markFree(b, i + m, a - m);
    std::memset(cp + m * MEM_NODE_SIZE, 0, static_cast<std::size_t>(a - m) * MEM_NODE_SIZE);
    setEntry(b, i, m);
    b->FreeNodeCount += a - m;
    clearTail(cp, n, r);
    return p;
  }
  const int d = m - a;
  // Grow into the free nodes after the allocation (the MAT's NUL stops a run at the end).
  if (i + a + d <= MEM_BLOCK_NODES && TestMAT(b->MAT + i + a, ' ', d)) {
    markUsed(b, i + a, d);
    std::memset(cp + a * MEM_NODE_SIZE, 0, static_cast<std::size_t>(d) * MEM_NODE_SIZE);
    setEntry(b, i, m);
    b->FreeNodeCount -= d;
    return p;
  }
  // Grow down into the free nodes before it, moving the contents.
  if (i >= d && TestMAT(b->MAT + i - d, ' ', d)) {
    const int j = i - d;
    char *to = b->data + MEM_NODE_SIZE * j;
    markUsed(b, j, m);
    std::memmove(to, cp, static_cast<std::size_t>(a) * MEM_NODE_SIZE);
    std::memset(to + a * MEM_NODE_SIZE, 0, static_cast<std::size_t>(d) * MEM_NODE_SIZE);
    setEntry(b, i, 0);
    setEntry(b, j, m);
    b->FreeNodeCount -= d;
    return to;
  }
  void *q = GetMem(r);
  if (!q) return nullptr;  // p stays as it was
  std::memcpy(q, p, static_cast<std::size_t>(a) * MEM_NODE_SIZE);
  PutMem(p);
  return q;
}

namespace {

// Room for a saved text of len bytes, to be written from its start: every byte past the text
// is 0 already. The text fills the allocation up to its last node but one byte at most (the
// rounded length exceeds len + 1 by less than a node), so only that node and the NUL's byte
// are cleared; a dedicated block is fresh, so zero. A failing allocation ends the process.
char *textSpace(std::size_t len) {
  char *copy = static_cast<char *>(getMem(len + 1, false));
  if (!copy) outOfMemory();
  const std::size_t r = roundedLength(len + 1);
  if (r <= static_cast<std::size_t>(MEM_BLOCK_SIZE)) {
    std::memset(copy + r - MEM_NODE_SIZE, 0, MEM_NODE_SIZE);
    copy[len] = 0;
  }
  return copy;
}

}  // namespace

char *SaveStr(const char *fmt, ...) {
  if (!fmt) fmt = "";
  // The scratch area is taken first, so a short text lands after it in a fresh pool.
  const std::size_t scratchSize = (std::strlen(fmt) / 4096 + 2) * 4096;
  char *scratch = static_cast<char *>(getMem(scratchSize, false));
  if (!scratch) outOfMemory();
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int len = std::vsnprintf(scratch, scratchSize, fmt, ap);
  va_end(ap);
  if (len < 0) len = 0, scratch[0] = 0;
  char *copy = textSpace(static_cast<std::size_t>(len));
  // A text longer than the scratch area is formatted again straight into its copy.
  if (static_cast<std::size_t>(len) < scratchSize) std::memcpy(copy, scratch, static_cast<std::size_t>(len) + 1);
  else std::vsnprintf(copy, static_cast<std::size_t>(len) + 1, fmt, again);
  va_end(again);
  PutMem(scratch);
  return copy;
}

char *SaveStr_(const char *text) {
  if (!text) text = "";
  const std::size_t len = std::strlen(text);
  char *copy = textSpace(len);
  std::memcpy(copy, text, len);
  return copy;
}

void DumpMem(void) {
  for (MemBlock *b = pMemB; b; b = b->next) {
    if (isDedicated(b)) {
      std::printf("\n============ Dedicated Block(%li) size(%li) FreeNodeCount(%i) <==(%li) (%li)==>",
                  reinterpret_cast<long>(b->data), static_cast<long>(b->size), b->FreeNodeCount,
                  reinterpret_cast<long>(b->prev), reinterpret_cast<long>(b->next));
      continue;
    }
    int freeNodes = 0;
    for (int i = 0; i < MEM_BLOCK_NODES; ++i)
      if (b->MAT[i] == ' ') ++freeNodes;
    int entryNodes = 0;
    for (const MatEntry &e : b->entries) entryNodes += e.nodes;
    std::printf("\n============ Block(%li) size(%li) Free(%i) Used(%i) FreeNodeCount(%i) SizeCnt(%i) "
                "<==(%li) (%li)==>\n\tBlock MAT:",
                reinterpret_cast<long>(b), static_cast<long>(b->size), freeNodes, MEM_BLOCK_NODES - freeNodes,
                b->FreeNodeCount, MEM_BLOCK_NODES - entryNodes, reinterpret_cast<long>(b->prev),
                reinterpret_cast<long>(b->next));
    for (int i = 0; i < MEM_BLOCK_NODES; ++i) {
      if (i % 64 == 0) std::fputs("\n\t", stdout);
      std::putchar(b->MAT[i] == ' ' ? '_' : b->MAT[i]);
    }
    std::fputs("\n\n\tAllocated Nodes:\n", stdout);
    for (int i = 0; i < MEM_BLOCK_NODES; ++i) {
      const MatEntry &e = b->entries[i];
      if (!e.nodes) continue;
      // The content is shown as text, never past the allocation's end.
      std::printf("\tMAT index(%6i) Memory Addr(%6li) nodes(%5i) size(%5i) Memory(%.*s)\n", i,
                  reinterpret_cast<long>(e.address), e.nodes, e.nodes * MEM_NODE_SIZE,
                  e.nodes * MEM_NODE_SIZE, e.address);
    }
    std::putchar('\n');
  }
}

bool MemCheckBlockOrder(std::string *why) {
  auto fail = [why](const std::string &what) {
    if (why) *why = what;
    return false;
  };
  std::size_t count = 0;
  for (const MemBlock *b = pMemB; b; b = b->next, ++count)
    if (count >= blockCount || orderAt[count] != b) return fail("block order array disagrees with the list at " + std::to_string(count));
  if (count != blockCount) return fail("block order array holds " + std::to_string(blockCount) + " blocks, the list " + std::to_string(count));
  if (!order) return true;
  if (boundCap < blockCount || (boundCap & (boundCap - 1)) || boundTree->size() != 2 * boundCap)
    return fail("bound tree of " + std::to_string(boundCap) + " leaves for " + std::to_string(blockCount) + " blocks");
  for (std::size_t k = 0; k < boundCap; ++k) {
    const std::int32_t want = k < blockCount ? orderAt[k]->runBound : 0;
    if (boundAt[k] != want)
      return fail("bound tree leaf " + std::to_string(k) + " is " + std::to_string(boundAt[k]) + ", the block's bound " + std::to_string(want));
  }
  for (std::size_t j = 1; j < boundCap; ++j)
    if (boundNode[j] != std::max(boundNode[2 * j], boundNode[2 * j + 1]))
      return fail("bound tree node " + std::to_string(j) + " is not the larger of its children");
  return true;
}
