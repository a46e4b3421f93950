// Block memory pool: node accounting, first fit, resizing and saved strings.
#include "MemMgr/MemMgr.h"
#include "MemMgr/MemMgr_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sends requests to a block allocator through GetMem, AdjustMem, PutMem and the string savers,
// then reads its block list and node tables to check where they landed. The list starts at the
// global pMemB; FindBlock turns an address into its block and indexIn into a node number, which
// picks the entry to inspect. This state belongs to the whole process, so a test has to give back
// what it took. The exact indexes and free counts hold only because each test starts with no
// blocks.
int blockCount() {
  int n = 0;
  for (MemBlock *b = pMemB; b; b = b->next) ++n;
  return n;
}

// p must lie in b's data area. The division drops the remainder, so with 32-byte nodes the offsets
// 0 to 31 all give index 0.
int indexIn(const MemBlock *b, const void *p) { return static_cast<int>((static_cast<const char *>(p) - b->data) / MEM_NODE_SIZE); }

// Every test starts from an empty pool and leaves one behind.
class Pool : public ::testing::Test {
protected:
  // A failed ASSERT here skips the test body, so a leak from an earlier test shows up as such and
  // not as wrong node indexes.
  void SetUp() override { ASSERT_EQ(pMemB, nullptr) << "the pool must be empty at the start"; }
  void TearDown() override { EXPECT_EQ(pMemB, nullptr) << "a test left allocations in the pool"; }
};

// A request of n bytes takes n / 32 + 1 nodes, which leaves at least one byte past the n asked
// for: 31 gives 1 node, 32 gives 2, and 65535 gives 2047 + 1 = 2048, a whole block. Zero bytes
// take nothing and give null.
TEST_F(Pool, RequestSizesTakeNodesWithASpareByte) {
  struct Case {
    std::size_t n;
    int nodes;
  } cases[] = {{1, 1}, {31, 1}, {32, 2}, {63, 2}, {64, 3}, {65535, 2048}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    char *p = static_cast<char *>(GetMem(c.n));
    ASSERT_NE(p, nullptr);
    MemBlock *b = FindBlock(p);
    ASSERT_EQ(b, pMemB);
    EXPECT_EQ(b->entries[indexIn(b, p)].nodes, c.nodes);
    EXPECT_EQ(b->FreeNodeCount, MEM_BLOCK_NODES - c.nodes);
    PutMem(p);
  }
  EXPECT_EQ(GetMem(0), nullptr);
}

// 65536 bytes need 65536 / 32 + 1 = 2049 nodes, one more than a block has, so the request gets a
// block of its own with two blocks' worth of data. Its used count is in bytes: 2049 * 32 = 65568.
TEST_F(Pool, LargeRequestGetsDedicatedBlock) {
  char *p = static_cast<char *>(GetMem(65536));
  ASSERT_NE(p, nullptr);
  MemBlock *b = FindBlock(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 131072);
  EXPECT_EQ(b->data, p);
  EXPECT_EQ(b->FreeNodeCount, 0);
  EXPECT_EQ(b->used, 65568);
  EXPECT_EQ(std::string(b->MAT), std::string(MEM_BLOCK_NODES, 'U'));
  // A small request is never placed in a dedicated block.
  char *small = static_cast<char *>(GetMem(10));
  ASSERT_NE(FindBlock(small), b);
  EXPECT_EQ(blockCount(), 2);
  PutMem(p + 1000);  // any address inside frees the whole block
  EXPECT_EQ(blockCount(), 1);
  PutMem(small);
}

TEST_F(Pool, FirstFitReusesLowestFreeNodes) {
  char *a = static_cast<char *>(GetMem(1));
  char *b = static_cast<char *>(GetMem(1));
  MemBlock *blk = pMemB;
  EXPECT_EQ(indexIn(blk, a), 0);
  EXPECT_EQ(indexIn(blk, b), 1);
  PutMem(a);
  char *c = static_cast<char *>(GetMem(1));
  EXPECT_EQ(c, a);
  // A two-node request does not fit the one-node hole that a release leaves.
  PutMem(c);
  // 40 bytes need 2 nodes. Node 0 is free but node 1 still belongs to b, so the first run of two
  // starts at node 2.
  char *d = static_cast<char *>(GetMem(40));
  EXPECT_EQ(indexIn(blk, d), 2);
  PutMem(b);
  PutMem(d);
}

TEST_F(Pool, EmptyBlockIsReleasedAtOnce) {
  void *p = GetMem(100);
  ASSERT_EQ(blockCount(), 1);
  PutMem(p);
  EXPECT_EQ(pMemB, nullptr);
  p = GetMem(100);
  EXPECT_EQ(blockCount(), 1);
  PutMem(p);
}

// A released block is kept for the next block of its size instead of being unmapped: the
// next one comes back zero-filled wherever the last one was written (its whole length, and
// what it grew to or was cut back from), off the list until then, and the list and the
// blocks' invariants are those of fresh blocks.
TEST_F(Pool, ReleasedBlocksComeBackZeroFilled) {
  std::string why;
  struct Case {
    const char *what;
    std::size_t first, grown, again;
  } cases[] = {
      {"dedicated block", 200000, 250000, 200000},
      {"dedicated block cut back", 250000, 140000, 200000},
      {"shared block taken whole", 65535, 65535, 65535},
      {"shared block of small texts", 40, 40, 60000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 3; ++round) {
      char *p = static_cast<char *>(GetMem(c.first));
      ASSERT_NE(p, nullptr);
      p = static_cast<char *>(AdjustMem(p, c.grown));
      std::memset(p, 0xab, MemRoom(p));
      PutMem(p);
      EXPECT_EQ(blockCount(), 0);
      char *q = static_cast<char *>(GetMem(c.again));
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(blockCount(), 1);
      EXPECT_TRUE(MemCheckPool(&why)) << why;
      std::size_t room = MemRoom(q);
      ASSERT_GE(room, c.again + 1);
      EXPECT_EQ(std::string(q, room), std::string(room, '\0'));
      char *r = static_cast<char *>(AdjustMem(q, c.again + 20000));
      EXPECT_EQ(std::string(r, MemRoom(r)), std::string(MemRoom(r), '\0'));
      PutMem(r);
    }
  }
}

TEST_F(Pool, FullBlockAppendsAnother) {
  void *all = GetMem(65535);
  void *more = GetMem(1);
  ASSERT_EQ(blockCount(), 2);
  EXPECT_EQ(FindBlock(more), pMemB->next);
  // Removing the head must move pMemB to the second block and clear that block's prev, or the list
  // would keep links to a released block.
  PutMem(all);
  EXPECT_EQ(FindBlock(more), pMemB);
  EXPECT_EQ(pMemB->prev, nullptr);
  PutMem(more);
}

TEST_F(Pool, ForeignAndInnerPointersAreIgnored) {
  char *p = static_cast<char *>(GetMem(100));
  char local[8];
  PutMem(local);
  PutMem(nullptr);
  PutMem(p + MEM_NODE_SIZE);  // inside the allocation, not its start
  EXPECT_EQ(pMemB->entries[0].nodes, 4);
  EXPECT_EQ(pMemB->FreeNodeCount, MEM_BLOCK_NODES - 4);
  // The upper bound has to be exclusive: a lookup that let this address in would compute index
  // 2048, one past the last entry.
  PutMem(p + MEM_BLOCK_SIZE);  // the data area's end
  EXPECT_EQ(pMemB->FreeNodeCount, MEM_BLOCK_NODES - 4);
  std::strcpy(local, "keep");
  char *q = static_cast<char *>(AdjustMem(local, 10));  // foreign: a fresh allocation
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "");
  EXPECT_STREQ(local, "keep");
  PutMem(q);
  PutMem(p);
}

// Offsets 1 and 31 both divide down to node 0, the index of a live entry. A match by index alone
// would free or resize p's allocation, so the address kept in the entry has to agree as well.
TEST_F(Pool, AddressInsideTheFirstNodeStartsNothing) {
  char *p = static_cast<char *>(GetMem(100));
  std::strcpy(p, "owner");
  for (int off : {1, MEM_NODE_SIZE - 1}) {
    SCOPED_TRACE(off);
    PutMem(p + off);
    EXPECT_EQ(pMemB->entries[0].nodes, 4);
    EXPECT_EQ(pMemB->FreeNodeCount, MEM_BLOCK_NODES - 4);
    // Resizing such an address gives a fresh allocation and leaves the owner's alone.
    char *q = static_cast<char *>(AdjustMem(p + off, 10));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(FindBlock(q)->entries[indexIn(FindBlock(q), q)].address, q);
    EXPECT_STREQ(q, "");
    EXPECT_STREQ(p, "owner");
    EXPECT_EQ(pMemB->entries[0].nodes, 4);
    PutMem(q);
  }
  PutMem(p);
}

// MemRoom counts from the given address to the end of the allocation's last node, not to the size
// asked for. 40 bytes hold 2 nodes, 64 bytes, so offset 40 leaves 24; 70000 bytes hold 2188 nodes,
// 70016 bytes.
TEST_F(Pool, RoomLeftInAnAllocation) {
  char *p = static_cast<char *>(GetMem(40));   // nodes 0-1
  char *q = static_cast<char *>(GetMem(1));    // node 2
  char *d = static_cast<char *>(GetMem(70000));
  char local[4];
  struct Case {
    const char *what;
    const void *at;
    std::size_t room;
  } cases[] = {
      {"start", p, 64},
      {"inside a later node", p + 40, 24},
      {"last byte", p + 63, 1},
      {"next allocation", q, 32},
      {"free node", q + MEM_NODE_SIZE, 0},
      {"dedicated start", d, 70016},
      {"dedicated inside", d + 16, 70000},
      {"foreign", local, 0},
      {"null", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MemRoom(c.at), c.room);
  }
  PutMem(d);
  PutMem(q);
  PutMem(p);
}

TEST_F(Pool, AdjustGrowsInPlaceDownwardOrByMoving) {
  // Growing into free nodes after the allocation keeps its address.
  char *a = static_cast<char *>(GetMem(20));
  std::strcpy(a, "alpha");
  char *a2 = static_cast<char *>(AdjustMem(a, 100));
  EXPECT_EQ(a2, a);
  EXPECT_STREQ(a2, "alpha");
  EXPECT_EQ(pMemB->entries[0].nodes, 4);
  EXPECT_EQ(pMemB->FreeNodeCount, MEM_BLOCK_NODES - 4);
  PutMem(a2);

  // Next nodes taken, earlier ones free: the allocation moves down by the growth.
  char *x = static_cast<char *>(GetMem(60));   // nodes 0-1
  char *y = static_cast<char *>(GetMem(20));   // node 2
  char *z = static_cast<char *>(GetMem(20));   // node 3
  std::memset(y, 'y', 31);
  PutMem(x);
  // 90 bytes need 3 nodes, 2 more than y has. Node 3 is z's, so the start moves down by 2, from
  // index 2 to 0, over the nodes x gave back.
  char *y2 = static_cast<char *>(AdjustMem(y, 90));  // 3 nodes: moves to index 0
  MemBlock *b = pMemB;
  EXPECT_EQ(indexIn(b, y2), 0);
  EXPECT_EQ(std::string(y2), std::string(31, 'y'));
  EXPECT_EQ(b->entries[0].nodes, 3);
  // Node 2 is still in use, but now as part of the allocation at 0, so its old entry must be
  // emptied while its map character stays U.
  EXPECT_EQ(b->entries[2].nodes, 0);
  EXPECT_EQ(std::string(b->MAT, 5), "UUUU ");
  EXPECT_EQ(b->FreeNodeCount, MEM_BLOCK_NODES - 4);

  // Neither side free: a new allocation one node longer, contents copied.
  std::strcpy(y2, "moved");
  // 200 bytes need 200 / 32 + 1 = 7 nodes; the move takes one more, which gives the 8 below.
  char *y3 = static_cast<char *>(AdjustMem(y2, 200));
  EXPECT_NE(y3, y2);
  EXPECT_STREQ(y3, "moved");
  EXPECT_EQ(b->entries[indexIn(b, y3)].nodes, 8);
  EXPECT_EQ(b->entries[0].nodes, 0);

  // Shrinking in place zeroes and frees the tail.
  char *y4 = static_cast<char *>(AdjustMem(y3, 10));
  EXPECT_EQ(y4, y3);
  EXPECT_EQ(b->entries[indexIn(b, y4)].nodes, 1);
  EXPECT_STREQ(y4, "moved");
  // Offset 40 lies in the second node, which the shrink gave back. It can still be read because y4
  // and z keep the block in the list.
  EXPECT_EQ(y4[40], 0);
  EXPECT_EQ(AdjustMem(y4, 0), nullptr);
  PutMem(z);
}

TEST_F(Pool, AdjustNullIsGetMem) {
  char *p = static_cast<char *>(AdjustMem(nullptr, 5));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pMemB->entries[0].nodes, 1);
  EXPECT_EQ(AdjustMem(nullptr, 0), nullptr);
  PutMem(p);
}

TEST_F(Pool, AdjustAcrossDedicatedSizes) {
  char *p = static_cast<char *>(GetMem(100));
  std::strcpy(p, "small");
  char *big = static_cast<char *>(AdjustMem(p, 100000));
  ASSERT_NE(big, nullptr);
  MemBlock *b = FindBlock(big);
  EXPECT_EQ(b->size, 131072);
  EXPECT_STREQ(big, "small");
  // Within the dedicated block: shrinking clears what lies past the new length.
  std::memset(big + 1000, 'q', 5000);
  char *same = static_cast<char *>(AdjustMem(big, 2000));
  EXPECT_EQ(same, big);
  // 2000 bytes take 63 nodes, 63 * 32 = 2016. Only the used count shrinks; the block itself stays
  // as large as it was.
  EXPECT_EQ(b->used, 2016);
  EXPECT_EQ(big[2500], 0);
  EXPECT_EQ(big[1500], 'q');
  // Resizing to exactly the block's size and back keeps what was written meanwhile.
  char *full = static_cast<char *>(AdjustMem(big, 131060));
  ASSERT_EQ(full, big);
  std::memset(big + 2000, 'f', 129000);
  ASSERT_EQ(AdjustMem(big, 65000), big);
  EXPECT_EQ(std::string(big + 2000, 63000), std::string(63000, 'f'));
  EXPECT_EQ(big[65000], 0);
  std::memset(big + 1000, 'q', 5000);
  // Growing past the block copies the whole data area.
  std::memset(big + 120000, 'e', 100);
  char *bigger = static_cast<char *>(AdjustMem(big, 200000));
  ASSERT_NE(bigger, nullptr);
  EXPECT_STREQ(bigger, "small");
  EXPECT_EQ(bigger[1500], 'q');
  EXPECT_EQ(FindBlock(bigger)->size, 262144);
  // The new block is the head of the list, so the first shared block and the old dedicated one are
  // both gone.
  EXPECT_EQ(pMemB, FindBlock(bigger));
  PutMem(bigger);
}

TEST_F(Pool, SaveStrPlacesShortTextAfterScratchArea) {
  char *s = SaveStr("%s/%s", "a", "b");
  EXPECT_STREQ(s, "a/b");
  MemBlock *b = FindBlock(s);
  ASSERT_NE(b, nullptr);
  // The format's 5 characters give a scratch area of (5 / 4096 + 2) * 4096 = 8192 bytes, which
  // takes 257 nodes, 0 to 256. The text is saved while that area is still held and so lands on
  // node 257. The free count below shows that the scratch nodes were given back.
  EXPECT_EQ(indexIn(b, s), 257);
  EXPECT_EQ(b->entries[257].nodes, 1);
  EXPECT_EQ(b->FreeNodeCount, MEM_BLOCK_NODES - 1);
  PutMem(s);
}

TEST_F(Pool, SaveStrScratchAreaGrowsWithTheFormat) {
  // (format length / 4096 + 2) * 4096 bytes are taken first; the text lands after them.
  struct Case {
    std::size_t formatLength;
    int index;
  } cases[] = {{4095, 257}, {4096, 385}, {8191, 385}, {8192, 513}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.formatLength);
    const std::string fmt = std::string(c.formatLength - 2, 'f') + "%s";
    char *s = SaveStr(fmt.c_str(), "");
    EXPECT_EQ(std::string(s), std::string(c.formatLength - 2, 'f'));
    MemBlock *b = FindBlock(s);
    ASSERT_NE(b, nullptr);
    // For length 4096 the scratch area is 3 * 4096 = 12288 bytes, 384 + 1 nodes, so the text
    // starts at 385.
    EXPECT_EQ(indexIn(b, s), c.index);
    EXPECT_EQ(b->FreeNodeCount, MEM_BLOCK_NODES - b->entries[c.index].nodes);
    PutMem(s);
  }
}

TEST_F(Pool, SaveStrKeepsTextsOfAnyLength) {
  struct Case {
    std::size_t len;
  } cases[] = {{0}, {8191}, {8192}, {20000}, {70000}};
  // With the two brackets, length 8191 gives 8193 characters, more than the 8192-byte scratch area
  // of this short format, and the result must still be complete. 70000 also exceeds what a shared
  // block holds.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.len);
    std::string text(c.len, 'k');
    char *s = SaveStr("<%s>", text.c_str());
    EXPECT_EQ(std::string(s), "<" + text + ">");
    char *copy = SaveStr_(text.c_str());
    EXPECT_EQ(std::string(copy), text);
    PutMem(s);
    PutMem(copy);
  }
  char *empty = SaveStr_(nullptr);
  EXPECT_STREQ(empty, "");
  PutMem(empty);
}

// A saved text lands on nodes that held other bytes before: all of it past the text reads
// as 0, whatever the text's length is against the node size.
TEST_F(Pool, SavedTextsAreClearedPastTheTextOnReusedNodes) {
  std::vector<std::size_t> lengths;
  for (std::size_t len = 0; len <= 200; ++len) lengths.push_back(len);
  // A text needs len + 1 bytes with its terminator, so 1022 is the last length that fits 32 nodes
  // and 1023 the first that takes 33. 59999 needs 60000 bytes, the same 1876 nodes that are
  // dirtied.
  for (std::size_t len : {1021, 1022, 1023, 1024, 1025, 59999}) lengths.push_back(len);
  // The first node keeps the block while the rest of it is dirtied and given back.
  char *pin = static_cast<char *>(GetMem(1));
  for (std::size_t len : lengths) {
    SCOPED_TRACE(len);
    char *dirty = static_cast<char *>(GetMem(60000));
    ASSERT_EQ(FindBlock(dirty), FindBlock(pin));
    std::memset(dirty, 0xab, MemRoom(dirty));
    PutMem(dirty);
    const std::string text(len, 't');
    char *copy = SaveStr_(text.c_str());
    ASSERT_EQ(copy, dirty) << "the copy reuses the dirtied nodes";
    EXPECT_EQ(std::string(copy, len), text);
    const std::size_t room = MemRoom(copy);
    EXPECT_EQ(room, (len + 2 + MEM_NODE_SIZE - 1) / MEM_NODE_SIZE * MEM_NODE_SIZE);
    EXPECT_EQ(std::string(copy + len, room - len), std::string(room - len, '\0'));
    PutMem(copy);
    // SaveStr's copy lands after its scratch area, on dirtied nodes too while both fit.
    dirty = static_cast<char *>(GetMem(60000));
    std::memset(dirty, 0xab, MemRoom(dirty));
    PutMem(dirty);
    char *formatted = SaveStr("%s", text.c_str());
    // With 59999 characters the pin, scratch area and text need 1 + 257 + 1876 = 2134 nodes, more
    // than a block's 2048. The text may then lie in another block, whose address has no useful
    // order against this one.
    if (len + 8192 < 60000) {
      EXPECT_GT(formatted, dirty);
    }
    EXPECT_EQ(std::string(formatted, len), text);
    const std::size_t formattedRoom = MemRoom(formatted);
    EXPECT_EQ(std::string(formatted + len, formattedRoom - len), std::string(formattedRoom - len, '\0'));
    PutMem(formatted);
  }
  PutMem(pin);
}

TEST_F(Pool, DumpShowsMapAndAllocations) {
  char *p = static_cast<char *>(GetMem(40));
  std::strcpy(p, "hello");
  testing::internal::CaptureStdout();
  DumpMem();
  std::string out = testing::internal::GetCapturedStdout();
  std::string head = "\n============ Block(" + std::to_string(reinterpret_cast<long>(pMemB)) +
                     ") size(65536) Free(2046) Used(2) FreeNodeCount(2046) SizeCnt(2046) <==(0) (0)==>\n\tBlock MAT:";
  std::string rows = "\n\tUU" + std::string(62, '_');
  // The map prints 2048 nodes as 32 rows of 64. Free nodes show as underscores, although the MAT
  // itself holds blanks for them.
  for (int i = 1; i < 32; ++i) rows += "\n\t" + std::string(64, '_');
  char line[200];
  std::snprintf(line, sizeof line, "\tMAT index(%6i) Memory Addr(%6li) nodes(%5i) size(%5i) Memory(%s)\n", 0,
                reinterpret_cast<long>(p), 2, 64, "hello");
  EXPECT_EQ(out, head + rows + "\n\n\tAllocated Nodes:\n" + line + "\n");
  PutMem(p);

  void *d = GetMem(70000);
  testing::internal::CaptureStdout();
  DumpMem();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n============ Dedicated Block(" + std::to_string(reinterpret_cast<long>(d)) +
                     ") size(131072) FreeNodeCount(0) <==(0) (0)==>");
  PutMem(d);
}

TEST_F(Pool, DumpWalksTheListWithLinksAndEveryAllocation) {
  char *a = static_cast<char *>(GetMem(10));     // block 1, node 0
  char *b = static_cast<char *>(GetMem(40));     // block 1, nodes 1-2
  void *d = GetMem(70000);                       // dedicated, appended
  char *c = static_cast<char *>(GetMem(65535));  // too big for block 1: a third block
  std::strcpy(a, "first");
  std::strcpy(b, "second");
  MemBlock *b1 = pMemB, *bd = b1->next, *b3 = bd->next;
  ASSERT_EQ(bd->data, d);
  ASSERT_EQ(b3->data, c);
  auto num = [](const void *x) { return std::to_string(reinterpret_cast<long>(x)); };
  auto entry = [](int index, const char *addr, int nodes, const char *text) {
    char line[200];
    std::snprintf(line, sizeof line, "\tMAT index(%6i) Memory Addr(%6li) nodes(%5i) size(%5i) Memory(%s)\n", index,
                  reinterpret_cast<long>(addr), nodes, nodes * 32, text);
    return std::string(line);
  };
  std::string want = "\n============ Block(" + num(b1) + ") size(65536) Free(2045) Used(3) FreeNodeCount(2045) " +
                     "SizeCnt(2045) <==(0) (" + num(bd) + ")==>\n\tBlock MAT:\n\tUUU" + std::string(61, '_');
  for (int i = 1; i < 32; ++i) want += "\n\t" + std::string(64, '_');
  want += "\n\n\tAllocated Nodes:\n" + entry(0, a, 1, "first") + entry(1, b, 2, "second") + "\n";
  // A dedicated block's header names its data address d, but links use MemBlock addresses, so the
  // third block below gives bd, not d, as its neighbour.
  want += "\n============ Dedicated Block(" + num(d) + ") size(131072) FreeNodeCount(0) <==(" + num(b1) + ") (" +
          num(b3) + ")==>";
  want += "\n============ Block(" + num(b3) + ") size(65536) Free(0) Used(2048) FreeNodeCount(0) SizeCnt(0) <==(" +
          num(bd) + ") (0)==>\n\tBlock MAT:";
  for (int i = 0; i < 32; ++i) want += "\n\t" + std::string(64, 'U');
  want += "\n\n\tAllocated Nodes:\n" + entry(0, c, 2048, "") + "\n";
  testing::internal::CaptureStdout();
  DumpMem();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
  PutMem(c);
  PutMem(d);
  PutMem(b);
  PutMem(a);
}

}  // namespace
