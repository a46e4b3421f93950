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

// Text runs hold UTF-8. htmlAppendCell appends the character, or for a control character
// the text that shows it ("^[", "<U+0085>"), or in a locale whose character set (neither
// UTF-8 nor ASCII) lacks it, iconv's transliteration ("EUR", "?"); gives the characters
// appended.
int htmlAppendCell(std::string &text, char32_t c);
void htmlAppendUtf8(std::string &out, char32_t c);
// The character of the UTF-8 sequence at p (before end), U+FFFD for a broken one; *len its
// bytes (1 for a broken one).
char32_t htmlDecodeUtf8(const char *p, const char *end, int *len);
// True when the locale's character set (LC_CTYPE) is UTF-8: page texts are then UTF-8.
bool htmlUtf8Locale();
// Columns a character takes in the page: 2 for a wide one in a UTF-8 locale, else 1.
int htmlCharColumns(char32_t c, bool utf8);
// Columns of the first length bytes of a run.
int htmlTextColumns(const char *text, int length);
// The layout writes a wide character into one cell and this into the next.
constexpr char32_t kHtmlWideTail = 0x110000;
// A page text of cells in the output character set: UTF-8 in a UTF-8 locale, else ISO
// 8859-1 with "?" for what it cannot show. offsets (when given) receives for every cell
// offset, and the end, the offset in the result.
std::string htmlOutputText(const char32_t *cells, long length, std::vector<long> *offsets);

#endif // OPZZ_HTML_INT_H
