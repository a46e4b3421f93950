// Private state shared by the help navigation and the terminal help menu.
#ifndef OPZZ_HELPTTY_HELP_INT_H
#define OPZZ_HELPTTY_HELP_INT_H

#include <string>

// The message of the help's status line ("No such page: NAME" after a link that leads
// nowhere); the next build of the help menu shows it once and clears it.
extern std::string HelpStatus;

#endif // OPZZ_HELPTTY_HELP_INT_H
