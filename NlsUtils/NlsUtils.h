// Language selection and translated strings.
#ifndef OPZZ_NLSUTILS_H
#define OPZZ_NLSUTILS_H

#include <cstddef>
#include <cstdio>

// ==== Translation catalogue ====

// (end of Translation catalogue)


#endif // OPZZ_NLSUTILS_H
