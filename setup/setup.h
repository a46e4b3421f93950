// The installer: globals and steps of one installation run.
#ifndef OPZZ_SETUP_H
#define OPZZ_SETUP_H

#include <cstddef>
#include <cstdio>

// ==== Entry and command line ====

// (end of Entry and command line)


// ==== Setup messages ====

// (end of Setup messages)


// ==== Space check ====

// (end of Space check)


// ==== Package media and archive ====

// (end of Package media and archive)


// ==== Installation run ====

// (end of Installation run)


// ==== Package list ====

// (end of Package list)


// ==== Queue interface scripts ====

// (end of Queue interface scripts)


// ==== Packaged-system upgrade registration ====

// (end of Packaged-system upgrade registration)


#endif // OPZZ_SETUP_H
