// Terminal menu engine.
#ifndef OPZZ_TEXTMENU_H
#define OPZZ_TEXTMENU_H

#include <cstddef>
#include <cstdio>

// ==== Menu model and state conditions ====

// (end of Menu model and state conditions)


// ==== Entry validation ====

// (end of Entry validation)


// ==== Menu screens and screen buffer ====

// (end of Menu screens and screen buffer)


// ==== Menu loop and settings files ====

// (end of Menu loop and settings files)


// ==== Prompts and pass phrase ====

// (end of Prompts and pass phrase)


#endif // OPZZ_TEXTMENU_H
