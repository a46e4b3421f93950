// Tests of the terminal help menu: its items, redirects, and the browser driven by answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "html/html.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

using opzz::test::BuiltProgram;
using opzz::test::ProcOptions;
using opzz::test::RunProgram;
using opzz::test::SourceFile;
using opzz::test::TempDir;
using opzz::test::WriteFile;

// Fixture for tests that read the menu array directly in this process. The browser keeps its state
// in globals, which outlive a test, so each test first puts them back to "no file loaded, no page,
// no history".
class HelpMenuItems_ : public ::testing::Test {
 protected:
  void SetUp() override {
    FileIndex = 0;
    CurrentFile = 0;
    pCurrentPage = nullptr;
    HistoryI = 0;
    setenv("LANG", "en_US", 1);
    // The shipped English catalogues live in the build tree.
    pToolPath = SaveStr_(OPZZ_BINARY_DIR);
    // The catalogue is opened once and kept for later tests. pToolPath and LANG have to be set
    // before this call, since they decide which directory and language it is read from.
    if (!pDrvCoreDB) pDrvCoreDB = NlsOpenDB("CoreString", 0);
    // A status line an earlier test left pending is shown once by a build, then gone.
    TtyHelpBuildMenuItems();
  }
};

// Checks the whole layout of the array: item 0 is the page's text, then one item for each anchor
// with an href, two column bars, and Exit, Contents and Back.
TEST_F(HelpMenuItems_, OneItemPerLinkThenExitContentsBack) {
  // Longer than a label can be: the expected item holds 127 of these 140 letters, so the cut is
  // covered as well.
  const std::string longText(140, 'L');
  // Five anchors but only three links. "top" and "x" carry just a name, so they get no item and
  // take no number; the links are numbered 1 to 3 in page order.
  std::string page = "<html><body><a name=\"top\">Top</a> <a href=\"#x\">First</a> <a href=\"b.html\">" +
                     longText + "</a><a href=\"#empty\"></a><a name=\"x\">X</a></body></html>";
  // With a second argument the page is taken from that text and the name only labels it; with null
  // there, as in the navigation tests, the file is read from disk.
  ASSERT_EQ(HtmlHelp("menu.html", SaveStr_(page.c_str())), 1);
  ASSERT_NE(pDrvCoreDB, nullptr);
  char *title = TtyHelpBuildMenuItems();
  EXPECT_STREQ(title, "Orvan Help");
  // Compares pointers, not text: the menu has to show the very string the build returned.
  EXPECT_EQ(HelpMenu.title, title);
  EXPECT_EQ(HelpMenu.items, HelpMenuItems);
  EXPECT_EQ(HelpMenu.titleAlign, 1);
  EXPECT_EQ(HelpMenu.flags, 0x1c1);

  struct {
    std::string text;
    // A key of 0 means that the item's key is not compared, as for the text and the column bars.
    int type, key;
  } want[] = {
      {pCurrentPage->text, ITEM_TEXT, 0},
      {"First", ITEM_ACTION, 1},
      {std::string(127, 'L'), ITEM_ACTION, 2},
      {"", ITEM_ACTION, 3},  // an empty link shows as "<>"; nothing between the brackets
      {"", ITEM_COLUMNBAR, 0},
      {"", ITEM_COLUMNBAR, 0},
      {"~e Exit Help", ITEM_EXIT, 'e'},
      {"~c Contents", ITEM_ACTION, 'c'},
      {"~b Back", ITEM_ACTION, 'b'},
  };
  // Declared outside the loop because the count is checked afterwards. The array has no length of
  // its own here; an entry with a null text ends it.
  size_t n = 0;
  for (; HelpMenuItems[n].text; n++) {
    SCOPED_TRACE(n);
    // An assertion rather than an expectation: with too many items the loop must stop before want
    // is read past its end.
    ASSERT_LT(n, std::size(want));
    EXPECT_EQ(HelpMenuItems[n].text, want[n].text);
    EXPECT_EQ(HelpMenuItems[n].type, want[n].type);
    if (want[n].key) {
      EXPECT_EQ(HelpMenuItems[n].key, want[n].key);
    }
  }
  // Catches a menu that ends early, which the comparisons inside the loop would let through.
  EXPECT_EQ(n, std::size(want));
  EXPECT_EQ(HelpMenuItems[1].callback, TtyHelpGotoLink);
  // The std::string on the right makes this a comparison of characters instead of two addresses.
  EXPECT_EQ(static_cast<HtmlAnchor *>(HelpMenuItems[1].data)->target, std::string("#x"));
  EXPECT_EQ(HelpMenuItems[7].callback, TtyHelpContents);
  EXPECT_EQ(HelpMenuItems[8].callback, TtyHelpBack);
  EXPECT_STREQ(pCurrentPage->name, "contents");  // an unnamed page gets the name

  // A link item moves and rebuilds; Back with an empty history gives 0.
  EXPECT_NE(TtyHelpGotoLink(&HelpMenu, &HelpMenuItems[1]), 0);
  // The target "#x" lies on the same page, yet the jump counts as a step, so the first Back below
  // has something to undo.
  EXPECT_EQ(HistoryI, 1);
  EXPECT_NE(TtyHelpBack(&HelpMenu, nullptr), 0);
  EXPECT_EQ(TtyHelpBack(&HelpMenu, nullptr), 0);
  // Contents has nothing to do either: the two calls of Back have left the browser on the first
  // page with an empty history.
  EXPECT_EQ(TtyHelpContents(&HelpMenu, nullptr), 0);
}

// The smallest menu: six items, the page's text and the five that follow the links on other pages.
// The two empty strings are the column bars.
TEST_F(HelpMenuItems_, APageWithoutAnchorsGetsOnlyTheCommonItems) {
  ASSERT_EQ(HtmlHelp("plain.html", SaveStr_("<html><body>Just text</body></html>")), 1);
  TtyHelpBuildMenuItems();
  std::vector<std::string> texts;
  for (int n = 0; HelpMenuItems[n].text; n++) texts.push_back(HelpMenuItems[n].text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Just text\n", "", "", "~e Exit Help", "~c Contents",
                                             "~b Back"}));
  EXPECT_EQ(pCurrentPage->name, nullptr);  // only a page with anchors is called "contents"
}

// A failed link leaves a message that the next build of the items turns into an extra text item.
// Each case follows one link and then looks for that item.
TEST_F(HelpMenuItems_, ALinkLeadingNowhereSaysSoOnTheStatusLineOnce) {
  TempDir dir;
  const std::string other = dir / "other.html";
  WriteFile(other, "<html><body>Other<a name=\"o\"></a></body></html>");
  // The five kinds of target, in order: an anchor of this page, this file by its name, a file that
  // exists but lacks the anchor, a file that does not exist, and an anchor that is found.
  const std::string page = "<html><body><a href=\"#gone\">1</a> <a href=\"main.html#gone\">2</a>"
                           " <a href=\"" + other + "#gone\">3</a> <a href=\"" + dir.path() +
                           "/gone.html\">4</a> <a href=\"#here\">5</a><a name=\"here\"></a>"
                           "</body></html>";
  ASSERT_EQ(HtmlHelp("main.html", SaveStr_(page.c_str())), 1);
  HtmlPage *first = pCurrentPage;
  struct {
    // Index into HelpMenuItems. It equals the link's number, because item 0 is the page's text.
    int item;
    std::string status;  // "" for none
    bool moves;
  } cases[] = {
      {1, "No such page: #gone", false},
      {2, "No such page: main.html#gone", false},
      {3, "No such page: " + other + "#gone", true},  // the file itself is there
      {4, "No such page: " + dir.path() + "/gone.html", false},
      {5, "", false},  // found: the same page, at the anchor
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    // Case 3 ends in other.html, so each round goes back to the first page by hand and rebuilds
    // the items. Without that, c.item would pick from the other page's links.
    CurrentFile = 0;
    pCurrentPage = first;
    TtyHelpBuildMenuItems();
    // A file that cannot be read is also reported on standard output; the capture keeps that line
    // out of the test's own output.
    testing::internal::CaptureStdout();
    TtyHelpGotoLink(&HelpMenu, &HelpMenuItems[c.item]);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pCurrentPage != first, c.moves);
    std::vector<std::string> lines;
    // Starts at 1 because item 0, the page's text, has the type ITEM_TEXT too and would be taken
    // for a status line. No build is needed first, as following the link has already rebuilt the
    // array.
    for (int n = 1; HelpMenuItems[n].text; n++)
      if (HelpMenuItems[n].type == ITEM_TEXT) lines.push_back(HelpMenuItems[n].text);
    EXPECT_EQ(lines, c.status.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.status});
    TtyHelpBuildMenuItems();  // shown once
    for (int n = 1; HelpMenuItems[n].text; n++) EXPECT_NE(HelpMenuItems[n].type, ITEM_TEXT);
  }
}

// The expected numbers follow from the layout: 1 text, 300 links, 2 column bars and 3 common items
// make 306, at indexes 0 to 305. The null entry that ends the array is at 306, so at least 307
// slots are needed. The capacity may be larger, hence the "greater or equal" below.
TEST_F(HelpMenuItems_, TheArrayGrowsForPagesWithManyLinks) {
  std::string page = "<html><body>";
  for (int i = 0; i < 300; i++) page += "<a href=\"#p" + std::to_string(i) + "\">l</a>";
  page += "</body></html>";
  ASSERT_EQ(HtmlHelp("many.html", SaveStr_(page.c_str())), 1);
  TtyHelpBuildMenuItems();
  EXPECT_GE(HelpMenuItemCnt, 307);
  // The last link: its number still equals its index after the array has grown.
  EXPECT_EQ(HelpMenuItems[300].key, 300);
  EXPECT_EQ(HelpMenuItems[306].text, nullptr);
}

// Compiles a catalogue of its own with nlscomp, so that the outcome does not depend on the entries
// of a shipped one. A record is a key, a blank and the text.
TEST(HelpRedirect, ReplacesTheTextWithThePrinterHelpEntry) {
  TempDir tools;
  WriteFile(tools / "prt.txt", "PRN12 Load paper in tray 1.\n");
  auto built = RunProgram({BuiltProgram("nlscomp"), "compile", tools.path(), "en_US", "PrtHelp",
                           tools / "prt.txt"});
  ASSERT_EQ(built.status, 0) << built.err;
  setenv("LANG", "en_US", 1);
  // pToolPath points at the temporary directory just while the catalogue is opened. It is put back
  // at once, before the assertion that could leave the test early.
  char *saved = pToolPath;
  pToolPath = SaveStr_(tools.path().c_str());
  pPrtHelpDB = NlsOpenDB("PrtHelp", 0);
  pToolPath = saved;
  ASSERT_NE(pPrtHelpDB, nullptr);

  struct {
    // A null key stands for "no redirect found"; the text then has to come back unchanged.
    const char *text, *key, *after;
  } cases[] = {
      {"see $$PRN12.redirect", "PRN12", "Load paper in tray 1."},
      {"$$NOPE.Redirect", "NOPE", "NOPE"},  // a missing entry leaves its key
      {"plain help text", nullptr, "plain help text"},
      {"see $$PRN12.txt", nullptr, "see $$PRN12.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The new text is written into the caller's buffer and can be longer than the old: "see
    // $$PRN12.redirect" has 20 characters, "Load paper in tray 1." has 21. It replaces everything,
    // the leading "see " included.
    char buffer[2048] = {};
    std::strcpy(buffer, c.text);
    char *key = CheckForRedirect(buffer);
    if (c.key)
      EXPECT_STREQ(key, c.key);
    else
      EXPECT_EQ(key, nullptr);
    EXPECT_STREQ(buffer, c.after);
  }
}

// The title of each page the browser showed, in order.
std::vector<std::string> ShownPages(const std::string &out, const std::string &title = "Orvan Help") {
  std::vector<std::string> titles;
  // With the newline the title counts only where it ends a line, not where it stands inside a
  // sentence.
  const std::string menuTitle = title + "\n";
  for (size_t at = out.find(menuTitle); at != std::string::npos; at = out.find(menuTitle, at + 1)) {
    // Skips the blank lines and the spaces that centre the heading, so what is collected is the
    // first line of text below the menu's title.
    size_t start = out.find_first_not_of("\n ", at + menuTitle.size());
    titles.push_back(out.substr(start, out.find('\n', start) - start));
  }
  return titles;
}

// Runs htmlhelp with its answers on a pipe, one per line, and compares the pages it printed with
// the expected path.
TEST(HelpBrowser, PipedAnswersMoveThroughTheSampleHelp) {
  const std::string index = SourceFile("data/help/index.html");
  const std::string contents = "Orvan opzz Printer Driver Help", queues = "Print queues",
                    options = "Driver options", setup = "Installing the driver";
  struct {
    const char *what;
    std::string start, answers;
    // The start page counts, so there is one more entry than answers before "e". In "contents
    // after jumps" the answer "c" empties the history; the "b" after it finds no step to undo and
    // shows the contents again. An answer that chooses nothing also shows the same page once more.
    std::vector<std::string> pages;
  } cases[] = {
      {"a link and back", index, "1\nb\ne\n", {contents, queues, contents}},
      {"another file, its fragment, and back", index, "4\n1\nb\ne\n",
       {contents, setup, contents, setup}},
      {"an anchor on another page", index, "2\n1\nb\nb\ne\n",
       {contents, options, queues, options, contents}},
      {"contents after jumps", index, "1\n1\nc\nb\ne\n", {contents, queues, options, contents, contents}},
      {"numbers and letters that choose nothing", index, "9\nz\n\ne\n",
       {contents, contents, contents, contents}},
      {"starting at a target", index + "#options", "e\n", {options}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ProcOptions o;
    o.input = c.answers;
    // Fixes the language, because ShownPages looks for the English title unless it is given
    // another.
    o.env = {"LANG=en_US"};
    auto r = RunProgram({BuiltProgram("htmlhelp"), c.start}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ShownPages(r.out), c.pages) << r.out;
  }
}

// Text of a record in a shipped catalogue source (these records hold no escapes).
std::string CatalogueText(const std::string &lang, const std::string &key) {
  const std::string text = opzz::test::ReadFile(SourceFile("data/" + lang + "/CoreString.txt"));
  // The newline before and the blank after the key make this match whole keys at the start of a
  // line: "20_15" would not find the record "20_150".
  const size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  // The 2 stands for the newline and the blank around the key. For "20_150" the text begins 8
  // characters after the match.
  const size_t from = at + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

// Takes the labels from the catalogue sources instead of spelling them out, so the same steps run
// in both languages whatever letters the labels assign.
TEST(HelpBrowser, LabelsKeysAndTitleFollowTheCatalogue) {
  for (const char *lang : {"en_US", "fr_FR"}) {
    SCOPED_TRACE(lang);
    const std::string exitLabel = CatalogueText(lang, "20_150"),
                      backLabel = CatalogueText(lang, "20_152");
    std::string title = CatalogueText(lang, "30_22");
    // A label has the form "~e Exit Help": index 1 is the key and the text starts at index 3. Both
    // are used below, so a shorter or missing label has to stop the test here.
    ASSERT_GT(exitLabel.size(), 3u);
    ASSERT_GT(backLabel.size(), 3u);
    ASSERT_NE(title.find("%s"), std::string::npos);
    title.replace(title.find("%s"), 2, "Orvan");
    ProcOptions o;
    // A link, Back and Exit, by the keys the labels give ("~k Label").
    o.input = std::string("1\n") + backLabel[1] + "\n" + exitLabel[1] + "\n";
    o.env = {std::string("LANG=") + lang};
    auto r = RunProgram({BuiltProgram("htmlhelp"), SourceFile("data/help/index.html")}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string contents = "Orvan opzz Printer Driver Help", queues = "Print queues";
    EXPECT_EQ(ShownPages(r.out, title), (std::vector<std::string>{contents, queues, contents}))
        << r.out;
    EXPECT_NE(r.out.find(exitLabel.substr(3)), std::string::npos) << r.out;
  }
}

// Tells the exit statuses apart: 0 for help that was asked for, 1 when the file cannot be read or
// the input ends early, 2 for a wrong command line.
TEST(HelpBrowser, EndsOnErrorsAndAtTheEndOfInput) {
  ProcOptions o;
  o.env = {"LANG=en_US"};
  auto missing = RunProgram({BuiltProgram("htmlhelp"), "/nonexistent/help.html"}, o);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Error in reading HTML file /nonexistent/help.html\n");

  o.input = "1\n";  // no "e": the input ends while the menu waits
  auto ended = RunProgram({BuiltProgram("htmlhelp"), SourceFile("data/help/index.html")}, o);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("reading from standard input"), std::string::npos) << ended.err;

  auto usage = RunProgram({BuiltProgram("htmlhelp"), "--help"});
  EXPECT_EQ(usage.status, 0);
  EXPECT_NE(usage.out.find("--dump"), std::string::npos);
  EXPECT_NE(usage.out.find("Exit status:"), std::string::npos);
  EXPECT_EQ(RunProgram({BuiltProgram("htmlhelp"), "-h"}).out, usage.out);
  // A wrong command line: one line naming the mistake, then the pointer to --help.
  struct Case {
    // The arguments after the program's name; an empty list is a call with no arguments at all.
    std::vector<std::string> args;
    std::string message;
  } wrong[] = {
      {{}, "no help file given"},
      {{"--dump"}, "no help file given"},
      {{"--frob", "x.html"}, "unknown option '--frob'"},
      {{"a.html", "b.html"}, "extra operand 'b.html'"},
  };
  for (const Case &c : wrong) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {BuiltProgram("htmlhelp")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "htmlhelp: " + c.message + "\nTry 'htmlhelp --help' for more information.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(HelpBrowser, DumpPrintsEveryPageAndItsLinks) {
  TempDir dir;
  // The second page takes its name from the page attribute, and the link "#two" uses that name as
  // its target. The first page has none and is dumped as "(unnamed)".
  WriteFile(dir / "d.html",
            "<html><head><title>One</title></head><body>a <a href=\"#two\">go</a></body></html>"
            "<html page=\"two\"><body><table border><tr><td>x</td></tr></table></body></html>");
  auto r = RunProgram({BuiltProgram("htmlhelp"), "--dump", dir / "d.html"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The 38 blanks centre the title in 80 columns: (80 - 3) / 2, rounded down.
  EXPECT_EQ(r.out, "==== page 1: (unnamed)\n" + std::string(38, ' ') +
                       "One\n\na <go>\n---- link <go> -> #two\n==== page 2: two\n,-,\n|x|\n'-'\n");
}

// Each failure has a message of its own on standard error. The case "empty.html#top" shows that
// the fragment is taken off before the file is named.
TEST(HelpBrowser, DumpTellsWhyAFileGivesNoPage) {
  TempDir dir;
  WriteFile(dir / "bare.html", "<p>a paragraph, but no page</p>\n");
  WriteFile(dir / "empty.html", "");
  opzz::test::MakeDirs(dir / "sub.html");
  // Opening a FIFO that has no writer would block, so the program has to notice the file type
  // first. The time limit below turns a hang into a failure.
  ASSERT_EQ(mkfifo((dir / "fifo.html").c_str(), 0644), 0);
  struct Case {
    std::string file, err;
  } cases[] = {
      {dir / "bare.html", "htmlhelp: " + dir / "bare.html" + " holds no help page (a page begins with <html>)\n"},
      {dir / "empty.html#top", "htmlhelp: " + dir / "empty.html" + " holds no help page (a page begins with <html>)\n"},
      {dir / "none.html", "htmlhelp: cannot read help file " + dir / "none.html" + ": No such file or directory\n"},
      {dir / "sub.html", "htmlhelp: cannot read help file " + dir / "sub.html" + ": not a regular file\n"},
      {dir / "fifo.html", "htmlhelp: cannot read help file " + dir / "fifo.html" + ": not a regular file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ProcOptions o;
    o.timeoutSeconds = 20;
    auto r = RunProgram({BuiltProgram("htmlhelp"), "--dump", c.file}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(HelpBrowser, TheMenuEnginesHelpKeyOpensTheHelp) {
  ProcOptions o;
  o.env = {"LANG=en_US"};
  // The empty line and the "y" belong to queuemenu again, after "e" has closed the help.
  o.input = "h\n1\ne\n\ny\n";  // help, a link, leave the help, leave the menu
  auto r = RunProgram({BuiltProgram("queuemenu")}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ShownPages(r.out),
            (std::vector<std::string>{"Orvan opzz Printer Driver Help", "Print queues"}));
}

}  // namespace

namespace {

// The callback's return value becomes the child's exit status, and each number stands for one
// outcome: 4 if the key was not installed, 5 if it was lost on the way, 3 if all went well. Since
// success is not 0, a child that merely exits normally does not pass. The "\n" answers the "Press
// <Return>" prompt.
TEST_F(HelpMenuItems_, TheHelpKeyIsWiredInByTheViewer) {
  auto r = opzz::test::RunInChild("\n", [] {
    pTextMenuHelp = nullptr;
    TtyHelpInstallKey();
    if (pTextMenuHelp != TtyHelpKey) return 4;
    pTtyHtmlName = nullptr;  // no help file: the engine's answer, once
    TextMenu menu{"M"};
    TextMenuHelp(&menu);
    return pTextMenuHelp == TtyHelpKey ? 3 : 5;
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "\nNo help is available for this menu.\n\nPress <Return> to continue ");
}

}  // namespace
