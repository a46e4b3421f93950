// Internals of the utils module: path pieces without the static buffers' length limits.
#ifndef OPZZ_UTILS_INT_H
#define OPZZ_UTILS_INT_H

#include "utils/utils.h"

// (Path pieces and the log path the command runner shares are in utils/utils.h.)

#endif // OPZZ_UTILS_INT_H
