// Keyed record database: untyped record files and typed record tables.
#ifndef OPZZ_DBM_H
#define OPZZ_DBM_H

#include <cstddef>
#include <cstdio>

// ==== Record database files ====

// (end of Record database files)


// ==== Typed record tables ====

// (end of Typed record tables)


#endif // OPZZ_DBM_H
