// Help page layout: the text image, body flow, tables and the page text.
#include "html/html.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html_int.h"
#include "utils/utils.h"

namespace {

constexpr int kCols = HTML_IMAGE_COLUMNS;
constexpr int kMaxNesting = 64;           // tables within tables, counted with their layout passes
constexpr long kMaxAttrNumber = 100000;   // pixels or percent as written in an attribute
constexpr long kMaxGivenWidth = 10000;    // columns a width attribute may ask for
constexpr long kMaxImage = 1L << 30;      // bytes of one page image; writes beyond are dropped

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

// The image of the page being laid out (pCurrentPage->text while textState is 1).
struct Image {
  char *bytes = nullptr;
  long cap = 0;   // bytes allocated; a NUL always follows the last byte written
  long used = 0;  // one past the last byte written
} img;

ListHead *walkList;  // the body list being laid out; its walk cursor is the element walk
int nesting;         // tables being sized or laid out, one inside the other

struct DepthGuard {
  DepthGuard() { ++nesting; }
  ~DepthGuard() { --nesting; }
};

[[noreturn]] void outOfMemory() { SysError("Unable to allocate memory"); }

bool imageActive() {
  return pCurrentPage && pCurrentPage->textState == 1 && img.bytes &&
         pCurrentPage->text == img.bytes;
}

// Makes room for bytes up to (not including) end, plus the terminating NUL.
bool reserve(long end) {
  if (end < 0 || end > kMaxImage) return false;
  if (end < img.cap) return true;
  long want = std::max(img.cap * 2, end + 1 + kCols * 16);
  want = (want / kCols + 1) * kCols;
  auto *bytes = static_cast<char *>(AdjustMem(img.bytes, want));
  if (!bytes) outOfMemory();
  std::memset(bytes + img.cap, 0, want - img.cap);
  img.bytes = bytes;
  img.cap = want;
  pCurrentPage->text = bytes;
  return true;
}

void putByte(long row, long col, char c) {
  long at = row * kCols + col;
  if (row < 0 || col < 0 || !reserve(at + 1)) return;
  img.bytes[at] = c;
  img.used = std::max(img.used, at + 1);
}

void fillRow(long row, long col, long count, char c) {
  long at = row * kCols + col;
  if (row < 0 || col < 0 || count <= 0 || !reserve(at + count)) return;
  std::memset(img.bytes + at, c, count);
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

void PrintText(HtmlFile *file, int *row, int *column, const char *bytes, int count, int fill) {
  if (!row || !column || !bytes || count <= 0 || !imageActive()) return;
  long at = static_cast<long>(*row) * kCols + *column;
  if (*row < 0 || *column < 0 || !reserve(at + count)) return;
  if (fill)
    std::memset(img.bytes + at, bytes[0], count);
  else
    std::memcpy(img.bytes + at, bytes, count);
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
      const int shown = e->length - (cellLines == 0 && e->length > 0 && run[0] == ' ' ? 1 : 0);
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

void BuildTextBody(HtmlFile *file, TextTable *table, int row, int column) {
  if (!imageActive()) return;
  HtmlPage *page = pCurrentPage;
  walkList = page->body;
  if (table && nesting >= kMaxNesting) return;
  std::optional<DepthGuard> depth;
  if (table) depth.emplace();

  int col = column;
  // Row state of a table pass; set up as if a row began, for a td before any tr.
  int colIndex = -1, rowIndex = 0, rowStart = row;
  int cellCol = table ? table->x + table->padding + 1 : 0;
  bool linkOpen = false, inPre = false, breakPending = false;
  std::vector<int> lists;  // open lists, innermost last: the last item number, or -1 for ul
  HtmlAnchor *lastAnchor = nullptr;

  auto newline = [&] {
    row++;
    col = table ? cellCol : 0;
  };
  auto write = [&](const char *text, int n) { PrintText(file, &row, &col, text, n, 0); };
  auto place = [&](TextTable *t) {
    if (!table) {
      t->x = col;
      t->y = row;
    } else {
      t->x = cellCol;
      t->y = row + (col > cellCol ? 1 : 0);
    }
    DrawTableArea(file, t);
    BuildTextBody(file, t, t->y + 1, t->x);
    walkList = page->body;
    // Text after the table goes below its last line, also for a table that began
    // one row down after text in its cell (the cell's height counts it so).
    row = t->y + t->height;
    col = table ? cellCol : t->x;
  };

  for (HtmlElement *e = walk(table != nullptr); e; e = walk(true)) {
    if (!e->tag) {
      const char *text = static_cast<const char *>(e->data);
      int n = e->length;
      if (breakPending) {
        breakPending = false;
        newline();
      }
      // The blank that joins a run to the text before it is not shown where a line starts
      // or after a blank.
      // A blank that begins a link's text goes before its "<".
      if (n > 0 && text[0] == ' ' && !inPre) {
        const bool linkStart = linkOpen && lastAnchor && lastAnchor->start == row &&
                               lastAnchor->end == col - 1;
        const int at = linkStart ? col - 1 : col;
        const long before = static_cast<long>(row) * kCols + at - 1;
        if (at <= (table ? cellCol : 0) || (before >= 0 && before < img.used &&
                                            (img.bytes[before] == ' ' || !img.bytes[before]))) {
          text++;
          n--;
        } else if (linkStart) {
          img.bytes[static_cast<long>(row) * kCols + at] = ' ';
          lastAnchor->end = col;
          write("<", 1);
          text++;
          n--;
        }
      }
      write(text, n);
      continue;
    }
    int k = keyOf(e);
    if (k >= kH1 && k <= kH6) k = kBr;
    if (k >= kEndH1 && k <= kEndH6) k = kEndDiv;
    switch (k) {
      case kP:
        if (!table) {
          newline();
          newline();
        }
        break;
      case kEndP:
        if (!table) newline();
        break;
      case kBr:
      case kDiv:
        newline();
        break;
      case kEndDiv:
        newline();
        newline();
        break;
      case kA: {
        auto *anchor = static_cast<HtmlAnchor *>(e->data);
        anchor->start = row;
        anchor->end = col;
        if (anchor->kind == 2) {
          write("<", 1);
          linkOpen = true;
        }
        lastAnchor = anchor;
        break;
      }
      case kEndA:
        if (linkOpen) {
          write(">", 1);
          linkOpen = false;
        }
        if (lastAnchor) {
          long length = (static_cast<long>(row) * kCols + col) -
                        (static_cast<long>(lastAnchor->start) * kCols + lastAnchor->end);
          lastAnchor->length = static_cast<int>(std::max(length, 0L));
          ListPushItem(page->anchors, &lastAnchor, sizeof lastAnchor);
          lastAnchor = nullptr;  // a second "/a" has no anchor of its own
        }
        break;
      case kOl:
      case kUl:
        if (lists.size() < 64) lists.push_back(k == kOl ? 0 : -1);
        break;
      case kEndOl:
      case kEndUl:
        // The end of a list inside an item breaks the line only for text that follows.
        if (!lists.empty()) lists.pop_back();
        if (lists.empty())
          newline();
        else
          breakPending = true;
        break;
      case kLi: {
        // Every item starts a line; in a list it is numbered or marked.
        breakPending = false;
        newline();
        if (lists.empty()) break;
        char label[32];
        const std::string indent(3 * lists.size(), ' ');
        int n = lists.back() < 0
                    ? std::snprintf(label, sizeof label, "%s* ", indent.c_str())
                    : std::snprintf(label, sizeof label, "%s%i. ", indent.c_str(), ++lists.back());
        write(label, std::min(n, static_cast<int>(sizeof label) - 1));
        break;
      }
      case kPre:
        inPre = true;
        if (!table) newline();
        newline();
        break;
      case kEndPre:
        inPre = false;
        newline();
        break;
      case kTable: {
        if (!lists.empty()) newline();
        ListLink *saved = htmlWalkPos(walkList);
        TextTable *t = GetTextTable(file, e, table ? colWidth(table, colIndex) : 0);
        htmlSetWalkPos(walkList, saved);
        if (t) place(t);
        break;
      }
      case kFitab:
        place(static_cast<TextTable *>(e->data));
        break;
      case kEndTable:
        // Outside any table a stray "/table" is ignored and the page goes on.
        if (table) return;
        break;
      case kTr:
        if (!table) break;
        colIndex = -1;
        cellCol = table->x + table->padding + 1;
        col = table->x + 1;
        rowStart = row;
        break;
      case kTd:
        if (!table) break;
        row = rowStart;
        colIndex++;
        if (colIndex > 0) cellCol += colWidth(table, colIndex - 1) + 2 * table->padding + 1;
        col = cellCol;
        break;
      case kEndTr:
        if (!table) break;
        row = rowStart + rowHeight(table, rowIndex) + 1;
        rowIndex++;
        break;
      default:
        break;
    }
  }

  if (!table) {
    // The last row counts as a line when something was written on it.
    long at = static_cast<long>(row) * kCols;
    bool used = false;
    for (long i = at; i < at + kCols && i < img.used; i++)
      if (img.bytes[i]) used = true;
    page->lineCount = row + (used ? 1 : 0);
  }
}

void BuildTextImage(HtmlFile *file) {
  HtmlPage *page = pCurrentPage;
  if (!page) return;
  img = Image{};
  img.bytes = static_cast<char *>(GetMem(kCols * 64));
  if (!img.bytes) outOfMemory();
  img.cap = kCols * 64;
  page->text = img.bytes;
  page->textState = 1;
  page->lineCount = 0;

  int row = 0, col = 0;
  bool inTitle = false;
  for (auto *e = static_cast<HtmlElement *>(ListWalk(page->head, 0)); e;
       e = static_cast<HtmlElement *>(ListWalk(page->head, 1))) {
    if (!e->tag) {
      if (!inTitle) continue;
      if (e->length < 80) PrintText(file, &row, &col, " ", (80 - e->length) / 2, 1);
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
  if (page->textState != 1 || !page->text) BuildTextImage(file);
  if (!imageActive()) return;

  long lines = std::max(page->lineCount, 0);
  // Rows reached by line breaks alone hold nothing yet; a page too long for an
  // image keeps the rows it has.
  if (!reserve(lines * kCols)) lines = (img.cap - 1) / kCols;
  page->lineCount = static_cast<int>(lines);
  char *buf = img.bytes;
  const long rows = std::max(lines, (img.used + kCols - 1) / kCols);
  std::vector<long> offset(rows + 1, -1);

  long rd = 0, wr = 0, r = 0;
  while (r < lines) {
    long len = static_cast<long>(std::strlen(buf + rd));
    std::memmove(buf + wr, buf + rd, len);
    buf[wr + len] = '\n';
    offset[r] = wr;
    if (len >= kCols) {
      // The line went on through the following rows; their bytes follow in this line.
      long more = len / kCols;
      for (long j = 1; j <= more && r + j < rows; j++) offset[r + j] = wr + j * kCols;
      r += more;
      rd += more * kCols;
    }
    wr += len + 1;
    r++;
    rd += kCols;
  }
  buf[wr] = 0;
  const long textLen = wr;

  // The page text in the locale's character set; anchors count its bytes.
  std::vector<long> shown;
  const std::string output = htmlOutputText(buf, textLen, &shown);
  for (auto **item = static_cast<HtmlAnchor **>(ListWalk(page->anchors, 0)); item;
       item = static_cast<HtmlAnchor **>(ListWalk(page->anchors, 1))) {
    HtmlAnchor *a = *item;
    if (!a) continue;
    long base = (a->start >= 0 && a->start < rows && offset[a->start] >= 0) ? offset[a->start]
                                                                            : textLen;
    long start = std::clamp(base + std::max(a->end, 0), 0L, textLen);
    long end = std::clamp(start + std::max(a->length, 0), start, textLen);
    a->start = static_cast<int>(shown[start]);
    a->end = static_cast<int>(shown[end]);
    a->length = a->end - a->start;
  }

  // Keep only the text; the rest of the image goes back to the pool.
  char *text = static_cast<char *>(AdjustMem(buf, static_cast<long>(output.size()) + 1));
  if (!text) outOfMemory();
  std::memcpy(text, output.c_str(), output.size() + 1);
  page->text = text;
  page->textState = 2;
  img = Image{};
}
