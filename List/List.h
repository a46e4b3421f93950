// Doubly linked lists of owned items with a walk cursor.
#ifndef OPZZ_LIST_H
#define OPZZ_LIST_H

#include <cstddef>
#include <cstdio>

// ==== Linked lists ====

// (end of Linked lists)


#endif // OPZZ_LIST_H
