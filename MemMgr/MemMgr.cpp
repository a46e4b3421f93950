// Block memory pool: zero-device blocks carved into 32-byte nodes, and saved strings.
#include "MemMgr/MemMgr.h"

#include "utils/utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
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

// Recomputes runStarts for words [from, to]. A run starting in word k may reach into
// word k + 1, so a change in word k concerns word k - 1 too.
void refreshRunStarts(MemBlock *b, int from, int to) {
  for (int k = std::max(from, 0); k <= to && k < kWords; ++k) {
    const Pair v{b->freeBits[k], k + 1 < kWords ? b->freeBits[k + 1] : 0};
    const Pair r2 = v & v.shr(1), r3 = r2 & v.shr(2), r4 = r2 & r2.shr(2);
    const std::uint64_t keep = ~((std::uint64_t{1} << k) | (std::uint64_t{1} << (k + 32)));
    b->runStarts[0] = (b->runStarts[0] & keep) | std::uint64_t{v.lo != 0} << k | std::uint64_t{r2.lo != 0} << (k + 32);
    b->runStarts[1] = (b->runStarts[1] & keep) | std::uint64_t{r3.lo != 0} << k | std::uint64_t{r4.lo != 0} << (k + 32);
  }
}

// The blocks in list order, and each one's runBound beside it: first fit skips the blocks
// that cannot hold a request without touching their headers. Never destroyed: the pool is
// used up to the process's very end.
std::vector<MemBlock *> &blocksInOrder() {
  static auto *v = new std::vector<MemBlock *>;
  return *v;
}
std::vector<std::int32_t> &boundsInOrder() {
  static auto *v = new std::vector<std::int32_t>;
  return *v;
}

void setRunBound(MemBlock *b, std::int32_t bound) {
  b->runBound = bound;
  boundsInOrder()[static_cast<std::size_t>(b->listPos)] = bound;
}

// Sets (free) or clears (used) the bits of nodes [i, i + m).
void setFreeBits(MemBlock *b, int i, int m, bool free) {
  // Runs of up to 4 from the previous word reach only the first 3 nodes of this one.
  const int first = i % 64 < 3 ? i / 64 - 1 : i / 64, last = (i + m - 1) / 64;
  if (i / 64 == last) {  // within one word, the usual case
    const int bit = i % 64;
    const std::uint64_t mask = (m == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << m) - 1)) << bit;
    if (free) b->freeBits[last] |= mask;
    else b->freeBits[last] &= ~mask;
    refreshRunStarts(b, first, last);
    return;
  }
  while (m > 0) {
    const int w = i / 64, bit = i % 64, n = std::min(m, 64 - bit);
    const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << bit;
    if (free) b->freeBits[w] |= mask;
    else b->freeBits[w] &= ~mask;
    i += n, m -= n;
  }
  refreshRunStarts(b, first, last);
}

void markUsed(MemBlock *b, int i, int m) {
  std::memset(b->MAT + i, 'U', static_cast<std::size_t>(m));
  setFreeBits(b, i, m, false);
}

void markFree(MemBlock *b, int i, int m) {
  std::memset(b->MAT + i, ' ', static_cast<std::size_t>(m));
  setFreeBits(b, i, m, true);
  setRunBound(b, MEM_BLOCK_NODES);
  // A run of L that is new now holds node i, so it starts at i - L + 1 or later.
  for (int len = 5; len <= 8; ++len) {
    const int w = std::max(0, i - len + 1) / 64;
    if (w < b->runHint[len]) b->runHint[len] = static_cast<std::uint8_t>(w);
  }
}

// Lowest start of m (1..64) free nodes in the bitmap, or -1. A run starting in word k ends
// in word k or k + 1, so each word is tested together with the next one.
int firstFreeBits(const std::uint64_t *w, int m, int from) {
  constexpr int words = MEM_BLOCK_NODES / 64;
  for (int k = from; k < words; ++k) {
    if (!w[k]) continue;
    if (m == 1) return k * 64 + __builtin_ctzll(w[k]);
    // Bit i of r: the len nodes from i are free; doubled up to m.
    Pair r{w[k], k + 1 < words ? w[k + 1] : 0};
    int len = 1;
    while (2 * len <= m) r = r & r.shr(len), len *= 2;
    if (len < m) r = r & r.shr(m - len);
    if (r.lo) return k * 64 + __builtin_ctzll(r.lo);
  }
  return -1;
}

// First fit within b: the lowest index of m free nodes, or -1.
int findRun(MemBlock *b, int m) {
  if (m > b->runBound) return -1;
  if (m > b->FreeNodeCount) {
    setRunBound(b, b->FreeNodeCount);
    return -1;
  }
  if (m <= 4) {
    const auto words = static_cast<std::uint32_t>(b->runStarts[(m - 1) / 2] >> ((m - 1) % 2 * 32));
    if (!words) {
      setRunBound(b, m - 1);
      return -1;
    }
    return firstFreeBits(b->freeBits, m, __builtin_ctz(words));
  }
  const int hint = std::min(m, 8);
  int at = m <= 64 ? firstFreeBits(b->freeBits, m, b->runHint[hint]) : firstFreeRun(b->MAT, m);
  if (at < 0) setRunBound(b, m - 1);
  if (m <= 8) b->runHint[m] = static_cast<std::uint8_t>(at < 0 ? MEM_BLOCK_NODES / 64 : at / 64);
  return at;
}

// The blocks ordered by data address, for FindBlock. Never destroyed: the pool is used up
// to the process's very end.
std::vector<MemBlock *> &blocksByAddress() {
  static auto *v = new std::vector<MemBlock *>;
  return *v;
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

// Saved strings never come back null: the run ends here (status 1).
[[noreturn]] void outOfMemory() {
  if (!errno) errno = ENOMEM;
  SysError("Unable to allocate memory");
}

// Marks nodes [i, i + m) of b used as one allocation and zeroes them (unless the caller
// overwrites them at once).
void *claimNodes(MemBlock *b, int i, int m, bool zero = true) {
  markUsed(b, i, m);
  b->entries[i].nodes = static_cast<std::uint16_t>(m);
  b->entries[i].address = b->data + MEM_NODE_SIZE * i;
  if (zero) std::memset(b->entries[i].address, 0, static_cast<std::size_t>(m) * MEM_NODE_SIZE);
  b->FreeNodeCount -= m;
  return b->entries[i].address;
}

// Node index of p in a shared block, or -1 when p lies at the data area's end.
int nodeIndex(const MemBlock *b, const void *p) {
  long off = static_cast<const char *>(p) - b->data;
  int i = static_cast<int>(off / MEM_NODE_SIZE);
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
  auto *b = static_cast<MemBlock *>(MapBlock(sizeof(MemBlock)));
  bool headerFromHeap = lastMapFromHeap;
  char *data = b ? static_cast<char *>(MapBlock(static_cast<std::size_t>(len))) : nullptr;
  bool dataFromHeap = lastMapFromHeap;
  if (!b || !data) {
    releaseMapping(b, sizeof(MemBlock), headerFromHeap);
    std::fprintf(stderr, "ERROR: %s\n", "Unable to allocate memory");
    return nullptr;
  }
  std::memset(b, 0, sizeof *b);
  std::memset(b->MAT, ' ', MEM_BLOCK_NODES);
  b->MAT[MEM_BLOCK_NODES] = 0;
  std::memset(b->freeBits, 0xff, sizeof b->freeBits);
  std::memset(b->runStarts, 0xff, sizeof b->runStarts);
  b->runBound = MEM_BLOCK_NODES;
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
  std::vector<MemBlock *> &index = blocksByAddress();
  index.insert(std::upper_bound(index.begin(), index.end(), b, dataBefore), b);
  std::vector<MemBlock *> &order = blocksInOrder();
  b->listPos = static_cast<std::int32_t>(order.size());
  order.push_back(b);
  boundsInOrder().push_back(b->runBound);
  if (!pMemB) {
    pMemB = b;
    return;
  }
  MemBlock *last = order[order.size() - 2];
  last->next = b;
  b->prev = last;
}

void PopBlock(MemBlock *b) {
  std::vector<MemBlock *> &index = blocksByAddress();
  auto at = std::lower_bound(index.begin(), index.end(), b, dataBefore);
  if (at != index.end() && *at == b) index.erase(at);
  std::vector<MemBlock *> &order = blocksInOrder();
  std::vector<std::int32_t> &bounds = boundsInOrder();
  const auto pos = static_cast<std::size_t>(b->listPos);
  if (pos < order.size() && order[pos] == b) {
    order.erase(order.begin() + static_cast<long>(pos));
    bounds.erase(bounds.begin() + static_cast<long>(pos));
    for (std::size_t k = pos; k < order.size(); ++k) order[k]->listPos = static_cast<std::int32_t>(k);
  }
  if (b->prev) b->prev->next = b->next;
  else pMemB = b->next;
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
}

MemBlock *FindBlock(const void *p) {
  if (!p) return nullptr;
  const char *c = static_cast<const char *>(p);
  // The block with the greatest data address not above p is the only candidate, except
  // that p at its start may also be the end of the block just below it: then the one
  // earlier in the list wins.
  const std::vector<MemBlock *> &index = blocksByAddress();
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
  return x;
}

void FreeBlock(MemBlock *b) {
  PopBlock(b);
  releaseMapping(b->data, static_cast<std::size_t>(b->size), b->dataFromHeap);
  releaseMapping(b, sizeof(MemBlock), b->headerFromHeap);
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
void *getMem(std::size_t n, bool zero) {
  if (n == 0) return nullptr;
  if (n > kMaxRequest) return requestTooLarge();
  const std::size_t r = roundedLength(n);
  if (r > static_cast<std::size_t>(MEM_BLOCK_SIZE)) {
    std::size_t k = (r + MEM_BLOCK_SIZE - 1) / MEM_BLOCK_SIZE;
    MemBlock *b = GetNewBlock(static_cast<std::int32_t>(k * MEM_BLOCK_SIZE));
    if (!b) return nullptr;
    // A fresh mapping of the zero device (or calloc'd heap) is zero already; not touching
    // it spares faulting in pages the caller may never use.
    std::memset(b->MAT, 'U', MEM_BLOCK_NODES);
    std::memset(b->freeBits, 0, sizeof b->freeBits);
    std::memset(b->runStarts, 0, sizeof b->runStarts);
    setRunBound(b, 0);
    b->FreeNodeCount = 0;
    b->used = static_cast<std::int32_t>(r);
    return b->data;
  }
  if (!pMemB && !GetNewBlock(static_cast<std::int32_t>(r))) return nullptr;
  const int m = static_cast<int>(r / MEM_NODE_SIZE);
  const std::vector<MemBlock *> &order = blocksInOrder();
  const std::vector<std::int32_t> &bounds = boundsInOrder();
  for (std::size_t k = 0;; ++k) {
    // Past the tail a fresh block is appended, and the walk goes on with it.
    if (k == order.size() && !GetNewBlock(static_cast<std::int32_t>(r))) return nullptr;
    if (m > bounds[k]) continue;
    MemBlock *b = order[k];
    int at = findRun(b, m);
    if (at >= 0) return claimNodes(b, at, m, zero);
  }
}

}  // namespace

void *GetMem(std::size_t n) { return getMem(n, true); }

void PutMem(const void *p) {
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
  if (e.nodes && e.address == p) {
    b->FreeNodeCount += e.nodes;
    markFree(b, i, e.nodes);
    e.nodes = 0;
    e.address = nullptr;
  }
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
    b->entries[i].nodes = static_cast<std::uint16_t>(m);
    b->FreeNodeCount += a - m;
    clearTail(cp, n, r);
    return p;
  }
  const int d = m - a;
  // Grow into the free nodes after the allocation (the MAT's NUL stops a run at the end).
  if (i + a + d <= MEM_BLOCK_NODES && TestMAT(b->MAT + i + a, ' ', d)) {
    markUsed(b, i + a, d);
    std::memset(cp + a * MEM_NODE_SIZE, 0, static_cast<std::size_t>(d) * MEM_NODE_SIZE);
    b->entries[i].nodes = static_cast<std::uint16_t>(m);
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
    b->entries[i].nodes = 0;
    b->entries[i].address = nullptr;
    b->entries[j].nodes = static_cast<std::uint16_t>(m);
    b->entries[j].address = to;
    b->FreeNodeCount -= d;
    return to;
  }
  void *q = GetMem(r);
  if (!q) return nullptr;  // p stays as it was
  std::memcpy(q, p, static_cast<std::size_t>(a) * MEM_NODE_SIZE);
  PutMem(p);
  return q;
}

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
  char *copy = static_cast<char *>(GetMem(static_cast<std::size_t>(len) + 1));
  if (!copy) outOfMemory();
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
  // Only the bytes past the copy need clearing.
  char *copy = static_cast<char *>(getMem(len + 1, false));
  if (!copy) outOfMemory();
  std::memcpy(copy, text, len + 1);
  const std::size_t r = roundedLength(len + 1);
  if (r <= static_cast<std::size_t>(MEM_BLOCK_SIZE)) std::memset(copy + len + 1, 0, r - len - 1);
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
