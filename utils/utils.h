// Text utilities, log and errors, text files and file-system verbs.
#ifndef OPZZ_UTILS_H
#define OPZZ_UTILS_H

#include <cstddef>
#include <cstdio>

// ==== Console input, tokens and keyword lists ====

// (end of Console input, tokens and keyword lists)


// ==== String helpers ====

// (end of String helpers)


// ==== Log file and error reporting ====

// (end of Log file and error reporting)


// ==== Shell quoting ====

// (end of Shell quoting)


// ==== Files, directories, users and environment ====

// (end of Files, directories, users and environment)


// ==== Input files and line reader ====

// (end of Input files and line reader)


// ==== In-place text file editing ====

// (end of In-place text file editing)


#endif // OPZZ_UTILS_H
