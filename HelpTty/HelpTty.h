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

// ---- The terminal help menu: a menu of the menu engine showing the current page.

#include "TextMenu/TextMenu.h"

struct DbTHandle;

extern TextMenu HelpMenu;              // the help menu (centred title, 0x1c1 flags)
extern TextMenuItem *HelpMenuItems;    // its items: page text, links, common items
extern int HelpMenuItemCnt;            // capacity of HelpMenuItems in items
extern TextMenuItem HelpCommonItems[6];// column bars, Exit, Contents, Back, terminator
extern TextMenuItem BlankTaskItem;     // a spare empty label item for applications

extern const char *pTtyHtmlTitle;      // title the menu engine's "h" key passes ("Help")
extern const char *pTtyHtmlName;       // help file the "h" key opens; set by the application
extern char *pTtyHtmlData;             // or the help text itself (writable, kept)
extern DbTHandle *pPrtHelpDB;          // printer help catalogue of redirects; the application's

// Wires the terminal help into the menu engine: "h" in a menu with MF_HELP then shows
// pTtyHtmlName (its text pTtyHtmlData when set) under pTtyHtmlTitle, or says that no help is available.
void TtyHelpInstallKey(void);
// The help key itself, as TtyHelpInstallKey sets it.
void TtyHelpKey(TextMenu *menu);

// Shows the help as a terminal menu until the user leaves it; nothing unless path and
// title are given and the help loads (HtmlHelp reports a failure).
void TtyHtmlHelp(const char *path, char *buffer, const char *title);

// Rebuilds the help menu's items for the current page and gives its new title (a pool
// string the menu keeps until the next build).
char *TtyHelpBuildMenuItems(void);

// Item callbacks of the help menu.  They give the new title as their result, or 0 when
// Contents or Back had nothing to do.
intptr_t TtyHelpGotoLink(TextMenu *menu, TextMenuItem *item);
intptr_t TtyHelpContents(TextMenu *menu, TextMenuItem *item);
intptr_t TtyHelpBack(TextMenu *menu, TextMenuItem *item);

// For a help text "...$$KEY.redirect...": replaces the text with entry KEY of the
// printer help catalogue (at most 2047 characters; the buffer must hold that many
// and a NUL) and gives KEY in a static 64-byte buffer; null when the text redirects
// nowhere (the text is then unchanged).
char *CheckForRedirect(char *text);

// (end of Help navigation and terminal help menu)


#endif // OPZZ_HELPTTY_H
