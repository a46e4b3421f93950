// Consistency check of the block pool's list, maps and entries.
#include "MemMgr/MemMgr_check.h"

#include "MemMgr/MemMgr.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Always returns false, so a check can report and leave in one statement; why may be null when the
// caller wants only the verdict.
bool fail(std::string *why, const void *block, const std::string &what) {
  if (why) *why = "block " + std::to_string(reinterpret_cast<long>(block)) + ": " + what;
  return false;
}

// The MAT is validated first because the later steps take it as the reference for the free bits,
// run masks and entries.
bool checkShared(const MemBlock *b, std::string *why) {
  if (b->MAT[MEM_BLOCK_NODES] != 0) return fail(why, b, "MAT not terminated");
  int blanks = 0;
  for (int i = 0; i < MEM_BLOCK_NODES; ++i) {
    char c = b->MAT[i];
    if (c == ' ') ++blanks;
    else if (c != 'U') return fail(why, b, "MAT character " + std::to_string(i) + " is neither blank nor U");
  }
  if (blanks != b->FreeNodeCount)
    return fail(why, b, std::to_string(blanks) + " blank MAT characters but FreeNodeCount " +
                            std::to_string(b->FreeNodeCount));
  // The count matches the map by now, so this rejects a block whose 2048 nodes are all blank.
  if (b->FreeNodeCount >= MEM_BLOCK_NODES) return fail(why, b, "empty shared block kept in the list");
  int run = 0, longest = 0;
  for (int i = 0; i < MEM_BLOCK_NODES; ++i) {
    // Node 70, for example, is bit 6 of word 1. The shift binds tighter than the &, so no
    // parentheses are needed.
    const bool bit = b->freeBits[i / 64] >> (i % 64) & 1;
    if (bit != (b->MAT[i] == ' ')) return fail(why, b, "free bit of node " + std::to_string(i) + " disagrees with the MAT");
    run = bit ? run + 1 : 0;
    longest = run > longest ? run : longest;
  }
  if (b->freeBits[MEM_BLOCK_NODES / 64]) return fail(why, b, "free bits past the last node");
  // Filled from the back; the extra slot stays 0 so the last node can read its successor. If only
  // nodes 2045 to 2047 are free, they get 3, 2 and 1.
  int runFrom[MEM_BLOCK_NODES + 1] = {};  // free nodes from i on
  for (int i = MEM_BLOCK_NODES - 1; i >= 0; --i) runFrom[i] = b->MAT[i] == ' ' ? runFrom[i + 1] + 1 : 0;
  for (int k = 0; k < MEM_BLOCK_NODES / 64; ++k)
    for (int len = 1; len <= 4; ++len) {
      bool starts = false;
      // A run belongs to the word it starts in, even when it crosses into the next: free nodes 63
      // and 64 make a run of 2 for word 0.
      for (int i = 64 * k; i < 64 * k + 64 && !starts; ++i) starts = runFrom[i] >= len;
      const bool bit = b->runStarts[len - 1] >> k & 1;
      // Only a missing bit is an error, since a set bit may outlive the last run in its word.
      if (starts && !bit) return fail(why, b, "run start mask of word " + std::to_string(k) + " misses a run of " + std::to_string(len));
    }
  // The bound may be higher than the longest run, but never lower.
  if (longest > b->runBound)
    return fail(why, b, "free run of " + std::to_string(longest) + " nodes above the bound " + std::to_string(b->runBound));
  bool covered[MEM_BLOCK_NODES] = {};
  for (int i = 0; i < MEM_BLOCK_NODES; ++i) {
    const MatEntry &e = b->entries[i];
    if (!e.nodes) {
      if (e.address) return fail(why, b, "empty entry " + std::to_string(i) + " has an address");
      continue;
    }
    if (e.address != b->data + MEM_NODE_SIZE * i)
      return fail(why, b, "entry " + std::to_string(i) + " has a wrong address");
    // Must come before the loop below, which indexes MAT and covered up to this end. At index
    // 2040, 8 nodes end exactly at 2048 and pass, while 9 fail.
    if (i + e.nodes > MEM_BLOCK_NODES) return fail(why, b, "entry " + std::to_string(i) + " runs past the block");
    for (int k = i; k < i + e.nodes; ++k) {
      if (b->MAT[k] != 'U') return fail(why, b, "entry " + std::to_string(i) + " covers free node " + std::to_string(k));
      if (covered[k]) return fail(why, b, "node " + std::to_string(k) + " covered twice");
      covered[k] = true;
    }
  }
  // The converse of the entry loop: a used node that no entry claimed is reported.
  for (int k = 0; k < MEM_BLOCK_NODES; ++k)
    if (b->MAT[k] == 'U' && !covered[k]) return fail(why, b, "used node " + std::to_string(k) + " has no entry");
  return true;
}

bool checkDedicated(const MemBlock *b, std::string *why) {
  if (b->size % MEM_BLOCK_SIZE) return fail(why, b, "dedicated size not a multiple of 65536");
  if (std::strlen(b->MAT) != MEM_BLOCK_NODES || std::strspn(b->MAT, "U") != MEM_BLOCK_NODES)
    return fail(why, b, "dedicated MAT not all U");
  if (b->FreeNodeCount != 0) return fail(why, b, "dedicated FreeNodeCount not 0");
  for (const MatEntry &e : b->entries)
    if (e.nodes || e.address) return fail(why, b, "dedicated block has an entry");
  if (b->used % MEM_NODE_SIZE || b->used <= 0 || b->used > b->size)
    return fail(why, b, "dedicated used " + std::to_string(b->used) + " out of range");
  return true;
}

}  // namespace

// Stops at the first broken rule and leaves *why untouched on success. The order arrays are
// compared last, once the list itself has passed.
bool MemCheckPool(std::string *why) {
  std::vector<std::pair<const char *, const char *>> areas;
  const MemBlock *prev = nullptr;
  for (const MemBlock *b = pMemB; b; prev = b, b = b->next) {
    if (b->prev != prev) return fail(why, b, "prev link broken");
    if (b->listPos != (prev ? prev->listPos + 1 : 0)) return fail(why, b, "list position wrong");
    if (!b->data) return fail(why, b, "no data area");
    if (b->size < MEM_BLOCK_SIZE) return fail(why, b, "size below 65536");
    // Size alone decides the kind of block, so checkDedicated only sees sizes above 65536.
    if (b->size == MEM_BLOCK_SIZE ? !checkShared(b, why) : !checkDedicated(b, why)) return false;
    // Areas are half-open ranges, so two that merely touch do not overlap.
    for (const auto &[lo, hi] : areas)
      if (b->data < hi && lo < b->data + b->size) return fail(why, b, "data area overlaps another block");
    areas.emplace_back(b->data, b->data + b->size);
  }
  return MemCheckBlockOrder(why);
}
