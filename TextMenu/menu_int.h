// Private helpers shared by the files of the menu engine.
#ifndef OPZZ_TEXTMENU_MENU_INT_H
#define OPZZ_TEXTMENU_MENU_INT_H

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "TextMenu/TextMenu.h"

// Pool copy of catalogue text group_number of the core catalogue (the key text when the
// record is missing); the caller releases it with PutMem.
char *menuText(int group, int number);

// Catalogue text group_number of the core catalogue, or fallback when the catalogue has
// no such record.
std::string menuTextOr(int group, int number, const char *fallback);

// Display columns of text (of its first n bytes), counted with the locale's characters
// (mbrtowc, wcwidth); a byte that is no character of the locale is one column.
int textColumns(const char *s, size_t n = std::string::npos);
// Bytes of the longest start of s that fits in columns, never part of a character.
size_t bytesInColumns(const char *s, int columns);
// Bytes of the longest start of s of at most limit bytes that ends on a whole character.
size_t bytesOfWholeCharacters(const char *s, size_t limit);
// s cut to columns (whole characters) and padded with blanks to exactly columns.
std::string fitColumns(const std::string &s, int columns);
// Number of characters of s (a byte that is no character of the locale counts as one).
int characterCount(const char *s);
// True when s begins with a character of the locale beyond ASCII that passes test
// (iswalpha, iswalnum, iswprint); *bytes receives its length.
bool localeCharacterIs(const char *s, size_t *bytes, int (*test)(wint_t));
// The first character of s, its bytes ("" for an empty text).
std::string characterAt(const char *s);
// Where a row of at most columns ends in line (one line, no newline): the bytes it keeps, and
// in *skip the blank after them that stands on neither row (0 or 1). The row ends at the last
// blank that fits; only a word wider than the row, or a line whose only blanks indent it, is
// cut inside (at least one character).
size_t rowBreak(const std::string &line, int columns, size_t *skip);
// text with its lines wider than columns broken into rows at blanks, as rowBreak says.
std::string wrapAtBlanks(const std::string &text, int columns);

// Number of items before the terminator.
int menuItemCount(const TextMenu *menu);

// Start of option n (from 0) in a pick item's option list: its mark character. Null when
// the list has fewer options. Options are separated by runs of "," (backslash escapes a
// character), as the tokenizer splits them.
char *optionAt(const TextMenuItem *item, int n);
// Length of the option starting at p, up to its "," or the end.
int optionLength(const char *p);

// A key item's label starts with "~" and its key letter.
inline bool isKeyItem(const TextMenuItem *item) {
  return item->text && item->text[0] == '~';
}
// The label shown for an item: a key item's from its fourth character.
const char *itemLabel(const TextMenuItem *item);

// Reads one answer line into LineBuf; at the end of standard input the program ends
// through SysError with text 25_1016.
char *readAnswer();

// True when standard output is a terminal that takes cursor and clear sequences (not one
// whose TERM is "dumb" or unset); else the engine writes plain lines.
bool cursorTerminal();

// Rows and columns of the terminal.
int terminalRows();
int terminalColumns();
// On a terminal that takes cursor sequences: from row top (from 1) down, the screen scrolls
// on its own, so what stands above (a menu's title) stays in view. menuScrollReset gives
// the whole screen back; it is also done at exit.
void menuScrollBelow(int top);
void menuScrollReset();

// The answer typed on a terminal in raw mode after a prompt that ends at display column
// column of the cursor's row: Left/Right/Home/End move, Backspace/Delete remove,
// Ctrl-U/Ctrl-K cut, typed characters go in at the cursor. The row is drawn anew on every
// key; a text wider than the room scrolls sideways.
class LineEditor {
 public:
  explicit LineEditor(int column, std::string text = "")
      : column_(column), text_(std::move(text)), cursor_(text_.size()) {}
  // Edits until Enter (TK_ENTER), the end of input on an empty line (TK_EOF), Escape, a
  // resize or Ctrl-L (their codes); with passKeys also every other key it does not edit
  // itself (Up, Down, PgUp, PgDn, Tab) comes back as its code.
  int edit(int passKeys);
  void draw() const;
  const std::string &text() const { return text_; }
  void setText(const std::string &text) {
    text_ = text;
    cursor_ = text_.size();
  }
  void setColumn(int column) { column_ = column; }

 private:
  static constexpr size_t kMaxBytes = 4000;  // within the line buffer
  int column_;
  std::string text_;
  size_t cursor_;
};

// Prints prompt (null for none printed here) and reads the answer into LineBuf: on a
// terminal that takes cursor sequences with the line editor, else as a plain line. At the
// end of the input the program ends as readAnswer says.
// With column >= 0 the prompt was shown already and the answer starts at that column.
// Escape gives an empty answer; escaped (when given) tells it from an empty line.
char *readAnswerAfter(const char *prompt, int column = -1, bool *escaped = nullptr);

// While pMenuSink is set, PrintMenu (and the bars) write the line menu into it instead of
// standard output and leave the terminal alone; with pMenuSpots set too they note where the
// label of every item that can be chosen stands in it (the item index, the offset and
// length of its label). MenuTitleEnd and MenuItemsEnd receive where the title block and the
// items end in the sink (the closing prompt follows).
struct MenuSpot {
  int item;
  size_t offset, length;
};
extern std::string *pMenuSink;
extern std::vector<MenuSpot> *pMenuSpots;
extern size_t MenuTitleEnd, MenuItemsEnd;

// Where a menu's window stands on the screen between two answers: its first item row and
// the highlighted item (its place among the items that can be chosen; -1 for none).
struct MenuView {
  int top = 0;
  int spot = -1;
};
// True when menus are drawn as screens: standard input a terminal, standard output one that
// takes cursor sequences.
bool menuOnScreen();
// Draws the menu as a screen and reads the answer into LineBuf (Enter on an empty line
// gives the highlighted item's number or key, Escape the empty answer); gives the number of
// items as PrintMenu does. Off a terminal: PrintMenu and a plain line.
int MenuScreenRead(TextMenu *menu, int labelWidth, int titleWidth, MenuView *view);
// A refused answer's reason (or a confirmation): the next menu shows it once, above its
// prompt (menuRefuse).
extern std::string MenuMessage;
void menuRefuse(const std::string &why);

// Catalogue text group_number as menuText gives it, or "Error" when the record is missing
// (what Nlsfprintf prints for it).
std::string textOrError(int group, int number);

// Time budget of one pass phrase, in seconds (60).
extern int PassPhraseBudget;
// The pass-phrase reader's clock (milliseconds of CLOCK_MONOTONIC) and its wait for input
// (ppoll); tests put their own in to run the budget out without waiting.
extern long long (*pPassPhraseClock)();
extern int (*pPassPhraseWait)(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask);

// POSIX-locale character classes (the engine never depends on the process locale).
inline bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlnum(int c) { return isAsciiDigit(c) || isAsciiAlpha(c); }
inline bool isAsciiPrint(int c) { return c >= 0x20 && c <= 0x7e; }
inline bool isAsciiXdigit(int c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Settings checks of LoadMenu: 1 when the loaded value (with the visibility stored beside
// it) may be taken by item; else 0 after setting flSettingsRefused and its report.
int SettingsValueFits(const TextMenuItem *item, const char *value, int visibility, int line);
// The line in LineBuf is no settings line of this menu: sets flSettingsRefused and its
// report, and gives 0.
int RefuseSettingsLine(int line);

#endif // OPZZ_TEXTMENU_MENU_INT_H
