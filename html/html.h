// HTML help files: parser and page layout.
#ifndef OPZZ_HTML_H
#define OPZZ_HTML_H

#include <cstddef>
#include <cstdio>

// ==== HTML parser ====
//
// Help files are parsed into pages of flat element lists.  Every record below is
// pool memory; texts point into the file's content buffer, which the parser
// changes in place and which therefore lives as long as the file record.

struct ListHead;

// One parsed help file.
struct HtmlFile {
  char *name;       // pool copy of the name as requested (no "file://", no "#fragment")
  char *content;    // the whole file text
  char *cursor;     // the parser's position in content
  ListHead *pages;  // HtmlPage items in file order
};

// One page of a file, opened by an html tag.
struct HtmlPage {
  char *name;         // value of page="..." of the page's html tag, or null
  char *text;         // laid-out text (lines ended by '\n'); null until laid out
  ListHead *head;     // HtmlElement items of the head section
  ListHead *body;     // HtmlElement items of all body sections
  ListHead *anchors;  // items each holding one HtmlAnchor*, in layout order
  int lineCount;      // number of text lines
  int textState;      // layout bookkeeping: 0 none, 1 text image, 2 page text
};

// A tag with its attribute text, or a run of text (tag null).
struct HtmlElement {
  char *tag;     // tag name as written ("p", "/p", "TD"), or null for a text run
  void *data;    // attribute text or run text; HtmlAnchor* for "a"; TextTable* for "fitab"
  int length;    // length of the attribute text or run (kept when data is replaced)
};

// Made for every "a" tag.
struct HtmlAnchor {
  char *target;  // value of name= or href=, or null
  int start;     // during layout the row, afterwards the offset in the page text
  int end;       // during layout the column, afterwards the offset just after the anchor
  int length;    // characters of the anchor in the page text
  int kind;      // 0 neither attribute, 1 name (a target), 2 href (a link)
};

enum { HTML_MAX_FILES = 100 };

extern HtmlFile *aFile[HTML_MAX_FILES];  // parsed files in order of parsing
extern int FileIndex;                    // number of files kept in aFile
extern int CurrentFile;                  // index in aFile of the file shown
extern HtmlPage *pCurrentPage;           // the page shown (or being laid out)

// Entity names of the HTML 4 Latin-1 set as a keyword list (",nbsp;,iexcl;,...,yuml;,");
// the name at 1-based position n stands for the character 159 + n.
extern const char HTMLKeys[];
extern const int HTMLKeySizes[97];       // [n]: length of name n with its ';' ([0] is 0)
extern const unsigned char HTMLChars[96];// ISO 8859-1 code of each name, in list order

// Loads a help file (or the text in content, which must be writable and must stay
// alive with the file) and lays out its pages.  reference may carry "file://" and a
// "#fragment" (which the navigation follows; the parser only drops it); it is not
// changed.  A file parsed before is given again at its first
// page without being read.  Gives the file record, or null for an "http://"
// reference, an unreadable file, a file without pages or a full file table.
HtmlFile *ParseHtmlFile(char *reference, char *content);

// The kept file of exactly that name (CurrentFile set to its index), or null.
HtmlFile *FindHtmlFile(const char *name);

// Appends elements of one section from the file's cursor up to the tag "/endName"
// (any case) or the end of the content; the cursor is left after that tag.
void ParseHtml(HtmlFile *file, ListHead *list, const char *endName);

// The text of the next tag (between '<' and '>', both replaced by NUL), or null.
char *GetKeyWord(HtmlFile *file);

// Appends one element; for an "a" tag the attribute text is split in place and
// replaced by a new HtmlAnchor.
void AddAtribute(ListHead *list, char *tag, char *data);

// (end of HTML parser)


// ==== Help page layout ====
//
// A page is drawn into a text image and then converted into its page text.  By default
// the image has rows of 132 columns and text is not wrapped: what runs past a row
// continues in the next row's cells and comes out as one long line.  With a layout width
// the text of the page flows in lines of at most that many columns, words wrapped (a word
// wider than the line is cut); pre text and tables keep their lines.  Text runs are UTF-8;
// a column is a character (a wide one takes two in a UTF-8 locale).

// Columns the pages are laid out to; 0 (the default) for the unwrapped 132-column image.
// Pages already laid out keep their layout until HtmlRelayout.
extern int HtmlLayoutWidth;
// Sets HtmlLayoutWidth and lays every page of every kept file out again (the current
// page stays current; anchors get their new offsets).
void HtmlRelayout(int width);

enum { HTML_IMAGE_COLUMNS = 132, HTML_MAX_TABLE_CELLS = 1000 };

// A sized table; pool memory.
struct TextTable {
  int x;             // column of the left border
  int y;             // row of the top line
  int width;         // total width in columns, both borders included
  int height;        // total height in rows, all frame lines included
  int padding;       // cell padding in columns
  int spacing;       // cell spacing in columns (not used for drawing)
  int separator;     // width of a column separator, always 1
  char border;       // 1 when the table tag has a border attribute
  int *rowHeights;   // text lines of each row (pool array of rowCount)
  int *colWidths;    // text columns of each column (pool array of colCount)
  int rowCount;      // at most HTML_MAX_TABLE_CELLS
  int colCount;      // at most HTML_MAX_TABLE_CELLS
};

// Lays out the current page (pCurrentPage) unless it has its text already, then
// turns the image into the page text and sets every anchor's start, end and length
// to offsets in that text.
void PrintTextImage(HtmlFile *file);

// Draws the title and the body of the current page into a new text image.
void BuildTextImage(HtmlFile *file);

// Lays out body elements from the body list's walk cursor (from the first element
// when table is null, else continuing after the table's own element) at row/column.
void BuildTextBody(HtmlFile *file, TextTable *table, int row, int column);

// Writes count bytes of UTF-8 text (with fill: count copies of bytes[0]) at row/column of
// the current page's image, growing it as needed, and moves the position on by the
// columns written.
void PrintText(HtmlFile *file, int *row, int *column, const char *bytes, int count, int fill);

// Sizes the table whose tag element is the one just walked; available is the width
// in columns it may take (0 for none).  The element becomes a "fitab" element
// holding the new record; the walk cursor is left after the table's "/table".
// Gives null only when tables are nested too deeply to lay out.
TextTable *GetTextTable(HtmlFile *file, HtmlElement *table, int available);

// Number of columns of the table whose elements follow the walk cursor (the widest
// row, at most HTML_MAX_TABLE_CELLS); the cursor is left where it was.
int GetColumnCnt(void);

// Draws the table's frame into the image, or blanks its area when it has no border.
void DrawTableArea(HtmlFile *file, TextTable *table);

// (end of Help page layout)


#endif // OPZZ_HTML_H
