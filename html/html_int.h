// Private helpers shared by the help parser and the page layout.
#ifndef OPZZ_HTML_INT_H
#define OPZZ_HTML_INT_H

#include <string>
#include <vector>

#include "List/List.h"

// The walk cursor of a list, saved and put back around read-ahead.
inline ListLink *htmlWalkPos(ListHead *list) { return list ? list->cursor : nullptr; }
inline void htmlSetWalkPos(ListHead *list, ListLink *pos) {
  if (list) list->cursor = pos;
}
inline int htmlListCount(const ListHead *list) { return list ? list->count : 0; }

// Case-insensitive keyword lookup that refuses words no keyword list here can hold.
int htmlKeyword(const char *word, const char *list);

// Layout cells: the layout counts one byte a character. ISO 8859-1 characters are their own
// byte; a character beyond it is a byte of the C1 range (0x80..0x9f, never text in HTML)
// that stands for one of up to 32 such characters met in the run, "?" for more.
char htmlCell(char32_t c);
// The character of a cell.
char32_t htmlCellChar(unsigned char cell);
// True when the locale's character set (LC_CTYPE) is UTF-8: page texts are then UTF-8.
bool htmlUtf8Locale();
// A page text of cells in the output character set: UTF-8 in a UTF-8 locale, else ISO
// 8859-1 with "?" for what it cannot show. offsets (when given) receives for every cell
// offset, and the end, the offset in the result.
std::string htmlOutputText(const char *cells, long length, std::vector<long> *offsets);

#endif // OPZZ_HTML_INT_H
