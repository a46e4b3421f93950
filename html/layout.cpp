// Help page layout: the text image, body flow, tables and the page text.
#include "html/html.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html_int.h"
#include "utils/utils.h"

namespace {

// Cells of one image row: 132 for the page as laid out of old; when the layout wraps at a
// width, room beside it for what cannot wrap (pre text, tables, the mark after a link).
int kCols = HTML_IMAGE_COLUMNS;
constexpr int kMaxNesting = 64;           // tables within tables, counted with their layout passes
constexpr long kMaxAttrNumber = 100000;   // pixels or percent as written in an attribute
constexpr long kMaxGivenWidth = 10000;    // columns a width attribute may ask for
constexpr long kMaxImage = 1L << 28;      // cells of one page image; writes beyond are dropped

// The sized element's tag: compared by address, so that a "fitab" tag written in a
// help file is an unknown tag and its attribute text is never taken for a table.
char kFitabTag[] = "fitab";

const char kHtmlKeys[] =
    ",p,/p,b,/b,font,/font,a,/a,tr,/tr,br,table,fitab,/table,td,/td,h1,h2,h3,h4,h5,h6,"
    "/h1,/h2,/h3,/h4,/h5,/h6,ol,/ol,li,/li,div,/div,img,pre,/pre,ul,/ul,";
enum Key {
  kP = 1, kEndP, kB, kEndB, kFont, kEndFont, kA, kEndA, kTr, kEndTr, kBr, kTable, kFitab,
  kEndTable, kTd, kEndTd, kH1, kH6 = kH1 + 5, kEndH1, kEndH6 = kEndH1 + 5, kOl, kEndOl, kLi,
  kEndLi, kDiv, kEndDiv, kImg, kPre, kEndPre, kUl, kEndUl
};

// The image of the page being laid out (pCurrentPage while its textState is 1): a cell a
// character, 0 where nothing was written.
struct Image {
  HtmlPage *page = nullptr;
  std::vector<char32_t> cells;
  long used = 0;  // one past the last cell written
} img;

// Where each anchor of the page being laid out ends: its row and column.
std::unordered_map<HtmlAnchor *, std::pair<int, int>> anchorEnds;

ListHead *walkList;  // the body list being laid out; its walk cursor is the element walk
int nesting;         // tables being sized or laid out, one inside the other

struct DepthGuard {
  DepthGuard() { ++nesting; }
  ~DepthGuard() { --nesting; }
};

[[noreturn]] void outOfMemory() { SysError("Unable to allocate memory"); }

bool imageActive() {
  return pCurrentPage && pCurrentPage->textState == 1 && img.page == pCurrentPage;
}

// Makes room for cells up to (not including) end, plus a 0 after them.
bool reserve(long end) {
  if (end < 0 || end > kMaxImage) return false;
  if (end < static_cast<long>(img.cells.size())) return true;
  long want = std::max(static_cast<long>(img.cells.size()) * 2, end + 1 + kCols * 16L);
  want = (want / kCols + 1) * kCols;
  img.cells.resize(static_cast<size_t>(want), 0);
  return true;
}

void putByte(long row, long col, char c) {
  long at = row * kCols + col;
  if (row < 0 || col < 0 || !reserve(at + 1)) return;
  img.cells[at] = static_cast<unsigned char>(c);
  img.used = std::max(img.used, at + 1);
}

void fillRow(long row, long col, long count, char c) {
  long at = row * kCols + col;
  if (row < 0 || col < 0 || count <= 0 || !reserve(at + count)) return;
  std::fill_n(img.cells.begin() + at, count, static_cast<unsigned char>(c));
  img.used = std::max(img.used, at + count);
}

// A number as atoi reads it, kept within 0 .. kMaxAttrNumber.
long attrNumber(const std::string &text) {
  long v = std::strtol(text.c_str(), nullptr, 10);
  return std::clamp(v, 0L, kMaxAttrNumber);
}

struct Attr {
  std::string key, value;
  bool hasValue;
};

// The attributes of a tag, split at white space and at the first '='.
std::vector<Attr> splitAttrs(const char *text) {
  std::vector<Attr> out;
  std::string all(text ? text : "");
  size_t i = 0;
  while (i < all.size()) {
    size_t start = all.find_first_not_of(" \t\n\r", i);
    if (start == std::string::npos) break;
    size_t end = all.find_first_of(" \t\n\r", start);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(start, end - start);
    size_t eq = part.find('=');
    if (eq == std::string::npos)
      out.push_back({part, "", false});
    else
      out.push_back({part.substr(0, eq), part.substr(eq + 1), true});
    i = end;
  }
  return out;
}

std::string dropQuote(std::string v) {
  if (!v.empty() && v[0] == '"') v.erase(0, 1);
  return v;
}

int keyOf(const HtmlElement *e) {
  if (!e->tag) return 0;
  if (e->tag == kFitabTag) return kFitab;
  int k = htmlKeyword(e->tag, kHtmlKeys);
  return k == kFitab ? 0 : k;  // a "fitab" from the file itself is no table
}

HtmlElement *walk(bool more) { return static_cast<HtmlElement *>(ListWalk(walkList, more ? 1 : 0)); }

// Steps the walk past the elements of a table already sized, up to its "/table".
void skipTable() {
  int depth = 0;
  for (HtmlElement *e = walk(true); e; e = walk(true)) {
    int k = keyOf(e);
    if (k == kTable || k == kFitab) depth++;
    else if (k == kEndTable && depth-- == 0) return;
  }
}

int colWidth(const TextTable *t, int c) {
  return (t && c >= 0 && c < t->colCount) ? t->colWidths[c] : 0;
}
int rowHeight(const TextTable *t, int r) {
  return (t && r >= 0 && r < t->rowCount) ? t->rowHeights[r] : 0;
}

}  // namespace

int HtmlLayoutWidth;  // set by the viewer (HtmlRelayout) and htmlhelp --width

void PrintText(HtmlFile *file, int *row, int *column, const char *bytes, int count, int fill) {
  if (!row || !column || !bytes || count <= 0 || !imageActive()) return;
  long at = static_cast<long>(*row) * kCols + *column;
  if (*row < 0 || *column < 0) return;
  // The bytes are UTF-8; a cell takes a character, a wide one a second cell.
  std::u32string cells;
  if (fill) {
    cells.assign(static_cast<size_t>(count), static_cast<unsigned char>(bytes[0]));
  } else {
    const bool utf8 = htmlUtf8Locale();
    for (const char *p = bytes, *end = bytes + count; p < end;) {
      int len = 1;
      const char32_t c = htmlDecodeUtf8(p, end, &len);
      p += len;
      cells += c;
      if (htmlCharColumns(c, utf8) == 2) cells += kHtmlWideTail;
    }
  }
  count = static_cast<int>(cells.size());
  if (!reserve(at + count)) return;
  std::copy(cells.begin(), cells.end(), img.cells.begin() + at);
  img.used = std::max(img.used, at + count);
  if (count < kCols) {
    *column += count;  // the column may pass the row's end; the bytes went on in the next row
  } else {
    // A write of a row or more ends where its last byte went, counted from where it began.
    long end = at + count;
    *row = static_cast<int>(end / kCols);
    *column = static_cast<int>(end % kCols);
  }
}

int GetColumnCnt(void) {
  ListLink *saved = htmlWalkPos(walkList);
  int depth = 0, count = 0, widest = 0;
  for (HtmlElement *e = walk(true); e; e = walk(true)) {
    int k = keyOf(e);
    if (k == kTable || k == kFitab) {
      depth++;
    } else if (k == kEndTable) {
      if (depth == 0) break;
      depth--;
    } else if (depth == 0) {
      if (k == kTr) count = 0;
      else if (k == kTd) count++;
      else if (k == kEndTr) widest = std::max(widest, count);
    }
  }
  htmlSetWalkPos(walkList, saved);
  return std::min(widest, static_cast<int>(HTML_MAX_TABLE_CELLS));
}

TextTable *GetTextTable(HtmlFile *file, HtmlElement *element, int available) {
  if (!element || !walkList || nesting >= kMaxNesting) return nullptr;
  DepthGuard depth;

  bool border = false;
  long borderWidth = 0, spacingPx = 0, paddingPx = 0;
  bool haveWidthText = false;
  std::string widthText;
  if (element->tag != kFitabTag) {
    for (const Attr &a : splitAttrs(static_cast<const char *>(element->data))) {
      switch (htmlKeyword(a.key.c_str(), ",border,cellspacing,cellpadding,width,")) {
        case 1:
          border = true;
          borderWidth = a.hasValue ? attrNumber(a.value) : 1;
          break;
        case 2:
          if (a.hasValue) spacingPx = attrNumber(a.value);
          break;
        case 3:
          if (a.hasValue) paddingPx = attrNumber(a.value);
          break;
        case 4:
          if (a.hasValue && !a.value.empty()) {
            haveWidthText = true;
            widthText = dropQuote(a.value);
          }
          break;
        default:
          break;
      }
    }
  }

  const int n = GetColumnCnt();
  const long padding = paddingPx / 7, spacing = spacingPx / 7;
  bool widthSet = false;
  long width = 0;
  if (haveWidthText) {
    long w = attrNumber(widthText);
    if (widthText.find('%') != std::string::npos) {
      if (available > 0) {
        width = static_cast<long>(available) * w / 100;
        widthSet = true;
      }
    } else {
      width = (w - 2 * n * paddingPx - (n + 1) * spacingPx - (n + 1) * borderWidth) / 7;
      widthSet = true;
    }
    width = std::clamp(width, 0L, kMaxGivenWidth);
  }

  std::vector<int> widths(n, 0), given(n, -1), heights;
  int rowIndex = 0, colIndex = -1, cellLines = 0;
  auto growRow = [&](int lines) {
    if (rowIndex >= HTML_MAX_TABLE_CELLS) return;
    if (static_cast<int>(heights.size()) <= rowIndex) heights.resize(rowIndex + 1, 0);
    heights[rowIndex] = std::max(heights[rowIndex], lines);
  };
  auto nested = [&](const TextTable *t) {
    if (colIndex >= 0 && colIndex < n) widths[colIndex] = std::max(widths[colIndex], t->width);
    cellLines += t->height;
    growRow(cellLines);
  };

  for (HtmlElement *e = walk(true); e; e = walk(true)) {
    if (!e->tag) {
      if (colIndex < 0) continue;
      // A cell's first run starts at the cell's text column, where a leading blank is dropped.
      const char *run = static_cast<const char *>(e->data);
      const int shown = htmlTextColumns(run, e->length) -
                        (cellLines == 0 && e->length > 0 && run[0] == ' ' ? 1 : 0);
      if (colIndex < n) widths[colIndex] = std::max(widths[colIndex], shown);
      growRow(++cellLines);
      continue;
    }
    int k = keyOf(e);
    if (k == kEndTable) break;
    switch (k) {
      case kTr:
        if (rowIndex < HTML_MAX_TABLE_CELLS) {
          growRow(0);
          heights[rowIndex] = 0;
        }
        cellLines = 0;
        colIndex = -1;
        break;
      case kTd:
        colIndex++;
        if (widthSet && colIndex < n && given[colIndex] < 0) {
          for (const Attr &a : splitAttrs(static_cast<const char *>(e->data))) {
            if (strcasecmp(a.key.c_str(), "width") != 0 || !a.hasValue) continue;
            std::string v = dropQuote(a.value);
            long cellWidth = attrNumber(v);
            long g = v.find('%') != std::string::npos ? width * cellWidth / 100 - 2 * padding - 1
                                                      : cellWidth / 7;
            given[colIndex] = static_cast<int>(std::clamp(g, 0L, kMaxGivenWidth));
            break;
          }
        }
        break;
      case kEndTd:
        cellLines = 0;
        break;
      case kTable: {
        int avail = (colIndex >= 0 && colIndex < n && given[colIndex] >= 0) ? given[colIndex] : 0;
        if (TextTable *t = GetTextTable(file, e, avail)) nested(t);
        break;
      }
      case kFitab:
        nested(static_cast<TextTable *>(e->data));
        skipTable();
        break;
      case kEndTr:
        rowIndex++;
        break;
      default:
        break;
    }
  }

  auto *table = static_cast<TextTable *>(GetMem(sizeof(TextTable)));
  if (!table) outOfMemory();
  const int rows = std::min(rowIndex, static_cast<int>(HTML_MAX_TABLE_CELLS));
  heights.resize(rows, 0);
  if (haveWidthText && widthSet)
    for (int c = 0; c < n; c++)
      if (given[c] >= 0) widths[c] = given[c];
  if (!widthSet) {
    width = 2 * n * padding + n + 1;
    for (int w : widths) width += w;
  }
  long height = rows + 1;
  for (int h : heights) height += h;

  table->width = static_cast<int>(std::min(width, kMaxImage));
  table->height = static_cast<int>(std::min(height, kMaxImage));
  table->padding = static_cast<int>(padding);
  table->spacing = static_cast<int>(spacing);
  table->separator = 1;
  table->border = border ? 1 : 0;
  table->rowCount = rows;
  table->colCount = n;
  table->rowHeights = static_cast<int *>(GetMem(sizeof(int) * std::max(rows, 1)));
  table->colWidths = static_cast<int *>(GetMem(sizeof(int) * std::max(n, 1)));
  if (!table->rowHeights || !table->colWidths) outOfMemory();
  std::copy(heights.begin(), heights.end(), table->rowHeights);
  std::copy(widths.begin(), widths.end(), table->colWidths);

  element->tag = kFitabTag;
  element->data = table;
  return table;
}

void DrawTableArea(HtmlFile *file, TextTable *table) {
  if (!table || !imageActive() || table->width <= 0 || table->height <= 0) return;
  const long x = table->x, y = table->y, w = table->width, right = x + w - 1;
  if (!table->border) {
    for (long r = 0; r < table->height; r++) fillRow(y + r, x, w, ' ');
    return;
  }
  std::vector<long> bounds;
  long at = x;
  for (int c = 0; c + 1 < table->colCount; c++) {
    at += table->colWidths[c] + 2L * table->padding + 1;
    if (at > x && at < right) bounds.push_back(at);
  }
  long line = y;
  auto draw = [&](char end, char between, char bound) {
    fillRow(line, x, w, between);
    putByte(line, x, end);
    putByte(line, right, end);
    for (long b : bounds) putByte(line, b, bound);
    line++;
  };
  for (int r = 0; r < table->rowCount; r++) {
    draw('|', '-', '+');
    for (int h = 0; h < table->rowHeights[r]; h++) draw('|', ' ', '|');
  }
  draw('\'', '-', '+');
  putByte(y, x, ',');
  putByte(y, right, ',');
}

namespace {

// One layout pass over body elements: the whole body, or the contents of one table.
class BodyPass {
 public:
  BodyPass(HtmlFile *file, TextTable *table, int row, int column)
      : file_(file), page_(pCurrentPage), table_(table), row_(row), col_(column),
        rowStart_(row), cellCol_(table ? table->x + table->padding + 1 : 0),
        wrap_(HtmlLayoutWidth > 0 && !table) {}

  void run();

  using Handler = void (BodyPass::*)(HtmlElement *);
  static const Handler kHandlers[];  // by Key; null for tags without effect

 private:
  int lineStart() const { return table_ ? cellCol_ : 0; }
  void newline() {
    row_++;
    col_ = lineStart();
  }
  void write(const char *text, int n) { PrintText(file_, &row_, &col_, text, n, 0); }
  // True when the cell before column at of this row holds a blank or nothing yet.
  bool blankBefore(int at) const {
    const long before = static_cast<long>(row_) * kCols + at - 1;
    if (before < 0 || before >= img.used) return false;
    return img.cells[before] == ' ' || !img.cells[before];
  }

  void text(HtmlElement *e);
  void flow(const char *text, int n);
  void openPendingLink();
  // Goes on in the next row at the indent (blanks up to it: a row's text ends at its first
  // empty cell).
  void wrapLine() {
    row_++;
    col_ = 0;
    if (indent_ > 0) PrintText(file_, &row_, &col_, " ", indent_, 1);
  }
  void place(TextTable *t);

  void paragraph(HtmlElement *) { if (!table_) { newline(); newline(); } }
  void endParagraph(HtmlElement *) { if (!table_) newline(); }
  void lineBreak(HtmlElement *) { newline(); }
  void endBlock(HtmlElement *) { newline(); newline(); }
  void anchor(HtmlElement *e);
  void endAnchor(HtmlElement *);
  void list(HtmlElement *e) { if (lists_.size() < 64) lists_.push_back(keyOf(e) == kOl ? 0 : -1); }
  void endList(HtmlElement *);
  void item(HtmlElement *);
  void pre(HtmlElement *) {
    inPre_ = true;
    if (!table_) newline();
    newline();
  }
  void endPre(HtmlElement *) {
    inPre_ = false;
    newline();
  }
  void tableTag(HtmlElement *e);
  void sizedTable(HtmlElement *e) { place(static_cast<TextTable *>(e->data)); }
  void endTable(HtmlElement *) { ended_ = table_ != nullptr; }  // outside a table: ignored
  void tableRow(HtmlElement *);
  void tableCell(HtmlElement *);
  void endTableRow(HtmlElement *);

  HtmlFile *file_;
  HtmlPage *page_;
  TextTable *table_;
  int row_, col_;
  // Row state of a table pass; set up as if a row began, for a td before any tr.
  int colIndex_ = -1, rowIndex_ = 0, rowStart_;
  int cellCol_;
  bool linkOpen_ = false, inPre_ = false, breakPending_ = false, ended_ = false;
  std::vector<int> lists_;  // open lists, innermost last: the last item number, or -1 for ul
  HtmlAnchor *lastAnchor_ = nullptr;
  // Wrapping at HtmlLayoutWidth: where a wrapped line goes on, and a link's "<" that waits
  // for its first word so that both go to the same line.
  bool wrap_;
  int indent_ = 0;
  HtmlAnchor *pendingLink_ = nullptr;
};

const BodyPass::Handler BodyPass::kHandlers[] = {
    nullptr,                     // text run
    &BodyPass::paragraph,        // p
    &BodyPass::endParagraph,     // /p
    nullptr, nullptr,            // b /b
    nullptr, nullptr,            // font /font
    &BodyPass::anchor,           // a
    &BodyPass::endAnchor,        // /a
    &BodyPass::tableRow,         // tr
    &BodyPass::endTableRow,      // /tr
    &BodyPass::lineBreak,        // br
    &BodyPass::tableTag,         // table
    &BodyPass::sizedTable,       // fitab
    &BodyPass::endTable,         // /table
    &BodyPass::tableCell,        // td
    nullptr,                     // /td
    &BodyPass::lineBreak, &BodyPass::lineBreak, &BodyPass::lineBreak,  // h1 h2 h3
    &BodyPass::lineBreak, &BodyPass::lineBreak, &BodyPass::lineBreak,  // h4 h5 h6
    &BodyPass::endBlock, &BodyPass::endBlock, &BodyPass::endBlock,     // /h1 /h2 /h3
    &BodyPass::endBlock, &BodyPass::endBlock, &BodyPass::endBlock,     // /h4 /h5 /h6
    &BodyPass::list,             // ol
    &BodyPass::endList,          // /ol
    &BodyPass::item,             // li
    nullptr,                     // /li
    &BodyPass::lineBreak,        // div
    &BodyPass::endBlock,         // /div
    nullptr,                     // img
    &BodyPass::pre,              // pre
    &BodyPass::endPre,           // /pre
    &BodyPass::list,             // ul
    &BodyPass::endList,          // /ul
};
static_assert(sizeof BodyPass::kHandlers / sizeof BodyPass::kHandlers[0] == kEndUl + 1);

void BodyPass::run() {
  for (HtmlElement *e = walk(table_ != nullptr); e; e = walk(true)) {
    if (!e->tag) {
      text(e);
      continue;
    }
    const int k = keyOf(e);
    if (k < 0 || k > kEndUl) continue;  // an empty tag name finds the list's empty last entry
    if (const Handler h = kHandlers[k]) (this->*h)(e);
    if (ended_) break;  // the walk stays on this table's "/table"
  }
  if (ended_ || table_) return;
  // The last row counts as a line when something was written on it.
  const long at = static_cast<long>(row_) * kCols;
  bool used = false;
  for (long i = at; i < at + kCols && i < img.used; i++)
    if (img.cells[i]) used = true;
  page_->lineCount = row_ + (used ? 1 : 0);
}

void BodyPass::text(HtmlElement *e) {
  const char *text = static_cast<const char *>(e->data);
  int n = e->length;
  if (breakPending_) {
    breakPending_ = false;
    newline();
  }
  // The blank that joins a run to the text before it is not shown where a line starts
  // or after a blank. A blank that begins a link's text goes before its "<".
  if (n > 0 && text[0] == ' ' && !inPre_) {
    const bool linkStart = linkOpen_ && lastAnchor_ && !pendingLink_ &&
                           lastAnchor_->start == row_ && lastAnchor_->end == col_ - 1;
    const int at = linkStart ? col_ - 1 : col_;
    if (at <= std::max(lineStart(), wrap_ ? indent_ : 0) || blankBefore(at)) {
      text++;
      n--;
    } else if (linkStart) {
      img.cells[static_cast<long>(row_) * kCols + at] = ' ';
      lastAnchor_->end = col_;
      write("<", 1);
      text++;
      n--;
    }
  }
  if (wrap_ && !inPre_)
    flow(text, n);
  else
    write(text, n);
}

// Writes a run word by word, going on in the next line (at the indent) before a word that
// would pass the width. A word wider than the whole line is cut at the width; a wide
// character (CJK) may end a line by itself.
void BodyPass::flow(const char *text, int n) {
  const int width = std::max(HtmlLayoutWidth, indent_ + 8);
  const bool utf8 = htmlUtf8Locale();
  const char *p = text, *end = text + n;
  while (p < end) {
    const bool blank = *p == ' ';
    if (blank) p++;
    const char *word = p;
    int columns = 0;
    while (p < end && *p != ' ') {
      int len = 1;
      const int w = htmlCharColumns(htmlDecodeUtf8(p, end, &len), utf8);
      if (w == 2 && p > word) break;  // a wide character is a word of its own
      columns += w;
      p += len;
      if (w == 2) break;
    }
    const int linkMark = pendingLink_ ? 1 : 0;
    const bool atStart = col_ <= std::max(lineStart(), indent_);
    if (!atStart && col_ + (blank ? 1 : 0) + linkMark + columns > width) {
      wrapLine();
    } else if (blank && !atStart) {
      write(" ", 1);
    }
    openPendingLink();
    // A word wider than the line is cut at the width.
    const char *q = word;
    while (q < p) {
      const int room = width - col_;
      int taken = 0;
      const char *r = q;
      while (r < p) {
        int len = 1;
        const int w = htmlCharColumns(htmlDecodeUtf8(r, p, &len), utf8);
        if (taken + w > room && taken > 0) break;
        taken += w;
        r += len;
      }
      write(q, static_cast<int>(r - q));
      q = r;
      if (q < p) wrapLine();
    }
  }
}

void BodyPass::openPendingLink() {
  if (!pendingLink_) return;
  pendingLink_->start = row_;
  pendingLink_->end = col_;
  pendingLink_ = nullptr;
  write("<", 1);
}

void BodyPass::place(TextTable *t) {
  if (!table_) {
    t->x = col_;
    t->y = row_;
  } else {
    t->x = cellCol_;
    t->y = row_ + (col_ > cellCol_ ? 1 : 0);
  }
  DrawTableArea(file_, t);
  BuildTextBody(file_, t, t->y + 1, t->x);
  walkList = page_->body;
  // Text after the table goes below its last line, also for a table that began
  // one row down after text in its cell (the cell's height counts it so).
  row_ = t->y + t->height;
  col_ = table_ ? cellCol_ : t->x;
}

void BodyPass::anchor(HtmlElement *e) {
  auto *a = static_cast<HtmlAnchor *>(e->data);
  a->start = row_;
  a->end = col_;
  if (a->kind == 2) {
    linkOpen_ = true;
    if (wrap_ && !inPre_)
      pendingLink_ = a;  // written with the link's first word
    else
      write("<", 1);
  }
  lastAnchor_ = a;
}

void BodyPass::endAnchor(HtmlElement *) {
  if (linkOpen_) {
    openPendingLink();
    write(">", 1);
    linkOpen_ = false;
  }
  if (lastAnchor_) {
    anchorEnds[lastAnchor_] = {row_, col_};
    ListPushItem(page_->anchors, &lastAnchor_, sizeof lastAnchor_);
    lastAnchor_ = nullptr;  // a second "/a" has no anchor of its own
  }
}

void BodyPass::endList(HtmlElement *) {
  // The end of a list inside an item breaks the line only for text that follows.
  if (!lists_.empty()) lists_.pop_back();
  indent_ = lists_.empty() ? 0 : 3 * static_cast<int>(lists_.size()) + 3;
  if (lists_.empty())
    newline();
  else
    breakPending_ = true;
}

void BodyPass::item(HtmlElement *) {
  // Every item starts a line; in a list it is numbered or marked, and its wrapped lines
  // go on beside the mark.
  breakPending_ = false;
  newline();
  if (lists_.empty()) return;
  char label[32];
  const std::string indent(3 * lists_.size(), ' ');
  int n = lists_.back() < 0
              ? std::snprintf(label, sizeof label, "%s* ", indent.c_str())
              : std::snprintf(label, sizeof label, "%s%i. ", indent.c_str(), ++lists_.back());
  write(label, std::min(n, static_cast<int>(sizeof label) - 1));
  indent_ = col_;
}

void BodyPass::tableTag(HtmlElement *e) {
  if (!lists_.empty()) newline();
  ListLink *saved = htmlWalkPos(walkList);
  TextTable *t = GetTextTable(file_, e, table_ ? colWidth(table_, colIndex_) : 0);
  htmlSetWalkPos(walkList, saved);
  if (t) place(t);
}

void BodyPass::tableRow(HtmlElement *) {
  if (!table_) return;
  colIndex_ = -1;
  cellCol_ = table_->x + table_->padding + 1;
  col_ = table_->x + 1;
  rowStart_ = row_;
}

void BodyPass::tableCell(HtmlElement *) {
  if (!table_) return;
  row_ = rowStart_;
  colIndex_++;
  if (colIndex_ > 0) cellCol_ += colWidth(table_, colIndex_ - 1) + 2 * table_->padding + 1;
  col_ = cellCol_;
}

void BodyPass::endTableRow(HtmlElement *) {
  if (!table_) return;
  row_ = rowStart_ + rowHeight(table_, rowIndex_) + 1;
  rowIndex_++;
}

}  // namespace

void BuildTextBody(HtmlFile *file, TextTable *table, int row, int column) {
  if (!imageActive()) return;
  walkList = pCurrentPage->body;
  if (table && nesting >= kMaxNesting) return;
  std::optional<DepthGuard> depth;
  if (table) depth.emplace();
  BodyPass(file, table, row, column).run();
}

void BuildTextImage(HtmlFile *file) {
  HtmlPage *page = pCurrentPage;
  if (!page) return;
  img = Image{};
  img.page = page;
  anchorEnds.clear();
  kCols = HtmlLayoutWidth > 0 ? std::max(static_cast<int>(HTML_IMAGE_COLUMNS), 2 * HtmlLayoutWidth)
                              : HTML_IMAGE_COLUMNS;
  reserve(kCols * 64L - 1);
  page->textState = 1;
  page->lineCount = 0;

  // The title is centred in 80 columns, or in the width the page is laid out to.
  const int line = HtmlLayoutWidth > 0 ? HtmlLayoutWidth : 80;
  int row = 0, col = 0;
  bool inTitle = false;
  for (auto *e = static_cast<HtmlElement *>(ListWalk(page->head, 0)); e;
       e = static_cast<HtmlElement *>(ListWalk(page->head, 1))) {
    if (!e->tag) {
      if (!inTitle) continue;
      const int columns = htmlTextColumns(static_cast<const char *>(e->data), e->length);
      if (columns < line) PrintText(file, &row, &col, " ", (line - columns) / 2, 1);
      PrintText(file, &row, &col, static_cast<const char *>(e->data), e->length, 0);
      row += 2;
    } else if (strcasecmp(e->tag, "title") == 0) {
      inTitle = true;
    } else if (strcasecmp(e->tag, "/title") == 0) {
      inTitle = false;
    }
  }
  BuildTextBody(file, nullptr, row, 0);
}

void PrintTextImage(HtmlFile *file) {
  HtmlPage *page = pCurrentPage;
  if (!page || page->textState == 2) return;
  if (page->textState != 1 || !imageActive()) BuildTextImage(file);
  if (!imageActive()) return;

  long lines = std::max(page->lineCount, 0);
  // Rows reached by line breaks alone hold nothing yet; a page too long for an
  // image keeps the rows it has.
  if (!reserve(lines * kCols)) lines = (static_cast<long>(img.cells.size()) - 1) / kCols;
  page->lineCount = static_cast<int>(lines);
  const char32_t *cells = img.cells.data();
  const long rows = std::max(lines, (img.used + kCols - 1) / kCols);
  std::vector<long> offset(rows + 1, -1);

  // Each row becomes a line, ended at its first empty cell; a row filled to its end goes
  // on with the next row's cells as one line.
  std::u32string flat;
  long rd = 0, r = 0;
  while (r < lines) {
    long len = 0;
    while (rd + len < static_cast<long>(img.cells.size()) && cells[rd + len]) len++;
    offset[r] = static_cast<long>(flat.size());
    flat.append(cells + rd, static_cast<size_t>(len));
    if (len >= kCols) {
      long more = len / kCols;
      for (long j = 1; j <= more && r + j < rows; j++) offset[r + j] = offset[r] + j * kCols;
      r += more;
      rd += more * kCols;
    }
    flat += U'\n';
    r++;
    rd += kCols;
  }
  const long textLen = static_cast<long>(flat.size());

  // The page text in the locale's character set; anchors count its bytes.
  std::vector<long> shown;
  const std::string output = htmlOutputText(flat.data(), textLen, &shown);
  auto at = [&](long row, long col) {
    const long base = (row >= 0 && row < rows && offset[row] >= 0) ? offset[row] : textLen;
    return std::clamp(base + std::max(col, 0L), 0L, textLen);
  };
  for (auto **item = static_cast<HtmlAnchor **>(ListWalk(page->anchors, 0)); item;
       item = static_cast<HtmlAnchor **>(ListWalk(page->anchors, 1))) {
    HtmlAnchor *a = *item;
    if (!a) continue;
    const long start = at(a->start, a->end);
    const auto found = anchorEnds.find(a);
    const long end = found == anchorEnds.end()
                         ? start
                         : std::max(start, at(found->second.first, found->second.second));
    a->start = static_cast<int>(shown[start]);
    a->end = static_cast<int>(shown[end]);
    a->length = a->end - a->start;
  }

  char *text = static_cast<char *>(GetMem(static_cast<long>(output.size()) + 1));
  if (!text) outOfMemory();
  std::memcpy(text, output.c_str(), output.size() + 1);
  page->text = text;
  page->textState = 2;
  img = Image{};
  anchorEnds.clear();
}

void HtmlRelayout(int width) {
  HtmlLayoutWidth = width > 0 ? width : 0;
  HtmlPage *current = pCurrentPage;
  for (int i = 0; i < FileIndex; i++) {
    if (!aFile[i]) continue;
    for (ListLink *l = aFile[i]->pages->first; l; l = l->next) {
      auto *page = static_cast<HtmlPage *>(l->item);
      // The anchors are met again in the new layout.
      ListDelAllItems(page->anchors);
      PutMem(page->text);
      page->text = nullptr;
      page->textState = 0;
      pCurrentPage = page;
      PrintTextImage(aFile[i]);
    }
  }
  pCurrentPage = current;
}
