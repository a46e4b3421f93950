// Block memory pool and saved strings.
#ifndef OPZZ_MEMMGR_H
#define OPZZ_MEMMGR_H

#include <cstddef>
#include <cstdio>

// ==== Block memory pool ====

#include <cstdint>

// The pool's own heap: page-rounded blocks mapped from /dev/zero. A shared block carves
// its 64 KiB data area into 32-byte nodes handed out first fit and tracked by the MAT,
// one character per node (" " free, "U" used). A request too large for a shared block
// gets a dedicated block of its own. Every allocation is zero-filled and has at least one
// spare byte, so text written into it up to its length stays terminated.

constexpr int MEM_NODE_SIZE = 32;                                // bytes per node
constexpr int MEM_BLOCK_NODES = 2048;                            // nodes per shared block
constexpr int MEM_BLOCK_SIZE = MEM_NODE_SIZE * MEM_BLOCK_NODES;  // shared data area, 65536

// One per node index; only the first node of an allocation has a non-empty entry.
struct MatEntry {
  std::uint16_t nodes;  // length of the allocation in nodes, 0 when empty
  char *address;        // data + 32 * index, null when empty
};

// Block header, kept in a mapping of its own apart from the data area.
struct MemBlock {
  MemBlock *next;             // next block in the pool list, null at the tail
  MemBlock *prev;             // previous block, null at the head
  std::int32_t size;          // bytes in the data area: 65536 shared, k * 65536 dedicated
  std::int32_t used;          // dedicated block: rounded length handed out
  std::int32_t FreeNodeCount; // free nodes of a shared block; 0 for a dedicated block
  char *data;                 // start of the data area
  MatEntry entries[MEM_BLOCK_NODES];
  char MAT[MEM_BLOCK_NODES + 1];  // node map, NUL-terminated
  // Where the two pieces came from (true: general heap, false: zero-device mapping).
  bool headerFromHeap;
  bool dataFromHeap;
  // The MAT again as bits (1 = free node, bit k % 64 of word k / 64), searched a word at a
  // time. The word past the end stays 0, so every word has a successor to read.
  std::uint64_t freeBits[MEM_BLOCK_NODES / 64 + 1];
  // No run of free nodes is longer than this (lowered by a failed search, raised by a release).
  std::int32_t runBound;
  // runHint[L]: no run of L (for L = 8: of 8 or more) free nodes starts before this word,
  // apart from runs that hold a node released since (none below lowFreed was).
  std::uint8_t runHint[9];
  std::int32_t lowFreed;
  // Where runs of L = 1..4 free nodes may start: bit k of runStarts[L - 1] is set whenever
  // one starts in word k (and may stay set for a while after the last one there is taken).
  std::uint32_t runStarts[4];
  std::int32_t listPos;  // position in the block list, 0 at the head
};

extern MemBlock *pMemB;  // head of the block list, null while the pool is empty
extern int MemId;        // descriptor of /dev/zero, -1 until first opened

// Zero-filled allocation of at least n + 1 bytes (n + 1 rounded up to 32). Null for n = 0
// or when memory cannot be had ("ERROR: Unable to allocate memory" on standard error).
// The caller owns it and may give it back with PutMem.
void *GetMem(std::size_t n);
// Releases the allocation that starts at p (any address inside a dedicated block frees
// it). Null, pointers from elsewhere and addresses inside an allocation are ignored.
void PutMem(const void *p);
// Resizes p to n bytes, in place where possible; returns the possibly moved allocation
// with its contents kept. n = 0 releases p and gives null; a p that is null or not from
// the pool (or not the start of a shared-block allocation) gives GetMem(n). When new memory cannot be had the result is null and p stays
// valid and unchanged.
void *AdjustMem(void *p, std::size_t n);
// New pool string formatted like printf, whatever its length. Never returns null: an
// exhausted pool ends the process with status 1.
char *SaveStr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Pool copy of text (null is taken as ""). Never returns null, like SaveStr.
char *SaveStr_(const char *text);
// Prints every block, its map and its allocations to standard output.
void DumpMem(void);
// Bytes from p to the end of the pool allocation that holds it (p may point inside it);
// 0 when p lies in no allocation of the pool.
std::size_t MemRoom(const void *p);
// A block whose last allocation goes is kept (off the block list, up to 64 blocks and 8 MiB)
// for the next block of its size instead of its memory being given back at once; this gives
// the kept ones back now, to the zero device or the heap they came from.
void MemReleaseKept(void);

// Internal steps, public for diagnosis and the pool's own tests.
MemBlock *GetNewBlock(std::int32_t len);   // appends a block of max(len, 65536) data bytes (a kept one when there is one)
void *MapBlock(std::size_t len);           // page-rounded zeroed memory, or null
void PushBlock(MemBlock *b);               // appends b at the tail of the list
void PopBlock(MemBlock *b);                // unlinks b
MemBlock *FindBlock(const void *p);        // first block whose data area holds p, or null
void FreeBlock(MemBlock *b);               // unlinks b and keeps it or returns its memory
int TestMAT(const char *s, char ch, int len);  // 1 when the len characters at s all equal ch

// (end of Block memory pool)


#endif // OPZZ_MEMMGR_H
