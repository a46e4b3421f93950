// Tests of the linked lists: push orders, walks, pops, copies, moves, dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "support/support.h"

namespace {

// Pushes one int item per value and returns the item pointers.
std::vector<void *> pushInts(ListHead *list, const std::vector<int> &values) {
  // The pointers come back in the order of values, not in list order, so items[0] is the first
  // value pushed even when pushFront has put it last in the list.
  std::vector<void *> items;
  // Each pass hands over the address of the same short-lived v, which works only because
  // ListPushItem copies the bytes into an item of its own.
  for (int v : values)
    items.push_back(ListPushItem(list, &v, sizeof v));
  return items;
}

using opzz::test::PoolInUse;

// The item must be non-null and hold at least sizeof(int) bytes. Going through memcpy reads the
// int without assuming anything about the item's type or alignment.
int valueOf(void *item) {
  int v;
  std::memcpy(&v, item, sizeof v);
  return v;
}

// The second argument steers the walk: 0 starts it at the first link, 1 continues from the
// position kept in the list head. Because that position belongs to the list, calling this helper
// disturbs a walk already under way on the same list.
std::vector<int> walkForward(ListHead *list) {
  std::vector<int> out;
  for (void *it = ListWalk(list, 0); it != nullptr; it = ListWalk(list, 1))
    out.push_back(valueOf(it));
  return out;
}

// Mirror of walkForward, starting from the last link. An empty list ends the loop at once and
// gives an empty vector.
std::vector<int> walkBackward(ListHead *list) {
  std::vector<int> out;
  for (void *it = ListWalkBackward(list, 0); it != nullptr; it = ListWalkBackward(list, 1))
    out.push_back(valueOf(it));
  return out;
}

// Checks the list's invariants: count and total match the links, first/last
// are null exactly when empty, and prev/next agree in both directions.
void expectConsistent(ListHead *list) {
  int count = 0, total = 0;
  ListLink *prev = nullptr;
  // prev trails l by one link, so each step compares a backward pointer with the link the forward
  // pointers really came from. The walk uses the links themselves rather than ListWalk, and so
  // leaves the cursor alone.
  for (ListLink *l = list->first; l != nullptr; l = l->next) {
    EXPECT_EQ(l->prev, prev);
    prev = l;
    count++;
    total += l->size;
  }
  // After the loop prev is the final link reached, or null if there was none, so this one
  // comparison covers both filled and empty lists.
  EXPECT_EQ(list->last, prev);
  EXPECT_EQ(list->count, count);
  EXPECT_EQ(list->total, total);
  EXPECT_EQ(list->first == nullptr, list->count == 0);
  EXPECT_EQ(list->last == nullptr, list->count == 0);
}

TEST(List, CreateGivesZeroedAppendingList) {
  ListHead *list = ListCreate();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->last, nullptr);
  EXPECT_EQ(list->cursor, nullptr);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->total, 0);
  EXPECT_EQ(list->pushFront, 0);
  ListDel(list);
}

TEST(List, PushOrderFollowsPushFrontFlag) {
  struct Case {
    unsigned char pushFront;
    std::vector<int> forward;
  } cases[] = {{0, {1, 2, 3}}, {1, {3, 2, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pushFront);
    ListHead *list = ListCreate();
    list->pushFront = c.pushFront;
    // A null source is enough here, since only the links matter and not the bytes of the item.
    void *firstItem = ListPushItem(list, nullptr, 4);
    // The first push makes the link both first and last, whatever the flag.
    ASSERT_NE(list->first, nullptr);
    EXPECT_EQ(list->first, list->last);
    EXPECT_EQ(list->first->item, firstItem);
    // Releasing this item empties the list again. Without it the three pushes below would give a
    // count of 4 and a 0 in the walk.
    ListPopItem(list, firstItem, 1);

    pushInts(list, {1, 2, 3});
    expectConsistent(list);
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(list->total, 3 * static_cast<int>(sizeof(int)));
    EXPECT_EQ(walkForward(list), c.forward);
    std::vector<int> backward(c.forward.rbegin(), c.forward.rend());
    EXPECT_EQ(walkBackward(list), backward);
    ListDel(list);
  }
}

TEST(List, PushItemCopiesOrZeroFillsAndRefusesBadArguments) {
  ListHead *list = ListCreate();
  const char text[] = "hello";
  // sizeof text is 6, terminator included, which is why the copy can be compared as a C string.
  char *copy = static_cast<char *>(ListPushItem(list, text, sizeof text));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, "hello");

  unsigned char *zeros = static_cast<unsigned char *>(ListPushItem(list, nullptr, 100));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 100; i++)
    ASSERT_EQ(zeros[i], 0) << i;

  // A null list, a zero size and a negative size are each refused with null. The count and total
  // checked below show that the refusals left no trace: two items, 6 + 100 = 106 bytes.
  EXPECT_EQ(ListPushItem(nullptr, text, 4), nullptr);
  EXPECT_EQ(ListPushItem(list, text, 0), nullptr);
  EXPECT_EQ(ListPushItem(list, text, -3), nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->total, static_cast<int>(sizeof text) + 100);
  ListDel(list);
}

TEST(List, PopItemBySelectionAndReleaseFlag) {
  // Which item is popped, and what the release flag gives back.
  struct Case {
    const char *what;
    int pick;     // index into the pushed items, -1 for a null item
    int release;  // only the low byte counts
    int popped;   // value of the popped item
    bool kept;    // whether the caller gets the item back
    std::vector<int> rest;
  } cases[] = {
      {"null item pops the first", -1, 0, 10, true, {20, 30}},
      {"middle item by address", 1, 0, 20, true, {10, 30}},
      {"last item, released", 2, 1, 30, false, {10, 20}},
      {"high byte alone does not release", 0, 0x100, 10, true, {20, 30}},
      {"low byte releases", 0, 0x1ff, 10, false, {20, 30}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ListHead *list = ListCreate();
    std::vector<void *> items = pushInts(list, {10, 20, 30});
    // With pick -1 the call gets null while the expected item is still items[0], because a null
    // item stands for the first one.
    void *target = c.pick < 0 ? nullptr : items[c.pick];
    void *expected = c.pick < 0 ? items[0] : items[c.pick];
    void *got = ListPopItem(list, target, c.release);
    if (c.kept) {
      ASSERT_EQ(got, expected);
      EXPECT_EQ(valueOf(got), c.popped);
      // An item popped without release has left the list and belongs to the caller, so ListDel
      // will not give it back and the test must.
      PutMem(got);
    } else {
      // Null is also what a failed pop returns, so the result alone does not prove the removal;
      // the comparison with c.rest does.
      EXPECT_EQ(got, nullptr);
    }
    expectConsistent(list);
    EXPECT_EQ(walkForward(list), c.rest);
    ListDel(list);
  }
}

TEST(List, PopFirstLastAndMisses) {
  ListHead *list = ListCreate();
  std::vector<void *> items = pushInts(list, {1, 2, 3, 4});
  EXPECT_EQ(ListPopFirstItem(list, 0), items[0]);
  EXPECT_EQ(ListPopLastItem(list, 0), items[3]);
  PutMem(items[0]);
  PutMem(items[3]);
  EXPECT_EQ(ListPopLastItem(list, 1), nullptr);
  expectConsistent(list);
  EXPECT_EQ(walkForward(list), std::vector<int>{2});

  int stranger = 2;  // same content as the remaining item, other address
  EXPECT_EQ(ListPopItem(list, &stranger, 0), nullptr);
  EXPECT_EQ(list->count, 1);

  // Popping the only item, from either end, empties the list completely.
  for (auto pop : {&ListPopFirstItem, &ListPopLastItem}) {
    void *only = ListFindItemN(list, 1);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(pop(list, 0), only);
    PutMem(only);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->total, 0);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    pushInts(list, {5});
  }
  ListPopFirstItem(list, 1);

  // Empty and null lists give null.
  EXPECT_EQ(ListPopItem(list, nullptr, 0), nullptr);
  EXPECT_EQ(ListPopFirstItem(list, 0), nullptr);
  EXPECT_EQ(ListPopLastItem(list, 0), nullptr);
  EXPECT_EQ(ListPopItem(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ListPopFirstItem(nullptr, 0), nullptr);
  EXPECT_EQ(ListPopLastItem(nullptr, 0), nullptr);
  ListDel(list);
}

TEST(List, PopLinkAndPushLinkMoveLinksWithoutReleasing) {
  ListHead *list = ListCreate();
  pushInts(list, {1, 2, 3});
  ListLink *middle = list->first->next;
  // The neighbours are noted before the pop, as they serve afterwards to show that unlinking
  // changed the list around the link but not the link's own pointers.
  ListLink *oldPrev = middle->prev, *oldNext = middle->next;
  ListPopLink(list, middle);
  expectConsistent(list);
  EXPECT_EQ(walkForward(list), (std::vector<int>{1, 3}));
  // The unlinked link keeps its own neighbours and its item.
  EXPECT_EQ(middle->prev, oldPrev);
  EXPECT_EQ(middle->next, oldNext);
  EXPECT_EQ(valueOf(middle->item), 2);

  list->pushFront = 1;
  // Pushing has to overwrite the stale neighbours that the link still carries. With pushFront set,
  // 2 lands ahead of 1 and 3.
  ListPushLink(list, middle);
  expectConsistent(list);
  EXPECT_EQ(walkForward(list), (std::vector<int>{2, 1, 3}));

  // A null link stands for the first link.
  ListLink *first = list->first;
  ListPopLink(list, nullptr);
  EXPECT_EQ(walkForward(list), (std::vector<int>{1, 3}));
  list->pushFront = 0;
  ListPushLink(list, first);
  EXPECT_EQ(walkForward(list), (std::vector<int>{1, 3, 2}));

  // A null link or a null list makes each of these calls a no-op. In the last two, first is still
  // linked in list, so the count of 3 also shows that it was not disturbed.
  ListPushLink(list, nullptr);
  ListPushLink(nullptr, first);
  ListPopLink(nullptr, first);
  expectConsistent(list);
  EXPECT_EQ(list->count, 3);

  // Pushed onto an empty list, a link that still names its old neighbours becomes the
  // only link, whatever the push-to-front field says.
  ListLink *moved = list->first->next;
  ListPopLink(list, moved);
  ListHead *empty = ListCreate();
  empty->pushFront = 1;
  ListPushLink(empty, moved);
  expectConsistent(empty);
  EXPECT_EQ(moved->prev, nullptr);
  EXPECT_EQ(moved->next, nullptr);
  EXPECT_EQ(walkForward(empty), (std::vector<int>{3}));
  EXPECT_EQ(walkForward(list), (std::vector<int>{1, 2}));
  ListDel(empty);
  ListDel(list);
}

TEST(List, PositionsByNumberAndAddress) {
  ListHead *list = ListCreate();
  std::vector<void *> items = pushInts(list, {5, 6, 7});
  struct Case {
    int n;
    void *item;
  } cases[] = {{-1, nullptr}, {0, nullptr}, {1, items[0]}, {2, items[1]},
               {3, items[2]}, {4, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(ListFindItemN(list, c.n), c.item);
    // Positions count from 1 and 0 means not found, so the round trip from item to position holds
    // only for the rows that have an item; -1, 0 and 4 are out of range.
    if (c.item != nullptr) {
      EXPECT_EQ(ListGetItemPos(list, c.item), c.n);
    }
  }
  int seven = 7;
  EXPECT_EQ(ListGetItemPos(list, &seven), 0);
  EXPECT_EQ(ListGetItemPos(list, nullptr), 0);
  EXPECT_EQ(ListGetItemPos(nullptr, items[0]), 0);
  EXPECT_EQ(ListFindItemN(nullptr, 1), nullptr);
  ListDel(list);
}

TEST(List, MoveItemCarriesLinkCountAndTotal) {
  ListHead *src = ListCreate();
  ListHead *dst = ListCreate();
  dst->pushFront = 1;
  std::vector<void *> items = pushInts(src, {1, 2, 3});
  char big[40] = "forty";
  void *bigItem = ListPushItem(src, big, sizeof big);
  pushInts(dst, {9});

  ListMoveItem(items[1], src, dst);
  ListMoveItem(bigItem, src, dst);
  expectConsistent(src);
  expectConsistent(dst);
  EXPECT_EQ(walkForward(src), (std::vector<int>{1, 3}));
  EXPECT_EQ(ListFindItemN(dst, 1), bigItem);  // pushed to dst's front
  EXPECT_EQ(ListFindItemN(dst, 2), items[1]);
  EXPECT_EQ(dst->total, 2 * static_cast<int>(sizeof(int)) + 40);
  EXPECT_STREQ(static_cast<char *>(bigItem), "forty");

  // The only item of a list moves too, and leaves that list empty.
  ListHead *single = ListCreate();
  void *lone = pushInts(single, {8})[0];
  ListMoveItem(lone, single, dst);
  expectConsistent(single);
  EXPECT_EQ(single->count, 0);
  EXPECT_EQ(ListFindItemN(dst, 1), lone);
  ListPopItem(dst, lone, 1);
  ListDel(single);

  // Unknown items, null and empty lists change nothing.
  int stranger = 1;
  ListMoveItem(&stranger, src, dst);
  ListMoveItem(items[0], src, nullptr);
  ListMoveItem(items[0], nullptr, dst);
  ListHead *empty = ListCreate();
  ListMoveItem(items[0], empty, dst);
  EXPECT_EQ(src->count, 2);
  EXPECT_EQ(dst->count, 3);
  EXPECT_EQ(empty->count, 0);
  ListDel(empty);
  ListDel(src);
  ListDel(dst);
}

TEST(List, CopyAppendsEqualItemsAndLeavesSource) {
  ListHead *src = ListCreate();
  ListHead *dst = ListCreate();
  // Different sizes make a copy with a wrong length show up. The fill size * 16 + i gives 64 to
  // 67, 128 to 135 and 192 to 203, so no byte value occurs in two items.
  for (int size : {4, 8, 12}) {
    unsigned char bytes[12];
    for (int i = 0; i < size; i++)
      bytes[i] = static_cast<unsigned char>(size * 16 + i);
    ListPushItem(src, bytes, size);
  }
  pushInts(dst, {42});
  int before = dst->total;
  ListCopy(src, dst);
  expectConsistent(dst);
  EXPECT_EQ(dst->count, 4);
  EXPECT_EQ(dst->total, before + 24);
  EXPECT_EQ(src->count, 3);
  EXPECT_EQ(src->total, 24);
  ListLink *s = src->first;
  // The copies start after the 42 that dst already held, so the comparison begins at its second
  // link.
  ListLink *d = dst->first->next;
  for (; s != nullptr; s = s->next, d = d->next) {
    ASSERT_NE(d, nullptr);
    // The copy must have memory of its own; otherwise deleting both lists would release the same
    // item twice.
    EXPECT_NE(d->item, s->item);
    ASSERT_EQ(d->size, s->size);
    EXPECT_EQ(std::memcmp(d->item, s->item, s->size), 0);
  }

  // Copying a list onto itself doubles it once and stops.
  ListCopy(src, src);
  expectConsistent(src);
  EXPECT_EQ(src->count, 6);
  EXPECT_EQ(src->total, 48);

  ListCopy(nullptr, dst);
  ListCopy(src, nullptr);
  EXPECT_EQ(dst->count, 4);
  ListDel(src);
  ListDel(dst);
}

TEST(List, DelAllItemsLeavesReusableList) {
  ListHead *list = ListCreate();
  pushInts(list, {1, 2, 3});
  // This leaves a walk in progress, so that the later ListWalk(list, 1) shows the cursor was
  // cleared along with the items instead of still pointing at a released link.
  ListWalk(list, 0);
  ListDelAllItems(list);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->total, 0);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->last, nullptr);
  EXPECT_EQ(ListWalk(list, 1), nullptr);
  pushInts(list, {4});
  EXPECT_EQ(walkForward(list), std::vector<int>{4});
  ListDelAllItems(nullptr);
  ListDel(nullptr);
  ListDel(list);
}

TEST(List, DumpPrintsPositionAndFirstWord) {
  ListHead *list = ListCreate();
  std::int32_t seven = 7, minusOne = -1;
  ListPushItem(list, &seven, sizeof seven);
  char tail[16] = {};
  // Only the first word of the 16 bytes is set to -1. The dump prints that word and nothing of the
  // zeros behind it.
  std::memcpy(tail, &minusOne, sizeof minusOne);
  ListPushItem(list, tail, sizeof tail);
  const char one = 5;  // an item shorter than a word is read as far as it goes
  ListPushItem(list, &one, 1);
  testing::internal::CaptureStdout();
  ListDump(list);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  1) 7\n  2) -1\n  3) 5\n");
  ListDel(list);
}

TEST(List, WalkStaysAtEndUntilRestarted) {
  ListHead *list = ListCreate();
  pushInts(list, {1, 2});
  // Both functions run on the same list one after the other. The second is not affected by where
  // the first stopped, because its opening call passes 0 and restarts.
  for (auto walk : {&ListWalk, &ListWalkBackward}) {
    ASSERT_NE(walk(list, 0), nullptr);
    ASSERT_NE(walk(list, 1), nullptr);
    // Asking again after the end must keep giving null and not wrap round to the start; only a
    // call with 0 begins anew.
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(walk(list, 1), nullptr);
    EXPECT_NE(walk(list, 0), nullptr);
  }
  EXPECT_EQ(ListWalk(nullptr, 0), nullptr);
  EXPECT_EQ(ListWalkBackward(nullptr, 1), nullptr);
  ListHead *empty = ListCreate();
  EXPECT_EQ(ListWalk(empty, 0), nullptr);
  EXPECT_EQ(ListWalkBackward(empty, 0), nullptr);
  ListDel(empty);
  ListDel(list);
}

TEST(List, WalkSurvivesRemovalOfTheLinkItStandsOn) {
  // The cursor stands on the link after the item just given; popping or
  // moving that link must not leave the walk on a released link.
  struct Case {
    bool backward;
    bool move;
    std::vector<int> seen;
  } cases[] = {{false, false, {1, 3}}, {true, false, {3, 1}},
               {false, true, {1, 3}}, {true, true, {3, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "backward " << c.backward << " move " << c.move);
    ListHead *list = ListCreate();
    ListHead *other = ListCreate();
    std::vector<void *> items = pushInts(list, {1, 2, 3});
    auto walk = c.backward ? &ListWalkBackward : &ListWalk;
    // The first call gives 1 going forward, or 3 going backward, and in both cases leaves the
    // cursor on the link of 2, the very one removed next.
    std::vector<int> seen{valueOf(walk(list, 0))};
    if (c.move)
      ListMoveItem(items[1], list, other);
    else
      ListPopItem(list, items[1], 1);
    // The walk has to go on with the remaining neighbour, 3 forward or 1 backward. If the cursor
    // stayed with a moved link it would continue in other and miss that item.
    for (void *it = walk(list, 1); it != nullptr; it = walk(list, 1))
      seen.push_back(valueOf(it));
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(walkForward(other), c.move ? std::vector<int>{2} : std::vector<int>{});
    ListDel(list);
    ListDel(other);
  }
}

// Memory the pool cannot have (a data-size limit in a child): the push gives null, the list
// stays as it was and the link taken for the item goes back.
TEST(List, PushWithoutMemoryLeavesTheListAsItWas) {
  opzz::test::ChildResult r = opzz::test::RunInChild("", [] {
    ListHead *list = ListCreate();
    pushInts(list, {1, 2});
    const std::size_t before = PoolInUse();
    // A megabyte more than the process has now: far from what a 64 MiB item needs.
    rlimit lim{};
    if (getrlimit(RLIMIT_DATA, &lim) != 0) return 2;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmData:", 0) == 0) lim.rlim_cur = std::stoul(line.substr(7)) * 1024 + (1u << 20);
    if (setrlimit(RLIMIT_DATA, &lim) != 0) return 3;
    if (ListPushItem(list, nullptr, 64 << 20) != nullptr) return 4;
    if (list->count != 2 || list->total != 2 * int(sizeof(int))) return 5;
    if (walkForward(list) != std::vector<int>{1, 2}) return 6;
    if (PoolInUse() != before) return 7;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ERROR: Unable to allocate memory"), std::string::npos) << r.err;
}

// Whatever a list took from the pool goes back: released items with their links, the links
// of items handed over (the caller releases those items), and the list record itself.
TEST(List, EveryOperationGivesItsMemoryBack) {
  struct Case {
    const char *what;
    std::function<void(ListHead *, std::vector<void *> &)> use;
  } cases[] = {
      {"pops that release", [](ListHead *l, std::vector<void *> &items) {
         ListPopItem(l, items[1], 1);
         ListPopFirstItem(l, 1);
         ListPopLastItem(l, 1);
       }},
      {"pops that hand the items over", [](ListHead *l, std::vector<void *> &items) {
         PutMem(ListPopItem(l, items[1], 0));
         PutMem(ListPopFirstItem(l, 0));
         PutMem(ListPopLastItem(l, 0));
       }},
      {"all items deleted", [](ListHead *l, std::vector<void *> &) { ListDelAllItems(l); }},
      {"a copy and a move into another list", [](ListHead *l, std::vector<void *> &items) {
         ListHead *other = ListCreate();
         ListCopy(l, other);
         ListMoveItem(items[0], l, other);
         ListDel(other);
       }},
      {"a walk cut short by a pop", [](ListHead *l, std::vector<void *> &items) {
         ListWalk(l, 0);
         ListPopItem(l, items[1], 1);
         while (ListWalk(l, 1)) {
         }
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = PoolInUse();
    ListHead *list = ListCreate();
    std::vector<void *> items = pushInts(list, {1, 2, 3, 4});
    c.use(list, items);
    ListDel(list);
    EXPECT_EQ(PoolInUse(), before);
  }
}

} // namespace
