// Private state shared by the help navigation and the terminal help menu.
#ifndef OPZZ_HELPTTY_HELP_INT_H
#define OPZZ_HELPTTY_HELP_INT_H

#include <string>

// The message of the help's status line ("No such page: NAME" after a link that leads
// nowhere); the next build of the help menu shows it once and clears it.
extern std::string HelpStatus;

// Catalogue text group_number of the core catalogue in the terminal's set, or the English
// text where the catalogue has none.
std::string HelpText(int group, int number, const char *english);

// The help in the pager on a terminal that takes cursor sequences, from the current page
// until the reader leaves it; 0 (and nothing shown) when standard input or output is no
// such terminal.
int TtyHelpPager(const char *title);

#endif // OPZZ_HELPTTY_HELP_INT_H
