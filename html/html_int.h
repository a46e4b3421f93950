// Private helpers shared by the help parser and the page layout.
#ifndef OPZZ_HTML_INT_H
#define OPZZ_HTML_INT_H

#include "List/List.h"

// The walk cursor of a list, saved and put back around read-ahead.
inline ListLink *htmlWalkPos(ListHead *list) { return list ? list->cursor : nullptr; }
inline void htmlSetWalkPos(ListHead *list, ListLink *pos) {
  if (list) list->cursor = pos;
}
inline int htmlListCount(const ListHead *list) { return list ? list->count : 0; }

// Case-insensitive keyword lookup that refuses words no keyword list here can hold.
int htmlKeyword(const char *word, const char *list);

#endif // OPZZ_HTML_INT_H
