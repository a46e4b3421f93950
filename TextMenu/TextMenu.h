// Terminal menu engine.
#ifndef OPZZ_TEXTMENU_H
#define OPZZ_TEXTMENU_H

#include <cstddef>
#include <cstdio>

// ==== Menu model and state conditions ====

#include <cstdint>

struct TextMenu;
struct TextMenuItem;

// The value fields of an item; which member is meant depends on the item type:
//   column bars (1, 3): i = number of columns
//   sub-menu (8): menu, or menus (one per state condition) when the item has a format
//   pick one (9): i = index of the current option, from 0
//   pick many (10): i = bit mask, bit k set when option k + 1 is chosen
//   name and text entries (11, 12): text = 256-byte buffer (defaultValue: ctext)
//   integer (13): i; real (14): f
// The converting constructors let a static table write plain values ("lp1", 3, 1.5f).
union TextMenuValue {
  int i;
  float f;
  const char *ctext;
  char *text;
  TextMenu *menu;
  TextMenu **menus;
  void *ptr;

  TextMenuValue() = default;
  constexpr TextMenuValue(std::nullptr_t) : ptr(nullptr) {}
  constexpr TextMenuValue(int v) : i(v) {}
  constexpr TextMenuValue(float v) : f(v) {}
  constexpr TextMenuValue(double v) : f(static_cast<float>(v)) {}
  constexpr TextMenuValue(const char *v) : ctext(v) {}
  constexpr TextMenuValue(char *v) : text(v) {}
  constexpr TextMenuValue(TextMenu *v) : menu(v) {}
  constexpr TextMenuValue(TextMenu **v) : menus(v) {}
};

// Action callbacks give 0 for success; for other items the result is ignored.
typedef intptr_t (*TextMenuCallback)(TextMenu *menu, TextMenuItem *item);
typedef void (*TextMenuProc)(TextMenu *menu);

// Item types.
enum {
  ITEM_TEXT = 0,       // a line of text
  ITEM_ROWBAR = 1,     // takes the following type-0 items as row breaks
  ITEM_LABEL = 2,      // numbered like an action, does nothing
  ITEM_COLUMNBAR = 3,  // lays out the following items in value.i columns
  ITEM_APPLY = 4,      // every name must be set; callback; success ends the menu
  ITEM_QUIT = 5,       // callback; success ends the menu
  ITEM_EXIT = 6,       // callback; success ends the menu
  ITEM_ACTION = 7,     // callback; the menu stays
  ITEM_SUBMENU = 8,    // runs a sub-menu
  ITEM_PICKONE = 9,    // one of the options
  ITEM_PICKMANY = 10,  // several of the options (pick screen only)
  ITEM_NAME = 11,      // a text that must be set before applying
  ITEM_TEXTENTRY = 12, // a text
  ITEM_INTEGER = 13,   // a 32-bit integer
  ITEM_REAL = 14,      // a 32-bit float
};

// Item visibility.
enum {
  VIS_NORMAL = 0,   // shown and choosable
  VIS_INACTIVE = 1, // shown indented without number, not choosable
  VIS_HIDDEN = 2,   // neither shown nor choosable
};

// Menu flags.
enum : unsigned short {
  MF_STAYONRETURN = 0x001, // an empty answer does not leave the menu
  MF_HELP = 0x002,         // "h" opens the help
  MF_KEEPVALUES = 0x004,   // an action that ends the menu keeps the text values
  MF_STOREASK = 0x008,     // "s" asks for a file and stores the settings there
  MF_STOREEXIT = 0x010,    // "s" stores the settings in ".settings" and ends the program
  MF_REINIT = 0x040,       // a successful action item initialises the menu again
  MF_TYPEBEFORE = 0x080,   // judge a selection by the item type read before it ran
  MF_COMPACT = 0x100,      // no blank line after each item
};

// Tables may leave out trailing fields (they start as 0/null); clear an item with
// `item = TextMenuItem{}`.
struct TextMenuItem {
  const char *text = nullptr;   // label; "~k Label" is a key item chosen with "k"
  int type = 0;                 // ITEM_*
  int visibility = 0;           // VIS_*
  const char *prompt = nullptr; // entry items: shown as "%s: " before reading
  char *options = nullptr;      // pick items: "_a,_b, c" ("_" enabled, blank disabled); writable
  char *optionText = nullptr;   // pick one: text of the current option (tokenizer buffer)
  TextMenuValue defaultValue{};
  TextMenuValue value{};
  TextMenuValue previousValue{};
  TextMenuCallback callback = nullptr;
  int textLength = 0;           // set by InitMenu
  const char *format = nullptr; // state conditions (8), state rules (9, 10), entry format (11-14)
  int savedValue = -1;          // value put aside by an "S" rule, -1 for none
  int optionCount = 0;          // set by InitMenu
  void *data = nullptr;         // the application's own
  int key = 0;                  // set by InitMenu: 0 for types 0-3, the key letter, or the number
};

struct TextMenu {
  const char *title = nullptr;      // may hold several lines; the first is measured
  int titleAlign = 0;               // 0 "title:", 1 centred, 2 right-aligned (80 columns)
  const char *savePrompt = nullptr; // yes/no question (a format) on leaving after a change
  TextMenuProc onLeave = nullptr;   // called when the menu is left and its settings apply
  int reserved = 0;
  TextMenu *parent = nullptr;       // the menu to return to, or null
  TextMenuProc onEnter = nullptr;   // at start, after a sub-menu and after a declined leave
  TextMenuItem *items = nullptr;    // ended by an item whose text is null
  unsigned short flags = 0;         // MF_*
};

// When set, every running menu ends at its next check and none starts.
extern unsigned char flExitTextMenu;

// Initialises the values, option counts, label lengths and keys of every item;
// gives the length of the longest label. Name/text entries without a buffer get a pool one.
int InitMenu(TextMenu *menu);
// Releases the text buffers of name and text entries (value becomes null).
void FreeMenu(TextMenu *menu);
// 1 when every name entry up to the first hidden item is set; else tells the user, waits
// for Return and gives 0.
int TestNames(TextMenu *menu);
// The first item of that type, or null.
TextMenuItem *FindTextMenuItem(TextMenu *menu, int type);
// Refreshes optionText; a pick-one value on a disabled option moves to the next enabled one.
void UpdateStateSelection(TextMenuItem *item);
// Disables (Hide) or enables (Show) option n, counting from 0; n out of range changes nothing.
void HideStateSelection(TextMenuItem *item, int n);
void ShowStateSelection(TextMenuItem *item, int n);
// A reference "item.value" ("+n"/"-n" relative to base): 0 when the value differs,
// 1 when equal and the item is normal, 2 when equal and it is inactive or hidden.
int TestState(TextMenu *menu, const char *reference, int base);
// Evaluates references joined with "&", "|", "!", "A" and parentheses; 1 or 0.
int TestStateCondition(TextMenu *menu, const char *condition, int base);
// The sub-menu a sub-menu item leads to now, or null.
TextMenu *ValidateMenu(TextMenu *menu, int index);
// 1 when the value list starts with "*" or holds the value.
int TestFormatState(const char *list, int value);
// Applies the state rules (N, H, P, S) of a pick item to the items they name.
void ProcessStateFormat(TextMenu *menu, int index);

// (end of Menu model and state conditions)


// ==== Entry validation ====

// Result codes of ValidateEntry and ValidateEntryTty.
enum {
  ENTRY_VALID = 0,     // the entry passes
  ENTRY_RANGE = 1,     // a number out of range, or more than one "." in a real
  ENTRY_LENGTH = 2,    // the length is out of range
  ENTRY_CHARACTER = 3, // a character is not allowed
  ENTRY_FORBIDDEN = 4, // the entry is a forbidden word
};

// Shared buffer for formatted catalogue texts (length messages).
extern char NlsBuf[65536];
// Range messages (catalogue texts 25_1003, 25_1004, 25_1024), fetched on the first check.
extern char *pErrIntRange;
extern char *pErrFloatRange;
extern char *pErrLongRange;

// Checks an entry against an entry format; a failure is posted to the user (waiting for
// Return) and its code given. A null or empty format gives 0.
int ValidateEntry(const char *entry, const char *format);
// As ValidateEntry without posting: the report (empty when valid) is written to reason
// (size bytes; null for none).
int ValidateEntryQuiet(const char *entry, const char *format, char *reason, int size);
// Null when the length of text fits the length range ("(4,8)", "4-8"; null means 4..4),
// else the length message in NlsBuf.
char *ValidateEntryLen(const char *text, const char *range);
// The first character that is not a digit, or 0.
int ValidateEntryDigit(const char *text);
// Checks a digit entry of a given length: 0, 2 (length, posted) or 3 (non-digit, posted).
int ValidateEntryTty(const char *text, const char *range);
// Reads "(lo,hi)" or "lo-hi": stores the low bound, gives the high bound.
int getMinMax(const char *range, int *low);

// (end of Entry validation)


// ==== Menu screens and screen buffer ====

// A character-cell image of the terminal.
struct ScreenImage {
  int width;     // columns of the terminal
  int height;    // rows of the terminal
  int column;    // write position, from 0
  int row;       // write position, from 1
  int boxColumn; // boxed message: position and inner size
  int boxRow;
  int boxWidth;
  int boxHeight;
  char *cells;   // width * height cells, row after row
};

// Pick screen texts (catalogue 25_201 .. 25_205), fetched on the first pick screen. The first
// characters of SAVE and CANCEL are the keys of the pick dialog.
extern char *OPATTYMENU_SAVE;
extern char *OPATTYMENU_CANCEL;
extern char *OPATTYMENU_CURSEL;
extern char *OPATTYMENU_CURSELTRUNC;
extern char *OPATTYMENU_OPTION;

// Clears the terminal and prints the line menu with its closing prompt; gives the number of
// items in the table.
int PrintMenu(TextMenu *menu, int labelWidth, int titleWidth);
// Prints the items that follow a bar (type ITEM_ROWBAR or ITEM_COLUMNBAR) in columns;
// *index advances over the items taken, *number receives the last number shown. Gives the
// last item taken.
TextMenuItem *PrintMenuBarItem(TextMenuItem *bar, int type, int *index, int *number);
// Draws one page of the pick screen starting at option start; gives the number of options
// shown, or -1 (terminal too small, start beyond the list). *disabled receives the disabled
// options of the page as bits.
int PrintPickOneManyScreen(TextMenuItem *item, unsigned *disabled, int start);
// Widest option column of the pick screen; fills widths (512 entries, cleared by the caller).
int GetColumnWidths(ScreenImage *image, TextMenuItem *item, int *widths);
// Title, save/cancel keys, current selection and prompt of the pick screen.
void WriteScreenFrame(ScreenImage *image, TextMenuItem *item, const char *selection);
void SetPosition(ScreenImage *image, int column, int row);
// Formats into the cells at the write position (which does not move); cut at the last cell.
void WriteString(ScreenImage *image, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Writes c into w cells of h rows from (column, row), rows from 0; gives h.
int FillArea(ScreenImage *image, int column, int row, int w, int h, int c);
// Prints the image row by row (never its last cell); gives 0.
int Refresh(ScreenImage *image);
void SetOvlInfo(ScreenImage *image, int column, int row, int width, int height);
// Draws a boxed message on the terminal; with wait, waits for a key.
void Overlay(ScreenImage *image, const char *text, int wait);
// Fills the first 24 x 80 cells with a digit pattern.
void NumberScreen(ScreenImage *image);
// The image of the terminal (its real size); reuses image when given. Never null.
ScreenImage *GetTermInfo(ScreenImage *image);
// Places the terminal cursor at (column, row), both counting from 0.
void MoveCursor(ScreenImage *image, int column, int row);
// Fills the cells with blanks.
void ClearScreen(ScreenImage *image);

// (end of Menu screens and screen buffer)


// ==== Menu loop and settings files ====

// Rest of the last answer after its first word: the chosen item's argument.
extern char *pOption;
// Set once any settings file has been loaded.
extern unsigned char flLoadedSettings;

// Runs a menu until the user leaves it or an action ends it; path (or null) is a settings
// file loaded first; without interactive the settings are only loaded and applied. Gives 0.
int RunMenu(TextMenu *menu, const char *path, int interactive);
// The item the answer in LineBuf chooses (its index + 1), or 0; handles "h" and "s".
int FindSelection(TextMenu *menu, int count);
// Runs the item; 1 when its value changed or its action succeeded, else 0.
int ProcessSelection(TextMenu *menu, int index, const char *argument);
// 1 when the running menu's values differ from those it started with (or a sub-menu of it
// applied changes), 0 when nothing was changed or the menu is not running; for the items'
// callbacks (a quit item tells whether it drops changes).
int MenuChanged(const TextMenu *menu);
// The full-screen pick dialog for a pick item.
void ProcessStateValue(TextMenu *menu, int index, const char *answer);
// Writes the menu's settings (and those of its sub-menus) to pOut.
void StoreMenu(TextMenu *menu);
// Reads settings from the current input file into the menu and its sub-menus.
void LoadMenu(TextMenu *menu);

// Settings checks. With flCheckSettings set, LoadMenu takes a value only when it passes its
// item's entry format (an integer item's value must be a number, a pick-one item's one of
// its options; an empty value of an item stored as not shown is let be). The first value
// that fails ends the load: nothing more is taken, no apply callback runs, RunMenu returns
// at once, and flSettingsRefused is set with the file's line (from 1) in
// SettingsRefusedLine and SettingsRefusal naming the item, the value and why.
extern unsigned char flCheckSettings;
extern unsigned char flSettingsRefused;
extern int SettingsRefusedLine;
extern char SettingsRefusal[1024];

// The help key: FindSelection calls TextMenuHelp(menu) for "h" in a menu with MF_HELP.
// TextMenuHelp runs pTextMenuHelp, the hook a help viewer is wired in with; without one it
// says that no help is available.
extern void (*pTextMenuHelp)(TextMenu *menu);
void TextMenuHelp(TextMenu *menu);

// Labels, option lists and prompts of items 0 .. count-1 from the core catalogue's texts
// 25_(first + i) (each a pool copy of at most 127 characters).
void NlsTtyMenuItemCvt(TextMenuItem *pItems, int first, int count);
void NlsTtyMenuItemStateCvt(TextMenuItem *pItems, int first, int count);
void NlsTtyMenuItemPromptCvt(TextMenuItem *pItems, int first, int count);

// (end of Menu loop and settings files)


// ==== Terminal keys ====
//
// On a terminal that takes cursor sequences the menus, the line editor and the help read
// keys one by one. Raw mode switches off the terminal's echo and line editing; the
// terminal is given back as it was (its settings, the cursor shown, the whole screen
// scrolling) on every way out: TermRawEnd, exit, and the signals that end or stop the
// program (whose own actions then follow; a stopped program is raw again when it goes
// on).

enum {
  TK_NONE = 0,
  TK_TEXT,       // a character: its bytes in the locale's set are in TermKey::text
  TK_ENTER, TK_ESCAPE, TK_TAB,
  TK_UP, TK_DOWN, TK_LEFT, TK_RIGHT, TK_HOME, TK_END, TK_PGUP, TK_PGDN,
  TK_DELETE, TK_BACKSPACE,
  TK_KILL,       // Ctrl-U: the whole line
  TK_KILLEND,    // Ctrl-K: the line after the cursor
  TK_REDRAW,     // Ctrl-L
  TK_EOF,        // Ctrl-D, or the end of the input
  TK_RESIZE,     // the window changed (or the program went on after a stop): draw again
};

struct TermKey {
  int code;      // TK_*
  char text[8];  // TK_TEXT: the character, NUL-terminated
};

// Raw mode on standard input when it is a terminal and standard output one that takes
// cursor sequences; gives 1 when on (also when it was already), else 0.
int TermRawBegin(void);
// The terminal's own mode again.
void TermRawEnd(void);
// The next key (in raw mode); stores it in *key and gives its code.
int TermReadKey(TermKey *key);
// Columns and rows of the terminal the menus are drawn on, or 0 when standard output is no
// terminal that takes cursor sequences (the menus are then plain lines).
int TermScreenColumns(void);
int TermScreenRows(void);
// Display columns of the first bytes of text in the locale's characters, and the bytes of
// its longest start that fits in columns.
int TermTextColumns(const char *text, size_t bytes);
size_t TermBytesInColumns(const char *text, int columns);

// (end of Terminal keys)


// ==== Prompts and pass phrase ====

// Asks "question? [y/n] " until the answer begins with "y" (1) or "n" (0); at the end of
// standard input the program ends with the input error of the menu loop.
int PromptYN(const char *question, ...) __attribute__((format(printf, 1, 2)));
// Prints the message and "Press <Return> to continue"; gives the line read (LineBuf) or null.
char *PostMsg(const char *message, ...) __attribute__((format(printf, 1, 2)));
// Prints the prompt and reads a line into buffer (4096 bytes), or into a pool copy when
// buffer is null.
char *PromptUser(const char *prompt, char *buffer);
// 1 when every character is a letter, a digit, "_" or "-"; else tells the user and gives 0.
int TestName(const char *name);
// Reads a pass phrase (at most 256 characters) from the terminal with echo off, within
// 60 seconds; gives a pool copy.
char *GetPassPhrase(const char *prompt);
// Signal handler of GetPassPhrase: records the signal.
void handler(int sig);

// (end of Prompts and pass phrase)


#endif // OPZZ_TEXTMENU_H
