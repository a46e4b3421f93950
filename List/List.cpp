// Doubly linked lists of owned pool items with one walk cursor per list.
#include "List/List.h"

#include <cstdint>
#include <cstring>

#include "MemMgr/MemMgr.h"

namespace {

// No constructor runs, so T must be a plain record; GetMem's zero fill makes a new ListHead a
// valid empty list that appends.
template <class T> T *poolNew() {
  return static_cast<T *>(GetMem(sizeof(T)));
}

void poolFree(void *p) {
  if (p != nullptr)
    PutMem(p);
}

// Only the low byte counts: 1 and -1 ask for release, while 0 and 0x100 do not.
bool releaseRequested(int release) { return (release & 0xff) != 0; }

// Compares addresses, not contents, from the front, so of two links holding the same item the one
// nearer the front wins.
ListLink *findLink(ListHead *list, const void *item) {
  for (ListLink *l = list->first; l != nullptr; l = l->next)
    if (l->item == item)
      return l;
  return nullptr;
}

// A link leaving the list must not stay the walk cursor: the walk goes on
// with the neighbour it would have reached next.
void stepCursorOff(ListHead *list, const ListLink *link) {
  if (list->cursor == link)
    list->cursor = list->walkBack ? link->prev : link->next;
}

// Unlinks link, releases it and gives its item (null when released too).
void *popAndRelease(ListHead *list, ListLink *link, int release) {
  // The cursor steps off first, because it needs the link's neighbours and the link goes back to
  // the pool below.
  stepCursorOff(list, link);
  ListPopLink(list, link);
  void *item = link->item;
  poolFree(link);
  if (releaseRequested(release)) {
    poolFree(item);
    return nullptr;
  }
  return item;
}

void releaseAll(ListHead *list) {
  ListLink *l = list->first;
  while (l != nullptr) {
    // The successor is read before the link is released. The cursor is not touched here, so a
    // caller that keeps the list must reset it.
    ListLink *next = l->next;
    ListPopLink(list, l);
    poolFree(l->item);
    poolFree(l);
    l = next;
  }
}

} // namespace

ListHead *ListCreate(void) { return poolNew<ListHead>(); }

void ListPushLink(ListHead *list, ListLink *link) {
  if (list == nullptr || link == nullptr)
    return;
  // An empty list takes the link as both ends, and count is set rather than raised.
  if (list->count == 0 || list->first == nullptr || list->last == nullptr) {
    link->prev = link->next = nullptr;
    list->first = list->last = link;
    list->count = 1;
  } else if (list->pushFront) {
    link->prev = nullptr;
    link->next = list->first;
    list->first->prev = link;
    list->first = link;
    list->count++;
  } else {
    link->next = nullptr;
    link->prev = list->last;
    list->last->next = link;
    list->last = link;
    list->count++;
  }
  // The link's size must be set before the push and stay unchanged while it is linked, since
  // ListPopLink subtracts the same value.
  list->total += link->size;
}

void ListPopLink(ListHead *list, ListLink *link) {
  if (list == nullptr || list->count == 0)
    return;
  if (link == nullptr)
    link = list->first;
  if (link == nullptr)
    return;
  // Lowering count first singles out the sole link, which is both first and last. In the branches
  // after that a neighbour exists: with two links, removing the first leaves count 1 and
  // link->next becomes first.
  list->count--;
  list->total -= link->size;
  if (list->count == 0) {
    list->first = list->last = nullptr;
  } else if (link == list->first) {
    list->first = link->next;
    list->first->prev = nullptr;
  } else if (link == list->last) {
    list->last = link->prev;
    list->last->next = nullptr;
  } else {
    link->prev->next = link->next;
    link->next->prev = link->prev;
  }
}

void *ListPushItem(ListHead *list, const void *src, int size) {
  if (list == nullptr || size <= 0)
    return nullptr;
  ListLink *link = poolNew<ListLink>();
  if (link == nullptr)
    return nullptr;
  // Both allocations are made before the list is touched, so a failure here only has to give the
  // link back.
  void *item = GetMem(static_cast<size_t>(size));
  if (item == nullptr) {
    poolFree(link);
    return nullptr;
  }
  if (src != nullptr)
    std::memcpy(item, src, static_cast<size_t>(size));
  link->item = item;
  link->size = size;
  ListPushLink(list, link);
  return item;
}

void *ListPopItem(ListHead *list, void *item, int release) {
  if (list == nullptr || list->count == 0 || list->first == nullptr)
    return nullptr;
  ListLink *link = item == nullptr ? list->first : findLink(list, item);
  if (link == nullptr)
    return nullptr;
  return popAndRelease(list, link, release);
}

void *ListPopFirstItem(ListHead *list, int release) {
  if (list == nullptr || list->count == 0 || list->first == nullptr)
    return nullptr;
  return popAndRelease(list, list->first, release);
}

void *ListPopLastItem(ListHead *list, int release) {
  if (list == nullptr || list->count == 0 || list->last == nullptr)
    return nullptr;
  return popAndRelease(list, list->last, release);
}

void *ListFindItemN(ListHead *list, int n) {
  if (list == nullptr || n <= 0 || n > list->count)
    return nullptr;
  ListLink *l = list->first;
  // Takes n - 1 steps: for n = 3 the loop runs with i = 1 and 2 and stops on the third link.
  for (int i = 1; l != nullptr && i < n; i++)
    l = l->next;
  return l != nullptr ? l->item : nullptr;
}

int ListGetItemPos(ListHead *list, void *item) {
  if (list == nullptr)
    return 0;
  int pos = 1;
  for (ListLink *l = list->first; l != nullptr; l = l->next, pos++)
    if (l->item == item)
      return pos;
  return 0;
}

// The link itself moves, so the item keeps its address and no memory is needed. With src equal to
// dst the item goes to the end that pushFront selects.
void ListMoveItem(void *item, ListHead *src, ListHead *dst) {
  if (src == nullptr || dst == nullptr || src->count == 0)
    return;
  ListLink *link = findLink(src, item);
  if (link == nullptr)
    return;
  // Must come before the push, which rewrites the link's neighbours; otherwise a walk of src would
  // carry on inside dst.
  stepCursorOff(src, link);
  ListPopLink(src, link);
  ListPushLink(dst, link);
}

void ListCopy(ListHead *src, ListHead *dst) {
  if (src == nullptr || dst == nullptr)
    return;
  // Copying a list onto itself must stop at the links that were there.
  ListLink *end = src->last;
  for (ListLink *l = src->first; l != nullptr; l = l->next) {
    // Copies the item's bytes only, so pointers inside an item are shared by both copies. If dst
    // has pushFront set, A B C arrives as C B A.
    ListPushItem(dst, l->item, l->size);
    if (l == end)
      break;
  }
}

void ListDel(ListHead *list) {
  if (list == nullptr)
    return;
  releaseAll(list);
  poolFree(list);
}

void ListDelAllItems(ListHead *list) {
  if (list == nullptr)
    return;
  releaseAll(list);
  // Clears the walk state left by releaseAll, since the cursor may still name a released link;
  // pushFront keeps its value.
  list->cursor = nullptr;
  list->walkBack = 0;
}

void ListDump(ListHead *list) {
  if (list == nullptr)
    return;
  int pos = 1;
  for (ListLink *l = list->first; l != nullptr; l = l->next, pos++) {
    // Items shorter than a word are read only as far as they go.
    std::int32_t word = 0;
    if (l->item != nullptr && l->size > 0)
      std::memcpy(&word, l->item, l->size < 4 ? static_cast<size_t>(l->size) : 4);
    std::printf("%3i) %li\n", pos, static_cast<long>(word));
  }
}

void *ListWalk(ListHead *list, int cont) {
  if (list == nullptr)
    return nullptr;
  if (cont == 0) {
    list->cursor = list->first;
    list->walkBack = 0;
  }
  ListLink *l = list->cursor;
  if (l == nullptr)
    return nullptr;
  // The cursor moves on before the item is returned, so the caller may pop that item and continue.
  // Once it is null, items appended later are not given until a restart.
  list->cursor = l->next;
  return l->item;
}

// Shares the cursor with ListWalk, so starting one walk ends the other. Continue with the function
// that started the walk: walkBack changes only on a restart, and stepCursorOff uses it to choose
// the neighbour.
void *ListWalkBackward(ListHead *list, int cont) {
  if (list == nullptr)
    return nullptr;
  if (cont == 0) {
    list->cursor = list->last;
    list->walkBack = 1;
  }
  ListLink *l = list->cursor;
  if (l == nullptr)
    return nullptr;
  list->cursor = l->prev;
  return l->item;
}
