// Internals of the utils module: path pieces without the static buffers' length limits.
#ifndef OPZZ_UTILS_INT_H
#define OPZZ_UTILS_INT_H

#include "utils/utils.h"

// (Path pieces and the log path the command runner shares are in utils/utils.h.)

// The pause SysCmdP runs after every line, and what runs it: the line through the shell,
// giving its wait status (-1 when the shell could not be started). Tests replace the runner.
extern const char *const kSysCmdPPauseLine;
int SysCmdPRunPause(const char *pLine);
extern int (*pSysCmdPPause)(const char *pLine);

#endif // OPZZ_UTILS_INT_H
