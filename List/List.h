// Doubly linked lists of owned items with a walk cursor.
#ifndef OPZZ_LIST_H
#define OPZZ_LIST_H

#include <cstddef>
#include <cstdio>

// ==== Linked lists ====

// One link of a list. The item is a pool buffer owned by the list (unless it
// was popped without release); size is the item's size in bytes.
struct ListLink {
  ListLink *prev;  // null in the first link
  ListLink *next;  // null in the last link
  void *item;      // the item
  int size;        // the item's size in bytes
};

// A list of owned items. A zeroed record is an empty list that appends; the
// owner sets pushFront to 1 for stack order. cursor is the one walk position
// (the link the next ListWalk/ListWalkBackward step gives).
struct ListHead {
  ListLink *first;         // null when empty
  ListLink *last;          // null when empty
  ListLink *cursor;        // next link of the walk, null at its end
  int count;               // number of links
  int total;               // sum of the links' sizes
  unsigned char pushFront; // 1: new links go before first; 0: after last
  unsigned char walkBack;  // set by the walk: 1 while walking backward
};

// New empty list (pool memory, all fields zero); null when memory is short.
ListHead *ListCreate(void);
// Pushes a new zero-filled item of size bytes, filled from src when src is
// not null. Gives the item (owned by the list), or null for a null list, a
// size of 0 or no memory.
void *ListPushItem(ListHead *list, const void *src, int size);
// Inserts an existing link at the front or the end (by list->pushFront).
void ListPushLink(ListHead *list, ListLink *link);
// Unlinks a link of this list (null: the first link); releases nothing and
// leaves the walk cursor alone.
void ListPopLink(ListHead *list, ListLink *link);
// Unlinks the first link holding item (null: the first link) and releases
// the link; a walk standing on that link goes on with its neighbour. release (low byte nonzero): the item is released too and the
// result is null; otherwise the caller takes the item over and gets it back.
void *ListPopItem(ListHead *list, void *item, int release);
void *ListPopFirstItem(ListHead *list, int release);
void *ListPopLastItem(ListHead *list, int release);
// Item at 1-based position n, or null.
void *ListFindItemN(ListHead *list, int n);
// 1-based position of the first link holding item (by address), or 0.
int ListGetItemPos(ListHead *list, void *item);
// Moves the link holding item from src to dst (front or end by dst's flag).
void ListMoveItem(void *item, ListHead *src, ListHead *dst);
// Pushes a copy of every item of src, in order, onto dst.
void ListCopy(ListHead *src, ListHead *dst);
// Releases items, links and the list record itself.
void ListDel(ListHead *list);
// Releases items and links; the list stays, empty and usable.
void ListDelAllItems(ListHead *list);
// Prints "%3i) %li\n" per item: position and the item's first 32-bit word.
void ListDump(ListHead *list);
// Walk: flag 0 starts from the front (back), nonzero continues. Gives the
// next item, or null at the end (and on every further continued call).
void *ListWalk(ListHead *list, int cont);
void *ListWalkBackward(ListHead *list, int cont);

// (end of Linked lists)


#endif // OPZZ_LIST_H
