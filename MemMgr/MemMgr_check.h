// Consistency check of the block pool, for the pool's tests and fuzz targets.
#ifndef OPZZ_MEMMGR_CHECK_H
#define OPZZ_MEMMGR_CHECK_H

#include <string>

// Walks every block and checks the list links and the invariants of each block:
// - shared block: size 65536; the MAT holds 2048 characters, each " " or "U", then NUL;
//   blank characters equal FreeNodeCount, which is below 2048 (empty blocks are released);
//   each non-empty entry at index i has address data + 32 * i and covers a run of "U" that
//   no other entry covers; every "U" is covered; empty entries have a null address;
// - dedicated block: size a multiple of 65536 above it, MAT all "U", FreeNodeCount 0, no
//   entries, used a multiple of 32 within (0, size];
// - no two data areas overlap;
// - the search index (MemCheckBlockOrder) agrees with the list.
// Returns true when all hold; otherwise false with the first broken rule in *why.
bool MemCheckPool(std::string *why);
// The pool's block order arrays hold the list's blocks in order, and the max tree over
// their bounds has each block's runBound at its leaf, 0 past the last block, and in every
// inner node the larger of its children.
bool MemCheckBlockOrder(std::string *why);

#endif  // OPZZ_MEMMGR_CHECK_H
