// Tests of the help parser and the page layout.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html.h"
#include "support/support.h"

namespace {

using opzz::test::TempDir;
using opzz::test::WriteFile;

// Every test starts a fresh run of the help viewer: no file parsed yet.
class Html : public ::testing::Test {
 protected:
  // The loops below also call this between their cases. Parse names its files "t.html" by default
  // and a name already in the table is answered from there, so without the reset a second case
  // would get the page of the first. HtmlLayoutWidth is not reset here: a test that sets it has to
  // put back 0.
  void SetUp() override {
    FileIndex = 0;
    CurrentFile = 0;
    pCurrentPage = nullptr;
    HistoryI = 0;
    TargetPos = 0;
    flBuildingFile = 0;
  }

  // Parses text as the file called name; the buffer is the pool's and stays with the file.
  static HtmlFile *Parse(const std::string &text, const char *name = "t.html") {
    // ParseHtmlFile takes a writable char *, which a literal cannot give; the string's own buffer
    // can.
    std::string ref(name);
    return ParseHtmlFile(ref.data(), SaveStr_(text.c_str()));
  }

  // Pages count from 1, and a number past the last one gives null, which the loops over pages use
  // as their end.
  static HtmlPage *Page(HtmlFile *f, int n) {
    return static_cast<HtmlPage *>(ListFindItemN(f->pages, n));
  }

  // Page text of the only page of a file holding body (and an optional head).
  static std::string Layout(const std::string &body, const std::string &head = "") {
    // The head and body sections are written even when empty, so each case goes through the same
    // page structure and only its own markup differs.
    HtmlFile *f = Parse("<html><head>" + head + "</head><body>" + body + "</body></html>");
    if (!f) return "(no file)";
    HtmlPage *p = Page(f, 1);
    // A missing page or text comes back as a readable word, so a failing comparison prints it
    // instead of crashing on null. The conversion to std::string ends at the first NUL of the page
    // text.
    return p && p->text ? p->text : "(no text)";
  }

  // Collects the text runs of the body in document order, before any layout shows in them: an
  // element without a tag is a run and its data is the text.
  static std::vector<std::string> Runs(HtmlPage *p) {
    std::vector<std::string> out;
    // List items count from 1 and the walk ends at the first null, so the loop needs no length.
    for (int i = 1; auto *e = static_cast<HtmlElement *>(ListFindItemN(p->body, i)); i++)
      if (!e->tag) out.push_back(static_cast<char *>(e->data));
    return out;
  }

  // The list holds pointers to anchors, so an item found in it is a pointer to a pointer. The
  // anchors returned still belong to the page.
  static std::vector<HtmlAnchor *> Anchors(HtmlPage *p) {
    std::vector<HtmlAnchor *> out;
    for (int i = 1; auto **a = static_cast<HtmlAnchor **>(ListFindItemN(p->anchors, i)); i++)
      out.push_back(*a);
    return out;
  }
};

// One page and the exact text it has to give. The head comes before the body here, while Layout
// takes the body first; what only labels a failure.
struct LayoutCase {
  const char *what;
  std::string head, body, text;
};

// The expected texts fix the layout's arithmetic. A column is 7 pixels, so cellpadding=7 puts one
// blank on each side of a cell and "a" takes 3 columns, while cellpadding=14 puts two and it takes
// 5. Rows end in a newline, the last one too.
TEST_F(Html, LaysOutSmallPagesExactly) {
  // The 20-letter title leaves 80 - 20 = 60 free columns, half of them before it.
  const std::string sp30(30, ' ');
  // A title as wide as the row leaves nothing to share out: (80 - 80) / 2 = 0 blanks.
  const std::string long80(80, 'T');
  const LayoutCase cases[] = {
      {"title centred in 80 columns, body two rows below", "<title>ABCDEFGHIJKLMNOPQRST</title>",
       "Body", sp30 + "ABCDEFGHIJKLMNOPQRST\n\nBody\n"},
      {"title of 80 characters starts at column 0", "<title>" + long80 + "</title>", "",
       long80 + "\n\n"},
      {"paragraphs", "", "<p>One</p><p>Two</p>", "\n\nOne\n\n\nTwo\n"},
      {"headings and breaks", "", "<h1>Head</h1>Text<br>More<div>D</div>E",
       "\nHead\n\nText\nMore\nD\n\nE\n"},
      {"ordered list", "", "<ol><li>a<li>b<li>c</ol>after", "\n   1. a\n   2. b\n   3. c\nafter\n"},
      {"unordered list: one marked item a line", "", "<ul><li>x</li><li>y</li></ul>",
       "\n   * x\n   * y\n"},
      {"link in angle brackets; the blanks around it stay", "",
       "See <a href=\"x.html\">More</a> now", "See <More> now\n"},
      {"named anchor shows nothing", "", "<a name=\"top\">Top</a>", "Top\n"},
      {"bold and font change nothing", "", "<b>bo</b><font size=2>ld</font>", "bold\n"},
      {"bordered table with padding", "",
       "<table border cellpadding=7><tr><td>a</td><td>b</td></tr></table>",
       ",---+---,\n| a | b |\n'---+---'\n"},
      {"the same table without border is blank", "",
       "<table cellpadding=7><tr><td>a</td><td>b</td></tr></table>",
       "         \n  a   b  \n         \n"},
      {"quoted padding counts as 0", "",
       "<table border cellpadding='14'><tr><td>a</td><td>b</td></tr></table>",
       ",-+-,\n|a|b|\n'-+-'\n"},
      {"padding of 14 pixels is 2 columns", "",
       "<table border cellpadding=14><tr><td>a</td><td>b</td></tr></table>",
       ",-----+-----,\n|  a  |  b  |\n'-----+-----'\n"},
      {"two rows, column as wide as its longest run", "",
       "<table border><tr><td>aa</td><td>b</td></tr><tr><td>c</td><td>dd</td></tr></table>",
       ",--+--,\n|aa|b |\n|--+--|\n|c |dd|\n'--+--'\n"},
      {"nested table", "",
       "<table border><tr><td>x</td><td><table border><tr><td>y</td></tr></table></td></tr>"
       "</table>",
       ",-+---,\n|x|,-,|\n| ||y||\n| |'-'|\n'-+---'\n"},
      {"text after a nested table that began below text in its cell", "",
       "<table border><tr><td>x<table border><tr><td>y</td></tr></table>z</td></tr></table>",
       ",---,\n|x  |\n|,-,|\n||y||\n|'-'|\n|z  |\n'---'\n"},
      {"pixel width shares out among columns", "",
       "<table border width=\"77\"><tr><td>a</td><td>b</td></tr></table>",
       // (77 - 3 borders) / 7 = 10 columns in all; the cells keep their own widths
       ",-+------,\n|a|b     |\n'-+------'\n"},
      {"text after a mid-line table is hidden by the NULs before it", "",
       "hi<table border><tr><td>a</td></tr></table>after", "hi,-,\n\n\n\n"},
      {"second title run goes on from where the first ended", "<title>A<b>B</title>", "x",
       std::string(39, ' ') + "A\n\n\n\nx\n"},
      {"li outside a list starts a line; /a without an anchor, img: nothing", "",
       "x<li>y</a>z<img src=i.png>w", "x\nyzw\n"},
      {"a table in an ordered list starts on a new line", "",
       "<ol><li>a<table border><tr><td>b</td></tr></table>c</ol>",
       "\n   1. a\n,-,\n|b|\n'-'\nc\n"},
      {"p does nothing in a cell, br goes to the cell's text column", "",
       "<table border><tr><td><p>a</p></td><td>b<br>c</td></tr></table>",
       ",-+-,\n|a|b|\n| |c|\n'-+-'\n"},
      {"cell spacing is kept but not drawn", "",
       "<table border cellspacing=14 cellpadding=7><tr><td>a</td><td>b</td></tr></table>",
       ",---+---,\n| a | b |\n'---+---'\n"},
      {"cell widths in percent and pixels of a table with a width", "",
       // (147 - 3) / 7 = 20 columns; 50% of 20 less 1 = 9; 28 / 7 = 4
       "<table border width=147><tr><td width=\"50%\">a</td><td width=28>b</td></tr></table>",
       ",---------+--------,\n|a        |b       |\n'---------+--------'\n"},
      {"a percent width of a nested table is taken of its cell's width", "",
       // outer (140 - 2) / 7 = 19; the cell asks 70 / 7 = 10; the inner table 50% of 10
       "<table border width=\"140\"><tr><td width=\"70\"><table border width=\"50%\"><tr>"
       "<td>y</td></tr></table></td></tr></table>",
       ",-----------------,\n|,---,            |\n||y  |            |\n|'---'            |\n"
       "'-----------------'\n"},
      {"a percent width without an enclosing cell is no width", "",
       "<table border width=\"50%\"><tr><td>a</td></tr></table>", ",-,\n|a|\n'-'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(Layout(c.body, c.head), c.text);
  }
}

TEST_F(Html, TextWiderThanARowIsOneLine) {
  // Both runs are longer than the 80 columns a title is centred in. With no layout width set they
  // must come out uncut, and the break after the first still moves down by a single line.
  const std::string x200(200, 'x'), y140(140, 'y');
  EXPECT_EQ(Layout(x200 + "<br>next"), x200 + "\nnext\n");
  SetUp();
  // A long run that starts inside a row goes on after its own last byte, so the
  // text that follows it is not written over it.
  EXPECT_EQ(Layout("ab<b>" + y140 + "</b>Z"), "ab" + y140 + "Z\n");
}

TEST_F(Html, AnchorsBecomeOffsetsInThePageText) {
  // Holds one anchor of each sort: a link to another file, a name around no text, and a link to
  // that name. The title puts the body two rows down, so the offsets have to count from the start
  // of the page and not of the body.
  HtmlFile *f = Parse(
      "<html><head><title>T</title></head><body>See <a href=\"x.html\">More</a>"
      "<p><a name=\"here\"></a>Here <a href=\"#here\">again</a></body></html>");
  ASSERT_NE(f, nullptr);
  HtmlPage *p = Page(f, 1);
  const std::string text = p->text;
  auto anchors = Anchors(p);
  ASSERT_EQ(anchors.size(), 3u);
  // Kind 1 is a name and kind 2 a link. The angle brackets drawn around a link belong to its span,
  // so "More" has length 6, and a name that encloses nothing has length 0.
  struct {
    int kind;
    const char *target, *shown;
  } want[] = {{2, "x.html", "<More>"}, {1, "here", ""}, {2, "#here", "<again>"}};
  for (size_t i = 0; i < anchors.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(anchors[i]->kind, want[i].kind);
    EXPECT_STREQ(anchors[i]->target, want[i].target);
    EXPECT_EQ(anchors[i]->length, static_cast<int>(std::strlen(want[i].shown)));
    // The end is exclusive. For the first link, 39 blanks, "T" and two newlines take 42 bytes and
    // "See " four more, so it starts at 46 and ends at 52.
    EXPECT_EQ(anchors[i]->end - anchors[i]->start, anchors[i]->length);
    EXPECT_EQ(text.substr(anchors[i]->start, anchors[i]->length), want[i].shown);
  }
  // The title, the empty row below it, the "See" row, the empty row made by <p>, and the "Here"
  // row.
  EXPECT_EQ(p->lineCount, 5);
}

// Works on the parsed runs and not on the page text, since the layout would hide where one run
// ends and the next begins. A tag ends a run, so "one<br>two" gives two, while references and line
// breaks inside text do not.
TEST_F(Html, TextRunsCollapseWhiteSpaceAndDecodeReferences) {
  struct {
    const char *body;
    std::vector<std::string> runs;
  } cases[] = {
      {"a &lt; b &gt; c &amp; d &apos;e&apos;", {"a < b > c & d 'e'"}},
      {"&copy;", {"\u00a9"}},
      {"&#65;&#66;", {"AB"}},
      {"&quot;x&QUOT;", {"\"x\""}},
      {"x&supl;y", {"x&supl;y"}},
      {"&sup1;&nbsp;&yuml;", {"\u00b9\u00a0\u00ff"}},
      {"&bogus; lead", {"&bogus; lead"}},  // an '&' that starts no reference is text
      {"Hello,\n   world", {"Hello, world"}},
      // Blanks before an inline tag or after it separate words; at a section's start,
      // before a block tag and after it they are no text.
      {"  \t lead<b> \n tail </b>", {"lead", " tail "}},
      {"bullet</b> with<i>in</i>", {"bullet", " with", "in"}},
      {"para </p>\n <p> next", {"para", "next"}},
      {"one<br>two", {"one", "two"}},
      {"&amp", {"&amp"}},
      {"last words", {"last words"}},
      // Decimal and hexadecimal references; one of code 0 writes nothing.
      {"a &#x41;&#X42; b", {"a AB b"}},
      {"&#0;x&#233;y", {"x\u00e9y"}},
      // A numeric reference without its ';' ends at its last digit.
      {"&#65 <b>b</b>;", {"A ", "b", ";"}},
      {"&#65x", {"Ax"}},
      // Runs hold UTF-8: UTF-8 text is read as such; a byte that begins no sequence is
      // ISO 8859-1.
      {"caf\xc3\xa9 caf\xe9", {"caf\u00e9 caf\u00e9"}},
      {"x&toolongtobeanentity;", {"x&toolongtobeanentity;"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    SetUp();
    HtmlFile *f = Parse(std::string("<html><body>") + c.body + "</body></html>");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Runs(Page(f, 1)), c.runs);
  }
  SetUp();
  // Without "</body>" the text after the last tag belongs to no element.
  HtmlFile *f = Parse("<html><body>kept<b>lost");
  // Only "kept" has a tag after it to close its run, so it is the one run found.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Runs(Page(f, 1)), std::vector<std::string>{"kept"});
}

TEST_F(Html, EveryLatin1EntityNameGivesItsCode) {
  // The HTML 4 Latin-1 names in the standard's order; the n-th (from 0) is code 160 + n.
  const char *names[] = {
      "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
      "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
      "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
      "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
      "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
      "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
      "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
      "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
      "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
      "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
      "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
      "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
  };
  // A name left out of the list would shift the codes of those after it, so the size is checked
  // before positions are used as codes.
  ASSERT_EQ(std::size(names), 96u);
  // The size table is one place ahead of the names: slot 0 holds 0 and the n-th name, from 0, has
  // slot n + 1. HTMLChars has no such gap.
  EXPECT_EQ(HTMLKeySizes[0], 0);
  std::string body;
  // The references follow each other with no tag between them, so they must decode into a single
  // run, where the n-th character sits at byte 2 * n.
  for (const char *n : names) body += std::string("&") + n + ";";
  HtmlFile *f = Parse("<html><body>" + body + "</body></html>");
  ASSERT_NE(f, nullptr);
  auto runs = Runs(Page(f, 1));
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 192u);  // two bytes of UTF-8 each
  for (int i = 0; i < 96; i++) {
    SCOPED_TRACE(names[i]);
    const int code = 160 + i;
    // Codes 160 to 255 take two bytes in UTF-8: the top bits go after 0xC0 and the low six after
    // 0x80. For eacute, 233 or 0xE9, that is 0xC3 and 0xA9.
    EXPECT_EQ(runs[0].substr(2 * i, 2),
              std::string({static_cast<char>(0xc0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3f))}));
    EXPECT_EQ(HTMLKeySizes[i + 1], static_cast<int>(std::strlen(names[i])) + 1);
    EXPECT_EQ(HTMLChars[i], 160 + i);
  }
  // Names are compared with their case: "&AGRAVE;" is no reference.
  SetUp();
  // The unknown spelling stays as typed in the run, while the two known ones beside it differ only
  // in the case of their first letter and give different characters.
  f = Parse("<html><body>x&AGRAVE;&Agrave;&agrave;</body></html>");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Runs(Page(f, 1)), std::vector<std::string>{"x&AGRAVE;\u00c0\u00e0"});
}

TEST_F(Html, ElementsKeepTagsAttributesAndAnchors) {
  // The input mixes what the parser has to cope with: upper and lower case tags, a tab after the
  // tag name, quoted and bare values, and an anchor with neither name nor href.
  HtmlFile *f = Parse(
      "<html><body><P class=x>t<a\thref=\"a.html\" name=n>l</A><a id=3></a></body></html>");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> tags;
  HtmlPage *p = Page(f, 1);
  for (int i = 1; auto *e = static_cast<HtmlElement *>(ListFindItemN(p->body, i)); i++)
    tags.push_back(e->tag ? e->tag : "(text)");
  // Tags keep the case they were written in, so code that compares them has to allow for both. An
  // end tag is an element of its own with the slash in its name.
  EXPECT_EQ(tags, (std::vector<std::string>{"P", "(text)", "a", "(text)", "/A", "a", "/a"}));
  auto *p1 = static_cast<HtmlElement *>(ListFindItemN(p->body, 1));
  EXPECT_STREQ(static_cast<char *>(p1->data), "class=x");
  auto *a = static_cast<HtmlElement *>(ListFindItemN(p->body, 3));
  auto *anchor = static_cast<HtmlAnchor *>(a->data);
  // The length covers the attribute text alone, without the tag name, the tab or the closing
  // bracket: 20 bytes here.
  EXPECT_EQ(a->length, static_cast<int>(std::strlen("href=\"a.html\" name=n")));
  EXPECT_EQ(anchor->kind, 1);  // the last of name and href wins
  EXPECT_STREQ(anchor->target, "n");
  // Even an <a> without name or href gets an anchor record, with kind 0 and a null target, so
  // users of anchors must test the target before reading it.
  auto *bare = static_cast<HtmlAnchor *>(static_cast<HtmlElement *>(ListFindItemN(p->body, 6))->data);
  EXPECT_EQ(bare->kind, 0);
  EXPECT_EQ(bare->target, nullptr);
}

// A page attribute starts a named page. Two unnamed sections in a row come out as one page, and a
// section marked SkipPage leaves none behind.
TEST_F(Html, PagesNamedUnnamedAndSkipped) {
  struct {
    const char *text;
    std::vector<std::string> pages;  // names, "-" for none
  } cases[] = {
      {"<html page=\"a\"><body>A</body></html><html page=\"b\"><body>B</body></html>", {"a", "b"}},
      {"<html><body>A</body></html>", {"-"}},
      {"<html><body>A</body></html><html><body>B</body></html>", {"-"}},
      {"<html SkipPage><body>S</body></html><html page=\"x\"><body>X</body></html>", {"x"}},
      {"<HTML PAGE=\"up\"><BODY>A</BODY></HTML>", {"up"}},
      {"<html><head><title>1</title></head><head><title>2</title></head><body>A</body>", {"-"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    HtmlFile *f = Parse(c.text);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> names;
    for (int i = 1; HtmlPage *p = Page(f, i); i++) names.push_back(p->name ? p->name : "-");
    EXPECT_EQ(names, c.pages);
    // Parsing leaves the first page kept as the current one; after a skipped section that is the
    // page following it.
    EXPECT_EQ(pCurrentPage, Page(f, 1));
  }
  SetUp();
  // Several body sections of one page come out as one page; a second head is skipped.
  HtmlFile *f = Parse(
      "<html><head><title>1</title></head><head><title>2</title></head>"
      "<body>A</body><body>B</body></html>");
  // The title "1" is centred as (80 - 1) / 2 = 39 blanks, rounded down. "2" appears nowhere, and
  // the second body goes on right behind the "A" of the first, with no line break between them.
  EXPECT_EQ(std::string(Page(f, 1)->text), std::string(39, ' ') + "1\n\nAB\n");
}

TEST_F(Html, FilesWithoutPagesAndHttpAreRefused) {
  // Each text lacks a page to show: no markup, only a skipped section, a body outside any html
  // section, or a tag cut off before its ">".
  const char *texts[] = {"", "no tags at all", "<html SkipPage><body>x</body></html>",
                         "<body>before any html</body>", "<html"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Parse(t), nullptr);
    // A refused file must not take a place in the table. The loop relies on this, as it does not
    // call SetUp between its texts.
    EXPECT_EQ(FileIndex, 0);
  }
  std::string http = "HTTP://example/x.html";
  // The scheme is refused in capitals too, and even though usable content is handed over with it.
  EXPECT_EQ(ParseHtmlFile(http.data(), SaveStr_("<html><body>x</body></html>")), nullptr);
  std::string missing = "/nonexistent/help.html";
  // Null content means the file is read from its path; one that cannot be opened gives null.
  EXPECT_EQ(ParseHtmlFile(missing.data(), nullptr), nullptr);
}

TEST_F(Html, ASecondRequestIsServedFromTheTable) {
  TempDir dir;
  const std::string path = dir / "help.html";
  WriteFile(path,
            "<html page=\"one\"><body>1</body></html><html page=\"two\"><body>2<a name=\"t\">"
            "</a></body></html>");
  // The first request uses the long form, with scheme and fragment. The stored name below is the
  // bare path, which is what later requests are matched against.
  std::string ref = "file://" + path + "#two";
  HtmlFile *f = ParseHtmlFile(ref.data(), nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ref, "file://" + path + "#two");  // the reference is left whole
  EXPECT_EQ(std::string(f->name), path);
  EXPECT_STREQ(pCurrentPage->name, "one");  // the parser drops the fragment; navigation follows it
  // With the file gone from disk, the next request can succeed only from the table.
  std::remove(path.c_str());
  // This reference has no scheme and another fragment, yet it has to find the same entry. The
  // anchor "t" is on page two, but the current page is still set to the first.
  std::string again = path + "#t";
  EXPECT_EQ(ParseHtmlFile(again.data(), nullptr), f);
  EXPECT_STREQ(pCurrentPage->name, "one");  // kept file: first page
  EXPECT_EQ(FileIndex, 1);
  EXPECT_EQ(FindHtmlFile(path.c_str()), f);
  // The whole path is compared, so the last part of it alone finds nothing.
  EXPECT_EQ(FindHtmlFile("help.html"), nullptr);
}

TEST_F(Html, TheFileTableKeepsAHundredFiles) {
  for (int i = 0; i < HTML_MAX_FILES; i++) {
    char name[16];
    // Each file needs its own name; a repeated one would be answered from the table and never fill
    // it.
    std::snprintf(name, sizeof name, "f%d", i);
    ASSERT_NE(Parse("<html><body>x</body></html>", name), nullptr) << i;
  }
  EXPECT_EQ(Parse("<html><body>x</body></html>", "one-too-many"), nullptr);
  EXPECT_EQ(FileIndex, HTML_MAX_FILES);
  // Empty content is refused for a new file, as the test above shows, so a result here proves that
  // the table was searched before the content was looked at or the limit applied.
  EXPECT_NE(Parse("", "f7"), nullptr);  // kept files are still served
  // CurrentFile is the place in the table counted from 0, so "f7" is found at 7.
  EXPECT_EQ(CurrentFile, 7);
}

// The bodies are broken or oversized on purpose, so no exact text is expected. What must hold is
// that a page comes out and that its anchors lie inside the page text.
TEST_F(Html, MalformedTablesStayInsideTheImage) {
  // Three rows of 1100 cells that are never closed; the table below it has as many rows instead,
  // and the one after that nests 200 tables without closing any.
  std::string manyCells = "<table border>";
  for (int r = 0; r < 3; r++) {
    manyCells += "<tr>";
    for (int c = 0; c < 1100; c++) manyCells += "<td>";
    manyCells += "</tr>";
  }
  std::string manyRows = "<table>";
  for (int r = 0; r < 1100; r++) manyRows += "<tr><td>r</td></tr>";
  std::string deep;
  for (int d = 0; d < 200; d++) deep += "<table border><tr><td>";
  const std::string bodies[] = {
      manyCells + "</table>",
      manyRows + "</table>after",
      deep + "x",
      "<td>cell before any row</td></tr><table><td>a<td>b</tr><tr><td>c</table>",
      "<table border width=99999999 cellpadding=-70 cellspacing=9999999999><tr><td width=50%>a"
      "</table>",
      "<table border width=\"50%\"><tr><td width=\"200%\">a<table width=\"300%\"><tr><td>b",
      "</table></table><fitab>x</fitab><table border></table><table border><tr></tr></table>",
      "<a href=x>open<br><br>link",
      "</a></a><a name=q><a href=r>x</a></a>",
      "<a,/a,tr,/tr>x</a,/a><A HREF=y>z</A>",
  };
  for (const auto &b : bodies) {
    SCOPED_TRACE(b.substr(0, 80));
    SetUp();
    std::string text = Layout(b);
    EXPECT_NE(text, "(no file)");
    // Layout returns only the text, so the page is taken from the global that parsing set.
    HtmlPage *p = pCurrentPage;
    ASSERT_NE(p, nullptr);
    for (HtmlAnchor *a : Anchors(p)) {
      EXPECT_LE(0, a->start);
      EXPECT_LE(a->start, a->end);
      // An end equal to the size is allowed, as the end is exclusive. The size counts up to the
      // first NUL, so an anchor may not reach past the part of the page that can be shown.
      EXPECT_LE(a->end, static_cast<int>(text.size()));
    }
  }
}

// Builds the element list by hand, without the parser, so that the counting of rows and columns is
// tested alone.
TEST(HtmlTables, ColumnCountIsTheWidestRow) {
  ListHead *body = ListCreate();
  // The outer table has rows of 2 and 3 cells. The inner table's row of 4 and the row of 5 after
  // the last end tag are there as bait: counting either would give 4 or 5 columns instead of 3, or
  // more than 2 rows.
  const char *tags[] = {"table", "tr", "td", "td", "/tr", "tr", "td", "td", "td", "/tr",
                        "table", "tr", "td", "td", "td", "td", "/tr", "/table", "/table", "tr",
                        "td", "td", "td", "td", "td", "/tr"};
  for (const char *t : tags) {
    HtmlElement e{const_cast<char *>(t), const_cast<char *>(""), 0};
    ListPushItem(body, &e, sizeof e);
  }
  HtmlPage page{};
  page.body = body;
  page.head = ListCreate();
  page.anchors = ListCreate();
  // The layout takes its page from this global, so it has to be set before the call.
  pCurrentPage = &page;
  // The layout sets the element walk on the body; sizing the first table counts it.
  BuildTextImage(nullptr);
  auto *first = static_cast<HtmlElement *>(ListFindItemN(body, 1));
  // Sizing a table changes its element in place: the tag becomes "fitab" and the data points to
  // the TextTable with the counts.
  ASSERT_EQ(std::string(first->tag), "fitab");
  auto *t = static_cast<TextTable *>(first->data);
  EXPECT_EQ(t->colCount, 3);
  EXPECT_EQ(t->rowCount, 2);
  EXPECT_EQ(t->separator, 1);
  // The page is a local variable, so the global must let go of it before the test returns.
  pCurrentPage = nullptr;
}

}  // namespace

// The page text in the character set of the locale the layout ran in.
class HtmlCharset : public Html {
 protected:
  // The locale belongs to the whole process. Setting it back here covers tests that stop early at
  // a failed ASSERT as well.
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
  // Lays out one body under the given locale. The locale comes first because the page text is
  // converted while it is laid out, and SetUp is needed so that the same file name is parsed again
  // instead of giving the text of the locale before. It uses EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  std::string In(const char *locale, const std::string &body) {
    EXPECT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    SetUp();
    return Layout(body);
  }
};

TEST_F(HtmlCharset, SmallPagesInUtf8AndInTheCLocale) {
  struct {
    const char *what;
    // The member c is the text expected in the "C" locale: characters up to 0xFF come out as one
    // byte, so eacute is 0xE9, and those beyond as a question mark.
    std::string body, utf8, c;
  } cases[] = {
      {"the five named references", "&lt;b&gt; &amp; &quot;q&quot; &apos;a&apos;",
       "<b> & \"q\" 'a'\n", "<b> & \"q\" 'a'\n"},
      {"ISO 8859-1 names", "&copy; &eacute;t&eacute; 20&deg;", "\u00a9 \u00e9t\u00e9 20\u00b0\n",
       "\xa9 \xe9t\xe9 20\xb0\n"},
      {"beyond ISO 8859-1: shown in UTF-8 only", "&#8364;5 &#x263A; caf\xc3\xa9 \xc5\x93uf",
       "\u20ac5 \u263a caf\u00e9 \u0153uf\n", "?5 ? caf\xe9 ?uf\n"},
      {"blanks across inline tags", "a <b>bullet</b> with<i> it</i>", "a bullet with it\n",
       "a bullet with it\n"},
      {"items of a list each on a line", "Take:<ul><li>one</li>\n<li>two <b>too</b></li></ul>end",
       "Take:\n   * one\n   * two too\nend\n", "Take:\n   * one\n   * two too\nend\n"},
      {"nested lists", "<ol><li>a<ul><li>b</ul><li>c</ol>",
       "\n   1. a\n      * b\n   2. c\n", "\n   1. a\n      * b\n   2. c\n"},
      {"text after a list inside an item", "<ul><li>a<ol><li>b</ol>more</ul>",
       "\n   * a\n      1. b\nmore\n", "\n   * a\n      1. b\nmore\n"},
      {"pre keeps lines and blanks", "<pre>\n  a   b\n\tc\n\n d</pre>x",
       "\n\n  a   b\n        c\n\n d\nx\n", "\n\n  a   b\n        c\n\n d\nx\n"},
      {"a table counts one column a character", "<table border><tr><td>\u00e9t\u00e9</td>"
       "<td>x</td></tr></table>",
       ",---+-,\n|\u00e9t\u00e9|x|\n'---+-'\n", ",---+-,\n|\xe9t\xe9|x|\n'---+-'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(In("C.UTF-8", c.body), c.utf8);
    EXPECT_EQ(In("C", c.body), c.c);
  }
}

// Offsets count bytes of the converted text, not characters, so they differ between locales. In
// UTF-8 the first link starts at 3 and is 12 bytes long; in the "C" locale it starts at 2 and has
// 11.
TEST_F(HtmlCharset, AnchorsSpanTheBytesOfTheirCharacters) {
  for (const char *locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
    SetUp();
    HtmlFile *f = Parse("<html><body>&eacute; <a href=\"s.html\">S&eacute;lection</a> "
                        "<a href=\"#x\">&#8364;</a></body></html>");
    ASSERT_NE(f, nullptr);
    HtmlPage *p = Page(f, 1);
    auto anchors = Anchors(p);
    ASSERT_EQ(anchors.size(), 2u);
    const bool utf8 = std::string(locale) == "C.UTF-8";
    const std::string text = p->text;
    EXPECT_EQ(text.substr(anchors[0]->start, anchors[0]->length),
              utf8 ? "<S\u00e9lection>" : "<S\xe9lection>");
    EXPECT_EQ(text.substr(anchors[1]->start, anchors[1]->length), utf8 ? "<\u20ac>" : "<?>");
  }
}

// The HTML 4 names beyond ISO 8859-1 (with HTML5's characters for lang and rang), HTML5's
// own names, and names that stand for two characters.
TEST_F(HtmlCharset, NamedReferencesOfHtml4AndHtml5) {
  // Pairs of a name and its code in hexadecimal, parted by blanks. The loop below reads them in
  // turn.
  const char *html4 =
      "quot=22 amp=26 lt=3C gt=3E OElig=152 oelig=153 Scaron=160 scaron=161 Yuml=178 fnof=192 "
      "circ=2C6 tilde=2DC Alpha=391 Beta=392 Gamma=393 Delta=394 Epsilon=395 Zeta=396 Eta=397 "
      "Theta=398 Iota=399 Kappa=39A Lambda=39B Mu=39C Nu=39D Xi=39E Omicron=39F Pi=3A0 Rho=3A1 "
      "Sigma=3A3 Tau=3A4 Upsilon=3A5 Phi=3A6 Chi=3A7 Psi=3A8 Omega=3A9 alpha=3B1 beta=3B2 "
      "gamma=3B3 delta=3B4 epsilon=3B5 zeta=3B6 eta=3B7 theta=3B8 iota=3B9 kappa=3BA lambda=3BB "
      "mu=3BC nu=3BD xi=3BE omicron=3BF pi=3C0 rho=3C1 sigmaf=3C2 sigma=3C3 tau=3C4 upsilon=3C5 "
      "phi=3C6 chi=3C7 psi=3C8 omega=3C9 thetasym=3D1 upsih=3D2 piv=3D6 ensp=2002 emsp=2003 "
      "thinsp=2009 zwnj=200C zwj=200D lrm=200E rlm=200F ndash=2013 mdash=2014 lsquo=2018 "
      "rsquo=2019 sbquo=201A ldquo=201C rdquo=201D bdquo=201E dagger=2020 Dagger=2021 bull=2022 "
      "hellip=2026 permil=2030 prime=2032 Prime=2033 lsaquo=2039 rsaquo=203A oline=203E "
      "frasl=2044 euro=20AC image=2111 weierp=2118 real=211C trade=2122 alefsym=2135 larr=2190 "
      "uarr=2191 rarr=2192 darr=2193 harr=2194 crarr=21B5 lArr=21D0 uArr=21D1 rArr=21D2 "
      "dArr=21D3 hArr=21D4 forall=2200 part=2202 exist=2203 empty=2205 nabla=2207 isin=2208 "
      "notin=2209 ni=220B prod=220F sum=2211 minus=2212 lowast=2217 radic=221A prop=221D "
      "infin=221E ang=2220 and=2227 or=2228 cap=2229 cup=222A int=222B there4=2234 sim=223C "
      "cong=2245 asymp=2248 ne=2260 equiv=2261 le=2264 ge=2265 sub=2282 sup=2283 nsub=2284 "
      "sube=2286 supe=2287 oplus=2295 otimes=2297 perp=22A5 sdot=22C5 lceil=2308 rceil=2309 "
      "lfloor=230A rfloor=230B lang=27E8 rang=27E9 loz=25CA spades=2660 clubs=2663 hearts=2665 "
      "diams=2666";
  // Set before the loop because wcstombs converts by the current locale, and the expected strings
  // have to be UTF-8 like the runs.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int count = 0;
  for (const char *p = html4; *p;) {
    char name[32];
    unsigned code = 0;
    int used = 0;
    // The blank in the format skips to the next pair and %n tells how many bytes were read, 8 for
    // "quot=22 ". The result is 2 because %n is not counted. After the last pair the blank matches
    // nothing and p stops on the final NUL.
    ASSERT_EQ(std::sscanf(p, "%31[^=]=%x %n", name, &code, &used), 2);
    p += used;
    count++;
    SCOPED_TRACE(name);
    SetUp();
    std::string expected;
    if (code < 0x80) {
      expected = std::string(1, static_cast<char>(code));
    } else {
      wchar_t w[2] = {static_cast<wchar_t>(code), 0};
      char out[8] = {};
      ASSERT_GT(std::wcstombs(out, w, sizeof out), 0u);
      expected = out;
    }
    // The letters on both sides show that the reference ends exactly at its semicolon and that its
    // character joins the text around it in one run.
    HtmlFile *f = Parse(std::string("<html><body>x&") + name + ";y</body></html>");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Runs(Page(f, 1)), std::vector<std::string>{"x" + expected + "y"});
  }
  EXPECT_EQ(count, 156);  // with the 96 of ISO 8859-1 (above) the 252 names of HTML 4
  const struct {
    const char *body, *run;
  } html5[] = {
      {"&NotEqualTilde;", "\u2242\u0338"},  // two characters
      {"&CounterClockwiseContourIntegral;", "\u2233"},  // the longest name
      {"&bigstar;&check;&phone;", "\u2605\u2713\u260e"},
      {"&AMP;&Tab;.", "& ."},  // a tab from a reference is a blank
      {"&nbsp &check", "&nbsp &check"},  // without ';' no name is a reference
      {"&notaname;", "&notaname;"},
  };
  for (const auto &c : html5) {
    SCOPED_TRACE(c.body);
    SetUp();
    HtmlFile *f = Parse(std::string("<html><body>") + c.body + "</body></html>");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Runs(Page(f, 1)), std::vector<std::string>{c.run});
  }
}

// A page wholly in Greek, Cyrillic and CJK: every character shows, however many there are.
// In a locale of another character set the page shows in that set: its own characters as
// its bytes (also those beyond ISO 8859-1), the others as iconv transliterates them, counted
// as the cells they take.
TEST_F(HtmlCharset, PagesInTheLocalesOwnCharacterSet) {
  std::string why;
  const std::string locales = opzz::test::TestLocales(&why);
  ASSERT_FALSE(locales.empty()) << why;
  const char *before = std::getenv("LOCPATH");
  // The value is copied because setenv may make the pointer from getenv invalid. After that,
  // before only tells whether the variable was set at all.
  const std::string saved = before ? before : "";
  // The C library looks for locale data in LOCPATH when a locale is loaded, so this has to come
  // before the first setlocale.
  setenv("LOCPATH", locales.c_str(), 1);
  // Some expected strings are written in two pieces because a hexadecimal escape takes in each hex
  // digit that follows: "\xa0" directly before "EUR" would swallow the E.
  const struct {
    const char *what;
    std::string body, latin1, koi8r;
  } cases[] = {
      {"letters of each set", "caf&eacute; &#x41F;&#x440;&#x438;&#x432;&#x435;&#x442;",
       "caf\xe9 ??????\n", "cafe \xf0\xd2\xc9\xd7\xc5\xd4\n"},
      {"signs written as the set can", "5&nbsp;&euro; l&rsquo;&eacute;t&eacute;&hellip; &#x65E5; &oelig;uf",
       "5\xa0" "EUR l'\xe9t\xe9... ? oeuf\n", "5\x9a" "EUR l'ete... ? oeuf\n"},
      {"a table counts the cells shown", "<table border><tr><td>5&euro;</td><td>x</td></tr></table>",
       ",----+-,\n|5EUR|x|\n'----+-'\n", ",----+-,\n|5EUR|x|\n'----+-'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(In("fr_FR.ISO-8859-1", c.body), c.latin1);
    EXPECT_EQ(In("ru_RU.KOI8-R", c.body), c.koi8r);
  }
  std::setlocale(LC_CTYPE, "C");
  // A variable that was unset is removed again and not left empty, since the two are different
  // states for later tests.
  if (before)
    setenv("LOCPATH", saved.c_str(), 1);
  else
    unsetenv("LOCPATH");
}

// Lays out 17 Greek, 64 Cyrillic and 512 CJK characters, 593 different ones on one page, and none
// of them may be dropped or replaced.
TEST_F(HtmlCharset, NoLimitOnDistinctCharacters) {
  std::string body, expected;
  // Adds each code of the range twice: as a hexadecimal reference to the body and as its UTF-8
  // bytes to the expected text. It needs the UTF-8 locale to be set already.
  auto add = [&](unsigned from, unsigned to) {
    for (unsigned c = from; c <= to; c++) {
      body += "&#x" + [&] { char h[16]; std::snprintf(h, sizeof h, "%X;", c); return std::string(h); }();
      wchar_t w[2] = {static_cast<wchar_t>(c), 0};
      char out[8] = {};
      std::wcstombs(out, w, sizeof out);
      expected += out;
    }
  };
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // The range ends at 0x3A1 because 0x3A2 is not assigned to a character.
  add(0x391, 0x3a1);
  add(0x410, 0x44f);
  add(0x4e00, 0x4fff);
  const std::string text = In("C.UTF-8", "<pre>" + body + "</pre>");
  // A question mark is what a character that cannot be shown turns into, and the body itself holds
  // none.
  EXPECT_EQ(text.find('?'), std::string::npos);
  EXPECT_NE(text.find(expected), std::string::npos);
}

// Control characters of a help page never reach the terminal: they are shown as less shows
// them, in text, in pre text and from references.
TEST_F(HtmlCharset, ControlCharactersAreShownNotSent) {
  // A control code is shown as "^" and the character 64 above it: ESC, 27, as "^[" and bell, 7, as
  // "^G". DEL becomes "^?" and the codes from 0x80 their number in brackets. These marks are plain
  // ASCII, so one expected text serves both locales.
  const struct {
    const char *what;
    std::string body, text;
  } cases[] = {
      {"ESC in text", "red \x1b[31mtext", "red ^[[31mtext\n"},
      {"bell and DEL", "a\x07" "b\x7f" "c", "a^Gb^?c\n"},
      {"ESC in pre", "<pre>a\x1b]0;title\x07</pre>", "\n\na^[]0;title^G\n"},
      {"references", "&#27;[2J&#127;&#x85;&#x9b;", "^[[2J^?<U+0085><U+009B>\n"},
      {"a C1 byte of an ISO 8859-1 file", "x\x9b" "31m", "x<U+009B>31m\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *locale : {"C.UTF-8", "C"}) {
      SCOPED_TRACE(locale);
      EXPECT_EQ(In(locale, c.body), c.text);
    }
  }
}

// With a layout width words wrap before the width and nothing is lost; pre text keeps its
// lines, a word wider than the line is cut, list items go on beside their marks, a link's
// "<" goes with its first word.
TEST_F(HtmlCharset, LinesWrapAtTheLayoutWidth) {
  // A line may fill the width exactly but not pass it. "The quick brown fox" takes 19 columns and
  // " jumps" would make 25, so the line ends there. A CJK character takes two columns: after "ab "
  // eight of them reach 19 and a ninth would reach 21.
  const struct {
    const char *what;
    int width;
    std::string body, text;
  } cases[] = {
      {"words", 20, "The quick brown fox jumps over the lazy dog.",
       "The quick brown fox\njumps over the lazy\ndog.\n"},
      {"a word wider than the line", 20, "a abcdefghijklmnopqrstuvwxyz b",
       "a\nabcdefghijklmnopqrst\nuvwxyz b\n"},
      {"list items", 20, "<ul><li>one two three four five six</li><li>x</li></ul>",
       "\n   * one two three\n     four five six\n   * x\n"},
      {"a link moves with its first word", 20, "Read the <a href=\"x\">whole story</a> now",
       "Read the <whole\nstory> now\n"},
      {"pre keeps its lines", 20, "<pre>a line longer than twenty columns</pre>",
       "\n\na line longer than twenty columns\n"},
      {"wide characters break anywhere", 20,
       "ab \u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587 cd",
       "ab \u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\n\u4e2d\u6587\u4e2d\u6587 cd\n"},
      {"the title is centred in the width", 20, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HtmlLayoutWidth = c.width;
    // The title belongs in the head, which In cannot pass on, so this case is laid out on its own
    // and its body and text in the table stay unused.
    if (std::string(c.what).find("title") != std::string::npos) {
      ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
      SetUp();
      // Centred in the layout width instead of 80 columns: (20 - 4) / 2 = 8 blanks.
      EXPECT_EQ(Layout("", "<title>Help</title>"), std::string(8, ' ') + "Help\n\n");
    } else {
      EXPECT_EQ(In("C.UTF-8", c.body), c.text);
    }
    // Put back for each case, since SetUp leaves the width alone and later tests expect unwrapped
    // lines.
    HtmlLayoutWidth = 0;
  }
}

// A page laid out again at another width: anchors follow the text.
TEST_F(HtmlCharset, RelayoutMovesTheAnchors) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  HtmlFile *f = Parse("<html><body>Some words before <a href=\"s.html\">the link</a> and after."
                      "</body></html>");
  ASSERT_NE(f, nullptr);
  // Starts and ends without wrapping, so the page has to come back from the narrow layouts to its
  // full lines.
  for (int width : {0, 20, 12, 0}) {
    SCOPED_TRACE(width);
    HtmlRelayout(width);
    // Page, anchors and text are fetched again after each layout, because the offsets hold only
    // for the text they were made with.
    HtmlPage *p = Page(f, 1);
    auto anchors = Anchors(p);
    // Laying out again must not add a second record for the same link.
    ASSERT_EQ(anchors.size(), 1u);
    std::string link(p->text + anchors[0]->start, anchors[0]->length);
    // At width 20 the link moves to the next line whole. At 12, "before <the" takes 11 columns and
    // the rest no longer fits, so the line break falls inside the link and counts as one byte of
    // its length.
    EXPECT_TRUE(link == "<the link>" || link == "<the\nlink>") << link;
    for (const char *line = p->text; *line;) {
      // Relies on the page text ending in a newline, so that one is found for the last line too.
      const char *end = std::strchr(line, '\n');
      if (width) {
        // Bytes can stand for columns here because the page is plain ASCII.
        EXPECT_LE(end - line, width) << line;
      }
      line = end + 1;
    }
  }
  // HtmlRelayout keeps its width in the global, so the closing 0 of the loop also restores the
  // state other tests need.
  EXPECT_EQ(HtmlLayoutWidth, 0);
}
