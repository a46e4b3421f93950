// Block memory pool and saved strings.
#ifndef OPZZ_MEMMGR_H
#define OPZZ_MEMMGR_H

#include <cstddef>
#include <cstdio>

// ==== Block memory pool ====

// (end of Block memory pool)


#endif // OPZZ_MEMMGR_H
