// Help navigation and the terminal help menu.
#ifndef OPZZ_HELPTTY_H
#define OPZZ_HELPTTY_H

#include <cstddef>
#include <cstdio>

// ==== Help navigation and terminal help menu ====
//
// Moving through parsed help files (see html/html.h): links, named targets and a
// history of the places left by jumps to targets.

#include "html/html.h"

enum { HTML_HISTORY_SIZE = 100 };

// One remembered place.
struct HtmlHistoryEntry {
  int file;        // index in aFile
  HtmlPage *page;  // the page shown
  int targetPos;   // TargetPos at the time
};

extern int TargetPos;              // offset in the shown page's text where the display stands
extern unsigned char flBuildingFile;  // 1 while a file is loaded or a link followed
extern HtmlHistoryEntry History[HTML_HISTORY_SIZE];  // places before each jump, oldest first
extern int HistoryI;               // entries in History, 0 .. HTML_HISTORY_SIZE

// Remembers the current place when the history is not full.
void SetHistory(void);

// Moves to the page named target, or to the page holding the named anchor target,
// in the current file (one leading '#' is dropped).  Nothing changes when neither
// exists.
void GoToTarget(const char *target);

// Follows an anchor's target: a target in the current file, a kept file, or a file
// loaded now.  A file that cannot be loaded is reported on standard output
// ("Error in reading file %s") and the current page stays.
void ProcessLink(HtmlAnchor *anchor);

// Follows the link of the current page that spans pos (an offset in its text);
// nothing while a file is being loaded or when no link spans pos.
void HtmlProcessLink(int pos);

// how 0: back to the first page of the first file parsed, history emptied;
// how -1: back to the last remembered place.  Gives 0 (and changes nothing) when the
// history is empty, else 1.
int HtmlSetHistory(int how);

// Starts the help at path (or the text in buffer, parsed in place and kept): empties
// the history and loads the file.  Gives 1 when loaded, 0 after reporting on
// standard output.
int HtmlHelp(const char *path, char *buffer);

// For a help text "...$$KEY.redirect...": cuts the text at the '.' and gives KEY
// (a pointer into the text); null when the text redirects nowhere.
char *FindRedirect(char *text);

// (end of Help navigation and terminal help menu)


#endif // OPZZ_HELPTTY_H
