// Help navigation and the terminal help menu.
#ifndef OPZZ_HELPTTY_H
#define OPZZ_HELPTTY_H

#include <cstddef>
#include <cstdio>

// ==== Help navigation and terminal help menu ====

// (end of Help navigation and terminal help menu)


#endif // OPZZ_HELPTTY_H
