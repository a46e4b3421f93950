// HTML help parser: the file table, entities, sections and elements.
#include "html/html.h"

#include <strings.h>

#include <cctype>
#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>

#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html_int.h"
#include "utils/utils.h"

HtmlFile *aFile[HTML_MAX_FILES];  // written only by ParseHtmlFile
int FileIndex;                    // files kept in aFile
int CurrentFile;                  // set by ParseHtmlFile, FindHtmlFile and navigation
HtmlPage *pCurrentPage;           // set by ParseHtmlFile and navigation

const char HTMLKeys[] =
    ",nbsp;,iexcl;,cent;,pound;,curren;,yen;,brvbar;,sect;,uml;,copy;,ordf;,laquo;,not;,shy;"
    ",reg;,macr;,deg;,plusmn;,sup2;,sup3;,acute;,micro;,para;,middot;,cedil;,sup1;,ordm;"
    ",raquo;,frac14;,frac12;,frac34;,iquest;,Agrave;,Aacute;,Acirc;,Atilde;,Auml;,Aring;"
    ",AElig;,Ccedil;,Egrave;,Eacute;,Ecirc;,Euml;,Igrave;,Iacute;,Icirc;,Iuml;,ETH;,Ntilde;"
    ",Ograve;,Oacute;,Ocirc;,Otilde;,Ouml;,times;,Oslash;,Ugrave;,Uacute;,Ucirc;,Uuml;"
    ",Yacute;,THORN;,szlig;,agrave;,aacute;,acirc;,atilde;,auml;,aring;,aelig;,ccedil;"
    ",egrave;,eacute;,ecirc;,euml;,igrave;,iacute;,icirc;,iuml;,eth;,ntilde;,ograve;,oacute;"
    ",ocirc;,otilde;,ouml;,divide;,oslash;,ugrave;,uacute;,ucirc;,uuml;,yacute;,thorn;,yuml;,";

const int HTMLKeySizes[97] = {
    0, 5, 6, 5, 6, 7, 4, 7, 5, 4, 5, 5, 6, 4, 4, 4,
    5, 4, 7, 5, 5, 6, 6, 5, 7, 6, 5, 5, 6, 7, 7, 7,
    7, 7, 7, 6, 7, 5, 6, 6, 7, 7, 7, 6, 5, 7, 7, 6,
    5, 4, 7, 7, 7, 6, 7, 5, 6, 7, 7, 7, 6, 5, 7, 6,
    6, 7, 7, 6, 7, 5, 6, 6, 7, 7, 7, 6, 5, 7, 7, 6,
    5, 4, 7, 7, 7, 6, 7, 5, 7, 7, 7, 7, 6, 5, 7, 6,
    5,
};

const unsigned char HTMLChars[96] = {
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};

int htmlKeyword(const char *word, const char *list) {
  // No keyword of ours is longer than a dozen characters; longer tag names are
  // unknown tags and never reach the lookup.  A word holding the list's delimiter
  // would match several entries at once ("a,/a" would pass for "a").
  if (!word || !list || std::strlen(word) > 32 || std::strchr(word, list[0])) return 0;
  return FindTokenC(word, list);
}

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Tags that mark up words within a line of text.
bool isInlineTag(const char *name) {
  static const char *const inlineTags[] = {"a", "b", "i", "u", "em", "strong", "font", "span",
                                           "tt", "code", "big", "small", "sub", "sup", "img"};
  if (*name == '/') name++;
  for (const char *t : inlineTags)
    if (strcasecmp(name, t) == 0) return true;
  return false;
}

// Splits a tag text into its name and attribute text, in place.
void splitTag(char *text, char **name, char **attrs) {
  while (isSpace(*text)) text++;
  *name = text;
  while (*text && !isSpace(*text)) text++;
  if (*text) *text++ = 0;
  *attrs = text;
}

// The named references of HTML5, sorted by name (with its ';').
struct NamedReference {
  const char *name;
  char32_t first, second;
};
const NamedReference kNamedReferences[] = {
#include "html/entities.inc"
};
constexpr int kLongestName = 32;  // "CounterClockwiseContourIntegral;"

// The reference at p ("&name;", "&#NNN;" or "&#xHH;") as its characters (a named one may
// stand for two; *second is 0 otherwise), with *len the length of the reference; *len stays
// 0 when p holds no reference. A numeric reference may go without its ';'. A code of 0
// gives 0 (nothing to write), one that is no character U+FFFD.
char32_t referenceAt(const char *p, int *len, char32_t *second) {
  *len = 0;
  *second = 0;
  if (p[1] == '#') {
    const bool hex = p[2] == 'x' || p[2] == 'X';
    const char *digits = p + (hex ? 3 : 2);
    const char *q = digits;
    unsigned long code = 0;
    while (hex ? std::isxdigit(static_cast<unsigned char>(*q)) : isAsciiDigit(*q)) {
      const int d = isAsciiDigit(*q) ? *q - '0' : (std::tolower(static_cast<unsigned char>(*q)) - 'a' + 10);
      if (code <= 0x10ffff) code = code * (hex ? 16 : 10) + d;
      q++;
    }
    if (q == digits) return 0;
    if (*q == ';') q++;
    *len = static_cast<int>(q - p);
    if (code == 0) return 0;
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0xfffd;
    return static_cast<char32_t>(code);
  }
  static const struct {
    const char *name;
    char32_t code;
  } basic[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto &b : basic) {
    const size_t n = std::strlen(b.name);
    if (strncasecmp(p, b.name, n) == 0) {
      *len = static_cast<int>(n);
      return b.code;
    }
  }
  for (int k = 1; k <= kLongestName && p[k]; k++) {
    if (p[k] != ';') {
      if (!std::isalnum(static_cast<unsigned char>(p[k]))) return 0;
      continue;
    }
    const std::string word(p + 1, k);  // the name with its ';'
    const auto *end = std::end(kNamedReferences);
    const auto *found = std::lower_bound(
        std::begin(kNamedReferences), end, word,
        [](const NamedReference &r, const std::string &w) { return std::strcmp(r.name, w.c_str()) < 0; });
    if (found == end || word != found->name) return 0;
    *len = k + 1;
    *second = found->second;
    return found->first;
  }
  return 0;
}

// The character at p: a UTF-8 sequence when p holds a whole one, else the byte itself as
// ISO 8859-1 (help files come in either); *len its length in bytes.
char32_t decodeAt(const char *p, int *len) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  *len = 1;
  if (u[0] < 0x80) return u[0];
  int more = u[0] >= 0xc2 && u[0] <= 0xdf ? 1 : u[0] >= 0xe0 && u[0] <= 0xef ? 2
             : u[0] >= 0xf0 && u[0] <= 0xf4 ? 3 : 0;
  if (!more) return u[0];
  char32_t code = u[0] & (0x3f >> more);
  for (int k = 1; k <= more; k++) {
    if ((u[k] & 0xc0) != 0x80) return u[0];
    code = (code << 6) | (u[k] & 0x3f);
  }
  const char32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (code < least[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return u[0];
  *len = more + 1;
  return code;
}

void freeFile(HtmlFile *file) {
  ListDel(file->pages);
  PutMem(file->name);
  PutMem(file);
}

}  // namespace

char *GetKeyWord(HtmlFile *file) {
  if (!file || !file->cursor) return nullptr;
  char *open = std::strchr(file->cursor, '<');
  if (!open) return nullptr;
  *open = 0;
  char *close = std::strchr(open + 1, '>');
  if (!close) {
    file->cursor = open + 1 + std::strlen(open + 1);
    return nullptr;
  }
  *close = 0;
  file->cursor = close + 1;
  return open + 1;
}

void AddAtribute(ListHead *list, char *tag, char *data) {
  if (!list) return;
  HtmlElement element{tag, data, data ? static_cast<int>(std::strlen(data)) : 0};
  if (tag && strcasecmp(tag, "a") == 0) {
    auto *anchor = static_cast<HtmlAnchor *>(GetMem(sizeof(HtmlAnchor)));
    if (!anchor) return;
    // Attributes are split at white space only; HTML knows no escapes here.
    char *p = data;
    while (p && *p) {
      while (isBlank(*p)) *p++ = 0;
      if (!*p) break;
      char *part = p;
      while (*p && !isBlank(*p)) p++;
      if (*p) *p++ = 0;
      char *eq = std::strchr(part, '=');
      if (!eq) continue;
      *eq = 0;
      char *value = eq + 1;
      if (*value == '"') value++;
      if (char *quote = std::strchr(value, '"')) *quote = 0;
      if (strcasecmp(part, "name") == 0) {
        anchor->target = value;
        anchor->kind = 1;
      } else if (strcasecmp(part, "href") == 0) {
        anchor->target = value;
        anchor->kind = 2;
      }
    }
    element.data = anchor;
  }
  ListPushItem(list, &element, sizeof element);
}

void ParseHtml(HtmlFile *file, ListHead *list, const char *endName) {
  if (!file || !file->cursor || !list) return;
  static char breakTag[] = "br";  // the line ends of preformatted text
  static char noAttrs[] = "";
  char *in = file->cursor;
  char *run = nullptr;  // where the open text run began in the content
  std::string text;     // the open run's characters (UTF-8, controls shown)
  bool hadText = false; // a run was made in this section
  bool pending = false; // blanks met since the last run, to be one blank before the next
  bool afterBlock = false; // no text since a tag that breaks the flow
  bool inPre = false;   // in pre: blanks and line ends are kept
  bool preStart = false;// just after <pre>: a line end here is not part of the text
  int preColumn = 0;    // column in the current pre line, for tab stops

  auto put = [&](char32_t c) {
    afterBlock = false;
    if (!run) {
      run = in;
      if (pending && hadText && !inPre) text += ' ';
      pending = false;
    }
    preColumn += htmlAppendCell(text, c);
  };
  // The run goes back into the content where it fits (the parser never writes ahead of
  // its reading position), else into a pool copy.
  auto closeRun = [&](bool block) {
    if (!run) return;
    if (block && !inPre && !text.empty() && text.back() == ' ') text.pop_back();
    char *data = run;
    if (static_cast<long>(text.size()) <= in - run)
      std::memcpy(run, text.c_str(), text.size() + 1);
    else
      data = SaveStr_(text.c_str());
    AddAtribute(list, nullptr, data);
    hadText = true;
    run = nullptr;
    text.clear();
  };

  while (*in) {
    char c = *in;
    if (c == '<') {
      char *open = in;
      char *tagText = in + 1;
      char *close = std::strchr(tagText, '>');
      if (close) {
        *close = 0;
        in = close + 1;
      } else {
        in = tagText + std::strlen(tagText);
      }
      char *name, *attrs;
      splitTag(tagText, &name, &attrs);
      // Blanks next to a tag that breaks the flow (p, li, td, ...) are no text; next to an
      // inline one (b, a, font, ...) they separate words.
      const bool block = !isInlineTag(name);
      {
        char *after = in;
        in = open;  // the run ends where the tag began
        closeRun(block);
        *open = 0;
        in = after;
      }
      if (block) {
        pending = false;
        afterBlock = true;
      }
      if (name[0] == '/' && endName && strcasecmp(name + 1, endName) == 0) {
        file->cursor = in;
        return;
      }
      if (strcasecmp(name, "pre") == 0 || strcasecmp(name, "/pre") == 0) {
        inPre = name[0] != '/';
        preStart = inPre;
        preColumn = 0;
        pending = false;
      }
      AddAtribute(list, name, attrs);
      continue;
    }
    if (inPre && (c == '\n' || c == '\r')) {
      if (c == '\r' || preStart) {
        preStart = preStart && c == '\r';
        in++;
        continue;
      }
      closeRun(false);  // its NUL may take the place of this line end, not of what follows
      in++;
      AddAtribute(list, breakTag, noAttrs);
      preColumn = 0;
      continue;
    }
    preStart = false;
    if (isBlank(c)) {
      in++;
      if (inPre) {
        const int to = c == '\t' ? (preColumn / 8 + 1) * 8 : preColumn + 1;
        while (preColumn < to) put(' ');
      } else if (run) {
        if (text.empty() || text.back() != ' ') put(' ');
      } else {
        pending = !afterBlock;
      }
      continue;
    }
    if (c == '&') {
      int len = 0;
      char32_t second = 0;
      const char32_t code = referenceAt(in, &len, &second);
      if (len > 0) {
        // A tab or line end written as a reference is a blank of the text.
        if (code) put(code == '\t' || code == '\n' ? U' ' : code);
        if (second) put(second);
        in += len;
        continue;
      }
    }
    int len = 1;
    put(decodeAt(in, &len));
    in += len;
  }
  // A run still open at the end of the content belongs to no section: dropped.
  file->cursor = in;
}

HtmlFile *FindHtmlFile(const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < FileIndex; i++) {
    if (aFile[i] && std::strcmp(aFile[i]->name, name) == 0) {
      CurrentFile = i;
      return aFile[i];
    }
  }
  return nullptr;
}

HtmlFile *ParseHtmlFile(char *reference, char *content) {
  if (!reference || strncasecmp(reference, "http://", 7) == 0) return nullptr;
  // The reference is copied, not cut: callers pass link targets that must stay whole.
  std::string name(strncasecmp(reference, "file://", 7) == 0 ? reference + 7 : reference);
  if (size_t hash = name.find('#'); hash != std::string::npos) name.resize(hash);

  if (HtmlFile *kept = FindHtmlFile(name.c_str())) {
    pCurrentPage = static_cast<HtmlPage *>(ListFindItemN(kept->pages, 1));
    return kept;
  }
  if (FileIndex >= HTML_MAX_FILES) return nullptr;  // the table is full: not loaded

  bool ownContent = false;
  if (!content) {
    content = GetSavedFileContent(name.c_str(), nullptr);
    if (!content) return nullptr;
    ownContent = true;
  }

  auto *file = static_cast<HtmlFile *>(GetMem(sizeof(HtmlFile)));
  file->name = SaveStr_(name.c_str());
  file->content = content;
  file->cursor = content;
  file->pages = ListCreate();

  HtmlPage *page = nullptr;  // this file's current page; sections before it are skipped
  bool firstHtml = true;
  while (char *tagText = GetKeyWord(file)) {
    char *tag, *attrs;
    splitTag(tagText, &tag, &attrs);
    switch (htmlKeyword(tag, ",html,head,body,/html,")) {
      case 1: {
        if (std::strstr(attrs, "SkipPage")) {
          if (char *end = strcasestr(file->cursor, "/HTML"))
            if (char *close = std::strchr(end, '>')) file->cursor = close + 1;
          break;
        }
        char *pageAttr = strcasestr(attrs, "page=\"");
        if (!firstHtml && !pageAttr) break;
        firstHtml = false;
        HtmlPage fresh{};
        fresh.head = ListCreate();
        fresh.body = ListCreate();
        fresh.anchors = ListCreate();
        if (pageAttr) {
          fresh.name = pageAttr + 6;
          if (char *quote = std::strchr(fresh.name, '"')) *quote = 0;
        }
        page = static_cast<HtmlPage *>(ListPushItem(file->pages, &fresh, sizeof fresh));
        pCurrentPage = page;
        break;
      }
      case 2:
        if (page && htmlListCount(page->head) == 0) ParseHtml(file, page->head, "head");
        break;
      case 3:
        if (page) ParseHtml(file, page->body, "body");
        break;
      default:
        break;
    }
  }

  if (htmlListCount(file->pages) == 0) {
    freeFile(file);
    if (ownContent) PutMem(content);
    return nullptr;
  }

  CurrentFile = FileIndex;
  aFile[FileIndex++] = file;
  for (auto *p = static_cast<HtmlPage *>(ListWalk(file->pages, 0)); p;
       p = static_cast<HtmlPage *>(ListWalk(file->pages, 1))) {
    pCurrentPage = p;
    PrintTextImage(file);
  }
  pCurrentPage = static_cast<HtmlPage *>(ListFindItemN(file->pages, 1));
  return file;
}
