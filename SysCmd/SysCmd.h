// Command table, command runner, command output, processes and disk space.
#ifndef OPZZ_SYSCMD_H
#define OPZZ_SYSCMD_H

#include <cstddef>
#include <cstdio>

// ==== Command table and command runner ====

// (end of Command table and command runner)


// ==== Command output, process table and print-subsystem probes ====

// (end of Command output, process table and print-subsystem probes)


// ==== Disk space probes ====

// (end of Disk space probes)


// ==== Directory listings ====

// (end of Directory listings)


#endif // OPZZ_SYSCMD_H
